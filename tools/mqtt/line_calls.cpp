// A line's calls on its own topics.
#include "tools/mqtt/line_calls.h"

#include "tools/mqtt/node_info.h"
#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

namespace {

using remote::Json;

// Lines run from 0 to 7. Event and OnCallEnded test this before they make a topic or index
// m_lastCall, so a record with a line of -1 or 8 is passed over.
bool IsLine(std::int32_t nLine) {
    return nLine >= 0 && nLine < LINE_COUNT;
}

bool IsInbound(const calls::CallRecord& record) {
    return record.direction == calls::DIRECTION_INBOUND;
}

// The number at the far end: the caller's, or the one dialled.
const std::string& FarNumber(const calls::CallRecord& record) {
    return IsInbound(record) ? record.src : record.dst;
}

// An empty text goes out as JSON null, so a reader can tell "not known" by the type and need not
// test for "".
Json OrNull(const std::string& strText) {
    return strText.empty() ? Json(nullptr) : Json(strText);
}

}  // namespace

std::string CallEventJson(const char* szType, const calls::CallRecord& record,
                          const std::string& strTime) {
    return remote::Dump(Json{{"event_type", szType},
                             {"uniqueid", record.uniqueid},
                             {"direction", record.direction},
                             {"number", OrNull(FarNumber(record))},
                             {"caller_name", OrNull(record.caller_name)},
                             {"time", strTime}});
}

std::string LastCallJson(const calls::CallRecord& record) {
    return remote::Dump(Json{{"uniqueid", record.uniqueid},
                             {"direction", record.direction},
                             {"disposition", record.disposition},
                             {"number", OrNull(FarNumber(record))},
                             {"caller_name", OrNull(record.caller_name)},
                             {"start", calls::FormatTime(record.start)},
                             {"end", calls::FormatTime(record.end)},
                             {"duration", record.duration},
                             {"billsec", record.billsec}});
}

// The time is that of publishing, not one taken from the record.
void CLineCalls::Event(const char* szType, const calls::CallRecord& record) {
    if (IsLine(record.line)) {
        m_link.Publish({m_topics.LineEvent(record.line),
                        CallEventJson(szType, record, IsoTimeNow()), std::nullopt});
    }
}

// Only an inbound call is announced here: for an outbound one neither the line's state nor the
// event topic is touched.
void CLineCalls::OnCallStarted(const calls::CallRecord& record) {
    if (IsInbound(record)) {
        m_state.CallRinging(record.line, true, record.src);
        Event("ring", record);
    }
}

void CLineCalls::OnCallAnswered(const calls::CallRecord& record) {
    m_state.CallRinging(record.line, false, record.src);
    if (IsInbound(record)) {
        Event("answered", record);
    }
}

// Every state but Ringing ends the ringing. An outbound call hands over an empty number, so that
// the number on its record is not taken for a caller's.
void CLineCalls::OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) {
    m_state.CallRinging(record.line, eState == calls::CallState::Ringing,
                        IsInbound(record) ? record.src : std::string());
}

void CLineCalls::OnCallMissed(const calls::CallRecord& record) {
    Event("missed", record);
}

// Missed calls skip the "ended" event but are still kept and published as the line's last call.
void CLineCalls::OnCallEnded(const calls::CallRecord& record) {
    m_state.CallEnded(record.line);
    // A missed call has had its event: "ended" is for calls that were had.
    if (record.disposition != calls::DISPOSITION_MISSED) {
        Event("ended", record);
    }
    if (!IsLine(record.line)) {
        return;
    }
    // Held over both the storing and the publishing: otherwise Republish, on the network thread,
    // could read the older call and send it after the newer one, and the older would stay
    // retained.
    std::lock_guard lock(m_mutex);
    std::string& strLast = m_lastCall[static_cast<std::size_t>(record.line)];
    strLast = LastCallJson(record);
    m_link.PublishState(m_topics.LineLastCall(record.line), strLast);
}

void CLineCalls::Republish() {
    std::lock_guard lock(m_mutex);
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        const std::string& strLast = m_lastCall[static_cast<std::size_t>(nLine)];
        // Empty means that no call has ended on the line since the start. Publishing it would
        // clear the retained message, which may still hold a call from before a restart.
        if (!strLast.empty()) {
            m_link.PublishState(m_topics.LineLastCall(nLine), strLast);
        }
    }
}

}  // namespace velmarik::mqtt
