// In-place activation: the control's painting window inside the container's window, its place
// and clipping (IOleInPlaceObject), and the container's frame when the control is UI-active
// (IOleInPlaceActiveObject).
#include "server/win32/ole_control.h"

#include "server/win32/himetric.h"

namespace velmarik {

HRESULT COleControl::InPlaceActivate(IOleClientSite* pActiveSite, bool bUIActivate) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    if (m_bInPlaceActive && m_inPlaceWindow.Handle() == nullptr) {
        // The container has destroyed its window, and ours with it: this activation is in the
        // window it has now, and the site hears the end of the one before.
        InPlaceDeactivate();
    }
    if (!m_bInPlaceActive) {
        IOleClientSite* pClientSite = m_pClientSite ? m_pClientSite.Get() : pActiveSite;
        if (pClientSite == nullptr) {
            return E_UNEXPECTED;
        }
        CComPtr<IOleInPlaceSite> pInPlaceSite;
        if (FAILED(pClientSite->QueryInterface(IID_IOleInPlaceSite,
                                               reinterpret_cast<void**>(pInPlaceSite.Put()))) ||
            !pInPlaceSite || pInPlaceSite->CanInPlaceActivate() != S_OK) {
            return OLEOBJ_S_CANNOT_DOVERB_NOW;
        }
        // In place from here on: a window of its own would show the control twice.
        CloseOpenWindow();
        HRESULT hr = pInPlaceSite->OnInPlaceActivate();
        if (FAILED(hr)) {
            return hr;
        }
        // From here on the site hears OnInPlaceDeactivate whatever fails.
        m_pInPlaceSite = pInPlaceSite;
        m_bInPlaceActive = true;

        HWND hWndParent = nullptr;
        OLEINPLACEFRAMEINFO frameInfo{};
        frameInfo.cb = sizeof(frameInfo);
        RECT rcPos{};
        RECT rcClip{};
        hr = pInPlaceSite->GetWindow(&hWndParent);
        if (SUCCEEDED(hr)) {
            hr = pInPlaceSite->GetWindowContext(m_pInPlaceFrame.Put(), m_pInPlaceDoc.Put(), &rcPos,
                                                &rcClip, &frameInfo);
        }
        if (SUCCEEDED(hr) && !m_inPlaceWindow.Create(hWndParent, rcPos)) {
            hr = E_FAIL;
        }
        if (FAILED(hr)) {
            InPlaceDeactivate();
            return hr;
        }
        m_rcPos = rcPos;
        m_inPlaceWindow.SetRects(rcPos, rcClip);
        // The control's own message boxes belong to the window that the user sees it in.
        m_site.SetContainerWindow(m_inPlaceWindow.Handle());
    }
    if (bUIActivate && !m_bUIActive && m_pInPlaceSite) {
        m_bUIActive = true;
        m_pInPlaceSite->OnUIActivate();
        const std::wstring name = UserTypeName();
        auto* pActive = static_cast<IOleInPlaceActiveObject*>(this);
        // No menus and no tools of its own: the control asks the frame for no border space.
        if (m_pInPlaceFrame) {
            m_pInPlaceFrame->SetActiveObject(pActive, name.c_str());
            m_pInPlaceFrame->SetBorderSpace(nullptr);
        }
        if (m_pInPlaceDoc) {
            m_pInPlaceDoc->SetActiveObject(pActive, name.c_str());
            m_pInPlaceDoc->SetBorderSpace(nullptr);
        }
    }
    if (const HWND hWnd = m_inPlaceWindow.Handle()) {
        ::ShowWindow(hWnd, SW_SHOWNA);
        // The active control has the keyboard, as the user who clicked it expects.
        if (bUIActivate && m_bUIActive && ::GetFocus() != hWnd) {
            ::SetFocus(hWnd);
        }
    }
    if (m_pClientSite) {
        m_pClientSite->ShowObject();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetWindow(HWND* phwnd) {
    if (phwnd == nullptr) {
        return E_POINTER;
    }
    *phwnd = m_inPlaceWindow.Handle();
    return *phwnd != nullptr ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE COleControl::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::InPlaceDeactivate() {
    if (!m_bInPlaceActive) {
        return S_OK;
    }
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    UIDeactivate();
    m_bInPlaceActive = false;
    // Only the picture goes: the message window, and with it the device link's notifications,
    // the timer and the recorder's callbacks, is not the container's.
    m_site.SetContainerWindow(nullptr);
    m_inPlaceWindow.Destroy();
    m_pInPlaceFrame.Reset();
    m_pInPlaceDoc.Reset();
    const CComPtr<IOleInPlaceSite> pInPlaceSite = std::move(m_pInPlaceSite);
    if (pInPlaceSite) {
        pInPlaceSite->OnInPlaceDeactivate();
    }
    return S_OK;
}

void COleControl::ReturnFocus() {
    const HWND hWnd = m_inPlaceWindow.Handle();
    const HWND hWndFocus = ::GetFocus();
    if (hWnd == nullptr || (hWndFocus != hWnd && ::IsChild(hWnd, hWndFocus) == FALSE)) {
        return;
    }
    HWND hWndContainer = nullptr;
    if (!m_pInPlaceSite || FAILED(m_pInPlaceSite->GetWindow(&hWndContainer))) {
        hWndContainer = ::GetParent(hWnd);
    }
    ::SetFocus(hWndContainer);
}

HRESULT STDMETHODCALLTYPE COleControl::UIDeactivate() {
    if (!m_bUIActive) {
        return S_OK;
    }
    m_bUIActive = false;
    ReturnFocus();
    if (m_pInPlaceFrame) {
        m_pInPlaceFrame->SetActiveObject(nullptr, nullptr);
    }
    if (m_pInPlaceDoc) {
        m_pInPlaceDoc->SetActiveObject(nullptr, nullptr);
    }
    if (m_pInPlaceSite) {
        m_pInPlaceSite->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) {
    if (lprcPosRect == nullptr) {
        return E_POINTER;
    }
    m_rcPos = *lprcPosRect;
    m_inPlaceWindow.SetRects(*lprcPosRect, lprcClipRect != nullptr ? *lprcClipRect : *lprcPosRect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::ReactivateAndUndo() {
    return INPLACE_E_NOTUNDOABLE;
}

HRESULT STDMETHODCALLTYPE COleControl::TranslateAccelerator(LPMSG) {
    // No keys of its own: every message is the container's.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE COleControl::OnFrameWindowActivate(BOOL) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::OnDocWindowActivate(BOOL) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::EnableModeless(BOOL) {
    return S_OK;
}

void COleControl::OnWindowMouseActivate(const CInPlaceWindow& window) {
    if (&window == &m_inPlaceWindow && m_bInPlaceActive && !m_bUIActive && !m_bFinalRelease) {
        InPlaceActivate(nullptr, true);
    }
}

void COleControl::OnWindowFocus(const CInPlaceWindow& window, bool bFocus) {
    if (&window != &m_inPlaceWindow || m_bFinalRelease) {
        return;
    }
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    // Tabbed into by the container: the control becomes its active one, as after a click.
    if (bFocus && m_bInPlaceActive && !m_bUIActive) {
        InPlaceActivate(nullptr, true);
    }
    if (m_pClientSite) {
        CComPtr<IOleControlSite> pControlSite;
        if (SUCCEEDED(m_pClientSite.As(pControlSite)) && pControlSite) {
            pControlSite->OnFocus(bFocus ? TRUE : FALSE);
        }
    }
}

// ---- open activation -------------------------------------------------------------------------

HRESULT COleControl::OpenInWindow(IOleClientSite* pActiveSite) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    if (m_openWindow.Handle() == nullptr) {
        const std::wstring title = UserTypeName();
        const SIZEL sizePixels = HimetricToPixels(m_sizeExtent);
        if (!m_openWindow.CreateTopLevel(title.c_str(), SIZE{sizePixels.cx, sizePixels.cy})) {
            return E_OUTOFMEMORY;
        }
        m_pOpenSite = CComPtr<IOleClientSite>(m_pClientSite ? m_pClientSite.Get() : pActiveSite);
        m_site.SetContainerWindow(m_openWindow.Handle());
    }
    const HWND hWnd = m_openWindow.Handle();
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(hWnd);
    if (const CComPtr<IOleClientSite> pSite = m_pOpenSite) {
        pSite->ShowObject();
        // The container shades the object's place while it is open elsewhere.
        pSite->OnShowWindow(TRUE);
    }
    return S_OK;
}

void COleControl::CloseOpenWindow() {
    if (m_openWindow.Handle() == nullptr) {
        return;
    }
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    m_site.SetContainerWindow(nullptr);
    m_openWindow.Destroy();
    if (const CComPtr<IOleClientSite> pSite = std::move(m_pOpenSite)) {
        pSite->OnShowWindow(FALSE);
    }
}

void COleControl::OnWindowClose(const CInPlaceWindow& window) {
    // The user closes the control's own window: the object is loaded again, as after Close.
    if (&window == &m_openWindow && !m_bFinalRelease) {
        Close(OLECLOSE_SAVEIFDIRTY);
    }
}

}  // namespace velmarik
