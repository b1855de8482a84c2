// Reads are carried out when the node turns readable during a wait, into the buffer the read was
// started with; a device without report identifiers gets its identifier byte 0 put in front.
#include "devicelink/linux/hidraw_read_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "devicelink/linux/hidraw_node.h"
#include "devicelink/linux/report_descriptor.h"

namespace velmarik {

std::unique_ptr<CHidrawReadHandle> CHidrawReadHandle::Open(const std::string& strPath) {
    // Non-blocking: a wait that was woken for nothing must not block in read(), out of reach of
    // the stop event.
    CUniqueFd fd = OpenHidrawNode(strPath, O_NONBLOCK);
    if (!fd.IsValid()) {
        return nullptr;
    }
    const auto descriptor = ReadReportDescriptor(fd.Get());
    if (!descriptor) {
        return nullptr;
    }
    const auto layout = ParseReportDescriptor(*descriptor);
    if (!layout) {
        return nullptr;
    }
    return std::unique_ptr<CHidrawReadHandle>(
        new CHidrawReadHandle(std::move(fd), layout->bNumberedReports));
}

CHidrawReadHandle::~CHidrawReadHandle() {
    CancelTransfer();
}

TransferStart CHidrawReadHandle::StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                                           IHidTransfer& transfer) {
    const std::size_t nIdentifierBytes = m_bNumberedReports ? 0 : 1;
    if (m_bGone) {
        return TransferStart::Gone;
    }
    if (m_pPending != nullptr || nLength <= nIdentifierBytes) {
        return TransferStart::Refused;
    }
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    hidrawTransfer.Begin();
    m_pPending = &hidrawTransfer;
    m_pBuffer = pBuffer;
    m_nLength = nLength;
    hidrawTransfer.Completion().BindPendingRead(this);
    return TransferStart::Pending;
}

TransferStart CHidrawReadHandle::StartWrite(const std::uint8_t*, std::size_t, IHidTransfer&) {
    return TransferStart::Refused;
}

std::size_t CHidrawReadHandle::GetTransferResult(IHidTransfer& transfer) {
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    while (m_pPending == &hidrawTransfer) {
        pollfd entry{m_fd.Get(), POLLIN, 0};
        if (::poll(&entry, 1, -1) == 1) {
            OnReadable(entry.revents);
        }
    }
    return hidrawTransfer.Count();
}

void CHidrawReadHandle::CancelTransfer() {
    if (m_pPending != nullptr) {
        EndRead(0);
    }
}

void CHidrawReadHandle::OnReadable(short nRevents) {
    // hidraw hands out one whole report per read(); without report identifiers it leaves the
    // identifier out, and byte 0 of the buffer must still be the identifier.
    const std::size_t nIdentifierBytes = m_bNumberedReports ? 0 : 1;
    const ssize_t nRead =
        ::read(m_fd.Get(), m_pBuffer + nIdentifierBytes, m_nLength - nIdentifierBytes);
    if (nRead > 0) {
        if (!m_bNumberedReports) {
            m_pBuffer[0] = 0;
        }
        EndRead(static_cast<std::size_t>(nRead) + nIdentifierBytes);
        return;
    }
    const bool bHangUp = (nRevents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (nRead < 0 && (errno == EAGAIN || errno == EINTR) && !bHangUp) {
        return;
    }
    // End of file, EIO or ENODEV after an unplug, or a hang-up with nothing left to read: the
    // kernel has taken the device away and this handle will never read again.
    m_bGone = true;
    EndRead(0);
}

void CHidrawReadHandle::EndRead(std::size_t nCount) {
    CHidrawTransfer* pTransfer = m_pPending;
    m_pPending = nullptr;
    m_pBuffer = nullptr;
    pTransfer->Completion().BindPendingRead(nullptr);
    pTransfer->End(nCount);
}

}  // namespace velmarik
