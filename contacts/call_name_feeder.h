// Caller names into the call model: each inbound call's number named from the address books at
// once, or by the lookup server when its answer comes, into the call's record (caller_name,
// name_source, clid), and so into the call history.
#pragma once

#include "calls/call_model.h"
#include "contacts/caller_names.h"

namespace velmarik::contacts {

// Any thread, as the model tells its observers. Both outlive this object, which adds itself to
// the model as an observer and to the names as a late-name handler, and leaves both when it goes.
class CCallNameFeeder final : public calls::ICallObserver {
  public:
    CCallNameFeeder(calls::CCallModel& model, CCallerNames& names);
    ~CCallNameFeeder() override;
    CCallNameFeeder(const CCallNameFeeder&) = delete;
    CCallNameFeeder& operator=(const CCallNameFeeder&) = delete;

    void OnCallStarted(const calls::CallRecord& record) override;
    void OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) override;

  private:
    void Name(const calls::CallRecord& record);
    void LateName(std::int32_t nLine, const CallerIdentity& identity);

    calls::CCallModel& m_model;
    CCallerNames& m_names;
    int m_nSubscription = 0;
};

}  // namespace velmarik::contacts
