// A hidraw node opened for writing output reports with a bounded wait, although Linux has no
// overlapped write: the write() runs on the handle's own thread, from the handle's own copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/linux/unique_fd.h"
#include "devicelink/hid_platform.h"
#include "devicelink/linux/hidraw_transfer.h"

namespace velmarik {

// The owning thread (the control's) starts, fetches and cancels writes; the handle's writer
// thread carries them out.
//
// What Linux can and cannot cancel: a hidraw write() is synchronous in the kernel (a USB interrupt
// or control transfer with the HID driver's own time-out, 5 s for USB) and ignores O_NONBLOCK;
// poll() reports a hidraw node always writable. Nothing from user space can abort a write the
// kernel has taken. What can be bounded is the caller's wait: StartWrite copies the report, so
// that after CancelTransfer the caller's buffer and record are free at once, while the kernel
// finishes or times out the abandoned write on the writer thread. Until it has, StartWrite
// refuses further writes rather than pile reports up behind a stalled device, and closing the
// handle leaves the write to that thread instead of waiting for the kernel.
class CHidrawWriteHandle final : public IHidIoHandle {
  public:
    // nullptr when the node cannot be opened or the writer thread cannot be started.
    static std::unique_ptr<CHidrawWriteHandle> Open(const std::string& strPath);
    // Returns at once, also while the kernel still holds a write: the writer thread then owns
    // the descriptor and the report, discards the write's result and ends when it returns.
    ~CHidrawWriteHandle() override;
    CHidrawWriteHandle(const CHidrawWriteHandle&) = delete;
    CHidrawWriteHandle& operator=(const CHidrawWriteHandle&) = delete;

    // Refused: the handle writes only.
    TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                            IHidTransfer& transfer) override;
    // Pending, with the report copied; Refused while an earlier, abandoned write is still inside
    // the kernel. The report goes out as given: identifier byte first, 0 for a device without
    // report identifiers, as hidraw expects.
    TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                             IHidTransfer& transfer) override;
    // Blocks until the write has returned or has been cancelled.
    std::size_t GetTransferResult(IHidTransfer& transfer) override;
    // Abandons the pending write: it ends at once with 0 bytes and its event set; the kernel's
    // write goes on without it.
    void CancelTransfer() override;

  private:
    // Shared by the handle and its writer thread; whichever lets go last frees it, so that a
    // write the kernel still holds keeps its descriptor and its report after the handle is gone.
    struct Shared {
        explicit Shared(CUniqueFd fdNode) : fd(std::move(fdNode)) {}
        const CUniqueFd fd;
        std::mutex mutex;
        std::condition_variable queued;  // to the writer thread
        std::condition_variable ended;   // to GetTransferResult
        // The report of the current write; only the writer thread touches it while bBusy.
        std::vector<std::uint8_t> report;
        bool bBusy = false;  // queued for the writer thread or inside write()
        bool bStopping = false;
        // The record that receives the result; cleared when the write is cancelled or the handle
        // closed.
        CHidrawTransfer* pWaiting = nullptr;
    };

    explicit CHidrawWriteHandle(std::shared_ptr<Shared> pShared) : m_pShared(std::move(pShared)) {}
    static void WriterThreadProc(const std::shared_ptr<Shared>& pShared);

    const std::shared_ptr<Shared> m_pShared;
    std::thread m_writerThread;
};

}  // namespace velmarik
