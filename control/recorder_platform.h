// The sound-input and file services the call recorder needs, modelled on waveIn and mmio: one
// implementation per platform (ALSA + POSIX files on Linux, waveIn + mmio on Windows) and a
// scriptable fake for tests and the simulated adapters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "devicelink/notify_target.h"

namespace velmarik {

// Result codes with the values of MMRESULT, so that failures can be told apart.
using MmResult = std::uint32_t;
inline constexpr MmResult MMSYSERR_NOERROR = 0;
inline constexpr MmResult MMSYSERR_ERROR = 1;
inline constexpr MmResult MMSYSERR_BADDEVICEID = 2;
inline constexpr MmResult MMSYSERR_ALLOCATED = 4;
inline constexpr MmResult MMSYSERR_INVALHANDLE = 5;
inline constexpr MmResult MMSYSERR_NODRIVER = 6;
inline constexpr MmResult MMSYSERR_NOMEM = 7;
inline constexpr MmResult MMSYSERR_INVALPARAM = 11;
inline constexpr MmResult WAVERR_BADFORMAT = 32;
inline constexpr MmResult WAVERR_STILLPLAYING = 33;
inline constexpr MmResult WAVERR_UNPREPARED = 34;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

struct WaveFormatEx {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// One capture buffer's header. The device owns a queued header until it sends it back.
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
// with: MSG_WIM_OPEN once; MSG_WIM_DATA (lParam: the WaveHdr*) for each buffer that comes back,
// full or at a reset, in the order queued; MSG_WIM_CLOSE after Close, behind every buffer it
// already sent back. wParam of each is the device (the IWaveIn*).
class IWaveIn {
  public:
    virtual ~IWaveIn() = default;
    virtual MmResult PrepareHeader(WaveHdr& header) = 0;
    virtual MmResult UnprepareHeader(WaveHdr& header) = 0;
    virtual MmResult AddBuffer(WaveHdr& header) = 0;
    virtual MmResult Start() = 0;
    // Stops the capture and sends every queued buffer back, the partly filled one first.
    virtual MmResult Reset() = 0;
    // WAVERR_STILLPLAYING while a buffer is queued.
    virtual MmResult Close() = 0;
};

// A file opened for the recorder: created or replaced, held exclusively until closed.
class IRecordFile {
  public:
    virtual ~IRecordFile() = default;
    virtual bool Write(const void* pData, std::size_t nBytes) = 0;
    virtual bool WriteAt(std::uint64_t nOffset, const void* pData, std::size_t nBytes) = 0;
    // Flushes and closes; false when something written could not be kept.
    virtual bool Close() = 0;
};

// The control's thread.
class IRecorderPlatform {
  public:
    virtual ~IRecorderPlatform() = default;
    // Opens the default capture device in the format, with its notifications posted to pWindow.
    virtual MmResult OpenWaveIn(std::unique_ptr<IWaveIn>& hWaveIn, const WaveFormatEx& format,
                                INotifyTarget* pWindow) = 0;
    // nullptr when the file cannot be created or cannot be held exclusively.
    virtual std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) = 0;
    virtual bool PathExists(const std::string& strPath) = 0;
    // One level; false on failure.
    virtual bool CreateDirectory(const std::string& strPath) = 0;
};

}  // namespace velmarik
