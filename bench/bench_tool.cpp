// The velmarik tool's own costs, measured on the running tool: CPU time while monitor waits on
// eight simulated adapters, the time from a status report at the adapter to its JSON line less
// the reader's fixed 100 ms pause, how soon a signal ends a long Dial, and what an endless input
// line costs before it is refused.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr Millis READER_PAUSE{100};

// The tool with its standard input and output as pipes; standard error stays the benchmark's.
class CTool {
  public:
    explicit CTool(std::vector<std::string> args) {
        int stdinPipe[2], stdoutPipe[2];
        if (pipe2(stdinPipe, O_CLOEXEC) != 0 || pipe2(stdoutPipe, O_CLOEXEC) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
        args.insert(args.begin(), VELMARIK_TOOL_PATH);
        std::vector<char*> argv;
        for (std::string& strArg : args) {
            argv.push_back(strArg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        close(stdinPipe[0]);
        close(stdoutPipe[1]);
        m_nStdin = stdinPipe[1];
        m_nStdout = stdoutPipe[0];
    }

    ~CTool() {
        close(m_nStdin);
        if (m_pid > 0) {
            kill(m_pid, SIGINT);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_nStdout);
    }

    void Signal(int nSignal) { kill(m_pid, nSignal); }

    // Blocks until the tool has ended; its largest resident set, in kilobytes.
    long WaitExit() {
        rusage usage{};
        int nStatus = 0;
        wait4(m_pid, &nStatus, 0, &usage);
        m_pid = -1;
        return usage.ru_maxrss;
    }

    void Write(const std::string& strText) {
        if (write(m_nStdin, strText.data(), strText.size()) !=
            static_cast<ssize_t>(strText.size())) {
            std::abort();
        }
    }

    // Blocks until the next whole line; empty at the end of the output.
    std::string ReadLine() {
        for (;;) {
            if (const auto nNewline = m_buffer.find('\n'); nNewline != std::string::npos) {
                std::string strLine = m_buffer.substr(0, nNewline);
                m_buffer.erase(0, nNewline + 1);
                return strLine;
            }
            char chunk[4096];
            const ssize_t n = read(m_nStdout, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // CPU time of every thread of the process so far, from the scheduler's own accounting.
    std::chrono::nanoseconds CpuTime() const {
        std::chrono::nanoseconds total{0};
        const std::string strTasks = "/proc/" + std::to_string(m_pid) + "/task";
        DIR* pDir = opendir(strTasks.c_str());
        if (pDir == nullptr) {
            return total;
        }
        while (const dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.') {
                continue;
            }
            std::ifstream schedstat(strTasks + "/" + pEntry->d_name + "/schedstat");
            long long nOnCpuNs = 0;
            if (schedstat >> nOnCpuNs) {
                total += std::chrono::nanoseconds(nOnCpuNs);
            }
        }
        closedir(pDir);
        return total;
    }

  private:
    pid_t m_pid = -1;
    int m_nStdin = -1;
    int m_nStdout = -1;
    std::string m_buffer;
};

int IdleSeconds() {
    const char* szSeconds = std::getenv("VELMARIK_BENCH_IDLE_SECONDS");
    return szSeconds != nullptr ? std::max(1, std::atoi(szSeconds)) : 60;
}

// monitor over eight adapters does nothing but the control's heartbeats and passes: its CPU time
// over the window, as a share of one core. The goal is under 0.1 %.
void BM_MonitorIdleCpu(benchmark::State& state) {
    for (auto _ : state) {
        CTool tool({"--simulate=8", "--json", "monitor"});
        // Init's result and the eight arrivals: every reader runs from here on.
        for (int i = 0; i < 9; ++i) {
            tool.ReadLine();
        }
        const auto cpuBefore = tool.CpuTime();
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
        const auto cpu = tool.CpuTime() - cpuBefore;
        const auto wall = Clock::now() - wallBefore;
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
        state.counters["cpu_ms"] = std::chrono::duration<double, std::milli>(cpu).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 *
                                                    std::chrono::duration<double>(cpu).count() /
                                                    std::chrono::duration<double>(wall).count();
    }
}
BENCHMARK(BM_MonitorIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A status byte given to sim report reaches standard output as its JSON line; the reader's
// protocol pause of 100 ms is taken off. Off hook and on hook in turn, so that every report
// makes an event.
void BM_StatusReportToJsonLine(benchmark::State& state) {
    CTool tool({"--simulate", "--json", "run", "--linger", "0"});
    tool.ReadLine();  // Init
    tool.ReadLine();  // the arrival
    std::vector<double> samplesMs;
    bool bOffHook = false;
    for (auto _ : state) {
        bOffHook = !bOffHook;
        const auto start = Clock::now();
        tool.Write(std::string("sim report 0 00 02 ") + (bOffHook ? "01" : "00") +
                   " FF FF FF FF FF FF\n");
        const std::string strLine = tool.ReadLine();
        const auto latency = Clock::now() - start - READER_PAUSE;
        if (strLine.find("OnPhoneStateChange") == std::string::npos) {
            state.SkipWithError(("unexpected line: " + strLine).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        samplesMs.push_back(std::chrono::duration<double, std::milli>(latency).count());
    }
    if (!samplesMs.empty()) {
        std::sort(samplesMs.begin(), samplesMs.end());
        state.counters["p50_ms"] = samplesMs[samplesMs.size() / 2];
        state.counters["p99_ms"] = samplesMs[samplesMs.size() * 99 / 100];
        state.counters["max_ms"] = samplesMs.back();
    }
}
BENCHMARK(BM_StatusReportToJsonLine)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// SIGTERM a second into a Dial of five reports: the time until the tool has ended, cleanup of the
// control included. The goal is under a second; the rest of the Dial alone would be four.
void BM_SignalDuringADialToExit(benchmark::State& state) {
    for (auto _ : state) {
        CTool tool({"--simulate", "--json", "run"});
        tool.ReadLine();  // Init
        tool.ReadLine();  // the arrival
        tool.Write("Dial 0 " + std::string(64, '1') + "\n");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto start = Clock::now();
        tool.Signal(SIGTERM);
        tool.WaitExit();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_SignalDuringADialToExit)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// run /dev/zero: an endless line, refused once it passes 64 KiB. The time until the tool has
// ended and its peak memory; the goals are under a second and a few megabytes beyond the tool's
// own.
void BM_EndlessLineRefused(benchmark::State& state) {
    long nPeakKb = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        CTool tool({"--simulate", "run", "/dev/zero"});
        nPeakKb = std::max(nPeakKb, tool.WaitExit());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["peak_rss_mb"] = static_cast<double>(nPeakKb) / 1024.0;
}
BENCHMARK(BM_EndlessLineRefused)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
