// The control as the tool's callers use it, with every outside-line code that an adapter took
// handed to the caller names, so that a PBX's outside-line digit comes off the caller numbers.
#pragma once

#include "contacts/caller_names.h"
#include "velmarik/velmarik.h"

namespace velmarik::contacts {

// Any thread, as the control it wraps.
class COutcodeTrackingControl final : public CVelmarikControl {
  public:
    // Keeps references and owns neither object, so both the control and the caller names must
    // outlive this wrapper.
    COutcodeTrackingControl(CVelmarikControl& control, CCallerNames& names)
        : m_control(control), m_names(names) {}

    std::int16_t SetOutcode(std::int32_t l, const std::string& s) override {
        const std::int16_t nResult = m_control.SetOutcode(l, s);
        if (nResult == 1) {
            m_names.SetOutcode(l, s);
        }
        return nResult;
    }

    // The sink is registered with the wrapped control itself, so events reach it directly and do
    // not pass through this class. Unadvise has to be given the same pointer.
    void Advise(IVelmarikEvents* pSink) override { m_control.Advise(pSink); }
    void Unadvise(IVelmarikEvents* pSink) override { m_control.Unadvise(pSink); }
    std::int16_t Dial(std::int32_t l, const std::string& s) override {
        return m_control.Dial(l, s);
    }
    std::int16_t OnHand(std::int32_t l) override { return m_control.OnHand(l); }
    std::int16_t GetPhoneState(std::int32_t l) override { return m_control.GetPhoneState(l); }
    std::int32_t Init() override { return m_control.Init(); }
    std::int16_t Flash(std::int32_t l, std::int16_t n) override { return m_control.Flash(l, n); }
    std::int16_t StopRecord(std::int32_t l) override { return m_control.StopRecord(l); }
    std::int16_t OffHand(std::int32_t l) override { return m_control.OffHand(l); }
    std::int16_t RingSet(std::int32_t l, std::int16_t n) override {
        return m_control.RingSet(l, n);
    }
    std::int16_t SetVOIPIO(std::int32_t l, std::int16_t n) override {
        return m_control.SetVOIPIO(l, n);
    }
    std::int16_t SetTalkRecIO(std::int32_t l, std::int16_t n) override {
        return m_control.SetTalkRecIO(l, n);
    }
    std::int16_t SetLiuyanRecIO(std::int32_t l, std::int16_t n) override {
        return m_control.SetLiuyanRecIO(l, n);
    }
    std::int16_t SetSerialNo(std::int32_t l, const std::string& s) override {
        return m_control.SetSerialNo(l, s);
    }
    // The caller's string is handed through by reference, so the wrapped control fills it in
    // directly.
    std::int16_t GetSerialNo(std::int32_t l, std::string& s) override {
        return m_control.GetSerialNo(l, s);
    }
    std::int16_t Mute(std::int32_t l, std::int16_t b) override { return m_control.Mute(l, b); }
    std::int16_t Hold(std::int32_t l, std::int16_t b) override { return m_control.Hold(l, b); }
    std::int16_t SetDialTone(std::int32_t l, std::int16_t b) override {
        return m_control.SetDialTone(l, b);
    }
    std::int16_t SetAutoAnswer(std::int32_t l, std::int16_t b) override {
        return m_control.SetAutoAnswer(l, b);
    }
    std::int16_t SetFlashTime(std::int32_t l, std::int16_t n) override {
        return m_control.SetFlashTime(l, n);
    }
    std::int16_t StartRecordFile(std::int32_t l, const std::string& s, std::int16_t n) override {
        return m_control.StartRecordFile(l, s, n);
    }
    std::int16_t ZhuanBo(std::int32_t l, std::int16_t n) override {
        return m_control.ZhuanBo(l, n);
    }
    void Interrupt() override { m_control.Interrupt(); }
    std::vector<VelmarikLineInfo> Lines() override { return m_control.Lines(); }
    std::string RecordDir() override { return m_control.RecordDir(); }
    // Calls made on the returned pointer go straight to the adapters' simulation and are not seen
    // by this wrapper.
    ISimulatedAdapters* Simulation() override { return m_control.Simulation(); }
    bool IsCallRunning() const override { return m_control.IsCallRunning(); }
    bool IsRecording() override { return m_control.IsRecording(); }

  private:
    // The wrapper has no state or lock of its own; its use from several threads rests on these two
    // objects. A virtual method added to the base needs its forwarding line here, or calls to it
    // would not reach the wrapped control.
    CVelmarikControl& m_control;
    CCallerNames& m_names;
};

}  // namespace velmarik::contacts
