// Notifications from the device link become per-line state and the events of _DVelmarikEvents.
// Flags change before the event that reports them, so a handler that asks GetPhoneState sees
// the new state.
#include "control/velmarik_ctrl.h"

namespace velmarik {

namespace {
// A status byte carries a line code in its low four bits and the ring flag in bit 4; the top three
// bits are ignored. 0x11, for example, gives code 1 (off hook) with the ring bit set, while 0x08
// gives code 8 (held) without it.
constexpr std::uint8_t STATUS_CODE_MASK = 0x0F;
constexpr std::uint8_t STATUS_RING_BIT = 0x10;
constexpr std::uint8_t STATUS_ON_HOOK = 0;
constexpr std::uint8_t STATUS_OFF_HOOK = 1;
constexpr std::uint8_t STATUS_HELD = 8;

// An inclusive range test, so it relies on the notification codes lying between these two; a code
// in the range that the switch does not name is dropped there.
bool IsPhoneNotification(std::uint32_t nCode) {
    return nCode >= WM_PHONE_ARRIVED && nCode <= WM_PHONE_MUTE_KEY;
}
}  // namespace

// Handled messages still go on to the base class, whose result is what the caller gets.
std::intptr_t CVelmarikCtrl::DefWindowProc(const WindowMessage& message) {
    if (IsPhoneNotification(message.nCode)) {
        HandlePhoneNotification(message);
    } else if (message.nCode == MSG_DEVICECHANGE) {
        m_hidManager.Rescan();
    }
    return CControlBase::DefWindowProc(message);
}

void CVelmarikCtrl::HandlePhoneNotification(const WindowMessage& message) {
    // A removal with wParam 0 stands for all lines at once. Only lines marked present fire, so a
    // line already reported gone is not reported twice.
    if (message.nCode == WM_PHONE_REMOVED && message.wParam == 0) {
        for (int line = 0; line < LINE_COUNT; ++line) {
            if (m_bDevicePresent[line] == 1) {
                m_bDevicePresent[line] = 0;
                FireOnDeviceDetect(0, line);
            }
        }
        return;
    }
    // A removal uses wParam to tell one line from all, so its line number travels in lParam; the
    // other notifications carry theirs in wParam.
    const std::intptr_t nLine = message.nCode == WM_PHONE_REMOVED ? message.lParam : message.wParam;
    // The device link never posts another line; one that did must not reach the arrays.
    if (nLine < 0 || nLine >= LINE_COUNT) {
        return;
    }
    const int line = static_cast<int>(nLine);
    switch (message.nCode) {
        case WM_PHONE_ARRIVED:
            // The flag filters repeats: a second arrival without a removal between them fires
            // nothing.
            if (m_bDevicePresent[line] == 0) {
                m_bDevicePresent[line] = 1;
                FireOnDeviceDetect(1, line);
            }
            break;
        case WM_PHONE_REMOVED:
            if (m_bDevicePresent[line] == 1) {
                m_bDevicePresent[line] = 0;
                FireOnDeviceDetect(0, line);
            }
            break;
        case WM_PHONE_KEY:
            // Only the low byte of lParam counts, so the key is 0 to 255; Position is always 0.
            FireOnPhoneKBDPress(line, static_cast<std::uint8_t>(message.lParam), 0);
            break;
        case WM_PHONE_STATE:
            OnLineStatus(line, static_cast<std::uint8_t>(message.lParam));
            break;
        case WM_PHONE_STOP_LIUYAN:
            FireOnStopLiuyan(line);
            break;
        case WM_PHONE_CALLER_ID:
            FireOnIncomingPhone(line, message.strText);
            break;
        case WM_PHONE_MUTE_KEY:
            // The cast through an unsigned byte keeps the status from going negative: 0xFF arrives
            // as 255, not -1.
            FireOnMuteKey(line,
                          static_cast<std::int16_t>(static_cast<std::uint8_t>(message.lParam)));
            break;
        default:
            break;
    }
}

// The four steps each test on their own, so one status byte fires at most one hook or hold
// event and then at most one ring event.
void CVelmarikCtrl::OnLineStatus(int line, std::uint8_t nStatus) {
    const std::uint8_t nCode = nStatus & STATUS_CODE_MASK;
    const bool bRing = (nStatus & STATUS_RING_BIT) != 0;

    if (nCode == STATUS_OFF_HOOK) {
        m_bOffHook[line] = 1;
        // Off hook while held means the hold has ended, so the hold event replaces the state
        // change. The flag may come from a held status or from Hold.
        if (m_bHold[line] == 1) {
            m_bHold[line] = 0;
            FireOnHoldKey(line, 0);
        } else {
            FireOnPhoneStateChange(line, 1);
        }
    }
    // On-hook statuses of an idle line fire nothing. A hang-up sent through OnHand still gets its
    // event even if the line was never seen off hook.
    if (nCode == STATUS_ON_HOOK && (m_bOffHook[line] == 1 || m_bHangUpRequested[line] == 1)) {
        if (m_bHold[line] == 1) {
            // The hook flags stay, so the next on-hook status takes the other branch.
            m_bHold[line] = 0;
            FireOnPhoneStateChange(line, 2);
        } else {
            m_bOffHook[line] = 0;
            m_bHangUpRequested[line] = 0;
            FireOnPhoneStateChange(line, 0);
        }
    }
    // The hook flag stays 1 during a hold, so GetPhoneState goes on answering 1.
    if (nCode == STATUS_HELD && m_bOffHook[line] == 1) {
        m_bHold[line] = 1;
        FireOnHoldKey(line, 1);
    }
    // Each status with the ring bit fires again, but the end of ringing is reported once: 0x10,
    // 0x10, 0x00 gives 1, 1, 0.
    if (bRing) {
        FireOnPhoneRing(line, 1);
        m_bRinging[line] = 1;
    } else if (m_bRinging[line] == 1) {
        FireOnPhoneRing(line, 0);
        m_bRinging[line] = 0;
    }
}

// Returns 2 for an invalid or absent line, 1 for off hook and 0 otherwise.
std::int16_t CVelmarikCtrl::GetPhoneState(std::int32_t lAudioDeviceID) {
    if (!IsLine(lAudioDeviceID) || m_bDevicePresent[lAudioDeviceID] == 0) {
        return 2;
    }
    return m_bOffHook[lAudioDeviceID] == 1 ? 1 : 0;
}

void CVelmarikCtrl::FireOnIncomingPhone(std::int32_t lAudioDeviceID,
                                        const std::string& IncomingNum) {
    FireEvent(DISPID_ON_INCOMING_PHONE, {lAudioDeviceID, IncomingNum});
}

void CVelmarikCtrl::FireOnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                                        std::int32_t Position) {
    FireEvent(DISPID_ON_PHONE_KBD_PRESS, {lAudioDeviceID, Key, Position});
}

// The state comes before the line here, the reverse of the events that lead with the line.
void CVelmarikCtrl::FireOnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) {
    FireEvent(DISPID_ON_DEVICE_DETECT, {bState, lAudioDeviceID});
}

// bState is 1 for off hook, 0 for on hook, and 2 when an on-hook status ends a hold.
void CVelmarikCtrl::FireOnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) {
    FireEvent(DISPID_ON_PHONE_STATE_CHANGE, {lAudioDeviceID, bState});
}

void CVelmarikCtrl::FireOnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) {
    FireEvent(DISPID_ON_PHONE_RING, {lAudioDeviceID, bState});
}

void CVelmarikCtrl::FireOnStopLiuyan(std::int32_t lAudioDeviceID) {
    FireEvent(DISPID_ON_STOP_LIUYAN, {lAudioDeviceID});
}

void CVelmarikCtrl::FireOnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus) {
    FireEvent(DISPID_ON_MUTE_KEY, {lAudioDeviceID, bStatus});
}

void CVelmarikCtrl::FireOnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) {
    FireEvent(DISPID_ON_HOLD_KEY, {lAudioDeviceID, param});
}

}  // namespace velmarik
