// What the call model tells of each line, for the line's own topics: the ringing of a call held
// across the ring cadence and its caller in the line's state, a call event per step
// (PREFIX/NODE/line/N/event: ring, answered, missed, ended) and the last ended call, retained
// (PREFIX/NODE/line/N/last_call), for a dashboard's "last call" and its duration.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "calls/call_model.h"
#include "tools/mqtt/broker_link.h"
#include "tools/mqtt/node_state.h"

namespace velmarik::mqtt {

// The call event types, in the order a call goes through them.
inline constexpr std::array<const char*, 4> CALL_EVENT_TYPES{"ring", "answered", "missed", "ended"};

// {"event_type":"ring","uniqueid":…,"direction":…,"number":…,"caller_name":…,"time":…}
std::string CallEventJson(const char* szType, const calls::CallRecord& record,
                          const std::string& strTime);
// {"uniqueid":…,"direction":…,"disposition":…,"number":…,"caller_name":…,"start":…,"end":…,
//  "duration":…,"billsec":…}
std::string LastCallJson(const calls::CallRecord& record);

// The model's notices, on whichever thread brings them; Republish on the network thread.
class CLineCalls final : public calls::ICallObserver {
  public:
    CLineCalls(CBrokerLink& link, NodeTopics topics, CNodeState& state)
        : m_link(link), m_topics(std::move(topics)), m_state(state) {}

    void OnCallStarted(const calls::CallRecord& record) override;
    void OnCallAnswered(const calls::CallRecord& record) override;
    void OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) override;
    void OnCallMissed(const calls::CallRecord& record) override;
    void OnCallEnded(const calls::CallRecord& record) override;

    // The last call of every line that has had one since the start.
    void Republish();

  private:
    void Event(const char* szType, const calls::CallRecord& record);

    CBrokerLink& m_link;
    const NodeTopics m_topics;
    CNodeState& m_state;
    std::mutex m_mutex;
    std::array<std::string, LINE_COUNT> m_lastCall;
};

}  // namespace velmarik::mqtt
