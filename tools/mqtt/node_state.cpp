// Line states to retained messages.
#include "tools/mqtt/node_state.h"

#include "tools/mqtt/node_info.h"

namespace velmarik::mqtt {

CNodeState::~CNodeState() {
    if (m_pNames != nullptr) {
        m_pNames->Unsubscribe(m_nNamesSubscription);
    }
}

void CNodeState::SetCallerNames(contacts::CCallerNames* pNames) {
    m_pNames = pNames;
    if (pNames == nullptr) {
        return;
    }
    m_nNamesSubscription = pNames->Subscribe([this](std::int32_t nLine,
                                                    const contacts::CallerIdentity& identity) {
        std::lock_guard lock(m_mutex);
        if (m_states.CallerNamed(nLine, identity.strNumber, identity.strName, identity.strSource)) {
            PublishLine(nLine);
        }
    });
}

void CNodeState::OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) {
    // Without caller names the number is still the caller's.
    const contacts::CallerIdentity identity = m_pNames != nullptr
                                                  ? m_pNames->Identify(lAudioDeviceID, IncomingNum)
                                                  : contacts::CallerIdentity{};
    std::lock_guard lock(m_mutex);
    // A ring whose number was withheld still has a caller: "-" stands for the number.
    if (m_states.Caller(lAudioDeviceID, IncomingNum.empty() ? "-" : IncomingNum, identity.strName,
                        identity.strSource)) {
        PublishLine(lAudioDeviceID);
    }
}

// A bState of 1 is an arrival; any other value is taken as a removal.
void CNodeState::OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) {
    if (bState == 1) {
        // On the control's thread the call runs at once.
        const std::vector<VelmarikLineInfo> lines = m_control.Lines();
        // An index outside the list gives an empty path; the sign is tested before the cast, which
        // would turn a negative index into a huge one.
        const std::string strDevice =
            lAudioDeviceID >= 0 && static_cast<std::size_t>(lAudioDeviceID) < lines.size()
                ? lines[static_cast<std::size_t>(lAudioDeviceID)].strDevicePath
                : std::string();
        {
            std::lock_guard lock(m_mutex);
            if (m_states.Arrived(lAudioDeviceID, strDevice)) {
                PublishLine(lAudioDeviceID);
            }
        }
        // Runs after the lock is released: m_mutex is not recursive, so a callback that reached
        // Observe on this thread would lock it twice. It is asked on each arrival, even when
        // Arrived reported no change.
        if (m_readSerial) {
            m_readSerial(lAudioDeviceID);
        }
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_states.Removed(lAudioDeviceID)) {
        PublishLine(lAudioDeviceID);
    }
}

void CNodeState::OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) {
    std::lock_guard lock(m_mutex);
    if (m_states.PhoneState(lAudioDeviceID, bState)) {
        PublishLine(lAudioDeviceID);
    }
}

void CNodeState::OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) {
    std::lock_guard lock(m_mutex);
    if (m_states.Ring(lAudioDeviceID, bState)) {
        PublishLine(lAudioDeviceID);
    }
}

void CNodeState::OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) {
    std::lock_guard lock(m_mutex);
    if (m_states.HoldKey(lAudioDeviceID, param)) {
        PublishLine(lAudioDeviceID);
    }
}

void CNodeState::RecordingEnded(std::int32_t lAudioDeviceID) {
    std::lock_guard lock(m_mutex);
    if (m_states.RecordingEnded(lAudioDeviceID)) {
        PublishLine(lAudioDeviceID);
    }
}

void CNodeState::CallRinging(std::int32_t nLine, bool bRinging, const std::string& strNumber) {
    std::lock_guard lock(m_mutex);
    if (m_states.CallRinging(nLine, bRinging, strNumber)) {
        PublishLine(nLine);
    }
}

void CNodeState::CallEnded(std::int32_t nLine) {
    std::lock_guard lock(m_mutex);
    if (m_states.CallEnded(nLine)) {
        PublishLine(nLine);
    }
}

// One call may change several lines, so each flagged line is published, in line order.
void CNodeState::Observe(const ObservedCall& call) {
    std::lock_guard lock(m_mutex);
    const std::array<bool, LINE_COUNT> changed = m_states.Observe(call);
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        if (changed[static_cast<std::size_t>(nLine)]) {
            PublishLine(nLine);
        }
    }
}

void CNodeState::Republish() {
    std::lock_guard lock(m_mutex);
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        PublishLine(nLine, false);
    }
}

std::array<LineState, LINE_COUNT> CNodeState::Lines() {
    std::lock_guard lock(m_mutex);
    std::array<LineState, LINE_COUNT> lines;
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        lines[static_cast<std::size_t>(nLine)] = m_states.Line(nLine);
    }
    return lines;
}

// With the lock held.
void CNodeState::PublishLine(std::int32_t nLine, bool bChanged) {
    std::string& strChangedAt = m_changedAt[static_cast<std::size_t>(nLine)];
    if (bChanged || strChangedAt.empty()) {
        strChangedAt = IsoTimeNow();
    }
    m_link.PublishState(m_topics.LineState(nLine), m_states.Json(nLine, strChangedAt));
    for (const LineListener& listener : m_listeners) {
        listener(nLine, m_states.Line(nLine));
    }
}

}  // namespace velmarik::mqtt
