// Overlapped reads and writes on a HID interface: the transfer record is an OVERLAPPED bound to
// one of the platform's events, and each operation is one ReadFile, WriteFile, GetOverlappedResult
// or CancelIo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/win32/scoped_handle.h"
#include "devicelink/hid_platform.h"
#include "devicelink/win32/win32_event.h"

namespace velmarik {

// Used by the thread that runs its handle's transfers (a slot's reader, or the window thread).
class CWin32Transfer final : public IHidTransfer {
  public:
    // The event must outlive every transfer started with this record.
    explicit CWin32Transfer(CWin32Event& completion);

    // The record cleared for the next transfer, file offset 0, still bound to its event.
    OVERLAPPED& Begin();
    // What the start gave; a refused start left nothing for GetOverlappedResult to wait for.
    void Started(TransferStart eStart) {
        m_bInFlight = eStart == TransferStart::Completed || eStart == TransferStart::Pending;
    }
    bool IsInFlight() const { return m_bInFlight; }
    OVERLAPPED& Overlapped() { return m_overlapped; }

  private:
    OVERLAPPED m_overlapped{};
    // ReadFile marks the record pending before it asks the driver, and a driver that refuses at
    // once leaves that mark, so GetOverlappedResult would wait for ever on a refused transfer.
    bool m_bInFlight = false;
};

// What a ReadFile or WriteFile that did not complete at once left in GetLastError: pending, the
// device gone (unplugged, or its driver removed under the handle), or refused for now.
TransferStart TransferStartFromError(DWORD dwError);

// One thread at a time: a slot's reader for a read handle, the window thread for a write handle.
class CWin32HidIoHandle final : public IHidIoHandle {
  public:
    // The interface opened overlapped with dwDesiredAccess (GENERIC_READ or GENERIC_WRITE),
    // sharing reading and writing; nullptr when it cannot be opened.
    static std::unique_ptr<CWin32HidIoHandle> Open(const std::string& strPath,
                                                   DWORD dwDesiredAccess);

    TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                            IHidTransfer& transfer) override;
    TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                             IHidTransfer& transfer) override;
    std::size_t GetTransferResult(IHidTransfer& transfer) override;
    void CancelTransfer() override;

  private:
    explicit CWin32HidIoHandle(CScopedHandle hFile) : m_hFile(std::move(hFile)) {}

    CScopedHandle m_hFile;
};

}  // namespace velmarik
