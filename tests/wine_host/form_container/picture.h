// Pictures as the test compares them: the pixels of a bitmap resource, and a device context to
// draw into whose pixels start as a sentinel colour.
#pragma once

#include <vector>

#include "server/win32/gdi_objects.h"

namespace velmarik::test {

// A colour that the control's bitmap of 16 colours does not hold.
inline constexpr COLORREF SENTINEL_COLOUR = RGB(0x12, 0x34, 0x56);

// The pixels of a picture, read once. Any thread.
class CPicture {
  public:
    // Empty when the module has no such bitmap.
    static CPicture FromBitmapResource(HMODULE hModule, int nId);
    static CPicture FromDC(HDC hdc, int nWidth, int nHeight);

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    // SENTINEL_COLOUR's complement outside the picture, so that no check passes by accident.
    COLORREF At(int x, int y) const;

  private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<COLORREF> m_pixels;
};

// A 32-bit memory device context filled with SENTINEL_COLOUR. The test's thread.
class CTargetDC {
  public:
    CTargetDC(int nWidth, int nHeight);
    CTargetDC(const CTargetDC&) = delete;
    CTargetDC& operator=(const CTargetDC&) = delete;

    HDC Get() const { return m_dc.Get(); }
    CPicture Picture() const { return CPicture::FromDC(m_dc.Get(), m_nWidth, m_nHeight); }

  private:
    int m_nWidth;
    int m_nHeight;
    CMemoryDC m_dc;
    CBitmapHandle m_hBitmap;
    CSelectObject m_select;
};

}  // namespace velmarik::test
