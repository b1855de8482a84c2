// The command hooks: posix_spawn with the event's values as whole arguments, a pidfd and the
// output pipe polled together with the stop's eventfd, so a hanging program is ended at its limit
// and a stopping host waits for none.
#include "hooks/command_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/linux/unique_fd.h"

// Runs a program for each call event that matches a command's filter. ParseCommandHook checks the
// words when the hooks are set up; Post later fills in the event's values and queues a job, and a
// fixed set of worker threads takes jobs and runs each to its end in RunJob. The mutex guards the
// queue, the counters and the stopping flag, and is released before diagnoses are made. Stop
// empties the queue and wakes both idle workers and those watching a program.
extern char** environ;

namespace velmarik::hooks {

namespace {

// Splits in the manner of a shell, but expands nothing. bInWord is kept apart from strWord so that
// an empty pair of quotes still makes a word: a 'b c'd "" gives a, then b cd, then an empty word.
bool SplitWords(const std::string& strText, std::vector<std::string>& words,
                std::string& strError) {
    std::string strWord;
    bool bInWord = false;
    char cQuote = 0;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        if (cQuote == '\'') {
            if (c == '\'') {
                cQuote = 0;
            } else {
                strWord += c;
            }
        } else if (cQuote == '"') {
            if (c == '"') {
                cQuote = 0;
            } else if (c == '\\' && i + 1 < strText.size() &&
                       std::strchr("\"\\$`", strText[i + 1]) != nullptr) {
                strWord += strText[++i];
            } else {
                strWord += c;
            }
        } else if (c == '\'' || c == '"') {
            cQuote = c;
            bInWord = true;
        } else if (c == '\\' && i + 1 < strText.size()) {
            // Takes the next character literally, a space or quote included. A backslash at the
            // very end has nothing to escape and is kept by the last branch.
            strWord += strText[++i];
            bInWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (bInWord) {
                words.push_back(std::move(strWord));
                // A moved-from string has no specified content, so it is cleared before the next
                // word.
                strWord.clear();
                bInWord = false;
            }
        } else {
            strWord += c;
            bInWord = true;
        }
    }
    if (cQuote != 0) {
        strError =
            std::string("a ") + (cQuote == '"' ? "double" : "single") + " quote is not closed";
        return false;
    }
    if (bInWord) {
        words.push_back(std::move(strWord));
    }
    return true;
}

// Refuses misspelled placeholders but lets other braces pass. Only lower-case letters and
// underscores between the braces count as an attempt at one, so {} and JSON text are left alone,
// while an unknown name such as {numbr} is an error.
bool CheckPlaceholders(const std::string& strArgument, std::string& strError) {
    for (std::size_t nOpen = strArgument.find('{'); nOpen != std::string::npos;
         nOpen = strArgument.find('{', nOpen + 1)) {
        const std::size_t nClose = strArgument.find('}', nOpen);
        if (nClose == std::string::npos) {
            // With no '}' from here on, no later '{' can be closed either.
            return true;
        }
        const std::string strName = strArgument.substr(nOpen + 1, nClose - nOpen - 1);
        const bool bWord = !strName.empty() &&
                           std::all_of(strName.begin(), strName.end(),
                                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
        if (!bWord) {
            continue;
        }
        if (std::none_of(std::begin(COMMAND_PLACEHOLDERS), std::end(COMMAND_PLACEHOLDERS),
                         [&](const char* szName) { return strName == szName; })) {
            std::string strKnown;
            for (const char* szName : COMMAND_PLACEHOLDERS) {
                strKnown += strKnown.empty() ? "{" : ", {";
                strKnown += szName;
                strKnown += '}';
            }
            strError = "{" + strName + "} is no placeholder; there are " + strKnown;
            return false;
        }
    }
    return true;
}

std::string FileUrl(const std::string& strPath) {
    if (strPath.empty()) {
        return {};
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string strUrl = "file://";
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F. A space, 0x20, becomes
    // %20.
    for (const unsigned char c : strPath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("/-._~", c) != nullptr) {
            strUrl += static_cast<char>(c);
        } else {
            strUrl += '%';
            strUrl += HEX[c >> 4];
            strUrl += HEX[c & 0x0F];
        }
    }
    return strUrl;
}

// Has to keep step with COMMAND_PLACEHOLDERS: a name that is in the table but not handled here
// comes out as its own text in braces.
std::string Placeholder(const std::string& strName, const HookEvent& event) {
    if (strName == "number")
        return HookNumber(event.record);
    if (strName == "name")
        return event.record.caller_name;
    if (strName == "line")
        return std::to_string(event.record.line);
    if (strName == "call_id")
        return event.record.uniqueid;
    if (strName == "direction")
        return event.record.direction;
    if (strName == "url")
        return FileUrl(event.record.recordingfile);
    if (strName == "event")
        return event.strEvent;
    if (strName == "event_id")
        return event.strId;
    if (strName == "recording")
        return event.record.recordingfile;
    return "{" + strName + "}";
}

// An environment holds no NUL; a value from a line or an address book could.
std::string EnvironmentEntry(const char* szName, std::string strValue) {
    strValue.erase(std::remove(strValue.begin(), strValue.end(), '\0'), strValue.end());
    return std::string(szName) + "=" + strValue;
}

// A result of -1 is no failure of the job: RunJob then asks after the child at short intervals
// instead of polling a descriptor.
int OpenPidFd(pid_t nPid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
#else
    (void)nPid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool ParseCommandHook(const std::vector<std::string>& words, CommandHookSpec& spec,
                      std::string& strError) {
    std::vector<std::string> all;
    // A single word is taken as a whole command line and split here; several words were split by
    // the caller and are used as they are, spaces and quotes included.
    if (words.size() == 1) {
        if (!SplitWords(words[0], all, strError)) {
            return false;
        }
    } else {
        all = words;
    }
    if (all.empty()) {
        strError = "no EVENT=PROGRAM given";
        return false;
    }
    // Only the first '=' divides, so the program's path and arguments may hold others.
    const std::size_t nEqual = all[0].find('=');
    if (nEqual == std::string::npos) {
        strError = "\"" + all[0] + "\" is not EVENT=PROGRAM";
        return false;
    }
    // Filled step by step from here, so after a false return it may hold part of a command and
    // must not be used.
    spec = {};
    const std::string strEvents = all[0].substr(0, nEqual);
    for (std::size_t nStart = 0; nStart <= strEvents.size();) {
        const std::size_t nComma = std::min(strEvents.find(',', nStart), strEvents.size());
        const std::string strEvent = strEvents.substr(nStart, nComma - nStart);
        if (!IsHookEventName(strEvent)) {
            strError = "\"" + strEvent +
                       "\" is no call event; there are ringing, answered, missed, ended and "
                       "recording";
            return false;
        }
        spec.events.push_back(strEvent);
        nStart = nComma + 1;
    }
    // args[0] is the program. The check below keeps it from being empty, and Post and RunJob read
    // args[0] without checking that it exists.
    spec.args.push_back(all[0].substr(nEqual + 1));
    spec.args.insert(spec.args.end(), all.begin() + 1, all.end());
    if (spec.args[0].empty()) {
        strError = "no program after \"" + strEvents + "=\"";
        return false;
    }
    for (const std::string& strArgument : spec.args) {
        if (!CheckPlaceholders(strArgument, strError)) {
            return false;
        }
    }
    return true;
}

// Each value is put into the argument it stands in, so a name with spaces or quotes remains one
// argument; no shell parses the result. Inserted values are not searched again, so a caller's name
// that contains {number} stays as it is.
std::vector<std::string> FillCommandArguments(const std::vector<std::string>& args,
                                              const HookEvent& event) {
    std::vector<std::string> filled;
    filled.reserve(args.size());
    for (const std::string& strArgument : args) {
        // Each '{' on its own, as the check reads them: a brace of the argument's own text (a
        // JSON document such as {"n":"{number}"}) leaves the placeholders after it filled.
        std::string strFilled;
        // Start of the text not yet copied. In "n={number}!" the braces are at 2 and 9: "n=" is
        // copied, the value added, nAt becomes 10 and the tail "!" follows after the loop.
        std::size_t nAt = 0;
        for (std::size_t nOpen = strArgument.find('{'); nOpen != std::string::npos;
             nOpen = strArgument.find('{', nOpen + 1)) {
            const std::size_t nClose = strArgument.find('}', nOpen);
            if (nClose == std::string::npos) {
                break;
            }
            const std::string strName = strArgument.substr(nOpen + 1, nClose - nOpen - 1);
            if (std::none_of(std::begin(COMMAND_PLACEHOLDERS), std::end(COMMAND_PLACEHOLDERS),
                             [&](const char* szName) { return strName == szName; })) {
                continue;
            }
            strFilled.append(strArgument, nAt, nOpen - nAt);
            strFilled += Placeholder(strName, event);
            nAt = nClose + 1;
            // The search resumes after the closing brace, not inside the placeholder just filled.
            nOpen = nClose;
        }
        strFilled.append(strArgument, nAt, std::string::npos);
        filled.push_back(std::move(strFilled));
    }
    return filled;
}

CCommandHooks::CCommandHooks(std::vector<CommandHookSpec> specs, CommandHookSettings settings,
                             Diagnose diagnose)
    : m_specs(std::move(specs)), m_settings(settings), m_diagnose(std::move(diagnose)) {
    // Made before the workers start, since their jobs poll it.
    m_stopFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // At least one worker, even with nParallel at 0; otherwise queued jobs would wait for good.
    for (std::size_t i = 0; i < std::max<std::size_t>(m_settings.nParallel, 1); ++i) {
        m_workers.emplace_back([this] { Worker(); });
    }
}

CCommandHooks::~CCommandHooks() {
    Stop();
}

// Called under the feed's lock, so it only prepares and queues, and waits for no program.
// Arguments, JSON and environment are built before m_mutex is taken, which keeps the workers from
// waiting on that.
void CCommandHooks::Post(const HookEvent& event) {
    std::vector<Job> jobs;
    for (const CommandHookSpec& spec : m_specs) {
        if (std::find(spec.events.begin(), spec.events.end(), event.strEvent) ==
            spec.events.end()) {
            continue;
        }
        Job job;
        job.strEvent = event.strEvent;
        job.args = FillCommandArguments(spec.args, event);
        job.strInput = HookEventJson(event);
        const calls::CallRecord& record = event.record;
        job.environment = {
            EnvironmentEntry("VELMARIK_EVENT", event.strEvent),
            EnvironmentEntry("VELMARIK_EVENT_ID", event.strId),
            EnvironmentEntry("VELMARIK_CALL_ID", record.uniqueid),
            EnvironmentEntry("VELMARIK_NODE", record.node),
            EnvironmentEntry("VELMARIK_LINE", std::to_string(record.line)),
            EnvironmentEntry("VELMARIK_DIRECTION", record.direction),
            EnvironmentEntry("VELMARIK_NUMBER", HookNumber(record)),
            EnvironmentEntry("VELMARIK_NAME", record.caller_name),
            EnvironmentEntry("VELMARIK_DISPOSITION", record.disposition),
            EnvironmentEntry("VELMARIK_RECORDING", record.recordingfile),
            EnvironmentEntry("VELMARIK_EVENT_JSON", job.strInput),
        };
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) {
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_bStopping) {
        return;
    }
    for (Job& job : jobs) {
        // A full queue drops the new job, not the oldest one. The lock is released around the
        // diagnosis so that the callback does not run under it.
        if (m_jobs.size() >= m_settings.nQueueLimit) {
            ++m_counters.nDropped;
            const std::string strProgram = job.args[0];
            lock.unlock();
            m_diagnose("on-call " + job.strEvent + " " + strProgram + ": not started, " +
                       std::to_string(m_settings.nQueueLimit) + " wait already");
            lock.lock();
            continue;
        }
        m_jobs.push_back(std::move(job));
    }
    lock.unlock();
    // One event can queue several jobs, so all the workers are woken rather than one.
    m_wake.notify_all();
}

// The first call does the work and later ones return at once. Jobs that have not begun are dropped
// and reported as one count.
void CCommandHooks::Stop() {
    std::size_t nWaiting = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopping) {
            return;
        }
        m_bStopping = true;
        nWaiting = m_jobs.size();
        m_jobs.clear();
    }
    // An eventfd takes exactly eight bytes. It is not read anywhere, so this one write is seen by
    // every worker in its poll.
    const std::uint64_t nOne = 1;
    (void)!write(m_stopFd.Get(), &nOne, sizeof nOne);
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        // RunJob allows a program 500 ms after SIGTERM and as much after SIGKILL, so this waits
        // about a second, not the full time limit.
        worker.join();
    }
    if (nWaiting > 0) {
        m_diagnose("on-call: " + std::to_string(nWaiting) +
                   " programs not started: the host is stopping");
    }
}

