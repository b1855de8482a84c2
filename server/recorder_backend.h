// Chooses the recorder's sound input and files for the C++ API's control.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "control/recorder_platform.h"

namespace velmarik {

// strAudioDevice: the ALSA capture device; empty with bSimulated gives a simulated input.
std::unique_ptr<IRecorderPlatform> CreateRecorderBackend(const std::string& strAudioDevice,
                                                         bool bSimulated, IClock& clock);

}  // namespace velmarik
