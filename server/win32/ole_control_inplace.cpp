// In-place activation: the control's painting window inside the container's window, its place
// and clipping (IOleInPlaceObject), and the container's frame when the control is UI-active
// (IOleInPlaceActiveObject).
#include "server/win32/ole_control.h"

namespace velmarik {

HRESULT COleControl::InPlaceActivate(IOleClientSite* pActiveSite, bool bUIActivate) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    if (!m_bInPlaceActive) {
        IOleClientSite* pClientSite = m_pClientSite ? m_pClientSite.Get() : pActiveSite;
        if (pClientSite == nullptr) {
            return E_UNEXPECTED;
        }
        CComPtr<IOleInPlaceSite> pInPlaceSite;
        if (FAILED(pClientSite->QueryInterface(IID_IOleInPlaceSite,
                                               reinterpret_cast<void**>(pInPlaceSite.Put()))) ||
            !pInPlaceSite) {
            return E_NOINTERFACE;
        }
        if (pInPlaceSite->CanInPlaceActivate() != S_OK) {
            return E_FAIL;
        }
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

HRESULT STDMETHODCALLTYPE COleControl::UIDeactivate() {
    if (!m_bUIActive) {
        return S_OK;
    }
    m_bUIActive = false;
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

}  // namespace velmarik
