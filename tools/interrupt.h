// SIGINT and SIGTERM as something every wait of the tool can wait for: both are blocked in every
// thread and read from a signalfd, so sleeps, lingers and input reads end on them at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace velmarik::tool {

using Millis = std::chrono::milliseconds;

enum class WaitResult { Ready, TimedOut, Interrupted };

// The main thread. Construct it before any other thread starts, so that they all inherit the
// blocked signals and none of them is picked to take one.
class CInterrupt {
  public:
    CInterrupt();
    ~CInterrupt();
    CInterrupt(const CInterrupt&) = delete;
    CInterrupt& operator=(const CInterrupt&) = delete;

    // Once a signal has come, it stays raised.
    bool IsRaised();
    // The shell's status for a process ended by the signal that came: 128 + its number (130 for
    // SIGINT, 143 for SIGTERM); 130 before any has come.
    int ExitCode() const { return 128 + (m_nSignal != 0 ? m_nSignal : 2); }
    // Blocks until fd is readable, the time-out has passed (none: no limit) or a signal comes.
    // fd -1 waits for the time-out or the signal only.
    WaitResult WaitReadable(int fd, std::optional<Millis> timeout);
    // False when a signal cut the sleep short.
    bool SleepFor(Millis duration) { return WaitReadable(-1, duration) != WaitResult::Interrupted; }

  private:
    int m_nSignalFd = -1;
    bool m_bRaised = false;
    int m_nSignal = 0;  // the first that came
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
