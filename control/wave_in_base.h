// The waveIn semantics every capture device shares: header bookkeeping, the buffer queue, the
// order of the open, data and close notifications. A platform only starts and stops its capture
// and fills the buffer at the front of the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "control/recorder_platform.h"

namespace velmarik {

// The IWaveIn calls: the control's thread. Room and Commit: the platform's capture side, one
// thread at a time, only between a successful PlatformStart and the return of PlatformStop.
class CWaveInBase : public IWaveIn {
  public:
    explicit CWaveInBase(INotifyTarget* pWindow) : m_pWindow(pWindow) {}
    CWaveInBase(const CWaveInBase&) = delete;
    CWaveInBase& operator=(const CWaveInBase&) = delete;

    MmResult PrepareHeader(WaveHdr& header) final;
    MmResult UnprepareHeader(WaveHdr& header) final;
    MmResult AddBuffer(WaveHdr& header) final;
    MmResult Start() final;
    MmResult Reset() final;
    MmResult Close() final;

    bool IsStarted() const;
    bool IsClosed() const;
    std::size_t QueuedCount() const;

  protected:
    // Derived destructors stop their capture side themselves: this base cannot call them then.
    ~CWaveInBase() override = default;

    // The platform's OpenWaveIn calls this once the device is open.
    void PostOpen();

    // Begins filling the queue's front buffer through Room and Commit.
    virtual MmResult PlatformStart() = 0;
    // Blocks until the capture side has stopped touching the buffers, then stops the device.
    virtual MmResult PlatformStop() = 0;
    // Releases the device; the capture side has stopped already.
    virtual void PlatformClose() = 0;

    // The unfilled part of the buffer at the front of the queue; empty while none is queued.
    std::span<std::uint8_t> Room();
    // nBytes were written at the start of Room(); a buffer that is full now goes back.
    void Commit(std::size_t nBytes);

  private:
    // Callers hold m_mutex; posting under it keeps the messages in the order of the queue.
    void ReturnFrontLocked();
    void PostLocked(std::uint32_t nCode, WaveHdr* pHeader);

    INotifyTarget* const m_pWindow;
    mutable std::mutex m_mutex;
    std::deque<WaveHdr*> m_queue;  // guarded by m_mutex, as are the queued headers
    bool m_bStarted = false;       // guarded by m_mutex
    bool m_bClosed = false;        // guarded by m_mutex
};

}  // namespace velmarik
