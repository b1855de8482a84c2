// The test host's recording and queueing.
#include "test_site.h"

#include <sstream>

namespace velmarik::testing {

// Gives the name and the arguments in order: a string "ab" and a number 5 become Name("ab", 5).
// Quotes inside a string are not escaped.
std::string FormatEvent(const EventInfo& event, std::span<const EventArg> args) {
    std::ostringstream text;
    text << event.pszName << "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        text << (i == 0 ? "" : ", ");
        if (const auto* pText = std::get_if<std::string>(&args[i])) {
            text << '"' << *pText << '"';
        } else if (const auto* pShort = std::get_if<std::int16_t>(&args[i])) {
            text << *pShort;
        } else {
            // Whatever is neither string nor 16-bit must be 32-bit; std::get throws on another
            // alternative.
            text << std::get<std::int32_t>(args[i]);
        }
    }
    text << ")";
    return text.str();
}

bool CQueueWindow::PostNotification(PhoneNotification notification) {
    if (!m_bOpen) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(notification));
    }
    // Set comes after the push, so a woken waiter finds the message. If Take empties the queue in
    // between, the waiter merely wakes, counts again and goes on waiting.
    m_pPosted->Set();
    return true;
}

std::vector<WindowMessage> CQueueWindow::Take() {
    std::lock_guard lock(m_mutex);
    std::vector<WindowMessage> taken(std::make_move_iterator(m_queue.begin()),
                                     std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    m_pPosted->Reset();
    return taken;
}

bool CQueueWindow::WaitForQueued(std::size_t nCount, Millis timeout) {
    // Fixed once, so wake-ups for too few messages do not lengthen the wait.
    const Millis deadline = m_clock.Now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= nCount) {
                return true;
            }
            // Reset under the lock that guards the count: a later post sets the event again, so
            // its wake-up is not lost.
            m_pPosted->Reset();
        }
        const Millis now = m_clock.Now();
        if (now >= deadline ||
            m_clock.WaitAny({m_pPosted.get()}, deadline - now) == WAIT_TIMED_OUT) {
            // Counts once more, for a message that came just as time ran out.
            std::lock_guard lock(m_mutex);
            return m_queue.size() >= nCount;
        }
    }
}

void CTestSite::ShowMessageBox(MessageBoxKind kind, std::string_view text, bool bWarningSound) {
    messageBoxes.push_back(std::string(kind == MessageBoxKind::Control ? "control: " : "module: ") +
                           (bWarningSound ? "(beep) " : "") + std::string(text));
}

}  // namespace velmarik::testing
