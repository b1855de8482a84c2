// The queue of notifications behind the control window's wake-up messages.
#include "control/notification_queue.h"

namespace velmarik {

std::optional<PhoneNotification> CNotificationQueue::Take(std::uint32_t nCode) {
    std::lock_guard lock(m_mutex);
    if (m_entries.empty() || m_entries.front().nCode != nCode) {
        return std::nullopt;
    }
    std::optional<PhoneNotification> notification(std::move(m_entries.front()));
    m_entries.pop_front();
    return notification;
}

void CNotificationQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t CNotificationQueue::Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace velmarik
