// The wall clock and its events: one mutex and condition variable for all events of the clock,
// which keeps WaitAny over several events simple and portable (mingw's winpthreads included).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace velmarik {
namespace {

class CSystemClock;

class CSystemEvent final : public IEvent {
  public:
    explicit CSystemEvent(CSystemClock& clock) : m_clock(clock) {}
    void Set() override;
    void Reset() override;
    bool IsSet() const override;

  private:
    friend class CSystemClock;
    CSystemClock& m_clock;
    bool m_bSet = false;  // guarded by the clock's mutex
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
        for (;;) {
            if (const int index = FirstSet(events); index != WAIT_TIMED_OUT) {
                return index;
            }
            if (!timeout) {
                m_changed.wait(lock);
            } else if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                return FirstSet(events);  // an event set right at the deadline still counts
            }
        }
    }

  private:
    friend class CSystemEvent;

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
    std::condition_variable m_changed;
};

void CSystemEvent::Set() {
    std::lock_guard lock(m_clock.m_mutex);
    m_bSet = true;
    m_clock.m_changed.notify_all();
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
