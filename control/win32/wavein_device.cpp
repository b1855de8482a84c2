// waveIn calls, one per IWaveIn operation, and the process-wide table of open devices.
#include "control/win32/wavein_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace velmarik {
namespace {
// The recorder's codes have waveIn's values: results and header flags pass between the recorder
// and waveIn unchanged.
constexpr std::array<std::uint32_t, 14> NEUTRAL_CODES = {
    MMR_NOERROR,         MMR_ERROR,    MMR_BADDEVICEID,  MMR_ALLOCATED,      MMR_INVALHANDLE,
    MMR_NODRIVER,        MMR_NOMEM,    MMR_INVALPARAM,   MMR_WAVE_BADFORMAT, MMR_WAVE_STILLPLAYING,
    MMR_WAVE_UNPREPARED, WAVEHDR_DONE, WAVEHDR_PREPARED, WAVEHDR_INQUEUE};
}  // namespace
}  // namespace velmarik

#include <mmsystem.h>

namespace velmarik {
namespace {

static_assert(NEUTRAL_CODES == std::array<std::uint32_t, 14>{
                                   MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_BADDEVICEID,
                                   MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,
                                   MMSYSERR_NOMEM, MMSYSERR_INVALPARAM, WAVERR_BADFORMAT,
                                   WAVERR_STILLPLAYING, WAVERR_UNPREPARED, WHDR_DONE, WHDR_PREPARED,
                                   WHDR_INQUEUE});

// Headers go to waveIn as they are, so the WAVEHDR* that MM_WIM_DATA carries is the recorder's
// own WaveHdr*.
static_assert(sizeof(WaveHdr) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHdr, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHdr, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHdr, dwBytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHdr, dwUser) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(WaveHdr, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHdr, dwLoops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(WaveHdr, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHdr, reserved) == offsetof(WAVEHDR, reserved));

LPWAVEHDR AsWaveHdr(WaveHdr& header) {
    return reinterpret_cast<LPWAVEHDR>(&header);
}

// Open devices of every control in the process; controls on different window threads share it.
class CWaveInTable {
  public:
    static CWaveInTable& Instance() {
        static CWaveInTable table;
        return table;
    }

    // A handle that waveIn gives out again after a close takes over its entry.
    void Add(HWAVEIN hWaveIn, IWaveIn* pDevice) {
        std::lock_guard lock(m_mutex);
        const auto it = Find(hWaveIn);
        if (it != m_entries.end()) {
            it->second = pDevice;
        } else {
            m_entries.emplace_back(hWaveIn, pDevice);
        }
    }

    void Remove(HWAVEIN hWaveIn, IWaveIn* pDevice) {
        std::lock_guard lock(m_mutex);
        const auto it = Find(hWaveIn);
        if (it != m_entries.end() && it->second == pDevice) {
            m_entries.erase(it);
        }
    }

    IWaveIn* Lookup(HWAVEIN hWaveIn) {
        std::lock_guard lock(m_mutex);
        const auto it = Find(hWaveIn);
        return it != m_entries.end() ? it->second : nullptr;
    }

  private:
    using Entry = std::pair<HWAVEIN, IWaveIn*>;

    std::vector<Entry>::iterator Find(HWAVEIN hWaveIn) {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [hWaveIn](const Entry& entry) { return entry.first == hWaveIn; });
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;  // guarded by m_mutex
};

// The control's thread. Owns its HWAVEIN: a device still open when the object goes is reset and
// closed, and the messages of that close reach the window with wParam 0.
class CWin32WaveIn final : public IWaveIn {
  public:
    explicit CWin32WaveIn(HWAVEIN hWaveIn) : m_hWaveIn(hWaveIn) {
        CWaveInTable::Instance().Add(m_hWaveIn, this);
    }
    ~CWin32WaveIn() override {
        CWaveInTable::Instance().Remove(m_hWaveIn, this);
        if (!m_bClosed) {
            // A close is refused while buffers are queued; the reset sends them back first.
            ::waveInReset(m_hWaveIn);
            ::waveInClose(m_hWaveIn);
        }
    }
    CWin32WaveIn(const CWin32WaveIn&) = delete;
    CWin32WaveIn& operator=(const CWin32WaveIn&) = delete;

