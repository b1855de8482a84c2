// The wall clock and its events. One mutex guards every event of the clock, which keeps WaitAny
// over several events simple and portable (mingw's winpthreads included); each wait has a
// condition variable of its own, so setting an event wakes only the threads waiting on it.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace velmarik {
namespace {

class CSystemClock;

struct Waiter {
    std::condition_variable woken;
};

class CSystemEvent final : public IEvent {
  public:
    explicit CSystemEvent(CSystemClock& clock) : m_clock(clock) {}
    void Set() override;
    void Reset() override;
    bool IsSet() const override;

  private:
    friend class CSystemClock;
    CSystemClock& m_clock;
    // Guarded by the clock's mutex.
    bool m_bSet = false;
    std::vector<Waiter*> m_waiters;
};

class CSystemClock final : public IClock {
  public:
    Millis Now() const override {
        return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - m_start);
    }

    void SleepFor(Millis duration) override {
        if (duration > Millis::zero()) {
            std::this_thread::sleep_for(duration);
        }
    }

    std::unique_ptr<IEvent> CreateEvent() override { return std::make_unique<CSystemEvent>(*this); }

    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(Millis::zero());
        std::unique_lock lock(m_mutex);
        if (const int index = FirstSet(events); index != WAIT_TIMED_OUT || IsOver(timeout)) {
            return index;
        }
        Waiter waiter;
        for (IEvent* event : events) {
            static_cast<CSystemEvent*>(event)->m_waiters.push_back(&waiter);
        }
        int index = WAIT_TIMED_OUT;
        for (;;) {
            index = FirstSet(events);
            if (index != WAIT_TIMED_OUT) {
                break;
            }
            if (!timeout) {
                waiter.woken.wait(lock);
            } else if (waiter.woken.wait_until(lock, deadline) == std::cv_status::timeout) {
                index = FirstSet(events);  // an event set right at the deadline still counts
                break;
            }
        }
        for (IEvent* event : events) {
            std::erase(static_cast<CSystemEvent*>(event)->m_waiters, &waiter);
        }
        return index;
    }

  private:
    friend class CSystemEvent;

    static bool IsOver(std::optional<Millis> timeout) {
        return timeout && *timeout <= Millis::zero();
    }

    static int FirstSet(std::initializer_list<IEvent*> events) {
        int index = 0;
        for (IEvent* event : events) {
            if (static_cast<CSystemEvent*>(event)->m_bSet) {
                return index;
            }
            ++index;
        }
        return WAIT_TIMED_OUT;
    }

    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    mutable std::mutex m_mutex;
};

void CSystemEvent::Set() {
    std::lock_guard lock(m_clock.m_mutex);
    m_bSet = true;
    for (Waiter* waiter : m_waiters) {
        waiter->woken.notify_one();
    }
}

void CSystemEvent::Reset() {
    std::lock_guard lock(m_clock.m_mutex);
    m_bSet = false;
}

bool CSystemEvent::IsSet() const {
    std::lock_guard lock(m_clock.m_mutex);
    return m_bSet;
}

}  // namespace

std::unique_ptr<IClock> CreateSystemClock() {
    return std::make_unique<CSystemClock>();
}

}  // namespace velmarik
