// The hook events of the call model's notices, and the ringing event's wait for the number.
#include "hooks/call_event_feed.h"

#include <algorithm>

namespace velmarik::hooks {

// Holds each inbound call's ringing event in m_pendingRings until the caller's details arrive, the
// call moves on or a deadline passes, and sends the other events straight away. The notices,
// Expire and the timer thread share one mutex, so the sinks get whole events one after another.
// The timer thread exists only when no clock is passed in; with a clock of the caller's, a
// deadline has no effect until Expire is called.
CCallEventFeed::CCallEventFeed(CallEventFeedSettings settings, calls::ICallClock* pClock)
    : m_settings(settings), m_pClock(pClock) {
    if (m_pClock == nullptr) {
        m_pClock = &calls::SystemCallClock();
        m_timerThread = std::thread([this] { TimerThread(); });
    }
}

// The flag is set under the mutex so that the timer thread cannot miss it between its check and
// its wait. Ringing events still pending are dropped, not sent.
CCallEventFeed::~CCallEventFeed() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_timerThread.joinable()) {
        m_timerThread.join();
    }
}

void CCallEventFeed::AddSink(IHookSink* pSink) {
    std::lock_guard lock(m_mutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), pSink) == m_sinks.end()) {
        m_sinks.push_back(pSink);
    }
}

// The caller holds m_mutex. The id is drawn from the same time that the event carries.
void CCallEventFeed::SendLocked(const char* szEvent, const calls::CallRecord& record) {
    HookEvent event;
    event.nTimeMs = m_pClock->UnixMs();
    event.strId = m_ids.Next(event.nTimeMs);
    event.strEvent = szEvent;
    event.record = record;
    for (IHookSink* pSink : m_sinks) {
        pSink->Post(event);
    }
}

void CCallEventFeed::SendRingingLocked(const std::string& strCallId) {
    const auto it = m_pendingRings.find(strCallId);
    if (it == m_pendingRings.end()) {
        return;
    }
    // Copied out because the erase destroys the entry. Erasing before sending is what keeps a call
    // from ringing twice.
    const calls::CallRecord record = it->second.record;
    m_pendingRings.erase(it);
    SendLocked(HOOK_EVENT_RINGING, record);
}

void CCallEventFeed::OnCallStarted(const calls::CallRecord& record) {
    if (record.direction != calls::DIRECTION_INBOUND) {
        return;
    }
    std::unique_lock lock(m_mutex);
    PendingRing& pending = m_pendingRings[record.uniqueid];
    pending.record = record;
    const auto now = m_pClock->Steady();
    if (!record.src.empty()) {
        pending.bNumberSeen = true;
        if (record.caller_name.empty() && m_settings.nameWait.count() > 0) {
            pending.deadline = now + m_settings.nameWait;
        } else {
            SendRingingLocked(record.uniqueid);
            return;
        }
    } else {
        pending.deadline = now + m_settings.ringHold;
    }
    lock.unlock();
    m_wake.notify_all();
}

void CCallEventFeed::OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) {
    std::unique_lock lock(m_mutex);
    const auto it = m_pendingRings.find(record.uniqueid);
    if (it == m_pendingRings.end() || eState != calls::CallState::Ringing) {
        return;
    }
    PendingRing& pending = it->second;
    pending.record = record;
    if (!record.caller_name.empty() || (!record.src.empty() && m_settings.nameWait.count() == 0)) {
        SendRingingLocked(record.uniqueid);
        return;
    }
    if (!record.src.empty() && !pending.bNumberSeen) {
        pending.bNumberSeen = true;
        // The number can shorten the wait but not lengthen it. With ringHold 4000 and nameWait
        // 1000, a number at 500 ms moves the deadline to 1500, while one at 3500 leaves it at
        // 4000.
        pending.deadline = std::min(pending.deadline, m_pClock->Steady() + m_settings.nameWait);
        lock.unlock();
        m_wake.notify_all();
    }
}

void CCallEventFeed::OnCallAnswered(const calls::CallRecord& record) {
    std::lock_guard lock(m_mutex);
    // A ringing event still held goes out first, with the newest record, so receivers see ringing
    // before answered.
    if (const auto it = m_pendingRings.find(record.uniqueid); it != m_pendingRings.end()) {
        it->second.record = record;
        SendRingingLocked(record.uniqueid);
    }
    SendLocked(HOOK_EVENT_ANSWERED, record);
}

void CCallEventFeed::OnCallMissed(const calls::CallRecord& record) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_pendingRings.find(record.uniqueid); it != m_pendingRings.end()) {
        it->second.record = record;
        SendRingingLocked(record.uniqueid);
    }
    SendLocked(HOOK_EVENT_MISSED, record);
}

void CCallEventFeed::OnCallEnded(const calls::CallRecord& record) {
    std::lock_guard lock(m_mutex);
    // A call that ended while its ringing still waited (unplugged, the host stopping) was rung.
    if (const auto it = m_pendingRings.find(record.uniqueid); it != m_pendingRings.end()) {
        it->second.record = record;
        SendRingingLocked(record.uniqueid);
    }
    SendLocked(HOOK_EVENT_ENDED, record);
}

void CCallEventFeed::OnCallRecording(const calls::CallRecord& record) {
    std::lock_guard lock(m_mutex);
    SendLocked(HOOK_EVENT_RECORDING, record);
}

void CCallEventFeed::Expire() {
    std::lock_guard lock(m_mutex);
    const auto now = m_pClock->Steady();
    // Collected first, because sending erases from the map being walked. Sorting the pairs sends
    // the earliest deadline first, and equal deadlines by call id.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> due;
    for (const auto& [strCallId, pending] : m_pendingRings) {
        if (pending.deadline <= now) {
            due.emplace_back(pending.deadline, strCallId);
        }
    }
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, strCallId] : due) {
        SendRingingLocked(strCallId);
    }
}

void CCallEventFeed::TimerThread() {
    std::unique_lock lock(m_mutex);
    while (!m_bStopping) {
        if (m_pendingRings.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [strCallId, pending] : m_pendingRings) {
            next = std::min(next, pending.deadline);
        }
        // A notice that adds or shortens a deadline wakes this wait early, and the loop then works
        // out the earliest one again.
        if (m_wake.wait_until(lock, next) == std::cv_status::timeout) {
            // Expire locks the same non-recursive mutex itself, so holding it here would deadlock.
            lock.unlock();
            Expire();
            lock.lock();
        }
    }
}

}  // namespace velmarik::hooks
