// posix_spawn with three pipes, and the threads that read the tool's output while it runs.
#include "tests/tool/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

// POSIX leaves the declaration to the program. Handing it to posix_spawn gives the tool this
// process's environment, through which it finds an emulated bed.
extern char** environ;

namespace velmarik::test {

namespace {

// The newlines are dropped: "a\n" gives one line, "\n" gives one empty line and an empty text
// gives none.
std::vector<std::string> SplitLines(const std::string& strText) {
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    for (std::size_t nNewline; (nNewline = strText.find('\n', nStart)) != std::string::npos;
         nStart = nNewline + 1) {
        lines.push_back(strText.substr(nStart, nNewline - nStart));
    }
    // Text after the last newline counts as a line too, so output read while the tool is still
    // writing can end in half a line.
    if (nStart < strText.size()) {
        lines.push_back(strText.substr(nStart));
    }
    return lines;
}

}  // namespace

std::string ToolPath() {
    return VELMARIK_TOOL_PATH;
}

CToolProcess::CToolProcess(const std::vector<std::string>& argv, const std::string& strWorkDir) {
    // Writing to a tool that has already ended must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    int stdinPipe[2], stdoutPipe[2], stderrPipe[2];
    // With O_CLOEXEC the tool keeps only the three ends that dup2 puts on its standard streams. If
    // it inherited the write end of its own stdin, it would never see the end of its input.
    if (pipe2(stdinPipe, O_CLOEXEC) != 0 || pipe2(stdoutPipe, O_CLOEXEC) != 0 ||
        pipe2(stderrPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipes for the tool");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrPipe[1], STDERR_FILENO);
    if (!strWorkDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, strWorkDir.c_str());
    }
    std::vector<char*> args;
    for (const std::string& strArg : argv) {
        // The pointers refer to the strings in argv, which outlive the call to posix_spawn. The
        // cast is needed because its interface takes char* without const.
        args.push_back(const_cast<char*>(strArg.c_str()));
    }
    args.push_back(nullptr);
    const int nError = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the tool's ends. With a write end still open here, the reading
    // threads would never reach the end of the output and WaitExit would not return.
    close(stdinPipe[0]);
    close(stdoutPipe[1]);
    close(stderrPipe[1]);
    if (nError != 0) {
        // A constructor that throws gets no destructor call, so the remaining ends are closed by
        // hand. No thread has been started yet.
        close(stdinPipe[1]);
        close(stdoutPipe[0]);
        close(stderrPipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    m_nStdin = stdinPipe[1];
    m_stdoutThread = std::thread([this, fd = stdoutPipe[0]] { Collect(fd, true); });
    m_stderrThread = std::thread([this, fd = stderrPipe[0]] { Collect(fd, false); });
}

// Closing stdin comes first, then a single look at whether the tool has ended. If not, it is
// killed and reaped. The threads are joined last, because they end only when the pipes do.
CToolProcess::~CToolProcess() {
    CloseStdin();
    if (!WaitExit(Millis(0))) {
        kill(m_pid, SIGKILL);
        WaitExit();
    }
    m_stdoutThread.join();
    m_stderrThread.join();
}

// A pipe may take only part of the text, so the loop goes on from what was written. If the tool
// has closed its end, the rest is dropped silently and the test sees the outcome in the exit code
// and output.
void CToolProcess::Write(const std::string& strText) {
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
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

void CToolProcess::CloseStdin() {
    if (m_nStdin >= 0) {
        close(m_nStdin);
        // The -1 makes a second call do nothing, which the destructor relies on after RunTool has
        // closed stdin itself.
        m_nStdin = -1;
    }
}

void CToolProcess::Signal(int nSignal) {
    // Once reaped, the process id may already be another process's.
    if (!m_nExit) {
        kill(m_pid, nSignal);
    }
}

// Gives nothing if the tool is still running at the deadline. The timeout covers the exit, not the
// reading of the remaining output. The code is kept in m_nExit because a process can be reaped
// only once, so later calls return the same value.
std::optional<int> CToolProcess::WaitExit(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_nExit) {
        int nStatus = 0;
        const pid_t nDone = waitpid(m_pid, &nStatus, WNOHANG);
        if (nDone == m_pid) {
            // Death by a signal is reported the way shells do it: SIGKILL, 9, becomes 137.
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    // The output is complete once both pipes have reached their end.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_nOpenPipes == 0; });
    return m_nExit;
}

bool CToolProcess::WaitForStdout(
    const std::function<bool(const std::vector<std::string>&)>& predicate, Millis timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate is tried at once and again after each new chunk, with m_mutex held, so it
    // should judge by the lines it is given. The last of them may be unfinished.
    return m_changed.wait_for(lock, timeout, [&] { return predicate(SplitLines(m_stdout)); });
}

std::vector<std::string> CToolProcess::StdoutLines() const {
    std::lock_guard lock(m_mutex);
    return SplitLines(m_stdout);
}

std::string CToolProcess::Stderr() const {
    std::lock_guard lock(m_mutex);
    return m_stderr;
}

// Runs in a thread of its own for each pipe and owns fd. Reading all the time keeps the tool from
// blocking on a full pipe while the test is busy elsewhere.
void CToolProcess::Collect(int fd, bool bStdout) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // The lock is taken after the read, so a silent tool doesn't keep the other thread or the
        // test waiting for the mutex.
        std::lock_guard lock(m_mutex);
        (bStdout ? m_stdout : m_stderr).append(chunk, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    // Counted down only after the last chunk has been stored, so a count of 0 tells WaitExit that
    // both texts are complete.
    --m_nOpenPipes;
    m_changed.notify_all();
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& strInput,
                const std::string& strWorkDir) {
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    CToolProcess process(argv, strWorkDir);
    process.Write(strInput);
    process.CloseStdin();
    ToolRun run;
    // -1 stands for a tool that did not end in time. It can't be mistaken for a real exit code,
    // and the destructor then kills the process.
    run.nExit = process.WaitExit().value_or(-1);
    run.stdoutLines = process.StdoutLines();
    run.strStderr = process.Stderr();
    return run;
}

}  // namespace velmarik::test