    MmResult PrepareHeader(WaveHdr& header) override {
        if (m_bClosed) {
            return MMSYSERR_INVALHANDLE;
        }
        return ::waveInPrepareHeader(m_hWaveIn, AsWaveHdr(header), sizeof(WAVEHDR));
    }

    MmResult UnprepareHeader(WaveHdr& header) override {
        if (m_bClosed) {
            // The closed device has let go of every header; only the flag is left to clear.
            header.dwFlags &= ~WHDR_PREPARED;
            return MMSYSERR_NOERROR;
        }
        return ::waveInUnprepareHeader(m_hWaveIn, AsWaveHdr(header), sizeof(WAVEHDR));
    }

    MmResult AddBuffer(WaveHdr& header) override {
        if (m_bClosed) {
            return MMSYSERR_INVALHANDLE;
        }
        const MMRESULT result = ::waveInAddBuffer(m_hWaveIn, AsWaveHdr(header), sizeof(WAVEHDR));
        if (result == MMSYSERR_NOERROR &&
            std::find(m_added.begin(), m_added.end(), &header) == m_added.end()) {
            m_added.push_back(&header);
        }
        return result;
    }

    MmResult Start() override {
        if (m_bClosed) {
            return MMSYSERR_INVALHANDLE;
        }
        return ::waveInStart(m_hWaveIn);
    }

    MmResult Reset() override {
        if (m_bClosed) {
            return MMSYSERR_INVALHANDLE;
        }
        return ::waveInReset(m_hWaveIn);
    }

    MmResult Close() override {
        if (m_bClosed) {
            return MMSYSERR_INVALHANDLE;
        }
        // Windows refuses to close while a buffer is queued, and the recorder relies on it after
        // a failed reset; Wine closes all the same, so the refusal is made here for both.
        if (std::any_of(m_added.begin(), m_added.end(), IsQueued)) {
            return WAVERR_STILLPLAYING;
        }
        const MMRESULT result = ::waveInClose(m_hWaveIn);
        m_bClosed = result == MMSYSERR_NOERROR;
        return result;
    }

  private:
    // The driver's thread clears WHDR_INQUEUE when it hands a buffer back.
    static bool IsQueued(WaveHdr* pHeader) {
        return (std::atomic_ref<std::uint32_t>(pHeader->dwFlags).load() & WHDR_INQUEUE) != 0;
    }

    const HWAVEIN m_hWaveIn;
    // Every header queued on this device so far; the recorder keeps them until after the close.
    std::vector<WaveHdr*> m_added;
    // Once closed, the handle may already name another device: it is not used again.
    bool m_bClosed = false;
};

}  // namespace

MmResult OpenWin32WaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format, HWND hWnd) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = format.wFormatTag;
    wfx.nChannels = format.nChannels;
    wfx.nSamplesPerSec = format.nSamplesPerSec;
    wfx.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wfx.nBlockAlign = format.nBlockAlign;
    wfx.wBitsPerSample = format.wBitsPerSample;
    wfx.cbSize = format.cbSize;
    HWAVEIN hOpened = nullptr;
    const MMRESULT result = ::waveInOpen(&hOpened, WAVE_MAPPER, &wfx,
                                         reinterpret_cast<DWORD_PTR>(hWnd), 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // In the table before MM_WIM_OPEN is handled: that message waits in this thread's queue.
    std::unique_ptr<IWaveIn> pDevice(new (std::nothrow) CWin32WaveIn(hOpened));
    if (!pDevice) {
        ::waveInClose(hOpened);
        return MMSYSERR_NOMEM;
    }
    hWaveIn = std::move(pDevice);
    return MMSYSERR_NOERROR;
}

IWaveIn* FindWin32WaveIn(WPARAM wParam) {
    return CWaveInTable::Instance().Lookup(reinterpret_cast<HWAVEIN>(wParam));
}

}  // namespace velmarik
