// An owning Win32 HANDLE, so that every handle of the Windows platforms is closed exactly once, by
// its owner's destructor, on success and error paths alike.
#pragma once

#include <utility>

#include "base/win32/windows_sdk.h"

namespace velmarik {

// One owning thread at a time; moving hands the handle over.
class CScopedHandle {
  public:
    CScopedHandle() = default;
    // Takes what the creating call returned, failure included: CreateFile fails with
    // INVALID_HANDLE_VALUE, CreateEvent and CreateThread with NULL, and both count as no handle.
    explicit CScopedHandle(HANDLE hHandle) : m_hHandle(hHandle) {}
    ~CScopedHandle() { Reset(); }
    CScopedHandle(CScopedHandle&& other) noexcept : m_hHandle(other.Release()) {}
    CScopedHandle& operator=(CScopedHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;

    HANDLE Get() const { return m_hHandle; }
    bool IsValid() const { return m_hHandle != nullptr && m_hHandle != INVALID_HANDLE_VALUE; }
    // The caller owns the handle from here on.
    HANDLE Release() { return std::exchange(m_hHandle, nullptr); }
    void Reset(HANDLE hHandle = nullptr) {
        if (IsValid()) {
            ::CloseHandle(m_hHandle);
        }
        m_hHandle = hHandle;
    }

  private:
    HANDLE m_hHandle = nullptr;
};

}  // namespace velmarik
