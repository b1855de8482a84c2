// SIGINT and SIGTERM as something every wait of the tool can wait for: both are blocked in every
// thread and read from a signalfd, so sleeps, lingers and input reads end on them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmarik::tool {

using Millis = std::chrono::milliseconds;

enum class WaitResult { Ready, TimedOut, Interrupted };

// The main thread. Construct it before any other thread starts, so that they all inherit the
// blocked signals and none of them is picked to take one. A thread of its own reads them, so
// that a signal is seen even while the main thread waits in a long call of the control.
class CInterrupt {
  public:
    CInterrupt();
    ~CInterrupt();
    CInterrupt(const CInterrupt&) = delete;
    CInterrupt& operator=(const CInterrupt&) = delete;

    // Once a signal has come, it stays raised. Any thread.
    bool IsRaised() const;
    // SIGINT or SIGTERM, the first that came; 0 while none has.
    int Signal() const;
    // The shell's status for a process ended by the signal that came: 128 + its number (130 for
    // SIGINT, 143 for SIGTERM); 130 before any has come.
    int ExitCode() const {
        const int nSignal = m_nSignal.load();
        return 128 + (nSignal != 0 ? nSignal : 2);
    }
    // Blocks until fd is readable, the time-out has passed (none: no limit) or a signal comes.
    // fd -1 waits for the time-out or the signal only.
    WaitResult WaitReadable(int fd, std::optional<Millis> timeout);
    // False when a signal cut the sleep short.
    bool SleepFor(Millis duration) { return WaitReadable(-1, duration) != WaitResult::Interrupted; }

    // What runs on the signal thread when a signal comes (at once when one has come already),
    // such as the control's Interrupt, which ends a long call of the main thread. Empty: none.
    // Returns once a hook that was running has returned, so that what it uses may go.
    void SetHook(std::function<void()> hook);

  private:
    void WatchSignals();

    int m_nSignalFd = -1;
    int m_nRaisedFd = -1;  // an eventfd, readable once raised
    int m_nQuitFd = -1;    // an eventfd that ends the signal thread
    std::atomic<int> m_nSignal{0};
    std::mutex m_hookMutex;
    std::function<void()> m_hook;  // guarded by m_hookMutex, held while it runs
    std::thread m_thread;
};

// The hook for as long as the guard lives; declare it after what the hook uses.
class CInterruptHook {
  public:
    CInterruptHook(CInterrupt& interrupt, std::function<void()> hook) : m_interrupt(interrupt) {
        m_interrupt.SetHook(std::move(hook));
    }
    ~CInterruptHook() { m_interrupt.SetHook({}); }
    CInterruptHook(const CInterruptHook&) = delete;
    CInterruptHook& operator=(const CInterruptHook&) = delete;

  private:
    CInterrupt& m_interrupt;
};

// Lines of a file descriptor (a script file or standard input), read as they come, so that an
// interactive run executes each line as soon as it is typed.
// A line longer than nMaxLine bytes is not read to its end: TooLong, and nothing more should be
// read, so that an endless line (/dev/zero) neither fills the memory nor keeps the reader busy.
class CLineReader {
  public:
    CLineReader(int fd, std::size_t nMaxLine) : m_fd(fd), m_nMaxLine(nMaxLine) {}
    enum class Status { Line, End, Interrupted, Failed, TooLong };
    // Blocks until a whole line (its newline removed; the last may lack one) is there.
    Status ReadLine(CInterrupt& interrupt, std::string& strLine);

  private:
    int m_fd;
    std::size_t m_nMaxLine;
    std::string m_buffer;
    bool m_bEnd = false;
};

}  // namespace velmarik::tool
