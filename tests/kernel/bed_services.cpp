// udevd, the loopback tone and the figures of the kernel bed.
#include "tests/kernel/bed_services.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

// Runs the udev daemon as a child process, plays a sine tone through ALSA and gathers timing
// figures for a closing report. Start, Stop and Settle share one PID, where -1 means no daemon, so
// Settle fails until Start has succeeded. Every wait for a child goes through one polling helper
// with a deadline, so a hung process cannot block the bed for good. The figures live in file-wide
// containers under a mutex: AddFigure fills them and FigureReport reads them.
extern char** environ;

namespace velmarik::kernel {
namespace {

constexpr Millis STOP_BOUND{10000};
constexpr unsigned int TONE_RATE = 16000;

// A variable set to an empty string counts as unset.
std::string Env(const char* szName, const char* szDefault) {
    const char* szValue = std::getenv(szName);
    return szValue != nullptr && *szValue != '\0' ? szValue : szDefault;
}

// Polls every 5 ms instead of blocking, and tests the child before the deadline, so even a zero
// time-out looks once. Success also reaps the child, after which its PID must not be signalled
// again.
bool WaitPid(pid_t pid, Millis timeout, int* pStatus = nullptr) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid) {
            if (pStatus != nullptr) {
                *pStatus = nStatus;
            }
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(Millis(5));
    }
}

struct SndPcmCloser {
    void operator()(snd_pcm_t* pPcm) const { snd_pcm_close(pPcm); }
};

std::mutex g_figureMutex;
std::map<std::string, std::vector<Millis>> g_figures;
// The map sorts by name; this keeps the order in which names were first recorded, for the report.
std::vector<std::string> g_figureOrder;

}  // namespace

bool CUdevDaemon::Start(Millis timeout) {
    if (IsRunning()) {
        return true;
    }
    const std::string strPath = Env("VELMARIK_UDEVD", "/lib/systemd/systemd-udevd");
    const std::string strLog = ResultsDir() + "/udevd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the log of earlier daemons when a scenario restarts udevd. Standard error is
    // duplicated from this descriptor, so this action must come first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, strLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string strArg0 = "systemd-udevd";
    // Names resolved as the rules are read, from the machine's /etc/group, as on a system.
    std::string strNames = "--resolve-names=early";
    char* argv[] = {strArg0.data(), strNames.data(), nullptr};
    const int nError = posix_spawn(&m_pid, strPath.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        // A failed spawn leaves the PID unspecified, and IsRunning relies on it.
        m_pid = -1;
        return false;
    }
    // Events that come before udevd listens are lost to it; its control socket marks the point.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (access("/run/udev/control", F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(Millis(10));
    }
    // The process runs but never became ready; ending it lets a later Start spawn afresh.
    Stop();
    return false;
}

void CUdevDaemon::Stop() {
    if (!IsRunning()) {
        return;
    }
    kill(m_pid, SIGTERM);
    if (!WaitPid(m_pid, STOP_BOUND)) {
        kill(m_pid, SIGKILL);
        WaitPid(m_pid, STOP_BOUND);
    }
    m_pid = -1;
    // A later start waits for a socket of its own.
    unlink("/run/udev/control");
}

bool CUdevDaemon::Settle(Millis timeout) {
    if (!IsRunning()) {
        return false;
    }
    // The daemon's binary is udevadm, which takes its part from the name it is called by.
    std::error_code error;
    const std::string strPath =
        std::filesystem::canonical(Env("VELMARIK_UDEVD", "/lib/systemd/systemd-udevd"), error);
    if (error) {
        return false;
    }
    std::string strArg0 = "udevadm";
    std::string strVerb = "settle";
    // Whole seconds, rounded down: 30000 ms gives --timeout=30, 1500 ms gives --timeout=1.
    std::string strTimeout =
        "--timeout=" +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    char* argv[] = {strArg0.data(), strVerb.data(), strTimeout.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, strPath.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int nStatus = 0;
    // The extra ten seconds let udevadm reach its own time-out and exit before it is killed.
    if (!WaitPid(pid, timeout + STOP_BOUND, &nStatus)) {
        kill(pid, SIGKILL);
        WaitPid(pid, STOP_BOUND);
        return false;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

CUdevDaemon& Udevd() {
    static CUdevDaemon daemon;
    return daemon;
}

std::string ResultsDir() {
    return Env("VELMARIK_RESULTS", ".");
}

std::string PlayTone(const std::string& strDevice, double dFrequency, Millis length) {
    snd_pcm_t* pRaw = nullptr;
    int nError = snd_pcm_open(&pRaw, strDevice.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (nError < 0) {
        return "open " + strDevice + ": " + snd_strerror(nError);
    }
    // From here every return closes the device.
    const std::unique_ptr<snd_pcm_t, SndPcmCloser> pPcm(pRaw);
    // One channel, resampling allowed, and a latency of 100000 microseconds.
    nError = snd_pcm_set_params(pRaw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                TONE_RATE, 1, 100000);
    if (nError < 0) {
        return std::string("set_params: ") + snd_strerror(nError);
    }
    const auto nFrames = static_cast<std::size_t>(TONE_RATE * length.count() / 1000);
    std::vector<std::int16_t> samples(nFrames);
    for (std::size_t n = 0; n < nFrames; ++n) {
        // The peak of 16000 is about half of the 16-bit range, so nothing clips. At 1000 Hz one
        // period takes 16 samples.
        samples[n] =
            static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * dFrequency *
                                                       static_cast<double>(n) / TONE_RATE));
    }
    std::size_t nDone = 0;
    while (nDone < nFrames) {
        // A write may take fewer frames than offered. In mono a frame is one sample, so nDone
        // indexes the buffer directly.
        const snd_pcm_sframes_t nWritten =
            snd_pcm_writei(pRaw, samples.data() + nDone, nFrames - nDone);
        if (nWritten < 0) {
            // Recovers from an underrun or a suspend; nDone is unchanged, so the same frames are
            // offered again.
            if (snd_pcm_recover(pRaw, static_cast<int>(nWritten), 1) < 0) {
                return std::string("writei: ") + snd_strerror(static_cast<int>(nWritten));
            }
            continue;
        }
        nDone += static_cast<std::size_t>(nWritten);
    }
    // Waits for the frames still queued, which closing at once could cut off.
    snd_pcm_drain(pRaw);
    return {};
}

void AddFigure(const std::string& strName, Millis value) {
    std::lock_guard lock(g_figureMutex);
    auto& values = g_figures[strName];
    if (values.empty()) {
        g_figureOrder.push_back(strName);
    }
    values.push_back(value);
}

std::string FigureReport() {
    std::lock_guard lock(g_figureMutex);
    std::ostringstream report;
    for (const std::string& strName : g_figureOrder) {
        // Sorts a copy, so the stored samples keep their recorded order.
        std::vector<Millis> values = g_figures[strName];
        std::sort(values.begin(), values.end());
        report << "figure " << strName << ": ";
        if (values.size() == 1) {
            report << values[0].count() << " ms\n";
            continue;
        }
        // With an even count this takes the upper middle value: 10, 20, 30, 40 gives 30.
        report << "median " << values[values.size() / 2].count() << " ms, min "
               << values.front().count() << " ms, max " << values.back().count() << " ms ("
               << values.size() << " samples)\n";
    }
    return report.str();
}

}  // namespace velmarik::kernel
