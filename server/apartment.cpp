// The apartment's loop: due timer ticks join the queue at the back, then the queue runs in order.
#include "server/apartment.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace velmarik {

namespace {
thread_local const CApartment* t_pCurrentApartment = nullptr;
}

CApartment::CApartment(IClock& clock)
    : m_clock(clock), m_taskClock(clock), m_pWake(clock.CreateEvent()) {
    if (!m_thread.Start(m_clock, [this] { ThreadMain(); })) {
        std::fprintf(stderr, "velmarik: cannot start the apartment thread\n");
        std::abort();
    }
}

CApartment::~CApartment() {
    Stop();
}

bool CApartment::IsCurrentThread() const {
    return t_pCurrentApartment == this;
}

bool CApartment::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopping) {
            return false;
        }
        // A tick that fell due before this post goes ahead of it, even while the apartment
        // thread is busy and has not looked at its timers.
        QueueDueTimers();
        m_tasks.push_back(std::move(task));
    }
    m_pWake->Set();
    return true;
}

bool CApartment::RunMarshalled(const std::function<void()>& body) {
    if (IsCurrentThread()) {
        body();
        return true;
    }
    // The waiting caller is released either by the task or, if the task is dropped unrun when
    // the apartment stops, by the destruction of the task's guard.
    struct Completion {
        std::unique_ptr<IEvent> pDone;
        bool bRan = false;
        std::exception_ptr pError;  // what the callable threw, for the caller to rethrow
    };
    auto completion = std::make_shared<Completion>();
    completion->pDone = m_clock.CreateEvent();
    struct Guard {
        explicit Guard(std::shared_ptr<Completion> pCompletion)
            : completion(std::move(pCompletion)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { completion->pDone->Set(); }
        std::shared_ptr<Completion> completion;
    };
    auto guard = std::make_shared<Guard>(completion);
    const bool bPosted = Post([guard, &body] {
        try {
            body();
        } catch (...) {
            guard->completion->pError = std::current_exception();
        }
        guard->completion->bRan = true;
    });
    guard.reset();
    if (!bPosted) {
        return false;
    }
    m_clock.WaitAny({completion->pDone.get()}, std::nullopt);
    if (completion->pError) {
        std::rethrow_exception(completion->pError);
    }
    return completion->bRan;
}

void CApartment::SetTimer(std::uint64_t nKey, Millis period, std::function<void()> tick) {
    std::lock_guard lock(m_mutex);
    const Millis now = m_clock.Now();
    m_timers[nKey] = Timer{period, now + period, std::move(tick), false, ++m_nTimerGeneration};
}

void CApartment::KillTimer(std::uint64_t nKey) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(nKey);
}

void CApartment::Interrupt() {
    m_taskClock.Stop();
}

void CApartment::Stop() {
    if (IsCurrentThread()) {
        // The thread cannot wait for its own end: a handler that destroys its control (or its
        // apartment) would otherwise hang for ever, or free what the running call still uses.
        std::fprintf(stderr,
                     "velmarik: the control's thread cannot stop itself; destroy the "
                     "control from another thread\n");
        std::abort();
    }
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_pWake->Set();
    m_thread.Join();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
        m_timers.clear();
    }
}

void CApartment::QueueDueTimers() {
    const Millis now = m_clock.Now();
    // Ticks that fall due together are queued in the order of their deadlines.
    std::multimap<Millis, std::uint64_t> due;
    for (auto& [nKey, timer] : m_timers) {
        if (!timer.bQueued && timer.due <= now) {
            due.emplace(timer.due, nKey);
        }
    }
    // Clang 14 cannot capture a structured binding in a lambda.
    for (const auto& entry : due) {
        const std::uint64_t nKey = entry.second;
        Timer& timer = m_timers.at(nKey);
        timer.bQueued = true;
        // A late tick does not make up for the ticks it missed; the next one is a period away.
        timer.due = std::max(timer.due + timer.period, now);
        const std::uint64_t nGeneration = timer.nGeneration;
        m_tasks.push_back([this, nKey, nGeneration] {
            std::function<void()> tick;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_timers.find(nKey);
                if (it == m_timers.end() || it->second.nGeneration != nGeneration) {
                    return;  // killed or replaced after this tick was queued
                }
                it->second.bQueued = false;
                tick = it->second.tick;
            }
            tick();
        });
    }
}

std::optional<Millis> CApartment::NextTimerDue() const {
    std::optional<Millis> next;
    for (const auto& [nKey, timer] : m_timers) {
        if (!timer.bQueued && (!next || timer.due < *next)) {
            next = timer.due;
        }
    }
    return next;
}

void CApartment::ThreadMain() {
    t_pCurrentApartment = this;
    for (;;) {
        std::function<void()> task;
        std::optional<Millis> timeout;
        {
            std::lock_guard lock(m_mutex);
            if (m_bStopping) {
                break;
            }
            QueueDueTimers();
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            } else {
                // Reset under the lock: a Post after this point sets the event again.
                m_pWake->Reset();
                if (const auto next = NextTimerDue()) {
                    timeout = std::max(*next - m_clock.Now(), Millis::zero());
                }
            }
        }
        if (task) {
            try {
                task();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "velmarik: a handler on the control's thread threw (%s)\n",
                             error.what());
            } catch (...) {
                std::fprintf(stderr, "velmarik: a handler on the control's thread threw\n");
            }
            continue;
        }
        m_clock.WaitAny({m_pWake.get()}, timeout);
    }
    t_pCurrentApartment = nullptr;
}

}  // namespace velmarik
