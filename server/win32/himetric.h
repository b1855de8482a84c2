// Sizes between the HIMETRIC units (0.01 mm) in which containers give a control its extent and
// the pixels of the screen it is painted on.
#pragma once

#include "server/win32/com_sdk.h"

namespace velmarik {

// Any thread. At the screen's logical resolution, 96 dots per inch where there is no screen.
SIZEL PixelsToHimetric(const SIZEL& sizePixels);
SIZEL HimetricToPixels(const SIZEL& sizeHimetric);

}  // namespace velmarik
