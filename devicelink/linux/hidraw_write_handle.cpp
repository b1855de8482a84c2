// The writer thread blocks in write() so that the owning thread never does; every hand-over goes
// through the handle's lock.
#include "devicelink/linux/hidraw_write_handle.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "devicelink/linux/hidraw_node.h"

namespace velmarik {

std::unique_ptr<CHidrawWriteHandle> CHidrawWriteHandle::Open(const std::string& strPath) {
    // Blocking, on purpose: hidraw blocks regardless, and a test bed's pseudo-terminal then
    // behaves like a device that holds on to a report.
    CUniqueFd fd = OpenHidrawNode(strPath);
    if (!fd.IsValid()) {
        return nullptr;
    }
    std::unique_ptr<CHidrawWriteHandle> pHandle(new CHidrawWriteHandle(std::move(fd)));
    try {
        pHandle->m_writerThread = std::thread([raw = pHandle.get()] { raw->WriterThreadProc(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return pHandle;
}

CHidrawWriteHandle::~CHidrawWriteHandle() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_pWaiting = nullptr;
    }
    m_queued.notify_one();
    if (m_writerThread.joinable()) {
        m_writerThread.join();
    }
}

TransferStart CHidrawWriteHandle::StartRead(std::uint8_t*, std::size_t, IHidTransfer&) {
    return TransferStart::Refused;
}

TransferStart CHidrawWriteHandle::StartWrite(const std::uint8_t* pData, std::size_t nLength,
                                             IHidTransfer& transfer) {
    std::lock_guard lock(m_mutex);
    if (m_bBusy || nLength == 0) {
        return TransferStart::Refused;
    }
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    m_report.assign(pData, pData + nLength);
    hidrawTransfer.Begin();
    m_pWaiting = &hidrawTransfer;
    m_bBusy = true;
    m_queued.notify_one();
    return TransferStart::Pending;
}

std::size_t CHidrawWriteHandle::GetTransferResult(IHidTransfer& transfer) {
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] { return hidrawTransfer.HasEnded(); });
    return hidrawTransfer.Count();
}

void CHidrawWriteHandle::CancelTransfer() {
    std::lock_guard lock(m_mutex);
    if (m_pWaiting != nullptr) {
        m_pWaiting->End(0);
        m_pWaiting = nullptr;
    }
    m_ended.notify_all();
}

void CHidrawWriteHandle::WriterThreadProc() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_bBusy || m_bStopping; });
        if (m_bStopping) {
            return;
        }
        lock.unlock();
        ssize_t nWritten = 0;
        do {
            nWritten = ::write(m_fd.Get(), m_report.data(), m_report.size());
        } while (nWritten < 0 && errno == EINTR);
        lock.lock();
        m_bBusy = false;
        if (m_pWaiting != nullptr) {
            m_pWaiting->End(nWritten > 0 ? static_cast<std::size_t>(nWritten) : 0);
            m_pWaiting = nullptr;
        }
        m_ended.notify_all();
    }
}

}  // namespace velmarik
