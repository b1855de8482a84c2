// Drawing a packed-DIB bitmap resource with StretchDIBits.
#include "server/win32/bitmap_resource.h"

#include <cstddef>

namespace velmarik {

namespace {

// The colour table's entries of a DIB header: as many as it says it uses, else all that its
// depth has (only depths of 8 bits and less have one of their own).
std::size_t ColourTableBytes(const BITMAPINFOHEADER& header) {
    std::size_t nColours = header.biClrUsed;
    if (nColours == 0 && header.biBitCount <= 8) {
        nColours = std::size_t{1} << header.biBitCount;
    }
    std::size_t nBytes = nColours * sizeof(RGBQUAD);
    // Three masks follow a plain header with bit fields.
    if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER)) {
        nBytes += 3 * sizeof(DWORD);
    }
    return nBytes;
}

}  // namespace

bool DrawBitmapResource(HDC hdc, HINSTANCE hInstance, UINT idBitmap, const RECT& rcDest) {
    const HRSRC hResource = ::FindResourceW(hInstance, MAKEINTRESOURCEW(idBitmap),
                                            MAKEINTRESOURCEW(2));  // RT_BITMAP
    if (hResource == nullptr) {
        return false;
    }
    const DWORD nSize = ::SizeofResource(hInstance, hResource);
    const HGLOBAL hData = ::LoadResource(hInstance, hResource);
    const auto* pBytes =
        static_cast<const BYTE*>(hData != nullptr ? ::LockResource(hData) : nullptr);
    if (pBytes == nullptr || nSize < sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    const auto* pInfo = reinterpret_cast<const BITMAPINFO*>(pBytes);
    const BITMAPINFOHEADER& header = pInfo->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > nSize || header.biWidth <= 0 ||
        header.biHeight == 0 || header.biBitCount == 0 || header.biBitCount > 32) {
        return false;
    }
    const std::size_t nOffset = header.biSize + ColourTableBytes(header);
    const int nHeight = header.biHeight > 0 ? header.biHeight : -header.biHeight;
    const std::size_t nStride =
        ((static_cast<std::size_t>(header.biWidth) * header.biBitCount + 31) / 32) * 4;
    if (nOffset > nSize || nStride * static_cast<std::size_t>(nHeight) > nSize - nOffset) {
        return false;
    }
    return ::StretchDIBits(hdc, rcDest.left, rcDest.top, rcDest.right - rcDest.left,
                           rcDest.bottom - rcDest.top, 0, 0, header.biWidth, nHeight,
                           pBytes + nOffset, pInfo, DIB_RGB_COLORS, SRCCOPY) != 0;
}

}  // namespace velmarik
