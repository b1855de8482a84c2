// What a host gives the control: its window, timer, message boxes, event delivery and clock.
// The Linux apartment and the Windows COM server each supply one; the control logic sees no more.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "control/velmarik_events.h"
#include "devicelink/notify_target.h"

namespace velmarik {

enum class MessageBoxKind {
    Control,  // owned by the control's window, no caption, OK button
    Module,   // the module's own box, OK button
};

// The control's thread only (the host's window thread, or the Linux apartment).
class IControlSite {
  public:
    virtual IClock& GetClock() = 0;

    // The control's window as the target of posted messages; nullptr while there is none. The
    // target stays valid for the life of the site: posting to a window that has gone fails.
    virtual INotifyTarget* GetWindow() = 0;

    // A repeating timer on the control's window; MSG_TIMER with nId arrives about every period.
    virtual bool SetTimer(std::uint32_t nId, Millis period) = 0;

    // Modal: returns once the user has dismissed it. Messages keep being handled meanwhile on a
    // host with a message loop; the text is UTF-8. bWarningSound plays the exclamation sound first.
    virtual void ShowMessageBox(MessageBoxKind kind, std::string_view text, bool bWarningSound) = 0;

    // Synchronous: every connected sink's handler has run when this returns.
    virtual void FireEvent(const EventInfo& event, std::span<const EventArg> args) = 0;

  protected:
    ~IControlSite() = default;
};

}  // namespace velmarik
