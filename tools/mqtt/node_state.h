// The retained state of the node's eight lines on the broker: updated from the control's events
// and the calls that change it, published on every change and whenever a session begins.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/caller_names.h"
#include "tools/mqtt/broker_link.h"
#include "tools/mqtt/line_states.h"
#include "velmarik/velmarik.h"

namespace velmarik::mqtt {

// Events come on the control's thread, Observe on the thread of the call, Republish on the
// network thread; one lock keeps each line's publications in the order of its changes.
class CNodeState final : public IVelmarikEvents {
  public:
    // readSerial: asks for the serial number of a line that has just got its adapter, away from
    // the control's thread (the answer takes up to two seconds).
    CNodeState(CVelmarikControl& control, CBrokerLink& link, NodeTopics topics,
               std::function<void(std::int32_t nLine)> readSerial)
        : m_control(control),
          m_link(link),
          m_topics(std::move(topics)),
          m_readSerial(std::move(readSerial)) {}

    ~CNodeState() override;
    // The caller and its name in the line's state. Before the first event; the names outlive
    // this object.
    void SetCallerNames(contacts::CCallerNames* pNames);
    // Told of every line's state as it is published, with the lock held (so in the order of the
    // changes): it may publish, and must not call the control or this object. Before the first
    // event.
    using LineListener = std::function<void(std::int32_t nLine, const LineState& state)>;
    void AddLineListener(LineListener listener) { m_listeners.push_back(std::move(listener)); }
    std::array<LineState, LINE_COUNT> Lines();

    void OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) override;
    void OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) override;
    void OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) override;
    // The control's thread, as the events.
    void RecordingEnded(std::int32_t lAudioDeviceID);

    // The call model's notices (any thread): its ringing call and caller, and the call's end.
    void CallRinging(std::int32_t nLine, bool bRinging, const std::string& strNumber);
    void CallEnded(std::int32_t nLine);

    void Observe(const ObservedCall& call);
    // Every line: its state, or an empty message where no adapter is, so that a line whose
    // adapter went while the node was away is cleared too.
    void Republish();

  private:
    // bChanged: the state is new, and its time is now.
    void PublishLine(std::int32_t nLine, bool bChanged = true);

    CVelmarikControl& m_control;
    CBrokerLink& m_link;
    const NodeTopics m_topics;
    const std::function<void(std::int32_t)> m_readSerial;
    std::mutex m_mutex;
    CLineStates m_states;
    contacts::CCallerNames* m_pNames = nullptr;
    int m_nNamesSubscription = 0;
    std::vector<LineListener> m_listeners;
    std::array<std::string, LINE_COUNT> m_changedAt;  // ISO 8601
};

}  // namespace velmarik::mqtt
