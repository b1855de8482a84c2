// The shared waveIn bookkeeping of every capture device.
#include "control/wave_in_base.h"

#include <algorithm>

#include "control/window_messages.h"

namespace velmarik {

// Sets a flag and keeps no pointer: the device first holds the header when AddBuffer queues it,
// and AddBuffer refuses one without WAVEHDR_PREPARED.
MmResult CWaveInBase::PrepareHeader(WaveHdr& header) {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) {
        return MMR_INVALHANDLE;
    }
    if (header.lpData == nullptr || header.dwBufferLength == 0) {
        return MMR_INVALPARAM;
    }
    header.dwFlags |= WAVEHDR_PREPARED;
    return MMR_NOERROR;
}

// Allowed on a closed device too, so that the owner can tidy its headers after the close.
MmResult CWaveInBase::UnprepareHeader(WaveHdr& header) {
    std::lock_guard lock(m_mutex);
    // The capture side may still write into a queued header's buffer; WAVEHDR_INQUEUE goes when
    // ReturnFrontLocked hands it back.
    if ((header.dwFlags & WAVEHDR_INQUEUE) != 0) {
        return MMR_WAVE_STILLPLAYING;
    }
    header.dwFlags &= ~WAVEHDR_PREPARED;
    return MMR_NOERROR;
}

MmResult CWaveInBase::AddBuffer(WaveHdr& header) {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) {
        return MMR_INVALHANDLE;
    }
    if ((header.dwFlags & WAVEHDR_PREPARED) == 0) {
        return MMR_WAVE_UNPREPARED;
    }
    // The flag stands in for a search of m_queue: a header queued twice would be handed back
    // twice.
    if ((header.dwFlags & WAVEHDR_INQUEUE) != 0) {
        return MMR_WAVE_STILLPLAYING;
    }
    // Room and Commit count from dwBytesRecorded, so a header that comes round again starts at
    // zero and loses its old WAVEHDR_DONE.
    header.dwBytesRecorded = 0;
    header.dwFlags = (header.dwFlags & ~WAVEHDR_DONE) | WAVEHDR_INQUEUE;
    m_queue.push_back(&header);
    return MMR_NOERROR;
}

MmResult CWaveInBase::Start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed) {
            return MMR_INVALHANDLE;
        }
        if (m_bStarted) {
            return MMR_NOERROR;
        }
    }
    // Called without m_mutex, which the capture side started here takes in Room and Commit.
    // m_bStarted follows on success alone, so a failed start can be tried again.
    const MmResult result = PlatformStart();
    if (result == MMR_NOERROR) {
        std::lock_guard lock(m_mutex);
        m_bStarted = true;
    }
    return result;
}

MmResult CWaveInBase::Reset() {
    bool bStarted = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed) {
            return MMR_INVALHANDLE;
        }
        bStarted = m_bStarted;
    }
    // PlatformStop waits for the capture side, which takes m_mutex in Room and Commit.
    if (bStarted) {
        const MmResult result = PlatformStop();
        // After a failed stop the queue and m_bStarted stay as they are, because the capture side
        // may still be writing into the front buffer.
        if (result != MMR_NOERROR) {
            return result;
        }
    }
    std::lock_guard lock(m_mutex);
    m_bStarted = false;
    // Headers go back oldest first with what they hold: one of 4096 bytes filled to 1000 returns
    // with dwBytesRecorded 1000, an untouched one with 0.
    while (!m_queue.empty()) {
        ReturnFrontLocked();
    }
    return MMR_NOERROR;
}

MmResult CWaveInBase::Close() {
    bool bStarted = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed) {
            return MMR_INVALHANDLE;
        }
        if (!m_queue.empty()) {
            return MMR_WAVE_STILLPLAYING;
        }
        bStarted = m_bStarted;
    }
    // A started device can have an empty queue, so the capture side is stopped here before
    // PlatformClose releases the device.
    if (bStarted) {
        PlatformStop();
    }
    PlatformClose();
    std::lock_guard lock(m_mutex);
    m_bStarted = false;
    m_bClosed = true;
    PostLocked(MSG_WIM_CLOSE, nullptr);
    return MMR_NOERROR;
}

bool CWaveInBase::IsStarted() const {
    std::lock_guard lock(m_mutex);
    return m_bStarted;
}

bool CWaveInBase::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_bClosed;
}

std::size_t CWaveInBase::QueuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void CWaveInBase::PostOpen() {
    std::lock_guard lock(m_mutex);
    PostLocked(MSG_WIM_OPEN, nullptr);
}

std::span<std::uint8_t> CWaveInBase::Room() {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) {
        return {};
    }
    WaveHdr& header = *m_queue.front();
    // With 1000 of 4096 bytes recorded, the span starts at byte 1000 and is 3096 long. It outlives
    // the lock because the front header leaves the queue in Commit, on the capture side itself, or
    // in Reset after PlatformStop.
    return {header.lpData + header.dwBytesRecorded, header.dwBufferLength - header.dwBytesRecorded};
}

void CWaveInBase::Commit(std::size_t nBytes) {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) {
        return;
    }
    WaveHdr& header = *m_queue.front();
    // A count beyond the room is cut to it: 3500 bytes against 3096 free ones record 3096, and
    // nothing carries over into the next buffer.
    header.dwBytesRecorded += static_cast<std::uint32_t>(
        std::min<std::size_t>(nBytes, header.dwBufferLength - header.dwBytesRecorded));
    if (header.dwBytesRecorded == header.dwBufferLength) {
        ReturnFrontLocked();
    }
}

// The queue must not be empty. The flags change before the post, so whoever handles MSG_WIM_DATA
// finds the header done and free to be queued again.
void CWaveInBase::ReturnFrontLocked() {
    WaveHdr* pHeader = m_queue.front();
    m_queue.pop_front();
    pHeader->dwFlags = (pHeader->dwFlags & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE;
    PostLocked(MSG_WIM_DATA, pHeader);
}

void CWaveInBase::PostLocked(std::uint32_t nCode, WaveHdr* pHeader) {
    if (m_pWindow == nullptr) {
        return;
    }
    m_pWindow->PostNotification(
        WindowMessage{nCode,
                      reinterpret_cast<std::intptr_t>(static_cast<IWaveIn*>(this)),
                      reinterpret_cast<std::intptr_t>(pHeader),
                      {}});
}

}  // namespace velmarik
