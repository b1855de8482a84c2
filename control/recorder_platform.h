// The sound-input and file services the call recorder needs, modelled on waveIn and mmio: one
// implementation per platform (ALSA + POSIX files on Linux, waveIn + mmio on Windows) and a
// scriptable fake for tests and the simulated adapters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/riff_writer.h"
#include "devicelink/notify_target.h"

namespace velmarik {

// Result codes with the values of MMRESULT, so that failures can be told apart.
using MmResult = std::uint32_t;
inline constexpr MmResult MMR_NOERROR = 0;
inline constexpr MmResult MMR_ERROR = 1;
inline constexpr MmResult MMR_BADDEVICEID = 2;
inline constexpr MmResult MMR_ALLOCATED = 4;
inline constexpr MmResult MMR_INVALHANDLE = 5;
inline constexpr MmResult MMR_NODRIVER = 6;
inline constexpr MmResult MMR_NOMEM = 7;
inline constexpr MmResult MMR_INVALPARAM = 11;
inline constexpr MmResult MMR_WAVE_BADFORMAT = 32;
inline constexpr MmResult MMR_WAVE_STILLPLAYING = 33;
inline constexpr MmResult MMR_WAVE_UNPREPARED = 34;

inline constexpr std::uint16_t WAVE_TAG_PCM = 1;

// WAVEFORMATEX. Not packed, so never copied as bytes: EncodeWaveFormat lays it out.
struct WaveFormatEx {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
    bool operator==(const WaveFormatEx&) const = default;
};

// The 18 bytes of WAVEFORMATEX with its cbSize, little-endian, as a 'fmt ' chunk carries them.
inline constexpr std::size_t WAVE_FORMAT_EX_SIZE = 18;
constexpr std::array<std::uint8_t, WAVE_FORMAT_EX_SIZE> EncodeWaveFormat(
    const WaveFormatEx& format) {
    std::array<std::uint8_t, WAVE_FORMAT_EX_SIZE> bytes{};
    std::size_t nAt = 0;
    auto put = [&](std::uint32_t nValue, std::size_t nSize) {
        for (std::size_t i = 0; i < nSize; ++i) {
            bytes[nAt++] = static_cast<std::uint8_t>(nValue >> (8 * i));
        }
    };
    put(format.wFormatTag, 2);
    put(format.nChannels, 2);
    put(format.nSamplesPerSec, 4);
    put(format.nAvgBytesPerSec, 4);
    put(format.nBlockAlign, 2);
    put(format.wBitsPerSample, 2);
    put(format.cbSize, 2);
    return bytes;
}

inline constexpr std::uint32_t WAVEHDR_DONE = 0x01;
inline constexpr std::uint32_t WAVEHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WAVEHDR_INQUEUE = 0x10;

// One capture buffer's header. The device owns a queued header, and its buffer, until it sends
// it back; the owner may not touch either meanwhile.
struct WaveHdr {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwLoops = 0;
    WaveHdr* lpNext = nullptr;
    std::uintptr_t reserved = 0;
};

// An open capture device (HWAVEIN). The control's thread. It posts, to the window it was opened
// with: MSG_WIM_OPEN once, after the open; MSG_WIM_DATA (lParam: the WaveHdr*) for each buffer
// that comes back, full or at a reset, in the order queued, with dwBytesRecorded set and
// WAVEHDR_DONE in place of WAVEHDR_INQUEUE; MSG_WIM_CLOSE after Close, behind every buffer it
// already sent back. wParam of each is the device (the IWaveIn*). Once closed, every call but
// UnprepareHeader gives MMR_INVALHANDLE; the object itself may go at any time, even open.
class IWaveIn {
  public:
    virtual ~IWaveIn() = default;
    virtual MmResult PrepareHeader(WaveHdr& header) = 0;
    // MMR_WAVE_STILLPLAYING while the header is queued.
    virtual MmResult UnprepareHeader(WaveHdr& header) = 0;
    // MMR_WAVE_UNPREPARED for a header that is not prepared.
    virtual MmResult AddBuffer(WaveHdr& header) = 0;
    virtual MmResult Start() = 0;
    // Stops the capture and sends every queued buffer back, the partly filled one first. The
    // headers are done (dwBytesRecorded, WAVEHDR_DONE) when it returns; their messages follow.
    virtual MmResult Reset() = 0;
    // MMR_WAVE_STILLPLAYING while a buffer is queued.
    virtual MmResult Close() = 0;
};

// The recorder's file-system services. The control's thread.
class IRecordFiles {
  public:
    virtual ~IRecordFiles() = default;
    // nullptr when the file cannot be created, cannot be held exclusively or is not a regular
    // file (a FIFO, a device, a socket, a folder): refused at once, never waited on.
    virtual std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) = 0;
    // The same for a name (strPath, relative to strDir) that must stay beneath the directory: no
    // symbolic link followed on the way, the name's own included, and no ".." out of it. Where
    // the platform cannot tell, the file under its full path.
    virtual std::unique_ptr<IRecordFile> CreateRecordFileBeneath(const std::string& strDir,
                                                                 const std::string& strName,
                                                                 const std::string& strPath) {
        (void)strDir;
        (void)strName;
        return CreateRecordFile(strPath);
    }
    virtual bool PathExists(const std::string& strPath) = 0;
    // One level; false on failure.
    virtual bool CreateDirectory(const std::string& strPath) = 0;
    // Why the last CreateRecordFile or CreateDirectory that failed did, for people.
    virtual std::string LastError() const = 0;
};

// Where the recorder's diagnostics go: the host's diagnostic output, never a message box. Called
// on the control's thread and on capture threads.
using DiagnosticSink = std::function<void(std::string_view text)>;

// The control's thread.
class IRecorderPlatform : public IRecordFiles {
  public:
    // Opens the default capture device in the format, with its notifications posted to pWindow.
    // MMR_INVALPARAM without a window, MMR_WAVE_BADFORMAT for a format it cannot capture.
    virtual MmResult OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format,
                                INotifyTarget* pWindow) = 0;
    // One line for the host's diagnostic output, without a newline.
    virtual void Diagnose(std::string_view text) = 0;
};

}  // namespace velmarik
