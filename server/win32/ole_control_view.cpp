// The control's picture: painting of the in-place window and drawing into a container's device
// context (IViewObject2), both through the control class's OnDraw, and the view's advise sink.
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

}  // namespace velmarik
