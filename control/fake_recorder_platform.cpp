// The fake sound input, its real-time tone and the in-memory files.
#include "control/fake_recorder_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/clock_thread.h"
#include "control/wave_in_base.h"

namespace velmarik {

namespace {
// Simulates a sound input and a file store in memory, so that recording code runs without a sound
// device. OpenWaveIn makes a device; once started, it fills its queued buffers with generated
// samples, pushed either by the platform's Deliver or by the device's own thread every 32 ms.
// Files are shared byte vectors under the store's one mutex. Where both locks are needed, the
// platform's mutex comes before the device's m_deliverMutex, and the real-time thread is joined
// with neither held.
constexpr std::size_t REAL_TIME_CHUNK = 512;
constexpr Millis REAL_TIME_PERIOD{32};  // REAL_TIME_CHUNK samples at 16000 a second
constexpr double SAMPLE_RATE = 16000.0;

std::size_t LastSeparator(const std::string& strPath) {
    return strPath.find_last_of("/\\");
}

// Roots count as existing without being registered: the parent of "/a.wav" is the empty string,
// that of "C:\a.wav" is "C:".
bool IsRoot(const std::string& strPath) {
    return strPath.empty() || (strPath.size() == 2 && strPath[1] == ':');
}
}  // namespace

// A pure function of the index, so the byte expected at a given position can be computed again and
// a gap in a recording shows.
std::uint8_t TestPatternSample(std::uint64_t nIndex) {
    // splitmix64's finaliser: every byte depends on every bit of the index.
    std::uint64_t z = nIndex + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>(z ^ (z >> 31));
}

// Unsigned 8-bit samples around the midpoint 128; an amplitude up to 127 stays within 1 to 255. At
// 1000 Hz and amplitude 100, index 4 is a quarter period and gives 228, index 12 gives 28.
SampleSource MakeToneSource(double dFrequencyHz, std::uint8_t nAmplitude) {
    return [dFrequencyHz, nAmplitude](std::uint64_t nIndex) {
        const double dPhase =
            2.0 * std::numbers::pi * dFrequencyHz * static_cast<double>(nIndex) / SAMPLE_RATE;
        return static_cast<std::uint8_t>(std::lround(128.0 + nAmplitude * std::sin(dPhase)));
    };
}

// ---- in-memory files ----

class CMemoryRecordFiles::CFile final : public IRecordFile {
  public:
    // The vector is shared with the store's map, so written bytes show in Contents at once. The
    // store must outlive the file.
    CFile(CMemoryRecordFiles& files, std::string strPath,
          std::shared_ptr<std::vector<std::uint8_t>> pContents)
        : m_files(files), m_strPath(std::move(strPath)), m_pContents(std::move(pContents)) {}
    ~CFile() override { Close(); }

    // Appends, and may take only part. With a limit of 100 and 90 bytes present, a write of 20
    // stores 10, returns 10 and sets the error.
    std::size_t Write(const void* pData, std::size_t nBytes) override {
        std::lock_guard lock(m_files.m_mutex);
        if (m_bClosed) {
            return 0;
        }
        std::size_t nTaken = nBytes;
        if (m_files.m_nFileSizeLimit) {
            // Compared before subtracting, because a limit set below the present size would wrap
            // the unsigned difference.
            const std::uint64_t nRoom = *m_files.m_nFileSizeLimit > m_pContents->size()
                                            ? *m_files.m_nFileSizeLimit - m_pContents->size()
                                            : 0;
            nTaken = static_cast<std::size_t>(std::min<std::uint64_t>(nTaken, nRoom));
        }
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        m_pContents->insert(m_pContents->end(), pBytes, pBytes + nTaken);
        if (nTaken < nBytes) {
            m_strLastError = "File too large";
        }
        return nTaken;
    }

    bool WriteAt(std::uint64_t nOffset, const void* pData, std::size_t nBytes) override {
        std::lock_guard lock(m_files.m_mutex);
        // Only bytes already written can be replaced; the file never grows here. Subtracting the
        // offset avoids an overflowing sum: in 44 bytes, offset 40 takes 4 bytes but not 5.
        if (m_bClosed || nOffset > m_pContents->size() || nBytes > m_pContents->size() - nOffset) {
            m_strLastError = "Invalid argument";
            return false;
        }
        std::memcpy(m_pContents->data() + nOffset, pData, nBytes);
        return true;
    }

