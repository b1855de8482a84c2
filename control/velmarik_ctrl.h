// CVelmarikCtrl: the telephone-adapter control. Per-line state and events (line_events.cpp),
// line methods (line_commands.cpp) and lifecycle (velmarik_ctrl.cpp), on the framework base.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/control_base.h"
#include "control/recorder_platform.h"
#include "devicelink/hid_device_manager.h"

namespace velmarik {

inline constexpr int LINE_COUNT = 8;
inline constexpr std::size_t RECORD_DIR_SIZE = 260;

// The control's thread only (the apartment, or the window thread on Windows).
class CVelmarikCtrl : public CControlBase {
  public:
    CVelmarikCtrl(IControlSite& site, IHidPlatform& hidPlatform,
                  IRecorderPlatform& recorderPlatform);
    ~CVelmarikCtrl() override;

    // Methods of _DVelmarik. Texts are 8-bit strings; a null host string arrives empty.
    std::int16_t Dial(std::int32_t lAudioDeviceID, std::string_view OutNum);
    std::int16_t OnHand(std::int32_t lAudioDeviceID);
    std::int16_t GetPhoneState(std::int32_t lAudioDeviceID);
    std::int32_t Init();
    std::int16_t Flash(std::int32_t lAudioDeviceID, std::int16_t nFlashTime);
    std::int16_t OffHand(std::int32_t lAudioDeviceID);
    std::int16_t RingSet(std::int32_t lAudioDeviceID, std::int16_t nRing);
    std::int16_t SetVOIPIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetTalkRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetLiuyanRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus);
    std::int16_t SetSerialNo(std::int32_t lAudioDeviceID, std::string_view number);
    // The serial number's bytes, unchanged; a host turns each into one character of that value.
    std::int16_t GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber);
    std::int16_t Mute(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t Hold(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetDialTone(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetAutoAnswer(std::int32_t lAudioDeviceID, std::int16_t bOn);
    std::int16_t SetFlashTime(std::int32_t lAudioDeviceID, std::int16_t nFlashTime);
    std::int16_t SetOutcode(std::int32_t lAudioDeviceID, std::string_view outcode);
    std::int16_t ZhuanBo(std::int32_t lAudioDeviceID, std::int16_t nZhuanboTime);
    // ---- call recorder: public methods (recorder.cpp) ----
    // ---- end of the call recorder's public methods ----

    // Read-only views for hosts and tools.
    const CHidDeviceManager& HidManager() const { return m_hidManager; }
    std::string_view RecordDir() const { return m_szRecordDir.data(); }

  protected:
    int OnCreate() override;
    void OnDestroy() override;
    void OnTimer(std::uint32_t nIdEvent) override;
    std::intptr_t DefWindowProc(const WindowMessage& message) override;

  private:
    static bool IsLine(std::int32_t lAudioDeviceID) {
        return lAudioDeviceID >= 0 && lAudioDeviceID < LINE_COUNT;
    }

    // Notification handling of the line state and its events.
    void HandlePhoneNotification(const WindowMessage& message);
    void OnLineStatus(int line, std::uint8_t nStatus);

    void FireOnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum);
    void FireOnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key, std::int32_t Position);
    void FireOnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID);
    void FireOnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState);
    void FireOnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState);
    void FireOnStopLiuyan(std::int32_t lAudioDeviceID);
    void FireOnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus);
    void FireOnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param);

    // ---- call recorder: handlers and operations (recorder.cpp) ----
    void AllocRecorderBuffers() {}
    void ShutdownRecorder() {}
    // ---- end of the call recorder's handlers and operations ----

    CHidDeviceManager m_hidManager;
    std::array<std::uint8_t, LINE_COUNT> m_bHold{};
    std::array<char, RECORD_DIR_SIZE> m_szRecordDir{};
    std::array<std::int32_t, LINE_COUNT> m_bOffHook{};
    std::array<std::int32_t, LINE_COUNT> m_bHangUpRequested{};
    std::array<std::int32_t, LINE_COUNT> m_bRinging{};
    std::int32_t m_nRecordLine = -1;
    std::array<std::int32_t, LINE_COUNT> m_bDevicePresent{};
    // ---- call recorder: members ----
    IRecorderPlatform& m_recorderPlatform;
    // ---- end of the call recorder's members ----
    std::int32_t m_nTimerTicks = 0;
};

}  // namespace velmarik
