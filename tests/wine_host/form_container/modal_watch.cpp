// The watch over modal windows of the test's thread, and window lookups for it.
#include "tests/wine_host/form_container/modal_watch.h"

#include <vector>

namespace velmarik::test {

namespace {

// The watch's timer is a thread timer: it has no window, so it also fires inside the modal loops
// of boxes and dialogs, whose messages they dispatch.
constexpr UINT WATCH_PERIOD_MS = 50;
// About ten seconds of ticks, generously: this bounds a hang, it does not measure speed.
constexpr int UNCLAIMED_TICKS = 200;

// OnTimer is a static callback without a context argument, so it reaches the live watch through
// this pointer.
CModalWatch* g_pWatch = nullptr;

// Names beyond 63 characters are cut to the buffer; a failed call leaves the zeroed buffer, so the
// result is empty.
std::wstring ClassName(HWND hWnd) {
    wchar_t szClass[64] = {};
    ::GetClassNameW(hWnd, szClass, 64);
    return szClass;
}

BOOL CALLBACK CollectVisible(HWND hWnd, LPARAM lParam) {
    if (::IsWindowVisible(hWnd)) {
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
    }
    return TRUE;
}

// The handles are gathered before any is inspected, so the test's callbacks never run, or close a
// window, in the middle of the enumeration.
std::vector<HWND> VisibleThreadWindows() {
    std::vector<HWND> windows;
    ::EnumThreadWindows(::GetCurrentThreadId(), &CollectVisible,
                        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

struct ControlSearch {
    int nId;
    const wchar_t* pszClass;
    HWND hFound;
};

// The control id is compared first, then the class without regard to case, as Windows treats class
// names. FALSE ends the enumeration, which keeps the first match.
BOOL CALLBACK MatchControl(HWND hWnd, LPARAM lParam) {
    auto* pSearch = reinterpret_cast<ControlSearch*>(lParam);
    if (::GetDlgCtrlID(hWnd) == pSearch->nId &&
        ::_wcsicmp(ClassName(hWnd).c_str(), pSearch->pszClass) == 0) {
        pSearch->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

struct TextSearch {
    const std::wstring* pText;
    bool bFound;
};

BOOL CALLBACK MatchText(HWND hWnd, LPARAM lParam) {
    auto* pSearch = reinterpret_cast<TextSearch*>(lParam);
    if (WindowText(hWnd) == *pSearch->pText) {
        pSearch->bFound = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// With no window, SetTimer ignores the id 0 and returns one of its own, which the destructor needs
// for KillTimer.
CModalWatch::CModalWatch(std::function<bool(HWND)> inspect, std::function<void(HWND)> close)
    : m_inspect(std::move(inspect)), m_close(std::move(close)) {
    g_pWatch = this;
    m_nTimer = ::SetTimer(nullptr, 0, WATCH_PERIOD_MS, &CModalWatch::OnTimer);
}

CModalWatch::~CModalWatch() {
    if (m_nTimer != 0) {
        ::KillTimer(nullptr, m_nTimer);
    }
    g_pWatch = nullptr;
}

void CALLBACK CModalWatch::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    // KillTimer does not take back timer messages already posted, so a late tick may find no
    // watch.
    if (g_pWatch != nullptr) {
        g_pWatch->Look();
    }
}

void CModalWatch::Look() {
    ++m_nTicks;
    for (const HWND hWnd : VisibleThreadWindows()) {
        // The system's window class for dialogs, which message boxes share.
        if (ClassName(hWnd) != L"#32770") {
            continue;
        }
        // Set before m_close runs: closing may handle messages, and a tick inside it must not
        // claim a second window. The remaining handles may be stale afterwards, so this tick ends
        // here.
        if (!m_bFound && m_inspect(hWnd)) {
            m_bFound = true;
            m_close(hWnd);
            return;
        }
        // Ticks count from the start of the watch, not from when the window appeared: at 50 ms
        // each, the 201st comes after about 10 seconds.
        if (m_nTicks > UNCLAIMED_TICKS) {
            ++m_nUnclaimed;
            ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    }
}

std::wstring WindowText(HWND hWnd) {
    wchar_t szText[256] = {};
    ::GetWindowTextW(hWnd, szText, 256);
    return szText;
}

// EnumChildWindows also visits children of children, and hidden ones, so nId may belong to a
// nested control.
HWND FindDescendant(HWND hWndParent, int nId, const wchar_t* pszClass) {
    ControlSearch search{nId, pszClass, nullptr};
    ::EnumChildWindows(hWndParent, &MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.hFound;
}

bool ShowsText(HWND hWndParent, const std::wstring& text) {
    // EnumChildWindows leaves out the parent itself, hence this separate look.
    if (WindowText(hWndParent) == text) {
        return true;
    }
    TextSearch search{&text, false};
    ::EnumChildWindows(hWndParent, &MatchText, reinterpret_cast<LPARAM>(&search));
    return search.bFound;
}

}  // namespace velmarik::test