    bool Close() override {
        std::lock_guard lock(m_files.m_mutex);
        CloseLocked();
        return true;
    }

    // Works only on a file still open, and closes it even when the removal then fails.
    bool Remove() override {
        std::lock_guard lock(m_files.m_mutex);
        if (m_bClosed) {
            return false;
        }
        CloseLocked();
        const auto it = m_files.m_files.find(m_strPath);
        // Compares the vectors' identity, not their bytes: if PutFile has replaced the path, the
        // newer file stays.
        if (it == m_files.m_files.end() || it->second != m_pContents) {
            return false;
        }
        m_files.m_files.erase(it);
        return true;
    }

    // Also true when the path exists but now holds another file's vector. Works after Close too.
    bool IsRemoved() override {
        std::lock_guard lock(m_files.m_mutex);
        const auto it = m_files.m_files.find(m_strPath);
        return it == m_files.m_files.end() || it->second != m_pContents;
    }

    std::string LastError() const override {
        std::lock_guard lock(m_files.m_mutex);
        return m_strLastError;
    }

  private:
    // The caller holds m_files.m_mutex. The flag keeps a second close from releasing a hold that a
    // later file has since taken on the same path.
    void CloseLocked() {
        if (!m_bClosed) {
            m_bClosed = true;
            m_files.m_held.erase(m_strPath);
        }
    }

    CMemoryRecordFiles& m_files;
    const std::string m_strPath;
    std::shared_ptr<std::vector<std::uint8_t>> m_pContents;
    bool m_bClosed = false;  // guarded by m_files.m_mutex, as is m_strLastError
    std::string m_strLastError;
};

// The caller holds m_mutex. Only the immediate parent is looked up; a bare name needs none.
bool CMemoryRecordFiles::HasParentLocked(const std::string& strPath) const {
    const std::size_t nSeparator = LastSeparator(strPath);
    if (nSeparator == std::string::npos) {
        return true;
    }
    const std::string strParent = strPath.substr(0, nSeparator);
    return IsRoot(strParent) || m_directories.contains(strParent);
}

// Replaces an existing file unless it is held. The new file holds its path until it is closed,
// removed or destroyed, so a second create meanwhile fails.
std::unique_ptr<IRecordFile> CMemoryRecordFiles::CreateRecordFile(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    if (strPath.empty() || !HasParentLocked(strPath)) {
        m_strLastError = "No such file or directory";
        return nullptr;
    }
    if (m_directories.contains(strPath)) {
        m_strLastError = "not a regular file";
        return nullptr;
    }
    if (m_held.contains(strPath)) {
        m_strLastError = "held by another program";
        return nullptr;
    }
    // A new vector, so that a replaced file's old contents vanish at once, as O_TRUNC would.
    auto pContents = std::make_shared<std::vector<std::uint8_t>>();
    m_files[strPath] = pContents;
    m_held.insert(strPath);
    return std::make_unique<CFile>(*this, strPath, std::move(pContents));
}

// Paths are compared as exact strings: "C:/a" and "C:\a" are different entries.
bool CMemoryRecordFiles::PathExists(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    return m_directories.contains(strPath) || m_files.contains(strPath);
}

bool CMemoryRecordFiles::CreateDirectory(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    if (strPath.empty() || m_directories.contains(strPath) || m_files.contains(strPath) ||
        !HasParentLocked(strPath)) {
        // A missing parent takes precedence over an existing entry in the error text.
        m_strLastError = strPath.empty() || !HasParentLocked(strPath) ? "No such file or directory"
                                                                      : "File exists";
        return false;
    }
    m_directories.insert(strPath);
    return true;
}

void CMemoryRecordFiles::AddDirectories(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    // Starts at 1 to step over a leading separator. "C:\rec\x" skips the root "C:", then adds
    // "C:\rec" and, on the pass where nEnd is npos, the whole path.
    for (std::size_t nEnd = strPath.find_first_of("/\\", 1);;
         nEnd = strPath.find_first_of("/\\", nEnd + 1)) {
        const std::string strPrefix = strPath.substr(0, nEnd);
        if (!IsRoot(strPrefix)) {
            m_directories.insert(strPrefix);
        }
        if (nEnd == std::string::npos) {
            break;
        }
    }
}

// Bypasses the parent, hold and size checks. A file already open on this path keeps writing to its
// old vector, which Contents no longer shows.
void CMemoryRecordFiles::PutFile(const std::string& strPath, std::vector<std::uint8_t> contents) {
    std::lock_guard lock(m_mutex);
    m_files[strPath] = std::make_shared<std::vector<std::uint8_t>>(std::move(contents));
}

// Uses the same set as open files, so releasing a path also frees it while a CFile still has it
// open. The file need not exist.
void CMemoryRecordFiles::HoldFile(const std::string& strPath, bool bHeld) {
    std::lock_guard lock(m_mutex);
    if (bHeld) {
        m_held.insert(strPath);
    } else {
        m_held.erase(strPath);
    }
}

// Applies per file from the next Write on; nullopt lifts it. Longer files are not cut.
void CMemoryRecordFiles::SetFileSizeLimit(std::optional<std::uint64_t> nLimit) {
    std::lock_guard lock(m_mutex);
    m_nFileSizeLimit = nLimit;
}

std::optional<std::vector<std::uint8_t>> CMemoryRecordFiles::Contents(
    const std::string& strPath) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(strPath);
    if (it == m_files.end()) {
        return std::nullopt;
    }
    return *it->second;
}

