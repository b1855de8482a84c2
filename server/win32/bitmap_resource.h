// A bitmap resource drawn from its own device-independent bits, so that every kind of device
// context takes it: screens, memory and printer DCs, and metafile DCs, which have no compatible
// memory DC to copy from.
#pragma once

#include "server/win32/com_sdk.h"

namespace velmarik {

// The DC's thread. Stretches bitmap resource idBitmap of hInstance over rcDest, in hdc's logical
// coordinates (whatever its mapping mode), with a plain copy. False when the resource is missing
// or malformed, or the DC refuses.
bool DrawBitmapResource(HDC hdc, HINSTANCE hInstance, UINT idBitmap, const RECT& rcDest);

}  // namespace velmarik
