// The node's calls on the broker: each line's current call, retained (stable across the ring
// cadence, so that a late subscriber sees a ringing line as ringing), and every ended call's
// record, QoS 1, on the node's calls topic.
#pragma once

#include "calls/call_model.h"
#include "tools/mqtt/broker_link.h"

namespace velmarik::mqtt {

// Any thread: the model's notices, and Republish from the network thread.
class CCallTopics final : public calls::ICallObserver {
  public:
    CCallTopics(CBrokerLink& link, NodeTopics topics, const calls::CCallModel& model)
        : m_link(link), m_topics(std::move(topics)), m_model(model) {}

    void OnCallStarted(const calls::CallRecord& record) override;
    void OnCallAnswered(const calls::CallRecord& record) override;
    void OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) override;
    void OnCallEnded(const calls::CallRecord& record) override;

    // Every line's current call, or an empty message where none is.
    void Republish();

  private:
    void PublishCurrent(std::int32_t nLine);

    CBrokerLink& m_link;
    const NodeTopics m_topics;
    const calls::CCallModel& m_model;
};

// The retained message of a line's call: its id, state, direction, numbers and since when.
std::string LineCallJson(const calls::LineCall& call);

}  // namespace velmarik::mqtt
