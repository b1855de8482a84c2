// The control's picture: painting of the in-place window and drawing into a container's device
// context (IViewObjectEx), both through the control class's OnDraw, the view's advise sink, and
// the pointer over the inactive control (IPointerInactive).
#include "server/win32/ole_control.h"

#include "server/win32/himetric.h"

namespace velmarik {

RECT COleControl::GetClientRect() const {
    RECT rcClient{};
    if (const HWND hWnd = m_inPlaceWindow.Handle()) {
        ::GetClientRect(hWnd, &rcClient);
        return rcClient;
    }
    rcClient.right = m_rcPos.right - m_rcPos.left;
    rcClient.bottom = m_rcPos.bottom - m_rcPos.top;
    return rcClient;
}

void COleControl::SetExtentPixels(const SIZEL& sizeHimetric) {
    const SIZEL sizePixels = HimetricToPixels(sizeHimetric);
    m_rcPos.right = m_rcPos.left + sizePixels.cx;
    m_rcPos.bottom = m_rcPos.top + sizePixels.cy;
}

void COleControl::PaintInPlace(HDC hdc, const RECT& rcClient, const RECT& rcInvalid) {
    OnDraw(hdc, rcClient, rcInvalid);
}

void COleControl::SendPictureChange() {
    if (m_pDataAdviseHolder) {
        m_pDataAdviseHolder->SendOnDataChange(static_cast<IDataObject*>(this), 0, 0);
    }
    SendViewChange();
}

void COleControl::SendViewChange() {
    if (!m_pViewAdviseSink || (m_dwViewAdviseAspects & DVASPECT_CONTENT) == 0) {
        return;
    }
    // The sink may call back in and set another; this one is held until it has returned.
    const CComPtr<IAdviseSink> pSink = m_pViewAdviseSink;
    if ((m_dwViewAdviseFlags & ADVF_ONLYONCE) != 0) {
        m_pViewAdviseSink.Reset();
    }
    pSink->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT STDMETHODCALLTYPE COleControl::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC,
                                            HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL,
                                            BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (dwDrawAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    // A windowed control is always told where to draw.
    if (hdcDraw == nullptr || lprcBounds == nullptr) {
        return E_INVALIDARG;
    }
    const RECT rcBounds{lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
    OnDraw(hdcDraw, rcBounds, rcBounds);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                                   LOGPALETTE** ppColorSet) {
    if (ppColorSet != nullptr) {
        *ppColorSet = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) {
    if (pdwFreeze != nullptr) {
        *pdwFreeze = 0;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::Unfreeze(DWORD) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
    m_pViewAdviseSink = CComPtr<IAdviseSink>(pAdvSink);
    m_dwViewAdviseAspects = aspects;
    m_dwViewAdviseFlags = advf;
    if (pAdvSink != nullptr && (advf & ADVF_PRIMEFIRST) != 0) {
        SendViewChange();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                                 IAdviseSink** ppAdvSink) {
    if (pAspects != nullptr) {
        *pAspects = m_dwViewAdviseAspects;
    }
    if (pAdvf != nullptr) {
        *pAdvf = m_dwViewAdviseFlags;
    }
    if (ppAdvSink != nullptr) {
        *ppAdvSink = CComPtr<IAdviseSink>(m_pViewAdviseSink).Detach();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*,
                                                 LPSIZEL lpsizel) {
    return GetExtent(dwDrawAspect, lpsizel);
}

HRESULT STDMETHODCALLTYPE COleControl::GetRect(DWORD dwAspect, LPRECTL pRect) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    // The picture covers the whole extent, so it is all opaque.
    if (dwAspect != DVASPECT_CONTENT && dwAspect != DVASPECT_OPAQUE) {
        return DV_E_DVASPECT;
    }
    *pRect = RECTL{0, 0, m_sizeExtent.cx, m_sizeExtent.cy};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetViewStatus(DWORD* pdwStatus) {
    if (pdwStatus == nullptr) {
        return E_POINTER;
    }
    *pdwStatus = VIEW_STATUS;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds,
                                                     POINT ptlLoc, LONG, DWORD* pHitResult) {
    if (pRectBounds == nullptr || pHitResult == nullptr) {
        return E_POINTER;
    }
    if (dwAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    *pHitResult = ::PtInRect(pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds,
                                                    LPCRECT pRectLoc, LONG, DWORD* pHitResult) {
    if (pRectBounds == nullptr || pRectLoc == nullptr || pHitResult == nullptr) {
        return E_POINTER;
    }
    if (dwAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    RECT rcOverlap{};
    *pHitResult =
        ::IntersectRect(&rcOverlap, pRectBounds, pRectLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC,
                                                        DVEXTENTINFO*, LPSIZEL) {
    // The picture stretches to any size; the container keeps the one it has.
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::GetActivationPolicy(DWORD* pdwPolicy) {
    if (pdwPolicy == nullptr) {
        return E_POINTER;
    }
    // Active whenever it is visible (OLEMISC_ACTIVATEWHENVISIBLE): the pointer asks for nothing
    // more.
    *pdwPolicy = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::OnInactiveMouseMove(LPCRECT, LONG, LONG, DWORD) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::OnInactiveSetCursor(LPCRECT, LONG, LONG, DWORD,
                                                           BOOL fSetAlways) {
    // No cursor of its own: the container's stays, unless it asks the control to set one, which
    // it then relies on.
    if (fSetAlways == FALSE) {
        return S_FALSE;
    }
    ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return S_OK;
}

}  // namespace velmarik
