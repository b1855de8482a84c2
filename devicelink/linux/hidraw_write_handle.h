// hidraw nodes opened for writing output reports with a bounded wait, although Linux has no
// overlapped write: the write() runs on a writer thread that all of a platform's write handles
// share, from the handle's own copy of the report.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/linux/unique_fd.h"
#include "devicelink/hid_platform.h"
#include "devicelink/linux/hidraw_transfer.h"

namespace velmarik {

// What Linux can and cannot cancel: a hidraw write() is synchronous in the kernel (a USB interrupt
// or control transfer with the HID driver's own time-out, 5 s for USB) and ignores O_NONBLOCK;
// poll() reports a hidraw node always writable. Nothing from user space can abort a write the
// kernel has taken. What can be bounded is the caller's wait: StartWrite copies the report, so
// that after CancelTransfer the caller's buffer and record are free at once, while the kernel
// finishes or times out the abandoned write.
//
// One thread carries out the writes of every handle in the order they were started, so that a
// heartbeat to eight idle adapters wakes one thread once, not eight; it signals the writes' events
// together when it has no more to do, so that their waiter wakes once too. A write that its
// caller gives up on while the kernel still holds it, or while it still waits behind one the
// kernel holds, leaves that thread to the kernel: a new thread takes over the writes still to do,
// and the old one ends once its write has returned. However many adapters stall, each costs its
// caller no more than its own bound.
class CHidrawWriter {
  public:
    // Any thread. Starts no thread until the first write.
    static std::shared_ptr<CHidrawWriter> Create();
    // Ends the writer thread once it has no more to do, without waiting for it.
    ~CHidrawWriter();
    CHidrawWriter(const CHidrawWriter&) = delete;
    CHidrawWriter& operator=(const CHidrawWriter&) = delete;

  private:
    friend class CHidrawWriteHandle;
    struct Worker;

    // One handle's node and its write; everything but fd is guarded by the writer's lock.
    struct Target {
        explicit Target(CUniqueFd fdNode) : fd(std::move(fdNode)) {}
        const CUniqueFd fd;
        std::vector<std::uint8_t> report;
        bool bBusy = false;  // queued or inside write()
        // The record that receives the result; cleared when its event has been set, when the
        // write was cancelled and when the handle closed.
        CHidrawTransfer* pWaiting = nullptr;
    };

    struct State;
    explicit CHidrawWriter(std::shared_ptr<State> pState) : m_pState(std::move(pState)) {}

    const std::shared_ptr<State> m_pState;
};

// The owning thread (the control's) starts, fetches and cancels writes; the platform's writer
// carries them out. Until an abandoned write has returned from the kernel, StartWrite refuses
// further writes on that handle rather than pile reports up behind a stalled device, and closing
// the handle leaves the write to the kernel instead of waiting for it.
class CHidrawWriteHandle final : public IHidIoHandle {
  public:
    // nullptr when the node cannot be opened.
    static std::unique_ptr<CHidrawWriteHandle> Open(const std::string& strPath,
                                                    std::shared_ptr<CHidrawWriter> pWriter);
    // Returns at once, also while the kernel still holds a write: the writer's thread then keeps
    // the descriptor and the report and discards the write's result. A write still queued is
    // dropped.
    ~CHidrawWriteHandle() override;
    CHidrawWriteHandle(const CHidrawWriteHandle&) = delete;
    CHidrawWriteHandle& operator=(const CHidrawWriteHandle&) = delete;

    // Refused: the handle writes only.
    TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                            IHidTransfer& transfer) override;
    // Pending, with the report copied; Refused while an earlier, abandoned write is still inside
    // the kernel, or when no writer thread can be started. The report goes out as given:
    // identifier byte first, 0 for a device without report identifiers, as hidraw expects.
    TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                             IHidTransfer& transfer) override;
    // Blocks until the write has returned or has been cancelled.
    std::size_t GetTransferResult(IHidTransfer& transfer) override;
    // Abandons the pending write: it ends at once with 0 bytes and its event set; the kernel's
    // write goes on without it. A write that had ended keeps its count and has its event set.
    void CancelTransfer() override;

  private:
    CHidrawWriteHandle(std::shared_ptr<CHidrawWriter> pWriter,
                       std::shared_ptr<CHidrawWriter::Target> pTarget)
        : m_pWriter(std::move(pWriter)), m_pTarget(std::move(pTarget)) {}

    const std::shared_ptr<CHidrawWriter> m_pWriter;
    const std::shared_ptr<CHidrawWriter::Target> m_pTarget;
};

}  // namespace velmarik
