// Watches, from inside the modal loop of a box or dialog that a call opens on the test's thread,
// for the window that the test expects, lets the test look at it, and closes it, so that the
// call returns. With Wine's null display driver nobody else would click it away.
#pragma once

#include <functional>
#include <string>

#include "server/win32/com_sdk.h"

namespace velmarik::test {

// The test's thread; one watch at a time.
class CModalWatch {
  public:
    // inspect is given each visible top-level window of the thread and says whether it is the
    // one; close then ends its modal loop. Windows that nothing claims are closed after a while,
    // so that a wrong window fails the test instead of hanging it.
    CModalWatch(std::function<bool(HWND hWnd)> inspect, std::function<void(HWND hWnd)> close);
    ~CModalWatch();
    CModalWatch(const CModalWatch&) = delete;
    CModalWatch& operator=(const CModalWatch&) = delete;

    bool Found() const { return m_bFound; }
    // Windows that were closed without being claimed.
    int Unclaimed() const { return m_nUnclaimed; }

  private:
    static void CALLBACK OnTimer(HWND hWnd, UINT nMsg, UINT_PTR nId, DWORD dwTime);
    void Look();

    std::function<bool(HWND)> m_inspect;
    std::function<void(HWND)> m_close;
    UINT_PTR m_nTimer = 0;
    int m_nTicks = 0;
    bool m_bFound = false;
    int m_nUnclaimed = 0;
};

// A window's text (its caption, a static's or a button's label).
std::wstring WindowText(HWND hWnd);
// The first descendant with this control id and window class, or nullptr.
HWND FindDescendant(HWND hWndParent, int nId, const wchar_t* pszClass);
// Whether a descendant of hWndParent (itself included) shows exactly this text.
bool ShowsText(HWND hWndParent, const std::wstring& text);

}  // namespace velmarik::test