std::string CMemoryRecordFiles::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_strLastError;
}

std::vector<std::string> CMemoryRecordFiles::Directories() const {
    std::lock_guard lock(m_mutex);
    return {m_directories.begin(), m_directories.end()};
}

// ---- the fake sound input ----

// The IWaveIn calls: the control's thread. Deliver: any thread.
class CFakeRecorderPlatform::CFakeWaveIn final : public CWaveInBase {
  public:
    // The source is this device's own copy. Without a clock, samples arrive only through Deliver.
    CFakeWaveIn(CFakeRecorderPlatform& platform, INotifyTarget* pWindow, SampleSource source,
                IClock* pRealTimeClock)
        : CWaveInBase(pWindow),
          m_platform(platform),
          m_source(std::move(source)),
          m_pRealTimeClock(pRealTimeClock) {}

    // The thread must end before the members it uses are destroyed. Forget then waits for a
    // platform Deliver under way, after which the platform no longer reaches this device.
    ~CFakeWaveIn() override {
        StopRealTime();
        m_platform.Forget(this);
    }

    using CWaveInBase::PostOpen;

    // Returns the samples that found room. Given 300 samples and room for 200, it captures 200 and
    // loses 100, and the next delivery starts 300 further on in the source.
    std::size_t Deliver(std::size_t nSamples) {
        std::lock_guard lock(m_deliverMutex);
        std::size_t nCaptured = 0;
        while (m_bCapturing && nCaptured < nSamples) {
            // Asked again after each Commit, since one delivery can span several buffers.
            const std::span<std::uint8_t> room = Room();
            if (room.empty()) {
                break;
            }
            const std::size_t nTaken = std::min(room.size(), nSamples - nCaptured);
            for (std::size_t i = 0; i < nTaken; ++i) {
                room[i] = m_source(m_nNextSample++);
            }
            m_nCaptured += nTaken;
            nCaptured += nTaken;
            Commit(nTaken);
        }
        const std::size_t nMissed = nSamples - nCaptured;
        // The source moves on even for samples not captured, like sound passing unheard. They
        // count as lost only while capturing.
        m_nNextSample += nMissed;
        if (m_bCapturing) {
            m_nLost += nMissed;
        }
        return nCaptured;
    }

    // Taken under the delivery lock, so the counts never show a delivery half done. State fills in
    // the opens and the format.
    void Fill(FakeWaveInState& state) {
        std::lock_guard lock(m_deliverMutex);
        state.bOpen = !IsClosed();
        state.bStarted = IsStarted();
        state.nQueued = QueuedCount();
        state.nSamplesCaptured = m_nCaptured;
        state.nSamplesLost = m_nLost;
    }

