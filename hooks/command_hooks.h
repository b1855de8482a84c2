// Programs started on call events (`--on-call ringing=xdg-open https://crm.example/?n={number}`):
// without a shell, the event's values filled into the arguments in place, the whole event in the
// environment and as JSON on standard input, a few at a time, each within a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/linux/unique_fd.h"
#include "hooks/call_event_feed.h"

namespace velmarik::hooks {

struct CommandHookSpec {
    std::vector<std::string> events;  // the events that start it
    std::vector<std::string> args;    // the program first; placeholders still in
};

struct CommandHookSettings {
    std::chrono::milliseconds timeLimit{30000};
    std::size_t nParallel = 4;
    std::size_t nQueueLimit = 64;             // started events waiting for a free place
    std::size_t nMaxOutputBytes = 16 * 1024;  // told per run; the rest is read and counted
};

// The placeholders an argument may hold; anything else between braces is refused up front.
inline constexpr const char* COMMAND_PLACEHOLDERS[] = {
    "number", "name", "line", "call_id", "direction", "url", "event", "event_id", "recording"};

// Splits "EVENT[,EVENT…]=PROGRAM" and the words after it into a spec; a single word holding spaces
// is split as a shell would split it, quotes and backslashes included, but nothing is expanded.
// False with the reason (unknown event, no program, an unknown placeholder, an open quote).
bool ParseCommandHook(const std::vector<std::string>& words, CommandHookSpec& spec,
                      std::string& strError);

// Each argument with its placeholders replaced by the event's values, one argument each, however
// the values read: a name holding spaces or quotes stays one argument.
std::vector<std::string> FillCommandArguments(const std::vector<std::string>& args,
                                              const HookEvent& event);

// Post: any thread, never blocks. Stop: the owner's thread.
class CCommandHooks final : public IHookSink {
  public:
    using Diagnose = std::function<void(const std::string&)>;

    CCommandHooks(std::vector<CommandHookSpec> specs, CommandHookSettings settings,
                  Diagnose diagnose);
    ~CCommandHooks() override;
    CCommandHooks(const CCommandHooks&) = delete;
    CCommandHooks& operator=(const CCommandHooks&) = delete;

    void Post(const HookEvent& event) override;
    // Programs still running are ended (SIGTERM to their process group, SIGKILL half a second
    // later); those still waiting are not started, and said so.
    void Stop();

    struct Counters {
        std::uint64_t nStarted = 0;
        std::uint64_t nFailed =
            0;  // could not start, ended with a status other than 0 or by a signal
        std::uint64_t nTimedOut = 0;
        std::uint64_t nDropped = 0;  // the queue full
    };
    Counters GetCounters() const;

  private:
    struct Job {
        std::vector<std::string> args;
        std::vector<std::string> environment;  // NAME=value, added to the process's own
        std::string strInput;
        std::string strEvent;
    };
    void Worker();
    void RunJob(const Job& job);

    std::vector<CommandHookSpec> m_specs;
    CommandHookSettings m_settings;
    Diagnose m_diagnose;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_bStopping = false;
    Counters m_counters;
    CUniqueFd m_stopFd;  // readable once Stop began: wakes every running job
    std::vector<std::thread> m_workers;
};

}  // namespace velmarik::hooks