CCommandHooks::Counters CCommandHooks::GetCounters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void CCommandHooks::Worker() {
    // The host may block SIGPIPE's default action nowhere; a program that never reads its input
    // must not end the host through our write to its pipe.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // Applies to this worker thread alone; the programs start with an empty signal mask, set in
    // RunJob.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
            // Tested before the queue is touched, so no new program starts once the stop is set.
            if (m_bStopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        RunJob(job);
    }
}

// Runs one program from spawn to end on the worker's own thread: it sets up the pipes and
// attributes, spawns, then feeds the input, reads the output and watches the exit and the deadline
// in a single poll loop, and last reports how it ended.
void CCommandHooks::RunJob(const Job& job) {
    const std::string strWho = "on-call " + job.strEvent + " " + job.args[0];
    const auto Fail = [&](const std::string& strWhy) {
        {
            std::lock_guard lock(m_mutex);
            ++m_counters.nFailed;
        }
        m_diagnose(strWho + ": " + strWhy);
    };

    int inputPipe[2], outputPipe[2];
    // Close-on-exec keeps a program spawned elsewhere in the host at the same moment from
    // inheriting these ends; a stray copy of a write end would hide the end of the data from its
    // reader.
    if (pipe2(inputPipe, O_CLOEXEC) != 0) {
        Fail(std::string("no pipe: ") + std::strerror(errno));
        return;
    }
    CUniqueFd inputRead(inputPipe[0]), inputWrite(inputPipe[1]);
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        Fail(std::string("no pipe: ") + std::strerror(errno));
        return;
    }
    CUniqueFd outputRead(outputPipe[0]), outputWrite(outputPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputRead.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), STDERR_FILENO);
    // Only those three: a descriptor some library of the host opened without close-on-exec (a
    // socket, a device) must not live on in a program, or in the browser it leaves running.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that what it starts ends with it; the host's blocked signals (its
    // signalfd's) and ignored ones are not the program's.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t noSignals, defaultSignals;
    sigemptyset(&noSignals);
    sigfillset(&defaultSignals);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
    // reset.
    sigdelset(&defaultSignals, SIGKILL);
    sigdelset(&defaultSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    // The group, mask and default set above take effect only through these flags.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        // The host's own variables with this prefix (9 characters) are left out, so the program
        // sees the event's values and no older duplicates.
        if (std::strncmp(*ppEntry, "VELMARIK_", 9) != 0) {
            environment.emplace_back(*ppEntry);
        }
    }
    environment.insert(environment.end(), job.environment.begin(), job.environment.end());
    // These hold pointers into job.args and environment, which must not change until the spawn has
    // returned.
    std::vector<char*> argv, envp;
    for (const std::string& strArgument : job.args) {
        argv.push_back(const_cast<char*>(strArgument.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string& strEntry : environment) {
        envp.push_back(const_cast<char*>(strEntry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t nPid = -1;
    // Returns the error number instead of setting errno, and searches PATH when the program's name
    // has no slash.
    const int nSpawnError =
        posix_spawnp(&nPid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The host's copies of the program's ends must go: while outputWrite stayed open here the
    // output would have no end, and while inputRead did, a write could not tell that the program
    // stopped reading.
    inputRead.Reset();
    outputWrite.Reset();
    if (nSpawnError != 0) {
        Fail(std::string("could not start: ") + std::strerror(nSpawnError));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.nStarted;
    }
    // One thread serves both pipes. A blocking write to a program that is itself stuck writing
    // output would leave the two waiting for each other.
    fcntl(inputWrite.Get(), F_SETFL, O_NONBLOCK);
    fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK);
    CUniqueFd pidFd(OpenPidFd(nPid));

    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + m_settings.timeLimit;
    // The end goes in steps: bTerminated after SIGTERM, bKilled after SIGKILL, bExited once the
    // child is reaped. bTimedOut records that the limit, not a stop, began it.
    bool bTerminated = false, bKilled = false, bTimedOut = false, bExited = false;
    int nStatus = 0;
    std::size_t nWritten = 0, nOutputBytes = 0;
    std::string strLine;
    const auto TellLine = [&] {
        if (!strLine.empty()) {
            m_diagnose(strWho + ": " + strLine);
            strLine.clear();
        }
    };
    const auto EndGroup = [&](int nSignal) {
        // The negative id addresses the program's whole group, the second call the program itself.
        // It is called only while the child is unreaped, so the id cannot have passed to another
        // process.
        kill(-nPid, nSignal);
        kill(nPid, nSignal);
    };

    // Exit and end of output come in either order, and both are awaited.
    while (!bExited || outputRead.IsValid()) {
        pollfd fds[4];
        nfds_t nFds = 0;
        // Closed descriptors are left out of the array, so positions shift from round to round; -1
        // marks one that is not polled.
        int nOutputAt = -1, nInputAt = -1, nPidAt = -1;
        if (outputRead.IsValid()) {
            nOutputAt = static_cast<int>(nFds);
            fds[nFds++] = {outputRead.Get(), POLLIN, 0};
        }
        if (inputWrite.IsValid()) {
            nInputAt = static_cast<int>(nFds);
            fds[nFds++] = {inputWrite.Get(), POLLOUT, 0};
        }
        if (pidFd.IsValid() && !bExited) {
            nPidAt = static_cast<int>(nFds);
            fds[nFds++] = {pidFd.Get(), POLLIN, 0};
        }
        if (!bTerminated && !bExited) {
            // Readable from the stop on, for good: once the program is told to end, the waits
            // are its time to end, not a spin on the stop.
            fds[nFds++] = {m_stopFd.Get(), POLLIN, 0};
        }
        const auto now = std::chrono::steady_clock::now();
        // The cast cuts off fractions, so 1 is added: 3.7 ms left waits 4 ms instead of waking
        // early and spinning. A passed deadline gives 0, and a long one is waited for in pieces of
        // at most a minute.
        int nWaitMs = static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 0,
            60000));
        if (!pidFd.IsValid() && !bExited) {
            nWaitMs = std::min(nWaitMs, 50);  // no pidfd (an old kernel): look at the child often
        }
        const int nReady = poll(fds, nFds, nWaitMs);
        if (nReady < 0 && errno != EINTR) {
            break;
        }
        if (nOutputAt >= 0 && (fds[nOutputAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t nRead = read(outputRead.Get(), buffer, sizeof buffer);
            if (nRead > 0) {
                for (ssize_t i = 0; i < nRead; ++i) {
                    // Bytes past the limit are still read and counted, so that the program does
                    // not block on a full pipe; they are just not shown.
                    if (nOutputBytes++ >= m_settings.nMaxOutputBytes) {
                        continue;
                    }
                    // Each line becomes a diagnosis of its own; characters beyond the first 1024
                    // of a line are dropped.
                    if (buffer[i] == '\n') {
                        TellLine();
                    } else if (strLine.size() < 1024) {
                        strLine += buffer[i];
                    }
                }
            } else if (nRead == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The last line may have come without a line break and is told before the pipe is
                // closed.
                TellLine();
                outputRead.Reset();
            }
        }
        if (nInputAt >= 0 && (fds[nInputAt].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t nDone = write(inputWrite.Get(), job.strInput.data() + nWritten,
                                        job.strInput.size() - nWritten);
            if (nDone > 0) {
                nWritten += static_cast<std::size_t>(nDone);
            }
            // Closing the pipe is how the program learns that its input is complete. EAGAIN and
            // EINTR keep it open for another round.
            if ((nDone < 0 && errno != EAGAIN && errno != EINTR) ||
                nWritten >= job.strInput.size()) {
                if (nDone < 0 && errno == EPIPE) {
                    // The program did not read its input; consume the SIGPIPE this thread blocks.
                    sigset_t pipeOnly;
                    sigemptyset(&pipeOnly);
                    sigaddset(&pipeOnly, SIGPIPE);
                    const timespec noWait{0, 0};
                    sigtimedwait(&pipeOnly, nullptr, &noWait);
                }
                inputWrite.Reset();
            }
        }
        // Without a pidfd the child is asked after on every round. WNOHANG keeps that from
        // blocking.
        if (!bExited && (nPidAt >= 0 ? (fds[nPidAt].revents & POLLIN) != 0 : true)) {
            if (waitpid(nPid, &nStatus, WNOHANG) == nPid) {
                bExited = true;
                inputWrite.Reset();
                // What it started and left running (a browser that xdg-open opened) may keep
                // the output open and is not ours to end: read what is there, then let go.
                deadline = std::min(
                    deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            }
        }
        bool bStopping = false;
        {
            std::lock_guard lock(m_mutex);
            bStopping = m_bStopping;
        }
        const auto after = std::chrono::steady_clock::now();
        if (bExited && after >= deadline) {
            break;
        }
        // With a limit of 30000 ms, SIGTERM goes out at about 30000, SIGKILL at 30500, and the
        // wait is given up at 31000. A stop begins the same steps at once.
        if (!bExited && !bTerminated && (after >= deadline || bStopping)) {
            // When the limit and a stop fall together, it counts as the stop.
            bTimedOut = !bStopping;
            EndGroup(SIGTERM);
            bTerminated = true;
            deadline = after + std::chrono::milliseconds(500);
        } else if (!bExited && bTerminated && !bKilled && after >= deadline) {
            EndGroup(SIGKILL);
            bKilled = true;
            deadline = after + std::chrono::milliseconds(500);
        } else if (!bExited && bKilled && after >= deadline) {
            // Cannot happen but for a process the kernel keeps: leave it rather than hang.
            break;
        }
    }
    TellLine();
    if (!bExited) {
        // One last attempt to reap the child, without waiting for it.
        waitpid(nPid, &nStatus, WNOHANG);
    }
    if (nOutputBytes > m_settings.nMaxOutputBytes) {
        m_diagnose(strWho + ": " + std::to_string(nOutputBytes - m_settings.nMaxOutputBytes) +
                   " more bytes of output not shown");
    }
    // Asked first, because a timeout sets bTerminated too. A program that answers SIGTERM by
    // exiting with status 0 is still reported as failed. A timeout counts in both nTimedOut and,
    // through Fail, nFailed.
    if (bTimedOut) {
        {
            std::lock_guard lock(m_mutex);
            ++m_counters.nTimedOut;
        }
        Fail("ended at its time limit of " + std::to_string(m_settings.timeLimit.count()) + " ms");
    } else if (bTerminated) {
        Fail("ended: the host is stopping");
    } else if (bExited && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 0) {
        Fail("failed with exit status " + std::to_string(WEXITSTATUS(nStatus)));
    } else if (bExited && WIFSIGNALED(nStatus)) {
        Fail(std::string("ended by signal ") + strsignal(WTERMSIG(nStatus)));
    }
}

}  // namespace velmarik::hooks
