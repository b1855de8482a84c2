// A clock whose pauses and bounded waits can be cut short from another thread, so that whoever
// owns a thread that pauses (the control's apartment) can end its work within moments.
#pragma once

#include <atomic>
#include <memory>

#include "base/clock.h"

namespace velmarik {

// Any thread. Time, events and threads are those of the clock it wraps, so that virtual time
// (CManualClock) keeps its exact order with a stop as with any other event.
class CStoppableClock final : public IClock {
  public:
    explicit CStoppableClock(IClock& inner);

    // From now on SleepFor returns at once, and a wait with a time-out ends at once (as timed
    // out, unless one of its events is set); waits without a time-out, which wait for something
    // to happen rather than pause, are left alone. Cannot be undone.
    void Stop();
    bool IsStopping() const override { return m_bStopping.load(); }

    Millis Now() const override { return m_inner.Now(); }
    void SleepFor(Millis duration) override;
    std::unique_ptr<IEvent> CreateEvent() override { return m_inner.CreateEvent(); }
    // At most three events, besides the clock's own stop event.
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override;

    void ThreadStarting() override { m_inner.ThreadStarting(); }
    void ThreadStarted() override { m_inner.ThreadStarted(); }
    void ThreadExiting() override { m_inner.ThreadExiting(); }

  private:
    IClock& m_inner;
    const std::unique_ptr<IEvent> m_pStop;
    std::atomic<bool> m_bStopping{false};
};

}  // namespace velmarik
