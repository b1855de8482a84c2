// The call thread's queue, a turn for each caller.
#include "tools/remote/call_worker.h"

#include <algorithm>

namespace velmarik::remote {

// Jobs wait in one queue per caller in m_jobs, and m_turns lists the callers that have a queue,
// each once, in the order of their turns. Run takes one job from the front caller, sends that
// caller to the back if it has more, and runs the job without holding m_mutex, which guards the
// queues, the counter and the flags. The thread and WaitIdle share one condition variable, hence
// notify_all. m_thread is declared last, so Run starts only when the other members exist.
CCallWorker::CCallWorker(std::size_t nMaxWaiting)
    : m_nMaxWaiting(nMaxWaiting), m_thread([this] { Run(); }) {}

bool CCallWorker::Post(std::function<void()> job, std::uint64_t nCaller) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopping ||
            (nCaller != 0 && m_nWaiting + (m_bRunning ? 1 : 0) >= m_nMaxWaiting)) {
            return false;
        }
        std::deque<std::function<void()>>& jobs = m_jobs[nCaller];
        // A caller joins m_turns only when its queue stops being empty, so it holds one turn
        // however many jobs it posts: A, A, B posted in that order run as A, B, A.
        if (jobs.empty()) {
            m_turns.push_back(nCaller);
        }
        jobs.push_back(std::move(job));
        ++m_nWaiting;
    }
    m_changed.notify_all();
    return true;
}

std::size_t CCallWorker::DropCaller(std::uint64_t nCaller) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_jobs.find(nCaller);
        if (it == m_jobs.end()) {
            return 0;
        }
        dropped = std::move(it->second);
        m_jobs.erase(it);
        m_turns.erase(std::remove(m_turns.begin(), m_turns.end(), nCaller), m_turns.end());
        m_nWaiting -= dropped.size();
    }
    m_changed.notify_all();
    // Outside the lock: what the jobs hold may take it on its way out.
    return dropped.size();
}

std::size_t CCallWorker::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_nWaiting;
}

bool CCallWorker::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [this] { return m_bStopping || (m_nWaiting == 0 && !m_bRunning); });
}

void CCallWorker::Stop() {
    std::map<std::uint64_t, std::deque<std::function<void()>>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        dropped.swap(m_jobs);
        m_turns.clear();
        m_nWaiting = 0;
    }
    m_changed.notify_all();
    // A second Stop, such as the destructor's after an explicit one, finds nothing left to join.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CCallWorker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // A job counts as running until the lock is taken again here, so WaitIdle cannot
            // report idle before the job has returned.
            m_bRunning = false;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_bStopping || !m_turns.empty(); });
            if (m_bStopping) {
                return;
            }
            m_bRunning = true;
            const std::uint64_t nCaller = m_turns.front();
            m_turns.pop_front();
            const auto it = m_jobs.find(nCaller);
            job = std::move(it->second.front());
            it->second.pop_front();
            --m_nWaiting;
            if (it->second.empty()) {
                m_jobs.erase(it);
            } else {
                m_turns.push_back(nCaller);
            }
        }
        job();
    }
}

}  // namespace velmarik::remote
