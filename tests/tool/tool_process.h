// The installed velmarik tool as a separate process, as a user runs it: arguments, standard input
// written by the test, standard output and error collected as they come.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarik::test {

using Millis = std::chrono::milliseconds;

// Long enough for a loaded machine under sanitizers; a test that passes waits far less.
inline constexpr Millis PROCESS_DEADLINE{60000};

// The installed tool, under the prefix the test fixture installed into.
std::string ToolPath();

// The test's thread; the collecting threads are the process's own.
class CToolProcess {
  public:
    // argv[0] is looked up as given (an absolute path). strWorkDir: empty keeps the test's.
    explicit CToolProcess(const std::vector<std::string>& argv, const std::string& strWorkDir = {});
    // A process still running is killed.
    ~CToolProcess();
    CToolProcess(const CToolProcess&) = delete;
    CToolProcess& operator=(const CToolProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Write(const std::string& strText);
    void CloseStdin();
    void Signal(int nSignal);

    // The exit code (128 + the signal for a process killed by one), or nullopt when the process
    // has not ended within the time-out. Once ended, standard output and error are complete.
    std::optional<int> WaitExit(Millis timeout = PROCESS_DEADLINE);
    // Blocks until the lines of standard output so far satisfy the predicate, at most the
    // time-out; false on time-out.
    bool WaitForStdout(const std::function<bool(const std::vector<std::string>&)>& predicate,
                       Millis timeout = PROCESS_DEADLINE);

    std::vector<std::string> StdoutLines() const;
    std::string Stderr() const;

  private:
    void Collect(int fd, bool bStdout);

    pid_t m_pid = -1;
    int m_nStdin = -1;
    std::optional<int> m_nExit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_stdout;
    std::string m_stderr;
    int m_nOpenPipes = 2;  // standard output and error, until their ends are read
    std::thread m_stdoutThread;
    std::thread m_stderrThread;
};

struct ToolRun {
    int nExit = -1;
    std::vector<std::string> stdoutLines;
    std::string strStderr;
};

// Runs the tool to its end with the arguments after the tool's path and the given input.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& strInput = {},
                const std::string& strWorkDir = {});

}  // namespace velmarik::test
