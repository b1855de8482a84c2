// The call thread's queue.
#include "tools/remote/call_worker.h"

namespace velmarik::remote {

// The thread starts at once and uses the mutex, the condition and the queue, so m_thread has to
// stay the last member declared.
CCallWorker::CCallWorker() : m_thread([this] { Run(); }) {}

void CCallWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_one();
}

// Must not be called from a job, as a thread cannot join itself. A second call finds the thread
// already joined.
void CCallWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_jobs.clear();
    }
    m_changed.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CCallWorker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
            if (m_bStopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job runs without the lock, so Post does not wait for it.
        job();
    }
}

}  // namespace velmarik::remote
