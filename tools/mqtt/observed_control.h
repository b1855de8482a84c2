// The control as the bridge's callers see it: every call is the control's own, and the calls
// that change what no event reports are handed to an observer once they have returned.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/mqtt/line_states.h"
#include "velmarik/velmarik.h"

namespace velmarik::mqtt {

// Any thread, as the control it wraps; the observer runs on the caller's thread.
class CObservedControl final : public CVelmarikControl {
  public:
    using Observer = std::function<void(const ObservedCall& call)>;
    // Both the control and whatever the observer refers to have to outlive this object. The
    // observer must hold a function, as Seen calls it without testing for an empty one.
    CObservedControl(CVelmarikControl& control, Observer observer)
        : m_control(control), m_observer(std::move(observer)) {}

    // The sink is registered with the wrapped control itself, so events reach it without passing
    // through this class or the observer.
    void Advise(IVelmarikEvents* pSink) override { m_control.Advise(pSink); }
    void Unadvise(IVelmarikEvents* pSink) override { m_control.Unadvise(pSink); }

    std::int16_t Dial(std::int32_t l, const std::string& s) override {
        return m_control.Dial(l, s);
    }
    std::int16_t OnHand(std::int32_t l) override { return m_control.OnHand(l); }
    std::int16_t GetPhoneState(std::int32_t l) override { return m_control.GetPhoneState(l); }
    std::int32_t Init() override { return m_control.Init(); }
    std::int16_t Flash(std::int32_t l, std::int16_t n) override { return m_control.Flash(l, n); }
    std::int16_t StopRecord(std::int32_t l) override {
        // The control's call is an argument of Seen, so it has finished before Seen's body runs
        // and the observer sees its result. Mute, Hold and StartRecordFile use the same form.
        return Seen("StopRecord", l, 0, {}, m_control.StopRecord(l));
    }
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
    std::int16_t GetSerialNo(std::int32_t l, std::string& s) override {
        // The call needs its own statement here, because it fills s. Inside Seen's argument list
        // the order of evaluation is unspecified, and s could be copied before the serial number
        // was in it.
        const std::int16_t nResult = m_control.GetSerialNo(l, s);
        return Seen("GetSerialNo", l, 0, s, nResult);
    }
    std::int16_t Mute(std::int32_t l, std::int16_t b) override {
        return Seen("Mute", l, b, {}, m_control.Mute(l, b));
    }
    std::int16_t Hold(std::int32_t l, std::int16_t b) override {
        return Seen("Hold", l, b, {}, m_control.Hold(l, b));
    }
    std::int16_t SetDialTone(std::int32_t l, std::int16_t b) override {
        return m_control.SetDialTone(l, b);
    }
    std::int16_t SetAutoAnswer(std::int32_t l, std::int16_t b) override {
        return m_control.SetAutoAnswer(l, b);
    }
    std::int16_t SetFlashTime(std::int32_t l, std::int16_t n) override {
        return m_control.SetFlashTime(l, n);
    }
    std::int16_t SetOutcode(std::int32_t l, const std::string& s) override {
        return m_control.SetOutcode(l, s);
    }
    std::int16_t StartRecordFile(std::int32_t l, const std::string& s, std::int16_t n) override {
        // The observer gets the file text as strText and n as nValue, both as the caller gave
        // them.
        return Seen("StartRecordFile", l, n, s, m_control.StartRecordFile(l, s, n));
    }
    std::int16_t ZhuanBo(std::int32_t l, std::int16_t n) override {
        return m_control.ZhuanBo(l, n);
    }

    void Interrupt() override { m_control.Interrupt(); }
    std::vector<VelmarikLineInfo> Lines() override { return m_control.Lines(); }
    std::string RecordDir() override { return m_control.RecordDir(); }
    ISimulatedAdapters* Simulation() override { return m_control.Simulation(); }
    bool IsCallRunning() const override { return m_control.IsCallRunning(); }
    bool IsRecording() override { return m_control.IsRecording(); }

  private:
    // Reports every result, failures included, so the observer has to look at nResult before it
    // takes a change as made. The result is returned unchanged, but an exception from the observer
    // would reach the caller in its place, although the control has already acted. The method's
    // name is a view, which holds because the callers pass string literals.
    std::int16_t Seen(std::string_view method, std::int32_t nLine, std::int32_t nValue,
                      std::string strText, std::int16_t nResult) {
        m_observer(ObservedCall{method, nLine, nValue, std::move(strText), nResult});
        return nResult;
    }

    CVelmarikControl& m_control;
    // Called without a lock, possibly from several threads at once, so the observer has to guard
    // its own state.
    const Observer m_observer;
};

}  // namespace velmarik::mqtt
