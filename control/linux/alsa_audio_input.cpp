// ALSA capture behind the waveIn semantics of CWaveInBase: a capture thread reads into the buffer
// at the front of the queue, waking on the PCM's poll descriptors or on an eventfd that a reset
// or a close rings.
#include "control/linux/alsa_audio_input.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/clock_thread.h"
#include "base/linux/unique_fd.h"
#include "control/wave_in_base.h"

namespace velmarik {

namespace {
// ALSA prints its errors to stderr unless told otherwise; the codes it returns say enough.
void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

struct PcmClose {
    void operator()(snd_pcm_t* pPcm) const { snd_pcm_close(pPcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* pParams) const { snd_pcm_hw_params_free(pParams); }
};

// A wake-up of the capture thread for every 256 ms of audio (4096 frames at 16 kHz, one of the
// recorder's buffers), as arecord wakes for its 125 ms periods, not for every few milliseconds;
// four periods of buffer, so that a late capture thread loses nothing, and never less than one
// capture buffer, since ALSA refuses a read longer than its buffer.
constexpr unsigned PERIOD_MS = 256;
constexpr unsigned PERIODS_PER_BUFFER = 4;

std::string FormatText(const char* pszWhat, const std::string& strPcm, int nError) {
    return std::string(pszWhat) + " \"" + strPcm + "\": " + snd_strerror(nError);
}

void Diagnose(const DiagnosticSink& diagnostic, const std::string& strText) {
    if (diagnostic) {
        diagnostic(strText);
    }
}

MmResult OpenErrorResult(int nError) {
    switch (-nError) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return MMR_BADDEVICEID;
        case EBUSY:
            return MMR_ALLOCATED;
        case ENOMEM:
            return MMR_NOMEM;
        default:
            return MMR_ERROR;
    }
}

// The IWaveIn calls: the control's thread. The capture thread only reads the PCM and fills Room.
class CAlsaWaveIn final : public CWaveInBase {
  public:
    CAlsaWaveIn(INotifyTarget* pWindow, IClock& clock, std::string strPcmName,
                DiagnosticSink diagnostic, PcmPtr pPcm, CUniqueFd wake, std::size_t nFrameBytes,
                snd_pcm_uframes_t nBufferFrames, int nRoomCheckMs)
        : CWaveInBase(pWindow),
          m_clock(clock),
          m_strPcmName(std::move(strPcmName)),
          m_diagnostic(std::move(diagnostic)),
          m_pPcm(std::move(pPcm)),
          m_wake(std::move(wake)),
          m_nFrameBytes(nFrameBytes),
          m_nBufferFrames(nBufferFrames),
          m_nRoomCheckMs(nRoomCheckMs) {}

    ~CAlsaWaveIn() override { StopCaptureThread(); }

    using CWaveInBase::PostOpen;

  protected:
    MmResult PlatformStart() override {
        // After a reset the PCM waits in SETUP; a capture PCM does not start on poll alone.
        if (snd_pcm_state(m_pPcm.get()) != SND_PCM_STATE_PREPARED) {
            if (const int nError = snd_pcm_prepare(m_pPcm.get()); nError < 0) {
                Diagnose(FormatText("cannot prepare sound input", m_strPcmName, nError));
                return MMR_ERROR;
            }
        }
        if (const int nError = snd_pcm_start(m_pPcm.get()); nError < 0) {
            Diagnose(FormatText("cannot start sound input", m_strPcmName, nError));
            return MMR_ERROR;
        }
        m_bStop = false;
        if (!m_capture.Start(m_clock, [this] { CaptureMain(); })) {
            snd_pcm_drop(m_pPcm.get());
            return MMR_NOMEM;
        }
        return MMR_NOERROR;
    }

    MmResult PlatformStop() override {
        StopCaptureThread();
        ReadWhatIsCaptured();
        snd_pcm_drop(m_pPcm.get());
        return MMR_NOERROR;
    }

    void PlatformClose() override { m_pPcm.reset(); }

  private:
    void Wake() {
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t nWritten = ::write(m_wake.Get(), &nOne, sizeof nOne);
    }

    void DrainWake() {
        std::uint64_t nCount = 0;
        [[maybe_unused]] const ssize_t nRead = ::read(m_wake.Get(), &nCount, sizeof nCount);
    }

    // Blocks until the capture thread has ended.
    void StopCaptureThread() {
        m_bStop = true;
        Wake();
        m_capture.Join();
    }

    void Diagnose(const std::string& strText) { velmarik::Diagnose(m_diagnostic, strText); }

