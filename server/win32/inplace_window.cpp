// The control's in-place window: creation under the container's window, position and clipping,
// and painting for WM_PAINT and WM_PRINTCLIENT.
#include "server/win32/inplace_window.h"

#include "server/win32/com_module.h"

namespace velmarik {

namespace {

constexpr wchar_t WINDOW_CLASS_NAME[] = L"VelmarikInPlaceWindow";

ATOM RegisterInPlaceClass() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    // Redrawn whole when resized: the picture is stretched over the client rectangle.
    info.style = CS_HREDRAW | CS_VREDRAW;
    info.lpfnWndProc = &DefWindowProcW;
    info.hInstance = ModuleInstance();
    info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    info.lpszClassName = WINDOW_CLASS_NAME;
    return ::RegisterClassExW(&info);
}

// Once for the module's life: a second registration of the class would fail.
bool HaveInPlaceClass() {
    static const ATOM windowClass = RegisterInPlaceClass();
    return windowClass != 0;
}

}  // namespace

bool CInPlaceWindow::Create(HWND hWndParent, const RECT& rcPos) {
    Destroy();
    if (!HaveInPlaceClass() || hWndParent == nullptr) {
        return false;
    }
    return Attach(::CreateWindowExW(0, WINDOW_CLASS_NAME, L"",
                                    WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, rcPos.left,
                                    rcPos.top, rcPos.right - rcPos.left, rcPos.bottom - rcPos.top,
                                    hWndParent, nullptr, ModuleInstance(), nullptr));
}

bool CInPlaceWindow::CreateTopLevel(const wchar_t* pszTitle, SIZE sizeClient) {
    Destroy();
    if (!HaveInPlaceClass()) {
        return false;
    }
    constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT rcWindow{0, 0, sizeClient.cx, sizeClient.cy};
    ::AdjustWindowRectEx(&rcWindow, STYLE, FALSE, 0);
    return Attach(::CreateWindowExW(0, WINDOW_CLASS_NAME, pszTitle, STYLE, CW_USEDEFAULT,
                                    CW_USEDEFAULT, rcWindow.right - rcWindow.left,
                                    rcWindow.bottom - rcWindow.top, nullptr, nullptr,
                                    ModuleInstance(), nullptr));
}

bool CInPlaceWindow::Attach(HWND hWnd) {
    if (hWnd == nullptr) {
        return false;
    }
    // The class's procedure is DefWindowProc until here: nothing of ours runs before the window
    // knows its object.
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(&CInPlaceWindow::WindowProc));
    m_hWnd = hWnd;
    return true;
}

void CInPlaceWindow::Destroy() {
    if (const HWND hWnd = m_hWnd) {
        ::DestroyWindow(hWnd);
        m_hWnd = nullptr;
    }
}

void CInPlaceWindow::SetRects(const RECT& rcPos, const RECT& rcClip) {
    if (m_hWnd == nullptr) {
        return;
    }
    ::SetWindowPos(m_hWnd, nullptr, rcPos.left, rcPos.top, rcPos.right - rcPos.left,
                   rcPos.bottom - rcPos.top, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rcVisible{};
    ::IntersectRect(&rcVisible, &rcPos, &rcClip);
    if (::EqualRect(&rcVisible, &rcPos)) {
        ::SetWindowRgn(m_hWnd, nullptr, TRUE);
        return;
    }
    ::OffsetRect(&rcVisible, -rcPos.left, -rcPos.top);
    // The window owns the region from here on.
    if (const HRGN hRegion = ::CreateRectRgnIndirect(&rcVisible)) {
        if (::SetWindowRgn(m_hWnd, hRegion, TRUE) == 0) {
            ::DeleteObject(hRegion);
        }
    }
}

void CInPlaceWindow::UnregisterWindowClass() {
    ::UnregisterClassW(WINDOW_CLASS_NAME, ModuleInstance());
}

LRESULT CALLBACK CInPlaceWindow::WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto* pWindow = reinterpret_cast<CInPlaceWindow*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pWindow == nullptr) {
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
    return pWindow->HandleMessage(hWnd, nMsg, wParam, lParam);
}

LRESULT CInPlaceWindow::HandleMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            const HDC hdc = ::BeginPaint(hWnd, &paint);
            if (hdc != nullptr) {
                RECT rcClient{};
                ::GetClientRect(hWnd, &rcClient);
                m_painter.PaintInPlace(hdc, rcClient, paint.rcPaint);
                ::EndPaint(hWnd, &paint);
            }
            return 0;
        }
        case WM_PRINTCLIENT: {
            RECT rcClient{};
            ::GetClientRect(hWnd, &rcClient);
            m_painter.PaintInPlace(reinterpret_cast<HDC>(wParam), rcClient, rcClient);
            return 0;
        }
        case WM_MOUSEACTIVATE: {
            // The parent decides first whether the click activates; then the control becomes
            // the active one in its container.
            const LRESULT nResult = ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
            if (nResult == MA_ACTIVATE || nResult == MA_ACTIVATEANDEAT) {
                m_painter.OnWindowMouseActivate(*this);
            }
            return nResult;
        }
        case WM_SETFOCUS:
            m_painter.OnWindowFocus(*this, true);
            return 0;
        case WM_KILLFOCUS:
            m_painter.OnWindowFocus(*this, false);
            return 0;
        case WM_CLOSE:
            m_painter.OnWindowClose(*this);
            return 0;
        case WM_ERASEBKGND:
            // The picture covers the whole client rectangle; erasing first would only flicker.
            return 1;
        case WM_NCDESTROY:
            // Also when the container destroys its window with ours still in it.
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            m_hWnd = nullptr;
            break;
        default:
            break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

}  // namespace velmarik
