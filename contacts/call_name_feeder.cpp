// The model asks nothing of the names; the feeder tells it what they found.
#include "contacts/call_name_feeder.h"

namespace velmarik::contacts {

CCallNameFeeder::CCallNameFeeder(calls::CCallModel& model, CCallerNames& names)
    : m_model(model), m_names(names) {
    m_nSubscription = m_names.Subscribe(
        [this](std::int32_t nLine, const CallerIdentity& identity) { LateName(nLine, identity); });
    m_model.AddObserver(this);
}

CCallNameFeeder::~CCallNameFeeder() {
    m_model.RemoveObserver(this);
    m_names.Unsubscribe(m_nSubscription);
}

void CCallNameFeeder::OnCallStarted(const calls::CallRecord& record) {
    Name(record);
}

void CCallNameFeeder::OnCallUpdated(const calls::CallRecord& record, calls::CallState) {
    Name(record);
}

void CCallNameFeeder::Name(const calls::CallRecord& record) {
    if (record.direction != calls::DIRECTION_INBOUND || record.src.empty() ||
        !record.caller_name.empty()) {
        return;
    }
    // The same number again on the line is the caller the event sinks asked for: no second
    // question goes to the lookup server.
    const CallerIdentity identity = m_names.Identify(record.line, record.src);
    if (!identity.strName.empty()) {
        m_model.SetCallerName(record.uniqueid, identity.strName, identity.strSource);
    }
}

void CCallNameFeeder::LateName(std::int32_t nLine, const CallerIdentity& identity) {
    const std::optional<calls::LineCall> call = m_model.CurrentCall(nLine);
    if (call && call->record.src == identity.strNumber && call->record.caller_name.empty()) {
        m_model.SetCallerName(call->record.uniqueid, identity.strName, identity.strSource);
    }
}

}  // namespace velmarik::contacts
