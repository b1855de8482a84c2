// The recorder's platform on Linux: the sound input from an ALSA capture PCM, the files from
// CPosixRecordFiles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "control/linux/posix_record_files.h"
#include "control/recorder_platform.h"

namespace velmarik {

// One line on stderr, after "velmarik: ".
void PrintDiagnosticToStderr(std::string_view text);

// The control's thread. Each open device captures on a thread of its own, started through the
// clock so that virtual time in tests waits for it.
class CAlsaRecorderPlatform final : public IRecorderPlatform {
  public:
    // strPcmName: the capture PCM, as ALSA names it ("default", "hw:1", "plughw:CARD=USB").
    // Silences ALSA's own printing to stderr, for the whole process.
    explicit CAlsaRecorderPlatform(IClock& clock, std::string strPcmName = "default",
                                   DiagnosticSink diagnostic = PrintDiagnosticToStderr);

    // Captures 8-bit (U8) or 16-bit (S16_LE) PCM at the format's rate and channel count.
    // MMR_BADDEVICEID when the PCM does not exist, MMR_ALLOCATED when it is busy,
    // MMR_WAVE_BADFORMAT when it cannot take the format.
    MmResult OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format,
                        INotifyTarget* pWindow) override;
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override {
        return m_files.CreateRecordFile(strPath);
    }
    std::unique_ptr<IRecordFile> CreateRecordFileBeneath(const std::string& strDir,
                                                         const std::string& strName,
                                                         const std::string& strPath) override {
        return m_files.CreateRecordFileBeneath(strDir, strName, strPath);
    }
    bool PathExists(const std::string& strPath) override { return m_files.PathExists(strPath); }
    bool CreateDirectory(const std::string& strPath) override {
        return m_files.CreateDirectory(strPath);
    }
    std::string LastError() const override { return m_files.LastError(); }
    // ALSA's own error texts go the same way.
    void Diagnose(std::string_view text) override {
        if (m_diagnostic) {
            m_diagnostic(text);
        }
    }

  private:
    IClock& m_clock;
    const std::string m_strPcmName;
    const DiagnosticSink m_diagnostic;
    CPosixRecordFiles m_files;
};

}  // namespace velmarik
