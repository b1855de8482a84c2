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
    std::unique_ptr<CHidrawWriteHandle> pHandle(
        new CHidrawWriteHandle(std::make_shared<Shared>(std::move(fd))));
    try {
        pHandle->m_writerThread =
            std::thread([pShared = pHandle->m_pShared] { WriterThreadProc(pShared); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return pHandle;
}

CHidrawWriteHandle::~CHidrawWriteHandle() {
    bool bKernelHoldsWrite = false;
    {
        std::lock_guard lock(m_pShared->mutex);
        m_pShared->bStopping = true;
        m_pShared->pWaiting = nullptr;
        bKernelHoldsWrite = m_pShared->bBusy;
    }
    m_pShared->queued.notify_one();
    if (!m_writerThread.joinable()) {
        return;
    }
    // Only the owner sets bBusy, so an idle thread stays idle and ends at once; a busy one may sit
    // in write() until the USB time-out, and its slot must not wait for that.
    if (bKernelHoldsWrite) {
        m_writerThread.detach();
    } else {
        m_writerThread.join();
    }
}

TransferStart CHidrawWriteHandle::StartRead(std::uint8_t*, std::size_t, IHidTransfer&) {
    return TransferStart::Refused;
}

TransferStart CHidrawWriteHandle::StartWrite(const std::uint8_t* pData, std::size_t nLength,
                                             IHidTransfer& transfer) {
    Shared& shared = *m_pShared;
    std::lock_guard lock(shared.mutex);
    if (shared.bBusy || nLength == 0) {
        return TransferStart::Refused;
    }
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    shared.report.assign(pData, pData + nLength);
    hidrawTransfer.Begin();
    shared.pWaiting = &hidrawTransfer;
    shared.bBusy = true;
    shared.queued.notify_one();
    return TransferStart::Pending;
}

std::size_t CHidrawWriteHandle::GetTransferResult(IHidTransfer& transfer) {
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->ended.wait(lock, [&] { return hidrawTransfer.HasEnded(); });
    return hidrawTransfer.Count();
}

void CHidrawWriteHandle::CancelTransfer() {
    Shared& shared = *m_pShared;
    std::lock_guard lock(shared.mutex);
    if (shared.pWaiting != nullptr) {
        shared.pWaiting->End(0);
        shared.pWaiting = nullptr;
    }
    shared.ended.notify_all();
}

void CHidrawWriteHandle::WriterThreadProc(const std::shared_ptr<Shared>& pShared) {
    Shared& shared = *pShared;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.queued.wait(lock, [&] { return shared.bBusy || shared.bStopping; });
        if (shared.bStopping && !shared.bBusy) {
            return;
        }
        lock.unlock();
        ssize_t nWritten = 0;
        do {
            nWritten = ::write(shared.fd.Get(), shared.report.data(), shared.report.size());
        } while (nWritten < 0 && errno == EINTR);
        lock.lock();
        shared.bBusy = false;
        // Nobody waits any more when the write was cancelled or the handle closed: the result is
        // dropped.
        if (shared.pWaiting != nullptr) {
            shared.pWaiting->End(nWritten > 0 ? static_cast<std::size_t>(nWritten) : 0);
            shared.pWaiting = nullptr;
        }
        shared.ended.notify_all();
    }
}

}  // namespace velmarik
