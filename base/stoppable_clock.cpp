// The stop event rides along with every bounded wait.
#include "base/stoppable_clock.h"

#include <cstdio>
#include <cstdlib>

namespace velmarik {

// Hands each wait to the wrapped clock, adding a stop event of that clock's own making to those
// with a time-out. Stop sets this event and nothing resets it, so a bounded wait in progress ends
// and later ones find it set already.
CStoppableClock::CStoppableClock(IClock& inner) : m_inner(inner), m_pStop(inner.CreateEvent()) {}

void CStoppableClock::Stop() {
    // The flag goes first, so that a thread woken by the event already sees IsStopping return
    // true.
    m_bStopping.store(true);
    m_pStop->Set();
}

void CStoppableClock::SleepFor(Millis duration) {
    if (!IsStopping()) {
        m_inner.WaitAny({m_pStop.get()}, duration);
    }
}

int CStoppableClock::WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) {
    if (!timeout) {
        return m_inner.WaitAny(events, std::nullopt);
    }
    IEvent* const* e = events.begin();
    IEvent* pStop = m_pStop.get();
    int nIndex = WAIT_TIMED_OUT;
    // The stop comes last, so that an event set at the same moment still wins.
    switch (events.size()) {
        case 0:
            nIndex = m_inner.WaitAny({pStop}, timeout);
            break;
        case 1:
            nIndex = m_inner.WaitAny({e[0], pStop}, timeout);
            break;
        case 2:
            nIndex = m_inner.WaitAny({e[0], e[1], pStop}, timeout);
            break;
        case 3:
            nIndex = m_inner.WaitAny({e[0], e[1], e[2], pStop}, timeout);
            break;
        default:
            std::fprintf(stderr, "CStoppableClock: WaitAny takes at most 3 events\n");
            std::abort();
    }
    // The stop's index equals the number of events: with two events it is 2 and becomes a
    // time-out, while 0, 1 and WAIT_TIMED_OUT pass through.
    return nIndex == static_cast<int>(events.size()) ? WAIT_TIMED_OUT : nIndex;
}

}  // namespace velmarik
