// Virtual time for tests: pauses and time-outs take no wall-clock time. Time moves on by itself
// only when every taking-part thread waits (the creating thread and threads started through
// CClockThread), and then straight to the earliest deadline, so a run is exact and repeatable.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace velmarik {

// Any thread.
class CManualClock final : public IClock {
  public:
    // The constructing thread takes part in virtual time.
    CManualClock();
    ~CManualClock() override;
    CManualClock(const CManualClock&) = delete;
    CManualClock& operator=(const CManualClock&) = delete;

    Millis Now() const override;
    void SleepFor(Millis duration) override;
    std::unique_ptr<IEvent> CreateEvent() override;
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override;

    // Moves time on at once, waking every wait whose deadline has come.
    void Advance(Millis duration);

    void ThreadStarting() override;
    void ThreadStarted() override;
    void ThreadExiting() override;

  private:
    friend class CManualEvent;
    struct Waiter {
        std::vector<IEvent*> events;
        std::optional<Millis> deadline;
        bool bTakesPart = false;
        bool bReleased = false;
    };

    void Release(Waiter& waiter);
    void ReleaseDueWaiters();
    void AdvanceWhileAllWait();
    static int FirstSet(const std::vector<IEvent*>& events);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Millis m_now{0};
    int m_nTakingPart = 1;
    int m_nRunning = 1;
    std::list<Waiter*> m_waiters;
};

}  // namespace velmarik
