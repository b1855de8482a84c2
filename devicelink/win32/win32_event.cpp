// Events and waits on kernel objects: CreateEvent, SetEvent, ResetEvent, WaitForSingleObject and
// WaitForMultipleObjects.
#include "devicelink/win32/win32_event.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace velmarik {

std::unique_ptr<CWin32Event> CWin32Event::Create() {
    CScopedHandle hEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!hEvent.IsValid()) {
        return nullptr;
    }
    return std::unique_ptr<CWin32Event>(new CWin32Event(std::move(hEvent)));
}

void CWin32Event::Set() {
    ::SetEvent(m_hEvent.Get());
}

void CWin32Event::Reset() {
    ::ResetEvent(m_hEvent.Get());
}

bool CWin32Event::IsSet() const {
    return ::WaitForSingleObject(m_hEvent.Get(), 0) == WAIT_OBJECT_0;
}

int WaitAnyWin32Event(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) {
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles{};
    if (events.size() == 0 || events.size() > handles.size()) {
        return WAIT_TIMED_OUT;
    }
    std::size_t nCount = 0;
    for (IEvent* pEvent : events) {
        handles[nCount++] = static_cast<CWin32Event*>(pEvent)->GetHandle();
    }
    DWORD dwMilliseconds = INFINITE;
    if (timeout) {
        // INFINITE itself is one millisecond past the longest finite wait.
        dwMilliseconds = static_cast<DWORD>(
            std::clamp<Millis::rep>(timeout->count(), 0, static_cast<Millis::rep>(INFINITE - 1)));
    }
    const DWORD dwResult =
        ::WaitForMultipleObjects(static_cast<DWORD>(nCount), handles.data(), FALSE, dwMilliseconds);
    if (dwResult < WAIT_OBJECT_0 + nCount) {
        return static_cast<int>(dwResult - WAIT_OBJECT_0);
    }
    // Only a closed handle makes the wait fail; the callers treat that as nothing having come, as
    // they do for a time-out.
    return WAIT_TIMED_OUT;
}

}  // namespace velmarik
