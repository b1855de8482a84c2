// A joinable thread that keeps its clock's bookkeeping, so virtual time knows about it.
#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "base/clock.h"

namespace velmarik {

// Start and Join from one owning thread; the body runs on the new thread.
class CClockThread {
  public:
    CClockThread() = default;
    ~CClockThread() { Join(); }
    CClockThread(const CClockThread&) = delete;
    CClockThread& operator=(const CClockThread&) = delete;

    // False when the system cannot start another thread.
    bool Start(IClock& clock, std::function<void()> body) {
        Join();
        m_pClock = &clock;
        m_pFinished = clock.CreateEvent();
        clock.ThreadStarting();
        try {
            m_thread = std::thread([&clock, pFinished = m_pFinished.get(), body = std::move(body)] {
                clock.ThreadStarted();
                body();
                // Wakes the joiner before this thread stops counting, so virtual time cannot
                // move on in between, while the joiner is as good as running again.
                pFinished->Set();
                clock.ThreadExiting();
            });
        } catch (const std::system_error&) {
            clock.ThreadExiting();
            m_pClock = nullptr;
            m_pFinished.reset();
            return false;
        }
        return true;
    }

    bool IsRunning() const { return m_thread.joinable(); }
    bool IsCurrent() const { return m_thread.get_id() == std::this_thread::get_id(); }

    // Blocks until the body has returned.
    void Join() {
        if (!m_thread.joinable()) {
            return;
        }
        m_pClock->WaitAny({m_pFinished.get()}, std::nullopt);
        m_thread.join();
        m_pClock = nullptr;
        m_pFinished.reset();
    }

  private:
    IClock* m_pClock = nullptr;
    std::unique_ptr<IEvent> m_pFinished;
    std::thread m_thread;
};

}  // namespace velmarik
