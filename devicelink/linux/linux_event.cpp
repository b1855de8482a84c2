// eventfd keeps the event's state in the kernel, so one poll() waits for events and device nodes
// together and a Set from any thread wakes it.
#include "devicelink/linux/linux_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace velmarik {

std::unique_ptr<CLinuxEvent> CLinuxEvent::Create() {
    CUniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.IsValid()) {
        return nullptr;
    }
    return std::unique_ptr<CLinuxEvent>(new CLinuxEvent(std::move(fd)));
}

void CLinuxEvent::Set() {
    const std::uint64_t nOne = 1;
    // Only an overflowing counter can refuse, and a set event stays set either way.
    [[maybe_unused]] const ssize_t n = ::write(m_fd.Get(), &nOne, sizeof nOne);
}

void CLinuxEvent::Reset() {
    std::uint64_t nCount = 0;
    // One read empties the counter; an unset event reports EAGAIN, which is as good.
    [[maybe_unused]] const ssize_t n = ::read(m_fd.Get(), &nCount, sizeof nCount);
}

bool CLinuxEvent::IsSet() const {
    pollfd entry{m_fd.Get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

int WaitAnyLinuxEvent(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) {
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout.value_or(Millis::zero());

    // Two entries per event: its eventfd, then the node of its pending read (or -1, which poll
    // passes over).
    std::vector<pollfd> entries(2 * events.size());
    std::vector<bool> ended(events.size());
    for (;;) {
        std::size_t i = 0;
        for (IEvent* pEvent : events) {
            auto* pLinuxEvent = static_cast<CLinuxEvent*>(pEvent);
            IPendingRead* pRead = pLinuxEvent->GetPendingRead();
            entries[2 * i] = {pLinuxEvent->GetFd(), POLLIN, 0};
            entries[2 * i + 1] = {pRead != nullptr ? pRead->GetReadFd() : -1, POLLIN, 0};
            ++i;
        }

        // ppoll() for its nanoseconds: whole milliseconds, rounded up so as not to come back
        // early, would add up to one to every protocol pause.
        timespec remaining{};
        if (timeout) {
            const auto nanoseconds =
                std::max(std::chrono::nanoseconds::zero(), deadline - SteadyClock::now());
            remaining.tv_sec = static_cast<time_t>(nanoseconds.count() / 1'000'000'000);
            remaining.tv_nsec = static_cast<long>(nanoseconds.count() % 1'000'000'000);
        }
        if (::ppoll(entries.data(), entries.size(), timeout ? &remaining : nullptr, nullptr) < 0 &&
            errno != EINTR) {
            // Only a lack of kernel memory gets here; waiting again is all there is to do.
            continue;
        }

        i = 0;
        for (IEvent* pEvent : events) {
            auto* pLinuxEvent = static_cast<CLinuxEvent*>(pEvent);
            IPendingRead* pRead = pLinuxEvent->GetPendingRead();
            ended[i] = false;
            if (pRead != nullptr && entries[2 * i + 1].revents != 0) {
                pRead->OnReadable(entries[2 * i + 1].revents);
                ended[i] = pLinuxEvent->GetPendingRead() == nullptr;
            }
            ++i;
        }
        for (i = 0; i < events.size(); ++i) {
            if (ended[i] || (entries[2 * i].revents & POLLIN) != 0) {
                return static_cast<int>(i);
            }
        }
        if (timeout && SteadyClock::now() >= deadline) {
            return WAIT_TIMED_OUT;
        }
    }
}

}  // namespace velmarik
