// Chooses the recorder's sound input and files for the C++ API's control.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "control/recorder_platform.h"

namespace velmarik {

// strAudioDevice: the ALSA capture device; empty with bSimulated gives a simulated input. The
// recorder's diagnostics (ALSA's own texts, files that fail) go to the diagnostic sink; without
// one, nowhere.
std::unique_ptr<IRecorderPlatform> CreateRecorderBackend(
    const std::string& strAudioDevice, bool bSimulated, IClock& clock,
    std::function<void(std::string_view)> diagnostic = {});

}  // namespace velmarik
