// The Linux stand-in for a single-threaded COM apartment and its window thread: one thread that
// runs posted tasks and timer ticks one at a time, in the order they became due.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/clock_thread.h"
#include "base/stoppable_clock.h"

namespace velmarik {

// Post, Call and Stop: any thread. SetTimer, KillTimer: the apartment thread.
class CApartment {
  public:
    // Starts the apartment's thread. Pauses and timers run on the given clock.
    explicit CApartment(IClock& clock);
    ~CApartment();
    CApartment(const CApartment&) = delete;
    CApartment& operator=(const CApartment&) = delete;

    // The clock of everything that runs on the apartment; Interrupt cuts its pauses short.
    IClock& GetClock() { return m_taskClock; }
    bool IsCurrentThread() const;

    // Queues a task behind everything posted before it; false once the apartment has stopped
    // (the task is then dropped without running).
    bool Post(std::function<void()> task);

    // Runs the callable on the apartment thread and blocks until it has returned, as a call into
    // a single-threaded apartment does; called from the apartment thread it runs at once. The
    // result is empty (false for a void callable) when the apartment stopped before it could run.
    // What the callable throws is rethrown to the caller; a posted task that throws is reported
    // on stderr and the apartment goes on.
    template <typename F>
    auto Call(F&& callable) {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            return RunMarshalled([&] { callable(); });
        } else {
            std::optional<Result> result;
            RunMarshalled([&] { result.emplace(callable()); });
            return result;
        }
    }

    // A repeating timer: the tick is queued like a posted task each time its period has passed,
    // and not queued again while an earlier tick still waits. Replaces a timer of the same key.
    void SetTimer(std::uint64_t nKey, Millis period, std::function<void()> tick);
    void KillTimer(std::uint64_t nKey);

    // Any thread: the pauses and bounded waits of the task that runs, and of every task after it,
    // end at once, and the device link sends nothing more (IClock::IsStopping), so that a long
    // call (a Dial of many reports, a serial-number query) returns within moments. Tasks still
    // run, so that what follows (the destruction of the control) can clean up. Cannot be undone.
    void Interrupt();

    // Runs nothing more and joins the thread; tasks still queued are dropped and blocked callers
    // released. Not from the apartment thread itself: that ends the process with a message.
    void Stop();

  private:
    struct Timer {
        Millis period;
        Millis due;
        std::function<void()> tick;
        bool bQueued = false;
        std::uint64_t nGeneration = 0;
    };

    bool RunMarshalled(const std::function<void()>& body);
    void ThreadMain();
    void QueueDueTimers();
    std::optional<Millis> NextTimerDue() const;

    IClock& m_clock;  // the apartment's own waits, which Interrupt leaves alone
    CStoppableClock m_taskClock;
    std::unique_ptr<IEvent> m_pWake;
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;  // guarded by m_mutex
    std::map<std::uint64_t, Timer> m_timers;    // guarded by m_mutex
    std::uint64_t m_nTimerGeneration = 0;       // guarded by m_mutex
    bool m_bStopping = false;                   // guarded by m_mutex
    CClockThread m_thread;
};

}  // namespace velmarik
