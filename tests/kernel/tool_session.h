// The velmarik tool as a child process of the bed, with --json: each line of its standard output
// parsed and stamped with the time it was read, on the same clock as the emulated devices' logs.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/uhid_adapter.h"

namespace velmarik::kernel {

struct ToolLine {
    Clock::time_point time;
    std::string strText;
    nlohmann::json json;  // null when the line is not JSON
};

// Owned by the test thread; the collecting threads only append.
class CToolSession {
  public:
    // argv after the tool's path; --json is added in front. The tool runs in strWorkDir.
    CToolSession(const std::vector<std::string>& args, const std::string& strWorkDir);
    // A tool still running gets SIGTERM, then SIGKILL when it does not end within a bound.
    ~CToolSession();
    CToolSession(const CToolSession&) = delete;
    CToolSession& operator=(const CToolSession&) = delete;

    bool Started() const { return m_pid > 0; }
    void Write(const std::string& strLine);  // one line of `run`'s input; the newline is added
    void CloseInput();
    void Terminate();  // SIGTERM to the tool's PID

    // Exit status, or nullopt when the tool has not ended within the time-out.
    std::optional<int> WaitExit(Millis timeout);
    // The first line from index nFrom on that matches, waiting at most the time-out.
    std::optional<ToolLine> WaitForLine(const std::function<bool(const nlohmann::json&)>& predicate,
                                        Millis timeout, std::size_t nFrom = 0);

    std::vector<ToolLine> Lines() const;
    std::size_t LineCount() const;
    std::string Stderr() const;
    // Every line and the standard error, for a failure's message.
    std::string Transcript() const;

  private:
    void Collect(int nFd, bool bStdout);

    pid_t m_pid = -1;
    int m_nStdin = -1;
    std::optional<int> m_nExit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ToolLine> m_lines;
    std::string m_partial;
    std::string m_stderr;
    int m_nOpenPipes = 2;
    std::thread m_stdoutThread;
    std::thread m_stderrThread;
};

// Matches an event of the given name whose parameters include every member of `fields`.
std::function<bool(const nlohmann::json&)> IsEvent(const std::string& strName,
                                                   const nlohmann::json& fields = {});
// Matches the result line of a call.
std::function<bool(const nlohmann::json&)> IsResult(const std::string& strCall);

}  // namespace velmarik::kernel
