// The thread that makes remote callers' calls on the control, one at a time in the order they
// came, so that a call that pauses (Dial, GetSerialNo) never holds up the network thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmarik::remote {

// Post from any thread; the jobs run on the worker's own.
class CCallWorker {
  public:
    CCallWorker();
    ~CCallWorker() { Stop(); }
    CCallWorker(const CCallWorker&) = delete;
    CCallWorker& operator=(const CCallWorker&) = delete;

    void Post(std::function<void()> job);
    // Blocks until the job that runs has finished; jobs still waiting are dropped.
    void Stop();

  private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace velmarik::remote