  protected:
    // A refusal set by SetStartResult changes nothing. Capturing is switched on before the thread
    // starts, so that its first chunk is not ignored.
    MmResult PlatformStart() override {
        {
            std::lock_guard lock(m_platform.m_mutex);
            if (m_platform.m_startResult != MMR_NOERROR) {
                return m_platform.m_startResult;
            }
        }
        {
            std::lock_guard lock(m_deliverMutex);
            m_bCapturing = true;
        }
        if (m_pRealTimeClock != nullptr) {
            StartRealTime();
        }
        return MMR_NOERROR;
    }

    // When SetResetResult asks for a failure, capture and the real-time thread keep running.
    MmResult PlatformStop() override {
        {
            std::lock_guard lock(m_platform.m_mutex);
            if (m_platform.m_resetResult != MMR_NOERROR) {
                return m_platform.m_resetResult;
            }
        }
        StopCapture();
        return MMR_NOERROR;
    }

    void PlatformClose() override { StopCapture(); }

  private:
    // Blocks until a delivery under way has finished.
    void StopCapture() {
        // Joined before the lock is taken: the thread locks m_deliverMutex in Deliver, so joining
        // while holding it could deadlock.
        StopRealTime();
        std::lock_guard lock(m_deliverMutex);
        m_bCapturing = false;
    }

    void StartRealTime() {
        // Each start gets its own event, so an earlier stop's Set cannot end the new thread. The
        // earlier thread must have ended, as its event is destroyed here.
        m_pStopRealTime = m_pRealTimeClock->CreateEvent();
        IClock& clock = *m_pRealTimeClock;
        IEvent& stop = *m_pStopRealTime;
        m_realTime.Start(clock, [this, &clock, &stop] {
            Millis next = clock.Now();
            for (;;) {
                // Deadlines advance by a fixed step, so delays do not add up. From 1000 the first
                // is 1032; after a wake at 1040 the wait is 24, to 1064. A late thread waits zero
                // and catches up, still noticing the stop.
                next += REAL_TIME_PERIOD;
                const Millis now = clock.Now();
                if (clock.WaitAny({&stop}, next > now ? next - now : Millis{0}) == 0) {
                    return;
                }
                Deliver(REAL_TIME_CHUNK);
            }
        });
    }

    // Blocks until the real-time thread has ended.
    void StopRealTime() {
        if (m_pStopRealTime) {
            m_pStopRealTime->Set();
        }
        m_realTime.Join();
    }

    CFakeRecorderPlatform& m_platform;
    const SampleSource m_source;
    IClock* const m_pRealTimeClock;
    std::unique_ptr<IEvent> m_pStopRealTime;
    CClockThread m_realTime;
    std::mutex m_deliverMutex;
    bool m_bCapturing = false;  // guarded by m_deliverMutex, as are the counts
    // Position in the source, counting samples passed while not capturing, so it can exceed
    // m_nCaptured plus m_nLost.
    std::uint64_t m_nNextSample = 0;
    std::uint64_t m_nCaptured = 0;
    std::uint64_t m_nLost = 0;
};

CFakeRecorderPlatform::CFakeRecorderPlatform(std::unique_ptr<IRecordFiles> pFiles)
    : m_pFiles(std::move(pFiles)), m_source(TestPatternSample) {
    if (!m_pFiles) {
        auto pMemoryFiles = std::make_unique<CMemoryRecordFiles>();
        // The plain pointer is taken before the move empties pMemoryFiles; m_pFiles remains the
        // owner.
        m_pMemoryFiles = pMemoryFiles.get();
        m_pFiles = std::move(pMemoryFiles);
    }
}

CFakeRecorderPlatform::~CFakeRecorderPlatform() = default;

void CFakeRecorderPlatform::SetOpenResult(MmResult result) {
    std::lock_guard lock(m_mutex);
    m_openResult = result;
}

// Read at each start, so it also affects devices already open, as SetResetResult does for stops.
void CFakeRecorderPlatform::SetStartResult(MmResult result) {
    std::lock_guard lock(m_mutex);
    m_startResult = result;
}

