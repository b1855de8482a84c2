// The control's events and message boxes as the JSON objects the tool prints, for every remote
// caller; events that a remote call brings are handed on after the call's result.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/caller_names.h"
#include "velmarik/velmarik.h"

namespace velmarik::remote {

// Events and boxes come on the control's thread, BeginCall and EndCall on the thread that makes
// the bridge's calls. Publish runs under the relay's lock, so what it is given keeps its order;
// it must hand the text on without waiting.
class CEventRelay final : public IVelmarikEvents {
  public:
    using Publish = std::function<void(std::string strJson)>;
    explicit CEventRelay(Publish publish) : m_publish(std::move(publish)) {}
    ~CEventRelay() override;
    CEventRelay(const CEventRelay&) = delete;
    CEventRelay& operator=(const CEventRelay&) = delete;

    // Caller numbers with their names (callerName, nameSource), and a CallerName event for a
    // name the lookup finds later. Before the first event; the names outlive the relay.
    void SetCallerNames(contacts::CCallerNames* pNames);

    void OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) override;
    void OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                         std::int32_t Position) override;
    void OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) override;
    void OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnStopLiuyan(std::int32_t lAudioDeviceID) override;
    void OnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus) override;
    void OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) override;

    // A box that a call shows belongs to it and is published at once, before its result; one
    // shown after the call returned, before its result was handed on, waits for the result like
    // an event.
    void MessageBox(VelmarikMessageBox eKind, const std::string& strText, bool bBeep);
    // {"event":"RecordingEnded","lAudioDeviceID":0,"reason":"…"}: a recording that its file
    // ended, as an event.
    void RecordingEnded(std::int32_t lAudioDeviceID, const std::string& strReason);
    // What tells the two apart, on the control's thread: CVelmarikControl::IsCallRunning. Without
    // it every box is published at once.
    void SetCallRunning(std::function<bool()> isCallRunning);

    void BeginCall();
    // deliverResult hands the result on; the events held back since BeginCall follow it.
    void EndCall(const std::function<void()>& deliverResult);

  private:
    void Emit(std::string strJson);

    const Publish m_publish;
    std::mutex m_mutex;
    bool m_bInCall = false;
    std::vector<std::string> m_heldBack;
    std::function<bool()> m_isCallRunning;
    contacts::CCallerNames* m_pNames = nullptr;
    int m_nNamesSubscription = 0;
};

}  // namespace velmarik::remote
