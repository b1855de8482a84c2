// A scriptable sound input and file system for the recorder: tests deliver samples by hand and
// script failures; the command-line tool's demo lets it play a tone in real time on a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "control/recorder_platform.h"

namespace velmarik {

// Sample nIndex of a recording's input, counted from the open of the device.
using SampleSource = std::function<std::uint8_t(std::uint64_t nIndex)>;

// A sequence without a period that divides a buffer, so that a lost, repeated or shifted buffer
// shows in the recorded file.
std::uint8_t TestPatternSample(std::uint64_t nIndex);
// A sine tone around the unsigned 8-bit midpoint, at 16000 samples a second.
SampleSource MakeToneSource(double dFrequencyHz, std::uint8_t nAmplitude = 64);

// Files that live in memory, with a directory tree of their own. A path's parent is what stands
// before its last "/" or "\"; a path with no parent, or a root ("/", "C:"), always has one.
// Any thread. It must outlive the files it opens.
class CMemoryRecordFiles final : public IRecordFiles {
  public:
    CMemoryRecordFiles() = default;
    CMemoryRecordFiles(const CMemoryRecordFiles&) = delete;
    CMemoryRecordFiles& operator=(const CMemoryRecordFiles&) = delete;

    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override;
    bool PathExists(const std::string& strPath) override;
    bool CreateDirectory(const std::string& strPath) override;

    // Creates every missing directory on the way.
    void AddDirectories(const std::string& strPath);
    void PutFile(const std::string& strPath, std::vector<std::uint8_t> contents);
    // While another program holds the file it can be neither created nor replaced.
    void HoldFile(const std::string& strPath, bool bHeld);
    // Each file can grow to this many bytes and no further, as under RLIMIT_FSIZE; nullopt lifts
    // it.
    void SetFileSizeLimit(std::optional<std::uint64_t> nLimit);
    std::optional<std::vector<std::uint8_t>> Contents(const std::string& strPath) const;
    std::string LastError() const override;
    // Every directory, sorted.
    std::vector<std::string> Directories() const;

  private:
    class CFile;
    bool HasParentLocked(const std::string& strPath) const;

    mutable std::mutex m_mutex;
    std::set<std::string> m_directories;
    std::map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> m_files;
    std::set<std::string> m_held;  // by another program or by an open CFile
    std::optional<std::uint64_t> m_nFileSizeLimit;
    std::string m_strLastError;
};

// What the fake sound input has seen of the device opened last.
struct FakeWaveInState {
    int nOpens = 0;  // successful opens so far, of any device
    bool bOpen = false;
    bool bStarted = false;
    std::size_t nQueued = 0;
    std::uint64_t nSamplesCaptured = 0;  // into buffers
    std::uint64_t nSamplesLost = 0;      // while started with no buffer queued
    WaveFormatEx format;
};

// Any thread. A device's notifications go to the window it was opened with, posted from the thread
// that delivers (the caller of Deliver, the tone's thread, or the control's own calls). The
// platform must outlive the devices it opens.
class CFakeRecorderPlatform final : public IRecorderPlatform {
  public:
    // Files go to pFiles, or to a CMemoryRecordFiles of its own when pFiles is null.
    explicit CFakeRecorderPlatform(std::unique_ptr<IRecordFiles> pFiles = nullptr);
    ~CFakeRecorderPlatform() override;
    CFakeRecorderPlatform(const CFakeRecorderPlatform&) = delete;
    CFakeRecorderPlatform& operator=(const CFakeRecorderPlatform&) = delete;

    // Failures for the calls to come; MMR_NOERROR lets them work again.
    void SetOpenResult(MmResult result);
    void SetStartResult(MmResult result);
    void SetResetResult(MmResult result);
    // The input of every device opened from now on; TestPatternSample by default.
    void SetSampleSource(SampleSource source);
    // From now on a started device captures in real time on the clock, by itself: a full buffer's
    // worth of samples every 32 ms, from a thread of its own that ends at its reset or close.
    void PlayInRealTime(IClock& clock);

    // Lets nSamples samples of the input go by the device opened last: they fill its queued
    // buffers, oldest first, while it is started; what finds no buffer is lost. Returns the number
    // captured. Posts each buffer that fills from the calling thread.
    std::size_t Deliver(std::size_t nSamples);

    FakeWaveInState State() const;
    // The diagnostics so far, oldest first, and forgets them; each also goes to the sink.
    std::vector<std::string> TakeDiagnostics();
    void SetDiagnosticSink(DiagnosticSink sink);
    // The files, when they are the platform's own (nullptr otherwise).
    CMemoryRecordFiles* MemoryFiles() { return m_pMemoryFiles; }

    // IRecorderPlatform
    MmResult OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format,
                        INotifyTarget* pWindow) override;
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override;
    std::unique_ptr<IRecordFile> CreateRecordFileBeneath(const std::string& strDir,
                                                         const std::string& strName,
                                                         const std::string& strPath) override {
        return m_pFiles->CreateRecordFileBeneath(strDir, strName, strPath);
    }
    bool PathExists(const std::string& strPath) override;
    bool CreateDirectory(const std::string& strPath) override;
    std::string LastError() const override;
    void Diagnose(std::string_view text) override;

  private:
    class CFakeWaveIn;
    friend class CFakeWaveIn;

    void Forget(CFakeWaveIn* pDevice);

    std::unique_ptr<IRecordFiles> m_pFiles;
    CMemoryRecordFiles* m_pMemoryFiles = nullptr;

    mutable std::mutex m_mutex;
    MmResult m_openResult = MMR_NOERROR;  // guarded by m_mutex, as is every member below
    MmResult m_startResult = MMR_NOERROR;
    MmResult m_resetResult = MMR_NOERROR;
    SampleSource m_source;
    IClock* m_pRealTimeClock = nullptr;
    int m_nOpens = 0;
    CFakeWaveIn* m_pLastDevice = nullptr;  // the device opened last, while it exists
    WaveFormatEx m_lastFormat;
    std::vector<std::string> m_diagnostics;
    DiagnosticSink m_diagnostic;
};

}  // namespace velmarik
