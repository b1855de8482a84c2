// The eight events in the tool's JSON shapes, and the rule that holds them behind a call.
#include "tools/remote/event_relay.h"

#include "tools/remote/bridge_protocol.h"
#include "tools/core/tool_output.h"

namespace velmarik::remote {

// Turns each event of the control into one JSON text and passes it to Emit, which publishes it at
// once, or keeps it in m_heldBack between BeginCall and EndCall. MessageBox decides for itself,
// because a box may have to go out while the call still runs. EndCall delivers the result first
// and then the held texts in their order. One mutex covers both the state and the publishing, so
// texts go out in the order in which they got the lock. The subscription to caller names ends in
// the destructor because its callback uses this object.
CEventRelay::~CEventRelay() {
    if (m_pNames != nullptr) {
        m_pNames->Unsubscribe(m_nNamesSubscription);
    }
}

void CEventRelay::SetCallerNames(contacts::CCallerNames* pNames) {
    m_pNames = pNames;
    if (pNames == nullptr) {
        return;
    }
    m_nNamesSubscription =
        pNames->Subscribe([this](std::int32_t nLine, const contacts::CallerIdentity& identity) {
            Json json{{"event", "CallerName"},
                      {"lAudioDeviceID", nLine},
                      {"IncomingNum", identity.strNumber}};
            tool::AddCallerName(json, identity);
            // Through Emit as well, so a name found during a call waits behind that call's result.
            Emit(Dump(json));
        });
}

void CEventRelay::OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) {
    Json json{{"event", "OnIncomingPhone"},
              {"lAudioDeviceID", lAudioDeviceID},
              {"IncomingNum", IncomingNum}};
    // Identify runs before Emit takes m_mutex. With the lock held here, a name callback made from
    // inside Identify would block on it.
    if (m_pNames != nullptr) {
        tool::AddCallerName(json, m_pNames->Identify(lAudioDeviceID, IncomingNum));
    }
    Emit(Dump(json));
}

void CEventRelay::OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                                  std::int32_t Position) {
    Emit(Dump(Json{{"event", "OnPhoneKBDPress"},
                   {"lAudioDeviceID", lAudioDeviceID},
                   {"Key", Key},
                   {"Position", Position}}));
}

// The state comes before the device here, the reverse of OnPhoneStateChange and OnPhoneRing. Both
// are integers, so a swap would compile.
void CEventRelay::OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) {
    Emit(Dump(
        Json{{"event", "OnDeviceDetect"}, {"bState", bState}, {"lAudioDeviceID", lAudioDeviceID}}));
}

void CEventRelay::OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) {
    Emit(Dump(Json{
        {"event", "OnPhoneStateChange"}, {"lAudioDeviceID", lAudioDeviceID}, {"bState", bState}}));
}

void CEventRelay::OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) {
    Emit(Dump(
        Json{{"event", "OnPhoneRing"}, {"lAudioDeviceID", lAudioDeviceID}, {"bState", bState}}));
}

void CEventRelay::OnStopLiuyan(std::int32_t lAudioDeviceID) {
    Emit(Dump(Json{{"event", "OnStopLiuyan"}, {"lAudioDeviceID", lAudioDeviceID}}));
}

void CEventRelay::RecordingEnded(std::int32_t lAudioDeviceID, const std::string& strReason) {
    Emit(Dump(Json{{"event", "RecordingEnded"},
                   {"lAudioDeviceID", lAudioDeviceID},
                   {"reason", strReason}}));
}

void CEventRelay::OnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus) {
    Emit(Dump(
        Json{{"event", "OnMuteKey"}, {"lAudioDeviceID", lAudioDeviceID}, {"bStatus", bStatus}}));
}

void CEventRelay::OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) {
    Emit(Dump(Json{{"event", "OnHoldKey"}, {"lAudioDeviceID", lAudioDeviceID}, {"param", param}}));
}

void CEventRelay::MessageBox(VelmarikMessageBox eKind, const std::string& strText, bool bBeep) {
    std::lock_guard lock(m_mutex);
    std::string strJson = MessageBoxJson(eKind, strText, bBeep);
    // The function is asked with m_mutex held, so it must not come back into the relay. Outside a
    // call it is not asked at all.
    if (m_bInCall && m_isCallRunning && !m_isCallRunning()) {
        m_heldBack.push_back(std::move(strJson));
    } else {
        m_publish(std::move(strJson));
    }
}

void CEventRelay::SetCallRunning(std::function<bool()> isCallRunning) {
    std::lock_guard lock(m_mutex);
    m_isCallRunning = std::move(isCallRunning);
}

// Pairs with EndCall and does not nest, since a single flag marks the call.
void CEventRelay::BeginCall() {
    std::lock_guard lock(m_mutex);
    m_bInCall = true;
}

void CEventRelay::EndCall(const std::function<void()>& deliverResult) {
    // Held until the last text is out: an event arriving meanwhile blocks in Emit and follows
    // those held back. With events A and B during the call, clients get the result, A, B.
    // deliverResult must not call the relay, as the mutex is not recursive.
    std::lock_guard lock(m_mutex);
    deliverResult();
    for (std::string& strHeld : m_heldBack) {
        m_publish(std::move(strHeld));
    }
    m_heldBack.clear();
    m_bInCall = false;
}

void CEventRelay::Emit(std::string strJson) {
    std::lock_guard lock(m_mutex);
    // The control fires no event while a call runs, only boxes; an event seen before the call
    // has delivered its result came after the call, so it waits for the result.
    if (m_bInCall) {
        m_heldBack.push_back(std::move(strJson));
    } else {
        m_publish(std::move(strJson));
    }
}

}  // namespace velmarik::remote
