// A host for the control in tests: the test thread is the control's thread, time is virtual,
// events and message boxes are recorded as text, and posted messages wait in a queue that the
// test hands to the control when it wants them handled.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/manual_clock.h"
#include "control/control_site.h"
#include "control/velmarik_ctrl.h"

namespace velmarik::testing {

std::string FormatEvent(const EventInfo& event, std::span<const EventArg> args);

// Any thread may post; the test thread drains.
class CQueueWindow final : public INotifyTarget {
  public:
    explicit CQueueWindow(IClock& clock) : m_pPosted(clock.CreateEvent()), m_clock(clock) {}

    bool PostNotification(PhoneNotification notification) override;
    std::vector<WindowMessage> Take();
    // Waits, on the clock, until at least nCount messages are queued or the time-out passes.
    bool WaitForQueued(std::size_t nCount, Millis timeout);
    void Close() { m_bOpen = false; }

  private:
    std::mutex m_mutex;
    std::deque<WindowMessage> m_queue;
    std::unique_ptr<IEvent> m_pPosted;
    IClock& m_clock;
    std::atomic<bool> m_bOpen{true};
};

// A machine without sound input: every open fails.
class CNoAudioPlatform final : public IRecorderPlatform {
  public:
    MmResult OpenWaveIn(std::unique_ptr<IWaveIn>&, const WaveFormatEx&, INotifyTarget*) override {
        return MMR_NODRIVER;
    }
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string&) override { return nullptr; }
    bool PathExists(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return false; }
    std::string LastError() const override { return "no file system"; }
    void Diagnose(std::string_view) override {}
};

class CTestSite final : public IControlSite {
  public:
    CManualClock clock;
    CQueueWindow window{clock};
    bool bHasWindow = true;
    std::vector<std::string> events;
    std::vector<std::string> messageBoxes;
    std::vector<std::pair<std::uint32_t, Millis>> timers;
    // Runs inside FireEvent, after the event was recorded: a host's handler.
    std::function<void(const EventInfo&)> onEvent;

    IClock& GetClock() override { return clock; }
    INotifyTarget* GetWindow() override { return bHasWindow ? &window : nullptr; }
    bool SetTimer(std::uint32_t nId, Millis period) override {
        timers.emplace_back(nId, period);
        return true;
    }
    void ShowMessageBox(MessageBoxKind kind, std::string_view text, bool bWarningSound) override;
    void FireEvent(const EventInfo& event, std::span<const EventArg> args) override {
        events.push_back(FormatEvent(event, args));
        if (onEvent) {
            onEvent(event);
        }
    }

    // Hands every queued message to the control, in posting order.
    void Dispatch(CVelmarikCtrl& control) {
        for (const WindowMessage& message : window.Take()) {
            control.WindowProc(message);
        }
    }
    std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }
};

}  // namespace velmarik::testing
