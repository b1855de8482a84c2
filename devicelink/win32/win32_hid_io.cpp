// ReadFile and WriteFile started overlapped, their results fetched with GetOverlappedResult, and
// CancelIo for the calling thread's pending transfer.
#include "devicelink/win32/win32_hid_io.h"

namespace velmarik {
namespace {

// ERROR_NO_SUCH_DEVICE, which mingw-w64's winerror.h does not name.
constexpr DWORD NO_SUCH_DEVICE = 433;

TransferStart StartResult(BOOL bStarted) {
    if (bStarted) {
        return TransferStart::Completed;
    }
    return TransferStartFromError(::GetLastError());
}

}  // namespace

TransferStart TransferStartFromError(DWORD dwError) {
    switch (dwError) {
        case ERROR_IO_PENDING:
            return TransferStart::Pending;
        // What the HID class driver and the I/O manager give for a device that has been
        // unplugged or surprise-removed: the handle is dead for good.
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case NO_SUCH_DEVICE:
        case ERROR_DEVICE_REMOVED:
        case ERROR_OPERATION_ABORTED:
            return TransferStart::Gone;
        // Everything else (no resources for the moment, a busy driver, a bad length) may pass:
        // the adapter is still there.
        default:
            return TransferStart::Refused;
    }
}

CWin32Transfer::CWin32Transfer(CWin32Event& completion) {
    m_overlapped.hEvent = completion.GetHandle();
}

OVERLAPPED& CWin32Transfer::Begin() {
    // Clearing the record would wipe the event too, so the handle is carried across. The system
    // writes to the record while a transfer is pending, so the previous one must have ended first.
    const HANDLE hEvent = m_overlapped.hEvent;
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = hEvent;
    m_bInFlight = false;
    return m_overlapped;
}

std::unique_ptr<CWin32HidIoHandle> CWin32HidIoHandle::Open(const std::string& strPath,
                                                           DWORD dwDesiredAccess) {
    // Without the overlapped flag a read would block its thread until a report came. Sharing both
    // ways lets separate read and write handles be open on one interface.
    CScopedHandle hFile(::CreateFileA(strPath.c_str(), dwDesiredAccess,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
    if (!hFile.IsValid()) {
        return nullptr;
    }
    return std::unique_ptr<CWin32HidIoHandle>(new CWin32HidIoHandle(std::move(hFile)));
}

TransferStart CWin32HidIoHandle::StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                                           IHidTransfer& transfer) {
    auto& record = static_cast<CWin32Transfer&>(transfer);
    // No byte count is taken here; GetTransferResult fetches it, also for a read that completed at
    // once. Buffer and record must stay in place until the transfer has ended.
    const TransferStart eStart = StartResult(
        ::ReadFile(m_hFile.Get(), pBuffer, static_cast<DWORD>(nLength), nullptr, &record.Begin()));
    record.Started(eStart);
    return eStart;
}

TransferStart CWin32HidIoHandle::StartWrite(const std::uint8_t* pData, std::size_t nLength,
                                            IHidTransfer& transfer) {
    auto& record = static_cast<CWin32Transfer&>(transfer);
    const TransferStart eStart = StartResult(
        ::WriteFile(m_hFile.Get(), pData, static_cast<DWORD>(nLength), nullptr, &record.Begin()));
    record.Started(eStart);
    return eStart;
}

std::size_t CWin32HidIoHandle::GetTransferResult(IHidTransfer& transfer) {
    auto& record = static_cast<CWin32Transfer&>(transfer);
    if (!record.IsInFlight()) {
        return 0;
    }
    DWORD dwTransferred = 0;
    // TRUE waits for a pending transfer to end. A failed or cancelled one gives 0, just as a
    // refused one does.
    if (!::GetOverlappedResult(m_hFile.Get(), &record.Overlapped(), &dwTransferred, TRUE)) {
        return 0;
    }
    return dwTransferred;
}

// Reaches only transfers the calling thread started on this handle, and does not wait for them to
// end; GetTransferResult does that.
void CWin32HidIoHandle::CancelTransfer() {
    ::CancelIo(m_hFile.Get());
}

}  // namespace velmarik
