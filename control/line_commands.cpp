// The line methods of _DVelmarik: line checks, the protocol's pauses, and the two flags that
// methods change themselves (m_bHangUpRequested, m_bHold).
#include <cstring>

#include "control/velmarik_ctrl.h"
#include "protocol/command_report.h"

namespace velmarik {

namespace {
constexpr Millis OFF_HOOK_SETTLE{100};
constexpr Millis TIME_TO_EXECUTE{50};

// Shown exactly as they stand; the Windows host turns them into its own code page (936).
constexpr std::string_view FLASH_NEEDS_OFF_HOOK = "Flash只有在摘机状态下可用!";
constexpr std::string_view TRANSFER_NEEDS_OFF_HOOK = "转拨只有在摘机状态下可用!";

std::int16_t Result(std::int32_t nSent) {
    return nSent == 1 ? 1 : 0;
}
}  // namespace

// Blocks for 100 ms after going off hook and 1000 ms before each dial report.
std::int16_t CVelmarikCtrl::Dial(std::int32_t lAudioDeviceID, std::string_view OutNum) {
    if (!IsLine(lAudioDeviceID)) {
        return 0;
    }
    if (m_bOffHook[lAudioDeviceID] == 0) {
        if (m_hidManager.SendOffHook(lAudioDeviceID) == 0) {
            return 0;
        }
        Pause(OFF_HOOK_SETTLE);
    }
    return Result(m_hidManager.SendDial(lAudioDeviceID, OutNum));
}

std::int16_t CVelmarikCtrl::OnHand(std::int32_t lAudioDeviceID) {
    if (!IsLine(lAudioDeviceID)) {
        return 0;
    }
    const std::int32_t nSent = m_hidManager.SendOnHook(lAudioDeviceID);
    if (nSent == 1) {
        m_bHangUpRequested[lAudioDeviceID] = 1;
    }
    return Result(nSent);
}

// Flash and transfer: refused with its message unless the line is off hook; then the time
// command, 50 ms, and the execute command. Blocks for those 50 ms.
std::int16_t CVelmarikCtrl::SendTimedExecute(
    std::int32_t lAudioDeviceID, std::int16_t nTime, std::string_view refusal,
    std::int32_t (CHidDeviceManager::*pSendTime)(std::int32_t, std::int32_t),
    std::int32_t (CHidDeviceManager::*pSendExecute)(std::int32_t)) {
    if (!IsLine(lAudioDeviceID)) {
        return 0;
    }
    if (m_bOffHook[lAudioDeviceID] == 0) {
        MessageBox(refusal);
        return 0;
    }
    if ((m_hidManager.*pSendTime)(lAudioDeviceID, nTime) == 0) {
        return 0;
    }
    Pause(TIME_TO_EXECUTE);
    return Result((m_hidManager.*pSendExecute)(lAudioDeviceID));
}

std::int16_t CVelmarikCtrl::Flash(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) {
    return SendTimedExecute(lAudioDeviceID, nFlashTime, FLASH_NEEDS_OFF_HOOK,
                            &CHidDeviceManager::SendFlashTime,
                            &CHidDeviceManager::SendFlashExecute);
}

std::int16_t CVelmarikCtrl::ZhuanBo(std::int32_t lAudioDeviceID, std::int16_t nZhuanboTime) {
    return SendTimedExecute(lAudioDeviceID, nZhuanboTime, TRANSFER_NEEDS_OFF_HOOK,
                            &CHidDeviceManager::SendTransferTime,
                            &CHidDeviceManager::SendTransferExecute);
}

std::int16_t CVelmarikCtrl::OffHand(std::int32_t lAudioDeviceID) {
    return Result(m_hidManager.SendOffHook(lAudioDeviceID));
}

std::int16_t CVelmarikCtrl::RingSet(std::int32_t lAudioDeviceID, std::int16_t nRing) {
    return Result(m_hidManager.SendRingSet(lAudioDeviceID, nRing));
}

std::int16_t CVelmarikCtrl::SetVOIPIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) {
    return Result(m_hidManager.SendVoipRoute(lAudioDeviceID, nStatus));
}

std::int16_t CVelmarikCtrl::SetTalkRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) {
    return Result(m_hidManager.SendTalkRecRoute(lAudioDeviceID, nStatus));
}

std::int16_t CVelmarikCtrl::SetLiuyanRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) {
    return Result(m_hidManager.SendLiuyanRecRoute(lAudioDeviceID, nStatus));
}

std::int16_t CVelmarikCtrl::SetSerialNo(std::int32_t lAudioDeviceID, std::string_view number) {
    if (number.empty()) {
        return 0;
    }
    return Result(m_hidManager.SendSerialNo(lAudioDeviceID, number));
}

// Blocks for up to two seconds while the adapter answers.
std::int16_t CVelmarikCtrl::GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber) {
    char szSerial[8] = {};
    if (m_hidManager.ReadSerialNo(lAudioDeviceID, szSerial) != 1) {
        lpnumber.clear();
        return 0;
    }
    lpnumber.assign(szSerial, strnlen(szSerial, MAX_SERIAL_LENGTH));
    return 1;
}

std::int16_t CVelmarikCtrl::Mute(std::int32_t lAudioDeviceID, std::int16_t bOn) {
    return Result(m_hidManager.SendMute(lAudioDeviceID, bOn));
}

std::int16_t CVelmarikCtrl::Hold(std::int32_t lAudioDeviceID, std::int16_t bOn) {
    const std::int32_t nSent = m_hidManager.SendHold(lAudioDeviceID, bOn);
    if (nSent == 1) {
        // Only exactly 1 marks the line held; -1 puts the adapter on hold but not the flag.
        m_bHold[lAudioDeviceID] = bOn == 1 ? 1 : 0;
    }
    return Result(nSent);
}

std::int16_t CVelmarikCtrl::SetDialTone(std::int32_t lAudioDeviceID, std::int16_t bOn) {
    return Result(m_hidManager.SendDialTone(lAudioDeviceID, bOn));
}

std::int16_t CVelmarikCtrl::SetAutoAnswer(std::int32_t lAudioDeviceID, std::int16_t bOn) {
    return Result(m_hidManager.SendAutoAnswer(lAudioDeviceID, bOn));
}

std::int16_t CVelmarikCtrl::SetFlashTime(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) {
    return Result(m_hidManager.SendFlashTime(lAudioDeviceID, nFlashTime));
}

std::int16_t CVelmarikCtrl::SetOutcode(std::int32_t lAudioDeviceID, std::string_view outcode) {
    if (outcode.size() > MAX_OUTCODE_LENGTH) {
        return 0;
    }
    return Result(m_hidManager.SendOutcode(lAudioDeviceID, outcode));
}

}  // namespace velmarik
