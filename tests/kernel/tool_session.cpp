// posix_spawn with three pipes; a line of standard output is stamped when its newline is read,
// which is when the tool flushed it (--json flushes every line).
#include "tests/kernel/tool_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Runs a child process with its three standard streams on pipes and lets a test thread talk to it.
// The constructor spawns the child and starts one collecting thread per output pipe; both run
// Collect, which appends under m_mutex and signals m_changed. WaitForLine sleeps on that signal
// and tests the parsed lines, while WaitExit polls for the exit status and then waits until
// m_nOpenPipes is zero. IsEvent and IsResult build predicates for WaitForLine.
extern char** environ;

namespace velmarik::kernel {
namespace {

// What the tool gets to end after SIGTERM before it is killed.
constexpr Millis TERMINATE_BOUND{10000};

std::string ToolPath() {
    const char* szPath = std::getenv("VELMARIK_TOOL");
    return szPath != nullptr ? szPath : "velmarik";
}

}  // namespace

CToolSession::CToolSession(const std::vector<std::string>& args, const std::string& strWorkDir) {
    // Writing to a tool that has already ended must fail, not end the bed.
    signal(SIGPIPE, SIG_IGN);
    int stdinPipe[2], stdoutPipe[2], stderrPipe[2];
    // O_CLOEXEC keeps the child from inheriting the parent's pipe ends. Were it to hold a copy of
    // stdinPipe[1], its own input would never end after CloseInput. The copies made by dup2 below
    // lose the flag and survive the exec.
    if (pipe2(stdinPipe, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(stdoutPipe, O_CLOEXEC) != 0 || pipe2(stderrPipe, O_CLOEXEC) != 0) {
        close(stdinPipe[0]);
        close(stdinPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, strWorkDir.c_str());
    std::vector<std::string> argv{ToolPath(), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    // raw holds pointers into the strings of argv, so argv must be complete by now: adding to it
    // later could move them.
    std::vector<char*> raw;
    for (std::string& strArg : argv) {
        raw.push_back(strArg.data());
    }
    raw.push_back(nullptr);
    const int nError = posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends at once. While it held a write end, read in Collect
    // would never return 0 and the threads could not be joined.
    close(stdinPipe[0]);
    close(stdoutPipe[1]);
    close(stderrPipe[1]);
    if (nError != 0) {
        m_pid = -1;
        close(stdinPipe[1]);
        close(stdoutPipe[0]);
        close(stderrPipe[0]);
        return;
    }
    m_nStdin = stdinPipe[1];
    m_stdoutThread = std::thread([this, nFd = stdoutPipe[0]] { Collect(nFd, true); });
    m_stderrThread = std::thread([this, nFd = stderrPipe[0]] { Collect(nFd, false); });
}

CToolSession::~CToolSession() {
    // Closing the input first lets a tool that reads to the end of its input finish by itself. The
    // joins come last because a collecting thread returns only when its pipe ends or fails.
    CloseInput();
    if (m_pid > 0 && !WaitExit(Millis(0))) {
        Terminate();
        if (!WaitExit(TERMINATE_BOUND)) {
            kill(m_pid, SIGKILL);
            WaitExit(TERMINATE_BOUND);
        }
    }
    if (m_stdoutThread.joinable()) {
        m_stdoutThread.join();
    }
    if (m_stderrThread.joinable()) {
        m_stderrThread.join();
    }
}

void CToolSession::Write(const std::string& strLine) {
    const std::string strText = strLine + "\n";
    // write may take only part of the text, so nDone counts what has gone and the rest is offered
    // again. Any error other than EINTR drops the remainder silently.
    std::size_t nDone = 0;
    while (m_nStdin >= 0 && nDone < strText.size()) {
        const ssize_t n = write(m_nStdin, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        nDone += static_cast<std::size_t>(n);
    }
}

void CToolSession::CloseInput() {
    if (m_nStdin >= 0) {
        close(m_nStdin);
        m_nStdin = -1;
    }
}

void CToolSession::Terminate() {
    // Once m_nExit is set the process has been reaped and the system may reuse its PID, so no
    // signal may be sent.
    if (m_pid > 0 && !m_nExit) {
        kill(m_pid, SIGTERM);
    }
}

std::optional<int> CToolSession::WaitExit(Millis timeout) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    // waitpid can reap a child only once, so the status is kept in m_nExit and later calls skip
    // the loop. The deadline is checked after waitpid, so a time-out of 0 still polls once.
    while (!m_nExit) {
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            // A death by signal is reported as a shell does it: SIGTERM, number 15, gives 143.
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            break;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    // The output is complete once both pipes have reached their end.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_nOpenPipes == 0; });
    return m_nExit;
}

std::optional<ToolLine> CToolSession::WaitForLine(
    const std::function<bool(const nlohmann::json&)>& predicate, Millis timeout,
    std::size_t nFrom) {
    std::unique_lock lock(m_mutex);
    std::optional<ToolLine> found;
    // The predicate runs with m_mutex held and must not call Lines or another method that locks
    // it. Each wake-up scans again from nFrom. Once both pipes have ended no line can follow, so
    // the wait stops early and returns nullopt.
    m_changed.wait_for(lock, timeout, [&] {
        for (std::size_t n = nFrom; n < m_lines.size(); ++n) {
            if (!m_lines[n].json.is_null() && predicate(m_lines[n].json)) {
                found = m_lines[n];
                return true;
            }
        }
        return m_nOpenPipes == 0;
    });
    return found;
}

std::vector<ToolLine> CToolSession::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::size_t CToolSession::LineCount() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

std::string CToolSession::Stderr() const {
    std::lock_guard lock(m_mutex);
    return m_stderr;
}

std::string CToolSession::Transcript() const {
    std::lock_guard lock(m_mutex);
    std::string strText = "tool output:\n";
    for (const ToolLine& line : m_lines) {
        strText += "  " + line.strText + "\n";
    }
    return strText + "tool stderr:\n" + m_stderr;
}

void CToolSession::Collect(int nFd, bool bStdout) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(nFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Taken before the lock, so that waiting for m_mutex does not shift the stamp. Lines
        // completed by the same read share it.
        const auto time = Clock::now();
        std::lock_guard lock(m_mutex);
        if (!bStdout) {
            m_stderr.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        m_partial.append(chunk, static_cast<std::size_t>(n));
        // A read can end inside a line: after "ab\ncd" the line "ab" is stored and "cd" stays in
        // m_partial until its newline arrives.
        for (std::size_t nNewline; (nNewline = m_partial.find('\n')) != std::string::npos;) {
            ToolLine line{time, m_partial.substr(0, nNewline), nullptr};
            m_partial.erase(0, nNewline + 1);
            // With exceptions turned off a parse error yields a discarded value, stored as null so
            // that WaitForLine passes over it.
            line.json = nlohmann::json::parse(line.strText, nullptr, false);
            if (line.json.is_discarded()) {
                line.json = nullptr;
            }
            m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    close(nFd);
    std::lock_guard lock(m_mutex);
    --m_nOpenPipes;
    m_changed.notify_all();
}

std::function<bool(const nlohmann::json&)> IsEvent(const std::string& strName,
                                                   const nlohmann::json& fields) {
    return [strName, fields](const nlohmann::json& line) {
        if (!line.is_object() || line.value("event", "") != strName) {
            return false;
        }
        // The default for fields is null, not an object, so then the name alone decides.
        if (fields.is_object()) {
            for (const auto& [strKey, value] : fields.items()) {
                if (!line.contains(strKey) || line[strKey] != value) {
                    return false;
                }
            }
        }
        return true;
    };
}

std::function<bool(const nlohmann::json&)> IsResult(const std::string& strCall) {
    return [strCall](const nlohmann::json& line) {
        return line.is_object() && line.value("call", "") == strCall && line.contains("result");
    };
}

}  // namespace velmarik::kernel
