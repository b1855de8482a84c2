// The writer's threads block in write() so that the owning thread never does; every hand-over goes
// through the writer's one lock.
#include "devicelink/linux/hidraw_write_handle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "devicelink/linux/hidraw_node.h"

namespace velmarik {

struct CHidrawWriter::Worker {
    bool bAbandoned = false;            // left to the kernel: it ends when its write returns
    std::shared_ptr<Target> pInKernel;  // the write it is inside, if any
};

struct CHidrawWriter::State {
    std::mutex mutex;
    std::condition_variable work;   // to the serving thread
    std::condition_variable ended;  // to GetTransferResult
    std::deque<std::shared_ptr<Target>> queue;
    // Ended writes whose events are still to be set.
    std::vector<std::shared_ptr<Target>> unsignalled;
    // The thread that takes the queue; none before the first write and after it was abandoned.
    std::shared_ptr<Worker> pServing;
    bool bStopping = false;

    // Callers hold mutex.
    bool StartServingLocked(const std::shared_ptr<State>& pSelf) {
        auto pWorker = std::make_shared<Worker>();
        try {
            // Detached: a thread that the kernel holds in write() must never be waited for. It
            // keeps the state, the descriptor and the report alive until it returns.
            std::thread([pSelf, pWorker] { Serve(pSelf, pWorker); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        pServing = std::move(pWorker);
        return true;
    }

    void AbandonServingLocked(const std::shared_ptr<State>& pSelf) {
        pServing->bAbandoned = true;
        pServing.reset();
        if (!queue.empty()) {
            // Should no thread start, the next StartWrite tries again.
            StartServingLocked(pSelf);
        }
    }

    void SignalEndedLocked() {
        for (const std::shared_ptr<Target>& pTarget : unsignalled) {
            if (pTarget->pWaiting != nullptr && pTarget->pWaiting->HasEnded()) {
                pTarget->pWaiting->Signal();
                pTarget->pWaiting = nullptr;
            }
        }
        unsignalled.clear();
        ended.notify_all();
    }

    static void Serve(const std::shared_ptr<State>& pSelf, const std::shared_ptr<Worker>& pWorker) {
        State& state = *pSelf;
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.work.wait(lock, [&] { return state.bStopping || !state.queue.empty(); });
            if (state.queue.empty()) {
                return;
            }
            const std::shared_ptr<Target> pTarget = std::move(state.queue.front());
            state.queue.pop_front();
            pWorker->pInKernel = pTarget;
            lock.unlock();
            ssize_t nWritten = 0;
            do {
                nWritten =
                    ::write(pTarget->fd.Get(), pTarget->report.data(), pTarget->report.size());
            } while (nWritten < 0 && errno == EINTR);
            lock.lock();
            pWorker->pInKernel.reset();
            pTarget->bBusy = false;
            // Nobody waits any more when the write was cancelled or the handle closed: the
            // result is dropped.
            if (pTarget->pWaiting != nullptr) {
                pTarget->pWaiting->Finish(nWritten > 0 ? static_cast<std::size_t>(nWritten) : 0);
                state.unsignalled.push_back(pTarget);
            }
            if (pWorker->bAbandoned || state.queue.empty()) {
                state.SignalEndedLocked();
            }
            if (pWorker->bAbandoned) {
                return;
            }
        }
    }
};

std::shared_ptr<CHidrawWriter> CHidrawWriter::Create() {
    return std::shared_ptr<CHidrawWriter>(new CHidrawWriter(std::make_shared<State>()));
}

CHidrawWriter::~CHidrawWriter() {
    {
        std::lock_guard lock(m_pState->mutex);
        m_pState->bStopping = true;
    }
    m_pState->work.notify_all();
}

std::unique_ptr<CHidrawWriteHandle> CHidrawWriteHandle::Open(
    const std::string& strPath, std::shared_ptr<CHidrawWriter> pWriter) {
    // Blocking, on purpose: hidraw blocks regardless, and a test bed's pseudo-terminal then
    // behaves like a device that holds on to a report.
    CUniqueFd fd = OpenHidrawNode(strPath);
    if (!fd.IsValid() || !pWriter) {
        return nullptr;
    }
    return std::unique_ptr<CHidrawWriteHandle>(new CHidrawWriteHandle(
        std::move(pWriter), std::make_shared<CHidrawWriter::Target>(std::move(fd))));
}

CHidrawWriteHandle::~CHidrawWriteHandle() {
    const std::shared_ptr<CHidrawWriter::State>& pState = m_pWriter->m_pState;
    CHidrawWriter::State& state = *pState;
    std::lock_guard lock(state.mutex);
    m_pTarget->pWaiting = nullptr;
    const auto itQueued = std::find(state.queue.begin(), state.queue.end(), m_pTarget);
    if (itQueued != state.queue.end()) {
        state.queue.erase(itQueued);
        m_pTarget->bBusy = false;
    }
    // Nobody waits for this write any more, and the kernel may hold it for seconds: the others
    // do not wait behind it.
    if (state.pServing && state.pServing->pInKernel == m_pTarget) {
        state.AbandonServingLocked(pState);
    }
    state.ended.notify_all();
}

TransferStart CHidrawWriteHandle::StartRead(std::uint8_t*, std::size_t, IHidTransfer&) {
    return TransferStart::Refused;
}

TransferStart CHidrawWriteHandle::StartWrite(const std::uint8_t* pData, std::size_t nLength,
                                             IHidTransfer& transfer) {
    const std::shared_ptr<CHidrawWriter::State>& pState = m_pWriter->m_pState;
    CHidrawWriter::Target& target = *m_pTarget;
    std::lock_guard lock(pState->mutex);
    if (target.bBusy || nLength == 0) {
        return TransferStart::Refused;
    }
    if (target.pWaiting != nullptr) {
        // The last write ended and its event is still to come: it comes now, before the record
        // is used again.
        target.pWaiting->Signal();
        target.pWaiting = nullptr;
    }
    if (!pState->pServing && !pState->StartServingLocked(pState)) {
        return TransferStart::Refused;
    }
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    target.report.assign(pData, pData + nLength);
    hidrawTransfer.Begin();
    target.pWaiting = &hidrawTransfer;
    target.bBusy = true;
    pState->queue.push_back(m_pTarget);
    pState->work.notify_one();
    return TransferStart::Pending;
}

std::size_t CHidrawWriteHandle::GetTransferResult(IHidTransfer& transfer) {
    auto& hidrawTransfer = static_cast<CHidrawTransfer&>(transfer);
    CHidrawWriter::State& state = *m_pWriter->m_pState;
    std::unique_lock lock(state.mutex);
    // Ended, and its event set: the record is the caller's again.
    state.ended.wait(
        lock, [&] { return hidrawTransfer.HasEnded() && m_pTarget->pWaiting != &hidrawTransfer; });
    return hidrawTransfer.Count();
}

void CHidrawWriteHandle::CancelTransfer() {
    const std::shared_ptr<CHidrawWriter::State>& pState = m_pWriter->m_pState;
    CHidrawWriter::Target& target = *m_pTarget;
    std::lock_guard lock(pState->mutex);
    if (CHidrawTransfer* pWaiting = std::exchange(target.pWaiting, nullptr)) {
        if (pWaiting->HasEnded()) {
            pWaiting->Signal();
        } else {
            pWaiting->End(0);
            // Still inside the kernel, or still behind a write that is: the thread serving the
            // queue has been held at least as long as this caller waited, so the writes still
            // to do go to a new one.
            if (pState->pServing && pState->pServing->pInKernel) {
                pState->AbandonServingLocked(pState);
            }
        }
    }
    pState->ended.notify_all();
}

}  // namespace velmarik
