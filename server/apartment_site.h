// The control's host on Linux: its "window" lives on a CApartment, posted messages become
// apartment tasks, events go to the connected sinks and message boxes to a hook.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/control_base.h"
#include "control/control_site.h"
#include "server/apartment.h"

namespace velmarik {

// A connected event sink (a connection point's client). Called on the apartment thread.
class IEventSink {
  public:
    virtual void OnEvent(const EventInfo& event, std::span<const EventArg> args) = 0;

  protected:
    ~IEventSink() = default;
};

// Called on the apartment thread; returns when the "user" has dismissed the box.
using MessageBoxHook = std::function<void(MessageBoxKind, std::string_view, bool bWarningSound)>;

// One line on stderr per box.
void PrintMessageBoxToStderr(MessageBoxKind kind, std::string_view text, bool bWarningSound);

// The apartment thread only, apart from what its windows accept from any thread.
class CApartmentSite final : public IControlSite {
  public:
    explicit CApartmentSite(CApartment& apartment);
    ~CApartmentSite();
    CApartmentSite(const CApartmentSite&) = delete;
    CApartmentSite& operator=(const CApartmentSite&) = delete;

    // Creates the control's window: MSG_CREATE goes to the control at once. False (and no
    // window) when the control refuses creation.
    bool CreateControlWindow(CControlBase& control);
    // MSG_DESTROY goes to the control; its timers end, and messages still queued are dropped.
    void DestroyControlWindow();

    void Advise(IEventSink* pSink);
    void Unadvise(IEventSink* pSink);
    void SetMessageBoxHook(MessageBoxHook hook) { m_messageBoxHook = std::move(hook); }

    IClock& GetClock() override { return m_apartment.GetClock(); }
    INotifyTarget* GetWindow() override;
    bool SetTimer(std::uint32_t nId, Millis period) override;
    void ShowMessageBox(MessageBoxKind kind, std::string_view text, bool bWarningSound) override;
    void FireEvent(const EventInfo& event, std::span<const EventArg> args) override;

  private:
    class CWindow;

    CApartment& m_apartment;
    // Windows are kept for the site's life: the device link may still hold an old one.
    std::vector<std::shared_ptr<CWindow>> m_windows;
    std::shared_ptr<CWindow> m_pCurrentWindow;
    std::vector<IEventSink*> m_sinks;
    MessageBoxHook m_messageBoxHook = PrintMessageBoxToStderr;
    std::uint64_t m_nNextTimerKeyBase = 0;
};

}  // namespace velmarik
