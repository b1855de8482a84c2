// Reading pictures pixel by pixel.
#include "tests/wine_host/form_container/picture.h"

namespace velmarik::test {

namespace {

HBITMAP CreateTargetBitmap(int nWidth, int nHeight) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = nWidth;
    // A negative height makes the rows run from the top down.
    info.bmiHeader.biHeight = -nHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // CreateDIBSection wants somewhere to put the address of the bits; the pixels are read through
    // the device context instead.
    void* pBits = nullptr;
    return ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
}

}  // namespace

CPicture CPicture::FromBitmapResource(HMODULE hModule, int nId) {
    const CBitmapHandle hBitmap(::LoadBitmapW(hModule, MAKEINTRESOURCEW(nId)));
    BITMAP info{};
    // GetObjectW supplies the size that FromDC needs; without it there is nothing to read, and the
    // empty picture is 0 by 0.
    if (!hBitmap || ::GetObjectW(hBitmap.Get(), sizeof(info), &info) == 0) {
        return {};
    }
    const CMemoryDC dc(nullptr);
    const CSelectObject select(dc.Get(), hBitmap.Get());
    return FromDC(dc.Get(), info.bmWidth, info.bmHeight);
}

// Stores the pixels row by row from the top, the order on which At relies.
CPicture CPicture::FromDC(HDC hdc, int nWidth, int nHeight) {
    CPicture picture;
    picture.m_nWidth = nWidth;
    picture.m_nHeight = nHeight;
    picture.m_pixels.reserve(static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight));
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            picture.m_pixels.push_back(::GetPixel(hdc, x, y));
        }
    }
    return picture;
}

COLORREF CPicture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) {
        // SENTINEL_COLOUR is 0x00563412 as a COLORREF, so this gives 0x00A9CBED; the mask keeps
        // the high byte zero, as in any RGB value.
        return ~SENTINEL_COLOUR & 0x00FFFFFF;
    }
    // In a picture 10 pixels wide, (3, 2) is at 2 * 10 + 3 = 23.
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_nWidth) +
                    static_cast<std::size_t>(x)];
}

// Members are initialised in the order of their declaration, so the device context and the bitmap
// exist before m_select joins them.
CTargetDC::CTargetDC(int nWidth, int nHeight)
    : m_nWidth(nWidth),
      m_nHeight(nHeight),
      m_dc(nullptr),
      m_hBitmap(CreateTargetBitmap(nWidth, nHeight)),
      m_select(m_dc.Get(), m_hBitmap.Get()) {
    const RECT rcAll{0, 0, nWidth, nHeight};
    const CGdiObject<HBRUSH> hBrush(::CreateSolidBrush(SENTINEL_COLOUR));
    ::FillRect(m_dc.Get(), &rcAll, hBrush.Get());
}

}  // namespace velmarik::test