void CFakeRecorderPlatform::SetResetResult(MmResult result) {
    std::lock_guard lock(m_mutex);
    m_resetResult = result;
}

// Devices already open keep the source they were given.
void CFakeRecorderPlatform::SetSampleSource(SampleSource source) {
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

// Affects devices opened from now on. The clock is kept by address and must outlive them.
void CFakeRecorderPlatform::PlayInRealTime(IClock& clock) {
    std::lock_guard lock(m_mutex);
    m_pRealTimeClock = &clock;
}

// Reaches only the most recently opened device, and returns 0 once that one is destroyed, even if
// older ones remain.
std::size_t CFakeRecorderPlatform::Deliver(std::size_t nSamples) {
    // Holding m_mutex keeps the device alive: its destructor takes it to forget itself.
    std::lock_guard lock(m_mutex);
    return m_pLastDevice != nullptr ? m_pLastDevice->Deliver(nSamples) : 0;
}

// The open count and last format survive the device; the rest keeps its defaults once it is gone.
FakeWaveInState CFakeRecorderPlatform::State() const {
    std::lock_guard lock(m_mutex);
    FakeWaveInState state;
    state.nOpens = m_nOpens;
    state.format = m_lastFormat;
    if (m_pLastDevice != nullptr) {
        m_pLastDevice->Fill(state);
    }
    return state;
}

// The set failure comes first, then the window check, then the format check. On failure hWaveIn is
// left untouched.
MmResult CFakeRecorderPlatform::OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn,
                                           const WaveFormatEx& format, INotifyTarget* pWindow) {
    std::unique_ptr<CFakeWaveIn> pDevice;
    {
        std::lock_guard lock(m_mutex);
        if (m_openResult != MMR_NOERROR) {
            return m_openResult;
        }
        if (pWindow == nullptr) {
            return MMR_INVALPARAM;
        }
        if (format.wFormatTag != WAVE_TAG_PCM || format.nChannels == 0 ||
            format.nSamplesPerSec == 0 ||
            (format.wBitsPerSample != 8 && format.wBitsPerSample != 16)) {
            return MMR_WAVE_BADFORMAT;
        }
        pDevice = std::make_unique<CFakeWaveIn>(*this, pWindow, m_source, m_pRealTimeClock);
        m_pLastDevice = pDevice.get();
        m_lastFormat = format;
        ++m_nOpens;
    }
    pDevice->PostOpen();
    // m_mutex must be free here: replacing a device already in hWaveIn runs its destructor, which
    // locks it in Forget.
    hWaveIn = std::move(pDevice);
    return MMR_NOERROR;
}

void CFakeRecorderPlatform::Forget(CFakeWaveIn* pDevice) {
    std::lock_guard lock(m_mutex);
    // An older device destroyed after a newer one was opened must not unregister the newer.
    if (m_pLastDevice == pDevice) {
        m_pLastDevice = nullptr;
    }
}

std::string CFakeRecorderPlatform::LastError() const {
    return m_pFiles->LastError();
}

void CFakeRecorderPlatform::Diagnose(std::string_view text) {
    DiagnosticSink sink;
    {
        std::lock_guard lock(m_mutex);
        m_diagnostics.emplace_back(text);
        // Copied so that the sink runs without the lock and may itself call TakeDiagnostics or
        // SetDiagnosticSink. The text is kept even without a sink.
        sink = m_diagnostic;
    }
    if (sink) {
        sink(text);
    }
}

void CFakeRecorderPlatform::SetDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(m_mutex);
    m_diagnostic = std::move(sink);
}

// Empties the list, so each text is handed out once.
std::vector<std::string> CFakeRecorderPlatform::TakeDiagnostics() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_diagnostics, {});
}

std::unique_ptr<IRecordFile> CFakeRecorderPlatform::CreateRecordFile(const std::string& strPath) {
    return m_pFiles->CreateRecordFile(strPath);
}

bool CFakeRecorderPlatform::PathExists(const std::string& strPath) {
    return m_pFiles->PathExists(strPath);
}

bool CFakeRecorderPlatform::CreateDirectory(const std::string& strPath) {
    return m_pFiles->CreateDirectory(strPath);
}

}  // namespace velmarik
