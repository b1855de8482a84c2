// The notifications on their way to the control's window, held by the window's owner: each
// waits here, with all it carries, and the message posted for it only wakes the window. Any
// process on the desktop can post to a window, so a message is never read for what it carries:
// it takes the next notification when that is of its code, and nothing otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "protocol/notifications.h"

namespace velmarik {

// The seven codes that the control hands to the device link.
constexpr bool IsPhoneNotificationCode(std::uint32_t nCode) {
    return nCode >= WM_PHONE_ARRIVED && nCode <= WM_PHONE_MUTE_KEY;
}

// Post: any thread (the readers post from theirs). Take and Clear: the window's thread.
class CNotificationQueue {
  public:
    // Queues the notification behind every one before it and calls wake(code) while no other
    // post can come between, so that the wake-ups go out in the order of the queue. When wake
    // fails the notification leaves the queue at once and Post gives false. Nothing is dropped
    // for room: the window's own queue refuses posts long before this one grows large.
    template <typename Wake>
    bool Post(PhoneNotification notification, Wake&& wake) {
        std::lock_guard lock(m_mutex);
        const std::uint32_t nCode = notification.nCode;
        m_entries.push_back(std::move(notification));
        if (!wake(nCode)) {
            m_entries.pop_back();
            return false;
        }
        return true;
    }

    // The oldest notification when it is of nCode, taken out of the queue; nothing for any other
    // code. The wake-ups come in the order of the queue, so a genuine one always finds its own
    // notification first, or finds it taken already by a stranger's message of the same code,
    // which only brought it forward: none is lost, none made up, and their order holds.
    std::optional<PhoneNotification> Take(std::uint32_t nCode);
    // Every notification still waiting; for the window's destruction, when its messages go.
    void Clear();
    std::size_t Size() const;

  private:
    mutable std::mutex m_mutex;
    std::deque<PhoneNotification> m_entries;  // guarded by m_mutex, oldest first
};

}  // namespace velmarik
