// The test window's class, procedure and message loop.
#include "tests/wine/test_window.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "control/win32/wavein_recorder_platform.h"

#include <mmsystem.h>

namespace velmarik::test {
namespace {

// Carries notifications and wave input messages through a message-only window to one delivery
// point, and runs the queue while a test waits. PostNotification puts the notification on the heap
// and posts its address; WindowProc takes ownership back on the thread that dispatches and calls
// Deliver, which gives the message to the handler or keeps it. Messages move only while the queue
// is pumped, as PumpUntil does. The destructor frees queued notifications before it destroys the
// window.
constexpr UINT WM_TEST_NOTIFICATION = WM_APP + 1;
constexpr const wchar_t* WINDOW_CLASS = L"VelmarikWineTestWindow";

}  // namespace

CTestWindow::CTestWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &CTestWindow::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WINDOW_CLASS;
    // A second window finds the class registered already.
    ::RegisterClassW(&windowClass);
    // The object pointer is attached after this call returns, so messages sent during creation
    // find a null pointer in WindowProc and get default handling.
    m_hWnd = ::CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
    ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CTestWindow::~CTestWindow() {
    MSG message{};
    while (
        ::PeekMessageW(&message, m_hWnd, WM_TEST_NOTIFICATION, WM_TEST_NOTIFICATION, PM_REMOVE)) {
        delete reinterpret_cast<PhoneNotification*>(message.lParam);
    }
    ::DestroyWindow(m_hWnd);
}

bool CTestWindow::PostNotification(PhoneNotification notification) {
    auto pNotification = std::make_unique<PhoneNotification>(std::move(notification));
    // Until the post succeeds the unique_ptr owns the notification, so a failed post frees it on
    // return.
    if (!::PostMessageW(m_hWnd, WM_TEST_NOTIFICATION, 0,
                        reinterpret_cast<LPARAM>(pNotification.get()))) {
        return false;
    }
    // The receiver may already have deleted the object here; release() only forgets the address
    // and does not touch it.
    pNotification.release();
    return true;
}

bool CTestWindow::PumpUntil(const std::function<bool()>& bDone, std::chrono::milliseconds bound) {
    const ULONGLONG nDeadline = ::GetTickCount64() + static_cast<ULONGLONG>(bound.count());
    for (;;) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // Tested after the queue is drained and before the deadline, so even a bound of 0 gives
        // one full pass.
        if (bDone()) {
            return true;
        }
        const ULONGLONG nNow = ::GetTickCount64();
        // Returning here keeps the unsigned subtraction below from wrapping.
        if (nNow >= nDeadline) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(nDeadline - nNow),
                                    QS_ALLINPUT);
    }
}

std::vector<WindowMessage> CTestWindow::Take() {
    return std::exchange(m_kept, {});
}

int CTestWindow::CountOf(std::uint32_t nCode) const {
    return static_cast<int>(std::count_if(m_kept.begin(), m_kept.end(),
                                          [nCode](const auto& m) { return m.nCode == nCode; }));
}

int CTestWindow::HandedOnCountOf(std::uint32_t nCode) const {
    return static_cast<int>(std::count(m_handedOn.begin(), m_handedOn.end(), nCode));
}

void CTestWindow::Deliver(const WindowMessage& message) {
    if (m_handler) {
        // Noted before the handler runs, so a count taken inside the handler includes this
        // message.
        m_handedOn.push_back(message.nCode);
        m_handler(message);
    } else {
        m_kept.push_back(message);
    }
}

LRESULT CALLBACK CTestWindow::WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    auto* pWindow = reinterpret_cast<CTestWindow*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pWindow == nullptr) {
        return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    }
    if (nMessage == WM_TEST_NOTIFICATION) {
        const std::unique_ptr<PhoneNotification> pNotification(
            reinterpret_cast<PhoneNotification*>(lParam));
        pWindow->Deliver(*pNotification);
        return 0;
    }
    if (nMessage == MM_WIM_OPEN || nMessage == MM_WIM_DATA || nMessage == MM_WIM_CLOSE) {
        pWindow->Deliver(TranslateWaveInMessage(nMessage, wParam, lParam));
        return 0;
    }
    return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
}

}  // namespace velmarik::test
