// Texts that notifications carry, held by the owner of the control's window: the poster puts a
// text here and posts only the number it got back; the window's thread takes the text out by
// that number. A message therefore never carries a pointer, and a number that nobody handed out
// (another process can post to the window), that was taken already or that names another line
// finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/notifications.h"

namespace velmarik {

// The caller number is the one notification with a text.
constexpr bool NotificationCarriesText(std::uint32_t nCode) {
    return nCode == WM_PHONE_CALLER_ID;
}

// Put, Forget, Seal and Unseal: any thread (the readers post from theirs). Take, Open and Clear:
// the window's thread.
class CNotificationTexts {
  public:
    // The window's thread takes each text within one turn of its queue, so only a thread that has
    // stopped handling its messages lets texts pile up; past this many the oldest goes, and its
    // notification is dropped when it arrives.
    static constexpr std::size_t CAPACITY = 64;

    // The number that the notification of line nLine carries in place of its text; never 0.
    std::uint32_t Put(std::intptr_t nLine, std::string text);
    // For a post that failed: its text goes without having been taken.
    void Forget(std::uint32_t nNumber);
    // The text of nNumber when it was handed out for nLine and is still held; it is held no more.
    std::optional<std::string> Take(std::uint32_t nNumber, std::intptr_t nLine);
    // Every text held; for the window's destruction, when its queue goes.
    void Clear();

    std::size_t Size() const;

    // The notification as its message carries it: a text goes in here and its number into
    // lParam. Other notifications are their own message.
    PhoneNotification Seal(PhoneNotification notification);
    // A sealed message that could not be posted: its text goes.
    void Unseal(const PhoneNotification& message);
    // The notification that a message stands for: its text taken back, lParam 0. Nothing for a
    // text-carrying message whose number finds no text.
    std::optional<PhoneNotification> Open(const PhoneNotification& message);

  private:
    struct Entry {
        std::uint32_t nNumber;
        std::intptr_t nLine;
        std::string text;
    };

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;      // guarded by m_mutex, oldest first
    std::uint32_t m_nLastNumber = 0;  // guarded by m_mutex
};

}  // namespace velmarik