    // The capture thread has ended: what the device captured since its last wake-up, up to a
    // period, goes into the buffers before the drop discards it, so that a stop keeps every
    // sample up to the moment it came.
    void ReadWhatIsCaptured() {
        for (;;) {
            const std::span<std::uint8_t> room = Room();
            const auto nFrames =
                std::min<snd_pcm_uframes_t>(room.size() / m_nFrameBytes, m_nBufferFrames);
            if (nFrames == 0) {
                return;
            }
            const snd_pcm_sframes_t nRead = snd_pcm_readi(m_pPcm.get(), room.data(), nFrames);
            if (nRead <= 0) {
                return;
            }
            Commit(static_cast<std::size_t>(nRead) * m_nFrameBytes);
            if (static_cast<snd_pcm_uframes_t>(nRead) < nFrames) {
                return;
            }
        }
    }

    // Blocks in poll until the eventfd rings or nTimeoutMs (-1: never) have passed.
    void WaitForWake(int nTimeoutMs) {
        pollfd wake{m_wake.Get(), POLLIN, 0};
        while (::poll(&wake, 1, nTimeoutMs) < 0 && errno == EINTR) {
        }
        DrainWake();
    }

    void CaptureMain() {
        const int nPcmFds = snd_pcm_poll_descriptors_count(m_pPcm.get());
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(nPcmFds, 0)) + 1);
        snd_pcm_poll_descriptors(m_pPcm.get(), fds.data(), static_cast<unsigned>(nPcmFds));
        pollfd& wake = fds.back();
        wake = pollfd{m_wake.Get(), POLLIN, 0};
        bool bFailed = false;
        // After a read that got all it asked for, more is likely there: read on before polling,
        // which a device faster than real time would otherwise pay for on every buffer.
        bool bReadable = false;

        while (!m_bStop) {
            if (bFailed) {
                // The PCM is of no more use until the reset.
                WaitForWake(-1);
                continue;
            }
            const std::span<std::uint8_t> room = Room();
            if (room.empty()) {
                // Every buffer is with the control's thread. It queues them again one by one, and
                // a wake for each would cost two thread switches a buffer when the input is
                // faster than the file; looking again a few times within the PCM's own buffer
                // time loses nothing and takes back as many buffers as have come meanwhile.
                WaitForWake(m_nRoomCheckMs);
                continue;
            }
            if (!bReadable) {
                if (::poll(fds.data(), fds.size(), -1) < 0) {
                    bFailed = errno != EINTR;
                    continue;
                }
                if ((wake.revents & POLLIN) != 0) {
                    DrainWake();
                    continue;
                }
                unsigned short nEvents = 0;
                snd_pcm_poll_descriptors_revents(m_pPcm.get(), fds.data(),
                                                 static_cast<unsigned>(nPcmFds), &nEvents);
                if ((nEvents & (POLLIN | POLLERR)) == 0) {
                    continue;
                }
            }
            const auto nFrames =
                std::min<snd_pcm_uframes_t>(room.size() / m_nFrameBytes, m_nBufferFrames);
            const snd_pcm_sframes_t nRead = snd_pcm_readi(m_pPcm.get(), room.data(), nFrames);
            bReadable = nRead > 0 && static_cast<snd_pcm_uframes_t>(nRead) == nFrames;
            if (nRead >= 0) {
                Commit(static_cast<std::size_t>(nRead) * m_nFrameBytes);
            } else if (nRead == -EAGAIN) {
                continue;
            } else if (nRead == -EPIPE || nRead == -ESTRPIPE) {
                // The samples of the overrun are lost; the buffer goes on filling after them.
                Diagnose(
                    FormatText("sound input overrun on", m_strPcmName, static_cast<int>(nRead)));
                if (snd_pcm_recover(m_pPcm.get(), static_cast<int>(nRead), 1) < 0 ||
                    snd_pcm_start(m_pPcm.get()) < 0) {
                    bFailed = true;
                }
            } else {
                Diagnose(
                    FormatText("sound input failed on", m_strPcmName, static_cast<int>(nRead)));
                bFailed = true;
            }
        }
    }

    IClock& m_clock;
    const std::string m_strPcmName;
    const DiagnosticSink m_diagnostic;
    PcmPtr m_pPcm;
    CUniqueFd m_wake;
    const std::size_t m_nFrameBytes;
    const snd_pcm_uframes_t m_nBufferFrames;
    const int m_nRoomCheckMs;  // a quarter of the PCM's buffer time
    std::atomic<bool> m_bStop{false};
    CClockThread m_capture;
};

