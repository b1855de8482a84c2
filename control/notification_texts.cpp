// The bounded table of notification texts, keyed by the numbers handed out for them.
#include "control/notification_texts.h"

#include <algorithm>

namespace velmarik {

std::uint32_t CNotificationTexts::Put(std::intptr_t nLine, std::string text) {
    std::lock_guard lock(m_mutex);
    // 0 stands for "no text" in a message, and a wrapped counter must not meet a number still
    // held (it cannot: far fewer than 2^32 are held at once, and the oldest go first).
    if (++m_nLastNumber == 0) {
        ++m_nLastNumber;
    }
    if (m_entries.size() >= CAPACITY) {
        m_entries.pop_front();
    }
    m_entries.push_back({m_nLastNumber, nLine, std::move(text)});
    return m_nLastNumber;
}

void CNotificationTexts::Forget(std::uint32_t nNumber) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [nNumber](const Entry& entry) { return entry.nNumber == nNumber; });
}

std::optional<std::string> CNotificationTexts::Take(std::uint32_t nNumber, std::intptr_t nLine) {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [nNumber](const Entry& e) { return e.nNumber == nNumber; });
    if (it == m_entries.end() || it->nLine != nLine) {
        return std::nullopt;
    }
    std::optional<std::string> text(std::move(it->text));
    m_entries.erase(it);
    return text;
}

void CNotificationTexts::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t CNotificationTexts::Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

PhoneNotification CNotificationTexts::Seal(PhoneNotification notification) {
    if (!NotificationCarriesText(notification.nCode)) {
        return notification;
    }
    const std::uint32_t nNumber = Put(notification.wParam, std::move(notification.strText));
    return PhoneNotification{
        notification.nCode, notification.wParam, static_cast<std::intptr_t>(nNumber), {}};
}

void CNotificationTexts::Unseal(const PhoneNotification& message) {
    if (NotificationCarriesText(message.nCode)) {
        Forget(static_cast<std::uint32_t>(message.lParam));
    }
}

std::optional<PhoneNotification> CNotificationTexts::Open(const PhoneNotification& message) {
    if (!NotificationCarriesText(message.nCode)) {
        return message;
    }
    // Only the low 32 bits of a wider lParam were handed out; a number with more set is forged.
    const auto nBits = static_cast<std::uintptr_t>(message.lParam);
    if (nBits > UINT32_MAX) {
        return std::nullopt;
    }
    std::optional<std::string> text = Take(static_cast<std::uint32_t>(nBits), message.wParam);
    if (!text) {
        return std::nullopt;
    }
    return PhoneNotification{message.nCode, message.wParam, 0, std::move(*text)};
}

}  // namespace velmarik
