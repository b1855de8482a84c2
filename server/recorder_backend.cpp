// The recorder backend of the C++ API's control: ALSA capture into POSIX files, or, for the
// simulation, a 440 Hz tone paced on the clock.
#include "server/recorder_backend.h"

#include "control/fake_recorder_platform.h"
#include "control/linux/alsa_audio_input.h"
#include "control/linux/posix_record_files.h"

namespace velmarik {

std::unique_ptr<IRecorderPlatform> CreateRecorderBackend(
    const std::string& strAudioDevice, bool bSimulated, IClock& clock,
    std::function<void(std::string_view)> diagnostic) {
    // No hook, no diagnostics: a library does not write to its host's stderr unasked.
    DiagnosticSink sink = diagnostic ? DiagnosticSink(std::move(diagnostic)) : DiagnosticSink();
    if (bSimulated && strAudioDevice.empty()) {
        auto pFake = std::make_unique<CFakeRecorderPlatform>(std::make_unique<CPosixRecordFiles>());
        pFake->SetSampleSource(MakeToneSource(440.0));
        pFake->PlayInRealTime(clock);
        pFake->SetDiagnosticSink(std::move(sink));
        return pFake;
    }
    return std::make_unique<CAlsaRecorderPlatform>(
        clock, strAudioDevice.empty() ? "default" : strAudioDevice, std::move(sink));
}

}  // namespace velmarik