// Fills pPcm with the format's hardware parameters; the buffer size it got in nBufferFrames.
int SetHardwareParams(snd_pcm_t* pPcm, const WaveFormatEx& format, snd_pcm_format_t sampleFormat,
                      snd_pcm_uframes_t& nBufferFrames) {
    snd_pcm_hw_params_t* pRaw = nullptr;
    if (const int nError = snd_pcm_hw_params_malloc(&pRaw); nError < 0) {
        return nError;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> pParams(pRaw);
    snd_pcm_uframes_t nPeriod = snd_pcm_uframes_t{format.nSamplesPerSec} * PERIOD_MS / 1000;
    nBufferFrames = nPeriod * PERIODS_PER_BUFFER;
    int nDir = 0;
    int nError = snd_pcm_hw_params_any(pPcm, pRaw);
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_access(pPcm, pRaw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_format(pPcm, pRaw, sampleFormat);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_channels(pPcm, pRaw, format.nChannels);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_rate(pPcm, pRaw, format.nSamplesPerSec, 0);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_period_size_near(pPcm, pRaw, &nPeriod, &nDir);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params_set_buffer_size_near(pPcm, pRaw, &nBufferFrames);
    }
    if (nError >= 0) {
        nError = snd_pcm_hw_params(pPcm, pRaw);
    }
    return nError;
}
}  // namespace

void PrintDiagnosticToStderr(std::string_view text) {
    std::fprintf(stderr, "velmarik: %.*s\n", static_cast<int>(text.size()), text.data());
}

CAlsaRecorderPlatform::CAlsaRecorderPlatform(IClock& clock, std::string strPcmName,
                                             DiagnosticSink diagnostic)
    : m_clock(clock), m_strPcmName(std::move(strPcmName)), m_diagnostic(std::move(diagnostic)) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(DiscardAlsaError); });
}

MmResult CAlsaRecorderPlatform::OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn,
                                           const WaveFormatEx& format, INotifyTarget* pWindow) {
    if (pWindow == nullptr) {
        return MMR_INVALPARAM;
    }
    snd_pcm_format_t sampleFormat = SND_PCM_FORMAT_UNKNOWN;
    if (format.wBitsPerSample == 8) {
        sampleFormat = SND_PCM_FORMAT_U8;
    } else if (format.wBitsPerSample == 16) {
        sampleFormat = SND_PCM_FORMAT_S16_LE;
    }
    const std::size_t nFrameBytes = std::size_t{format.nChannels} * format.wBitsPerSample / 8;
    if (format.wFormatTag != WAVE_TAG_PCM || sampleFormat == SND_PCM_FORMAT_UNKNOWN ||
        format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nBlockAlign != nFrameBytes) {
        return MMR_WAVE_BADFORMAT;
    }

    snd_pcm_t* pRaw = nullptr;
    // Non-blocking: a busy device answers at once, and reads never wait outside poll.
    if (const int nError =
            snd_pcm_open(&pRaw, m_strPcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        nError < 0) {
        velmarik::Diagnose(m_diagnostic,
                           FormatText("cannot open sound input", m_strPcmName, nError));
        return OpenErrorResult(nError);
    }
    PcmPtr pPcm(pRaw);
    snd_pcm_uframes_t nBufferFrames = 0;
    if (const int nError = SetHardwareParams(pPcm.get(), format, sampleFormat, nBufferFrames);
        nError < 0) {
        std::string strText =
            FormatText("sound input cannot take the format of", m_strPcmName, nError);
        // A hw: device takes only what the card does; its plughw: twin converts.
        if (m_strPcmName.rfind("hw:", 0) == 0) {
            strText += "; plug" + m_strPcmName + " converts to " +
                       std::to_string(format.wBitsPerSample) + "-bit " +
                       (format.nChannels == 1 ? std::string("mono")
                                              : std::to_string(format.nChannels) + " channels") +
                       " at " + std::to_string(format.nSamplesPerSec) + " Hz";
        }
        velmarik::Diagnose(m_diagnostic, strText);
        return MMR_WAVE_BADFORMAT;
    }
    CUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.IsValid()) {
        return MMR_NOMEM;
    }
    const auto nRoomCheckMs = static_cast<int>(
        std::max<snd_pcm_uframes_t>(nBufferFrames * 250 / format.nSamplesPerSec, 1));
    auto pDevice =
        std::make_unique<CAlsaWaveIn>(pWindow, m_clock, m_strPcmName, m_diagnostic, std::move(pPcm),
                                      std::move(wake), nFrameBytes, nBufferFrames, nRoomCheckMs);
    pDevice->PostOpen();
    hWaveIn = std::move(pDevice);
    return MMR_NOERROR;
}

}  // namespace velmarik
