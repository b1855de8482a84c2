// A control that tells a call model what its host does: the digits of each Dial, the recordings
// started and stopped, the serial numbers read. Hosts call through it instead of the control.
#pragma once

#include <memory>

#include "calls/call_model.h"
#include "velmarik/velmarik.h"

namespace velmarik::calls {

// Any thread, as the control it wraps. Advise it the model itself (done here): the model sees
// the events before the host's sinks advised after it.
class CCallTrackedControl final : public CVelmarikControl {
  public:
    // Both outlive this object.
    CCallTrackedControl(CVelmarikControl& control, CCallModel& model);
    ~CCallTrackedControl() override;

    void Advise(IVelmarikEvents* pSink) override { m_control.Advise(pSink); }
    void Unadvise(IVelmarikEvents* pSink) override { m_control.Unadvise(pSink); }
    std::int16_t Dial(std::int32_t lAudioDeviceID, const std::string& OutNum) override;
    std::int16_t OnHand(std::int32_t lAudioDeviceID) override {
        return m_control.OnHand(lAudioDeviceID);
    }
    std::int16_t GetPhoneState(std::int32_t lAudioDeviceID) override {
        return m_control.GetPhoneState(lAudioDeviceID);
    }
    std::int32_t Init() override { return m_control.Init(); }
    std::int16_t Flash(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) override {
        return m_control.Flash(lAudioDeviceID, nFlashTime);
    }
    std::int16_t StopRecord(std::int32_t lAudioDeviceID) override;
    std::int16_t OffHand(std::int32_t lAudioDeviceID) override {
        return m_control.OffHand(lAudioDeviceID);
    }
    std::int16_t RingSet(std::int32_t lAudioDeviceID, std::int16_t nRing) override {
        return m_control.RingSet(lAudioDeviceID, nRing);
    }
    std::int16_t SetVOIPIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) override {
        return m_control.SetVOIPIO(lAudioDeviceID, nStatus);
    }
    std::int16_t SetTalkRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) override {
        return m_control.SetTalkRecIO(lAudioDeviceID, nStatus);
    }
    std::int16_t SetLiuyanRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) override {
        return m_control.SetLiuyanRecIO(lAudioDeviceID, nStatus);
    }
    std::int16_t SetSerialNo(std::int32_t lAudioDeviceID, const std::string& number) override;
    std::int16_t GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber) override;
    std::int16_t Mute(std::int32_t lAudioDeviceID, std::int16_t bOn) override {
        return m_control.Mute(lAudioDeviceID, bOn);
    }
    std::int16_t Hold(std::int32_t lAudioDeviceID, std::int16_t bOn) override {
        return m_control.Hold(lAudioDeviceID, bOn);
    }
    std::int16_t SetDialTone(std::int32_t lAudioDeviceID, std::int16_t bOn) override {
        return m_control.SetDialTone(lAudioDeviceID, bOn);
    }
    std::int16_t SetAutoAnswer(std::int32_t lAudioDeviceID, std::int16_t bOn) override {
        return m_control.SetAutoAnswer(lAudioDeviceID, bOn);
    }
    std::int16_t SetFlashTime(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) override {
        return m_control.SetFlashTime(lAudioDeviceID, nFlashTime);
    }
    std::int16_t SetOutcode(std::int32_t lAudioDeviceID, const std::string& outcode) override {
        return m_control.SetOutcode(lAudioDeviceID, outcode);
    }
    std::int16_t StartRecordFile(std::int32_t lAudioDeviceID, const std::string& strFileName,
                                 std::int16_t nType) override;
    std::int16_t ZhuanBo(std::int32_t lAudioDeviceID, std::int16_t nZhuanboTime) override {
        return m_control.ZhuanBo(lAudioDeviceID, nZhuanboTime);
    }
    void Interrupt() override { m_control.Interrupt(); }
    std::vector<VelmarikLineInfo> Lines() override { return m_control.Lines(); }
    std::string RecordDir() override { return m_control.RecordDir(); }
    bool IsRecording() override { return m_control.IsRecording(); }
    ISimulatedAdapters* Simulation() override { return m_control.Simulation(); }
    bool IsCallRunning() const override { return m_control.IsCallRunning(); }

    // Reads every adapter's serial number for the model (GetSerialNo, up to 2 s for an adapter
    // that does not answer). Blocks; call it after Init, off the control's thread.
    void LearnSerialNumbers();

  private:
    CVelmarikControl& m_control;
    CCallModel& m_model;
};

// Where StartRecordFile puts strFileName, as an absolute path: as given when absolute, else under
// the record directory, "sound.wav" when empty.
std::string RecordingPath(const std::string& strRecordDir, const std::string& strFileName);

}  // namespace velmarik::calls
