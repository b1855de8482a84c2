// The thread that makes remote callers' calls on the control, one at a time, so that a call that
// pauses (Dial, GetSerialNo) never holds up the network thread. Callers take turns: each caller's
// calls run in the order they came, and a caller with one call waits behind one call of each
// other caller at most, not behind all that another has queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velmarik::remote {

// Post from any thread; the jobs run on the worker's own.
class CCallWorker {
  public:
    // At most nMaxWaiting jobs wait or run, of all callers together.
    explicit CCallWorker(std::size_t nMaxWaiting = SIZE_MAX);
    ~CCallWorker() { Stop(); }
    CCallWorker(const CCallWorker&) = delete;
    CCallWorker& operator=(const CCallWorker&) = delete;

    // Behind the caller's earlier jobs; false, and the job dropped, when nMaxWaiting wait or run
    // already, or the worker has stopped. Caller 0 is the host's own (a serial-number read),
    // which the bound does not refuse.
    bool Post(std::function<void()> job, std::uint64_t nCaller = 0);
    // The caller has gone: its jobs still waiting are dropped, the one that runs goes on. Returns
    // how many were dropped.
    std::size_t DropCaller(std::uint64_t nCaller);
    std::size_t Waiting() const;
    // Blocks until no job waits or runs, or the time-out has passed; false then.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Blocks until the job that runs has finished; jobs still waiting are dropped.
    void Stop();

  private:
    void Run();

    const std::size_t m_nMaxWaiting;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, std::deque<std::function<void()>>> m_jobs;  // by caller
    std::deque<std::uint64_t> m_turns;  // callers with jobs, the next to run first
    std::size_t m_nWaiting = 0;
    bool m_bRunning = false;  // a job runs
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace velmarik::remote
