// The window a container gets when it activates the control in place: a child of the container's
// window that only paints. Notifications, the timer and wave input go to the control's message
// window instead, which lives as long as the object whatever a container does with this one.
#pragma once

#include "server/win32/com_sdk.h"

namespace velmarik {

// What the window asks of the object that shows itself in it. The window's thread.
class IInPlacePainter {
  public:
    // Paints the window's picture into hdc; rcClient is the window's client rectangle and
    // rcInvalid the part that needs it.
    virtual void PaintInPlace(HDC hdc, const RECT& rcClient, const RECT& rcInvalid) = 0;
    // A click is about to activate the window (WM_MOUSEACTIVATE).
    virtual void OnWindowMouseActivate(const class CInPlaceWindow& window) = 0;
    // The window got (bFocus) or lost the keyboard focus.
    virtual void OnWindowFocus(const class CInPlaceWindow& window, bool bFocus) = 0;
    // The user asks a window of its own (Create with bTopLevel) to close (WM_CLOSE); the window
    // stays until the object destroys it.
    virtual void OnWindowClose(const class CInPlaceWindow& window) = 0;

  protected:
    ~IInPlacePainter() = default;
};

// The thread that creates it, the container's.
class CInPlaceWindow {
  public:
    explicit CInPlaceWindow(IInPlacePainter& painter) : m_painter(painter) {}
    ~CInPlaceWindow() { Destroy(); }
    CInPlaceWindow(const CInPlaceWindow&) = delete;
    CInPlaceWindow& operator=(const CInPlaceWindow&) = delete;

    // A hidden child of hWndParent at rcPos (in the parent's client coordinates). False when the
    // system creates no window.
    bool Create(HWND hWndParent, const RECT& rcPos);
    // A hidden window of its own, captioned pszTitle, with a client area of sizeClient pixels.
    bool CreateTopLevel(const wchar_t* pszTitle, SIZE sizeClient);
    void Destroy();
    // nullptr while there is none, also once the container has destroyed its own window and
    // ours with it.
    HWND Handle() const { return m_hWnd; }
    // Moves the window to rcPos and shows only the part of it inside rcClip (both in the parent's
    // client coordinates).
    void SetRects(const RECT& rcPos, const RECT& rcClip);

    // For a module that is being unloaded: no window of the class may exist any more.
    static void UnregisterWindowClass();

  private:
    bool Attach(HWND hWnd);
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

    IInPlacePainter& m_painter;
    HWND m_hWnd = nullptr;
};

}  // namespace velmarik
