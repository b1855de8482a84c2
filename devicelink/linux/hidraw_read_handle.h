// A hidraw node opened for reading input reports the way the device link reads them on Windows:
// one overlapped read at a time, ended by the wait on its event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/linux/unique_fd.h"
#include "devicelink/hid_platform.h"
#include "devicelink/linux/hidraw_transfer.h"
#include "devicelink/linux/linux_event.h"

namespace velmarik {

// One thread at a time (the slot's reader): it starts the read, waits for it through
// IHidPlatform::WaitAny and fetches or cancels it.
class CHidrawReadHandle final : public IHidIoHandle, private IPendingRead {
  public:
    // nullptr when the node cannot be opened or its report descriptor cannot be read.
    static std::unique_ptr<CHidrawReadHandle> Open(const std::string& strPath);
    // Cancels a read still pending.
    ~CHidrawReadHandle() override;
    CHidrawReadHandle(const CHidrawReadHandle&) = delete;
    CHidrawReadHandle& operator=(const CHidrawReadHandle&) = delete;

    // Pending; Gone once the device has gone; Refused while a read is pending, or for a buffer
    // that cannot hold a report. pBuffer receives the report with its identifier byte in front.
    TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                            IHidTransfer& transfer) override;
    // Refused: the handle reads only.
    TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                             IHidTransfer& transfer) override;
    // Blocks until a report arrives or the device goes, for a read still pending.
    std::size_t GetTransferResult(IHidTransfer& transfer) override;
    // Ends the pending read at once with 0 bytes; nothing has been read into its buffer.
    void CancelTransfer() override;

  private:
    CHidrawReadHandle(CUniqueFd fd, bool bNumberedReports)
        : m_fd(std::move(fd)), m_bNumberedReports(bNumberedReports) {}

    int GetReadFd() const override { return m_fd.Get(); }
    void OnReadable(short nRevents) override;
    void EndRead(std::size_t nCount);

    CUniqueFd m_fd;
    const bool m_bNumberedReports;
    // A hang-up or a failed read: the device is gone and every further read is refused, so the
    // reader waits for its stop event instead of spinning on reads that end at once.
    bool m_bGone = false;
    CHidrawTransfer* m_pPending = nullptr;
    std::uint8_t* m_pBuffer = nullptr;
    std::size_t m_nLength = 0;
};

}  // namespace velmarik
