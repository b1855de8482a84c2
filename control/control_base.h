// The control's framework base: routes the window's messages to their handlers, fires events,
// shows message boxes, runs the timer and every pause, all through the host's IControlSite.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "control/control_site.h"
#include "control/window_messages.h"

namespace velmarik {

// The control's thread only.
class CControlBase {
  public:
    explicit CControlBase(IControlSite& site) : m_site(site) {}
    virtual ~CControlBase() = default;
    CControlBase(const CControlBase&) = delete;
    CControlBase& operator=(const CControlBase&) = delete;

    // Entry for every message of the control's window, one at a time. Handled messages go to
    // their handler; all others to DefWindowProc. MSG_CREATE's result is -1 when creation fails.
    std::intptr_t WindowProc(const WindowMessage& message);

  protected:
    // Handlers of the message map. Overrides call the base first where the base does anything.
    virtual int OnCreate() { return 0; }
    virtual void OnDestroy() {}
    virtual void OnTimer(std::uint32_t nIdEvent);
    virtual void OnWimOpen(const WindowMessage& message);
    virtual void OnWimData(const WindowMessage& message);
    virtual void OnWimClose(const WindowMessage& message);
    // Every message no handler takes; an override hands each one on to this base afterwards.
    virtual std::intptr_t DefWindowProc(const WindowMessage& message);

    void FireEvent(DISPID_T dispid, std::initializer_list<EventArg> args);
    // CWnd::MessageBox of the control's window: no caption, OK. Blocks until dismissed.
    void MessageBox(std::string_view text);
    // The module's message box, optionally after the exclamation sound. Blocks until dismissed.
    void AfxMessageBox(std::string_view text, bool bWarningSound = false);
    bool SetTimer(std::uint32_t nIdEvent, Millis period) {
        return m_site.SetTimer(nIdEvent, period);
    }
    INotifyTarget* GetWindow() { return m_site.GetWindow(); }
    IClock& GetClock() { return m_site.GetClock(); }
    // Blocks the control's thread; messages posted meanwhile wait in the queue.
    void Pause(Millis duration) { m_site.GetClock().SleepFor(duration); }

  private:
    IControlSite& m_site;
};

}  // namespace velmarik
