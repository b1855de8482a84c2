// Owning holders for the GDI resources that painting uses: a memory device context, a bitmap or
// font, and an object selected into a device context for a while.
#pragma once

#include <utility>

#include "server/win32/com_sdk.h"

namespace velmarik {

// One owning thread at a time, like the object it holds.
template <typename THandle>
class CGdiObject {
  public:
    CGdiObject() = default;
    // Adopts a handle that a Create or Load call gave.
    explicit CGdiObject(THandle hObject) : m_hObject(hObject) {}
    CGdiObject(CGdiObject&& other) noexcept : m_hObject(std::exchange(other.m_hObject, nullptr)) {}
    CGdiObject& operator=(CGdiObject other) noexcept {
        std::swap(m_hObject, other.m_hObject);
        return *this;
    }
    ~CGdiObject() {
        if (m_hObject != nullptr) {
            ::DeleteObject(m_hObject);
        }
    }

    THandle Get() const { return m_hObject; }
    explicit operator bool() const { return m_hObject != nullptr; }

  private:
    THandle m_hObject = nullptr;
};

using CBitmapHandle = CGdiObject<HBITMAP>;
using CFontHandle = CGdiObject<HFONT>;

// A device context from CreateCompatibleDC. One owning thread at a time.
class CMemoryDC {
  public:
    explicit CMemoryDC(HDC hdcCompatible) : m_hdc(::CreateCompatibleDC(hdcCompatible)) {}
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    ~CMemoryDC() {
        if (m_hdc != nullptr) {
            ::DeleteDC(m_hdc);
        }
    }

    HDC Get() const { return m_hdc; }
    explicit operator bool() const { return m_hdc != nullptr; }

  private:
    HDC m_hdc;
};

// Selects an object into a device context and puts the previous one back, so that the object can
// be deleted afterwards. The device context's thread.
class CSelectObject {
  public:
    CSelectObject(HDC hdc, HGDIOBJ hObject)
        : m_hdc(hdc), m_hPrevious(::SelectObject(hdc, hObject)) {}
    CSelectObject(const CSelectObject&) = delete;
    CSelectObject& operator=(const CSelectObject&) = delete;
    ~CSelectObject() {
        if (m_hPrevious != nullptr && m_hPrevious != HGDI_ERROR) {
            ::SelectObject(m_hdc, m_hPrevious);
        }
    }

    bool Selected() const { return m_hPrevious != nullptr && m_hPrevious != HGDI_ERROR; }

  private:
    HDC m_hdc;
    HGDIOBJ m_hPrevious;
};

}  // namespace velmarik
