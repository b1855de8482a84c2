// The signalfd behind CInterrupt, and line reading that waits on it beside its input.
#include "tools/core/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace velmarik::tool {

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

CInterrupt::CInterrupt() {
    // A shell starts background jobs with SIGINT ignored; blocked and read here, it counts all
    // the same.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    m_nSignalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    m_nRaisedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_nQuitFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { WatchSignals(); });
}

CInterrupt::~CInterrupt() {
    const std::uint64_t nOne = 1;
    if (write(m_nQuitFd, &nOne, sizeof nOne) != static_cast<ssize_t>(sizeof nOne)) {
        std::abort();  // the signal thread could not be told to end, and would be waited for ever
    }
    m_thread.join();
    for (const int fd : {m_nSignalFd, m_nRaisedFd, m_nQuitFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CInterrupt::WatchSignals() {
    for (;;) {
        pollfd fds[2] = {{m_nSignalFd, POLLIN, 0}, {m_nQuitFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info;
        if (read(m_nSignalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        int nNone = 0;
        if (!m_nSignal.compare_exchange_strong(nNone, static_cast<int>(info.ssi_signo))) {
            continue;  // a second signal changes nothing
        }
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t nWritten = write(m_nRaisedFd, &nOne, sizeof nOne);
        std::lock_guard lock(m_hookMutex);
        if (m_hook) {
            m_hook();
        }
    }
}

bool CInterrupt::IsRaised() const {
    return m_nSignal.load() != 0;
}

int CInterrupt::Signal() const {
    return m_nSignal.load();
}

void CInterrupt::SetHook(std::function<void()> hook) {
    std::lock_guard lock(m_hookMutex);
    m_hook = std::move(hook);
    if (m_hook && IsRaised()) {
        m_hook();
    }
}

WaitResult CInterrupt::WaitReadable(int fd, std::optional<Millis> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        if (IsRaised()) {
            return WaitResult::Interrupted;
        }
        pollfd fds[2] = {{m_nRaisedFd, POLLIN, 0}, {fd, POLLIN, 0}};
        int nTimeoutMs = -1;
        if (timeout) {
            const auto remaining = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
            nTimeoutMs = static_cast<int>(std::max<long long>(remaining, 0));
        }
        const int nReady = poll(fds, fd >= 0 ? 2 : 1, nTimeoutMs);
        if (nReady < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::TimedOut;
        }
        // The raised event is never read, so that it stays readable for every later wait.
        if (fds[0].revents != 0 || IsRaised()) {
            return WaitResult::Interrupted;
        }
        if (fd >= 0 && fds[1].revents != 0) {
            return WaitResult::Ready;  // readable, or at its end or broken: the read tells
        }
        if (nReady == 0) {
            return WaitResult::TimedOut;
        }
    }
}

CLineReader::Status CLineReader::ReadLine(CInterrupt& interrupt, std::string& strLine) {
    for (;;) {
        const auto nNewline = m_buffer.find('\n');
        if (std::min(nNewline, m_buffer.size()) > m_nMaxLine) {
            m_buffer.clear();
            m_buffer.shrink_to_fit();
            return Status::TooLong;
        }
        if (nNewline != std::string::npos) {
            strLine = m_buffer.substr(0, nNewline);
            m_buffer.erase(0, nNewline + 1);
            return Status::Line;
        }
        if (m_bEnd) {
            if (m_buffer.empty()) {
                return Status::End;
            }
            strLine = std::move(m_buffer);
            m_buffer.clear();
            return Status::Line;
        }
        if (interrupt.WaitReadable(m_fd, std::nullopt) == WaitResult::Interrupted) {
            return Status::Interrupted;
        }
        char chunk[4096];
        const ssize_t nRead = read(m_fd, chunk, sizeof chunk);
        if (nRead < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Status::Failed;
        }
        if (nRead == 0) {
            m_bEnd = true;
        } else {
            m_buffer.append(chunk, static_cast<std::size_t>(nRead));
        }
    }
}

}  // namespace velmarik::tool
