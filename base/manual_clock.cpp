// Virtual time: see manual_clock.h. Every wait is a Waiter record under one mutex; whoever wakes
// a waiter (an event, a deadline) counts it as running again at once, so no other thread can
// mistake a thread that is about to run for one that waits and move time past it.
#include "base/manual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmarik {

namespace {
// Counts the threads that run in m_nRunning and moves m_now only through Advance or when that
// count is zero. A thread that blocks in WaitAny lists a record from its own stack, leaves the
// count and, if it was the last, carries time to the earliest deadline itself. This thread-local
// mark tells WaitAny whether its caller is counted; a thread without it can wait but does not hold
// time back. A thread that joins in goes through ThreadStarting, ThreadStarted and ThreadExiting
// in that order.
thread_local const CManualClock* t_pTakingPartIn = nullptr;
}

class CManualEvent final : public IEvent {
  public:
    explicit CManualEvent(CManualClock& clock) : m_clock(clock) {}

    void Set() override {
        std::lock_guard lock(m_clock.m_mutex);
        m_bSet = true;
        for (CManualClock::Waiter* waiter : m_clock.m_waiters) {
            // Skips a waiter that is released but has not left the list yet: counting it twice
            // would leave m_nRunning too high, and time would stop moving by itself.
            if (!waiter->bReleased && std::find(waiter->events.begin(), waiter->events.end(),
                                                this) != waiter->events.end()) {
                m_clock.Release(*waiter);
            }
        }
        m_clock.m_changed.notify_all();
    }

    void Reset() override {
        std::lock_guard lock(m_clock.m_mutex);
        m_bSet = false;
    }

    bool IsSet() const override {
        std::lock_guard lock(m_clock.m_mutex);
        return m_bSet;
    }

  private:
    friend class CManualClock;
    CManualClock& m_clock;
    bool m_bSet = false;  // guarded by the clock's mutex
};

CManualClock::CManualClock() {
    t_pTakingPartIn = this;
}

CManualClock::~CManualClock() {
    if (t_pTakingPartIn == this) {
        t_pTakingPartIn = nullptr;
    }
}

Millis CManualClock::Now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void CManualClock::SleepFor(Millis duration) {
    WaitAny({}, duration);
}

std::unique_ptr<IEvent> CManualClock::CreateEvent() {
    return std::make_unique<CManualEvent>(*this);
}

int CManualClock::FirstSet(const std::vector<IEvent*>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (static_cast<CManualEvent*>(events[i])->m_bSet) {
            return static_cast<int>(i);
        }
    }
    return WAIT_TIMED_OUT;
}

int CManualClock::WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) {
    std::unique_lock lock(m_mutex);
    Waiter waiter{std::vector<IEvent*>(events), std::nullopt, t_pTakingPartIn == this, false};
    if (const int index = FirstSet(waiter.events); index != WAIT_TIMED_OUT) {
        return index;
    }
    if (timeout) {
        if (*timeout <= Millis::zero()) {
            return WAIT_TIMED_OUT;
        }
        waiter.deadline = m_now + *timeout;
    }
    m_waiters.push_back(&waiter);
    if (waiter.bTakesPart) {
        --m_nRunning;
    }
    // This may release the caller's own waiter, when its deadline is the earliest; the predicate
    // below then holds already and the thread does not block.
    AdvanceWhileAllWait();
    m_changed.wait(lock, [&] { return waiter.bReleased; });
    m_waiters.remove(&waiter);
    return FirstSet(waiter.events);
}

void CManualClock::Advance(Millis duration) {
    std::lock_guard lock(m_mutex);
    m_now += duration;
    ReleaseDueWaiters();
    m_changed.notify_all();
}

void CManualClock::Release(Waiter& waiter) {
    waiter.bReleased = true;
    if (waiter.bTakesPart) {
        ++m_nRunning;
    }
}

void CManualClock::ReleaseDueWaiters() {
    for (Waiter* waiter : m_waiters) {
        if (!waiter->bReleased && waiter->deadline && *waiter->deadline <= m_now) {
            Release(*waiter);
        }
    }
}

// Needs the mutex held. With nobody running at 100 ms and deadlines at 150 and 400, time goes to
// 150; if that waiter takes part, its release makes m_nRunning 1 and the loop ends, otherwise the
// loop goes on to 400.
void CManualClock::AdvanceWhileAllWait() {
    while (m_nRunning == 0 && m_nTakingPart > 0) {
        std::optional<Millis> earliest;
        for (const Waiter* waiter : m_waiters) {
            if (!waiter->bReleased && waiter->deadline &&
                (!earliest || *waiter->deadline < *earliest)) {
                earliest = waiter->deadline;
            }
        }
        if (!earliest) {
            // Nothing can ever wake anyone: fail loudly instead of hanging the test run.
            std::fprintf(stderr, "CManualClock: every thread waits without a time-out at %lld ms\n",
                         static_cast<long long>(m_now.count()));
            std::abort();
        }
        m_now = std::max(m_now, *earliest);
        ReleaseDueWaiters();
        m_changed.notify_all();
    }
}

// Counting the thread before it exists keeps time still if the starter waits before the new thread
// has run its first step.
void CManualClock::ThreadStarting() {
    std::lock_guard lock(m_mutex);
    ++m_nTakingPart;
    ++m_nRunning;
}

void CManualClock::ThreadStarted() {
    t_pTakingPartIn = this;
}

void CManualClock::ThreadExiting() {
    std::lock_guard lock(m_mutex);
    --m_nTakingPart;
    --m_nRunning;
    // The leaving thread may have been the last one running, and the waiters left behind depend on
    // it to move time on.
    AdvanceWhileAllWait();
}

}  // namespace velmarik
