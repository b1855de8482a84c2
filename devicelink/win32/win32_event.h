// The Windows platform's events: kernel manual-reset events, so that an overlapped transfer can
// signal them itself and one WaitForMultipleObjects waits for transfers and stop requests alike.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/win32/scoped_handle.h"

namespace velmarik {

// Any thread may set, reset, test and wait on the event.
class CWin32Event final : public IEvent {
  public:
    // Unsignalled and unnamed, so that no two slots ever share one; nullptr when the system has
    // no event to give.
    static std::unique_ptr<CWin32Event> Create();

    void Set() override;
    void Reset() override;
    bool IsSet() const override;

    HANDLE GetHandle() const { return m_hEvent.Get(); }

  private:
    explicit CWin32Event(CScopedHandle hEvent) : m_hEvent(std::move(hEvent)) {}

    CScopedHandle m_hEvent;
};

// IHidPlatform::WaitAny over CWin32Events: the index of the first set event (the lowest wins),
// WAIT_TIMED_OUT when the time-out passes first; no time-out waits for ever.
int WaitAnyWin32Event(std::initializer_list<IEvent*> events, std::optional<Millis> timeout);

}  // namespace velmarik
