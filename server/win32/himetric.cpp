// Conversion between HIMETRIC and screen pixels.
#include "server/win32/himetric.h"

namespace velmarik {

namespace {

// An inch is 25.4 mm, which makes 2540 units of 0.01 mm.
constexpr int HIMETRIC_PER_INCH = 2540;
constexpr int DEFAULT_DPI = 96;

struct ScreenDpi {
    int nX;
    int nY;
};

ScreenDpi GetScreenDpi() {
    ScreenDpi dpi{DEFAULT_DPI, DEFAULT_DPI};
    if (const HDC hdc = ::GetDC(nullptr)) {
        const int nX = ::GetDeviceCaps(hdc, LOGPIXELSX);
        const int nY = ::GetDeviceCaps(hdc, LOGPIXELSY);
        ::ReleaseDC(nullptr, hdc);
        // Both values or neither, so the divisors in PixelsToHimetric are never zero.
        if (nX > 0 && nY > 0) {
            dpi = {nX, nY};
        }
    }
    return dpi;
}

}  // namespace

SIZEL PixelsToHimetric(const SIZEL& sizePixels) {
    const ScreenDpi dpi = GetScreenDpi();
    // MulDiv keeps a 64-bit product and rounds to nearest: 100 pixels at 96 dpi give 2645.83, so
    // 2646.
    return SIZEL{::MulDiv(sizePixels.cx, HIMETRIC_PER_INCH, dpi.nX),
                 ::MulDiv(sizePixels.cy, HIMETRIC_PER_INCH, dpi.nY)};
}

SIZEL HimetricToPixels(const SIZEL& sizeHimetric) {
    const ScreenDpi dpi = GetScreenDpi();
    // Rounding brings 2646 back to 100 pixels at 96 dpi.
    return SIZEL{::MulDiv(sizeHimetric.cx, dpi.nX, HIMETRIC_PER_INCH),
                 ::MulDiv(sizeHimetric.cy, dpi.nY, HIMETRIC_PER_INCH)};
}

}  // namespace velmarik
