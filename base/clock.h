// Time and waiting for the whole control: every protocol pause and every bounded wait goes through
// an IClock, so tests can run them on virtual time (CManualClock) instead of the wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace velmarik {

using Millis = std::chrono::milliseconds;

// A manual-reset event: stays set until Reset. Any thread may set, reset or wait on it.
class IEvent {
  public:
    virtual ~IEvent() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual bool IsSet() const = 0;
};

inline constexpr int WAIT_TIMED_OUT = -1;

// Any thread. Events handed to a clock's WaitAny must come from that same clock's CreateEvent.
class IClock {
  public:
    virtual ~IClock() = default;

    // Time since the clock was created.
    virtual Millis Now() const = 0;
    // Blocks the calling thread for the given time.
    virtual void SleepFor(Millis duration) = 0;

    virtual std::unique_ptr<IEvent> CreateEvent() = 0;
    // Blocks until one of the events is set (its index is returned; the lowest wins when several
    // are) or the time-out passes (WAIT_TIMED_OUT). No time-out waits for ever.
    virtual int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) = 0;

    // True once the owner of the waiting threads has begun to stop (CStoppableClock): pauses
    // and bounded waits then end at once, and what would pause between commands sends no more
    // of them.
    virtual bool IsStopping() const { return false; }

    // Bookkeeping for virtual time, which moves only while every thread that takes part waits.
    // CClockThread (base/clock_thread.h) makes these calls; other code does not need them.
    virtual void ThreadStarting() {}  // by the starting thread, before the thread exists
    virtual void ThreadStarted() {}   // first step of the new thread
    virtual void ThreadExiting() {}   // last step of the new thread
};

// The wall clock.
std::unique_ptr<IClock> CreateSystemClock();

}  // namespace velmarik
