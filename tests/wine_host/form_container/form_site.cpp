// The form container's site for one control.
#include "tests/wine_host/form_container/form_site.h"

namespace velmarik::test {

// Answers a control's container calls with fixed or test-set results and counts many of them in
// m_calls, which a test reads through Calls(). QueryInterface leads from one interface to another,
// all on this one object. GetWindow and GetWindowContext put the control in m_hWndForm at m_rcPos,
// and Invoke supplies two ambient properties. No counter feeds back into an answer, so activation
// calls are accepted in whatever order they come.
HRESULT STDMETHODCALLTYPE CFormSite::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // IUnknown must keep resolving through the same base: COM compares these pointers to tell
    // whether two interfaces belong to one object, and each of the six bases would give its own.
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IOleClientSite)) {
        *ppv = static_cast<IOleClientSite*>(this);
    } else if (::IsEqualIID(riid, IID_IOleWindow) || ::IsEqualIID(riid, IID_IOleInPlaceSite)) {
        *ppv = static_cast<IOleInPlaceSite*>(this);
    } else if (::IsEqualIID(riid, IID_IOleInPlaceUIWindow) ||
               ::IsEqualIID(riid, IID_IOleInPlaceFrame)) {
        *ppv = static_cast<IOleInPlaceFrame*>(this);
    } else if (::IsEqualIID(riid, IID_IOleControlSite)) {
        *ppv = static_cast<IOleControlSite*>(this);
    } else if (::IsEqualIID(riid, IID_IDispatch)) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (::IsEqualIID(riid, IID_IAdviseSink) || ::IsEqualIID(riid, IID_IAdviseSinkEx)) {
        *ppv = static_cast<IAdviseSinkEx*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // No AddRef is needed, since the count is a constant; a pointer kept by the control does not
    // keep the site alive.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::SaveObject() {
    ++m_calls.nSaveObject;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    if (ppmk != nullptr) {
        *ppmk = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetContainer(IOleContainer** ppContainer) {
    if (ppContainer != nullptr) {
        *ppContainer = nullptr;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CFormSite::ShowObject() {
    ++m_calls.nShowObject;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetWindow(HWND* phwnd) {
    if (phwnd == nullptr) {
        return E_POINTER;
    }
    *phwnd = m_hWndForm;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::CanInPlaceActivate() {
    ++m_calls.nCanInPlaceActivate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::OnInPlaceActivate() {
    ++m_calls.nOnInPlaceActivate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::OnUIActivate() {
    ++m_calls.nOnUIActivate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetWindowContext(IOleInPlaceFrame** ppFrame,
                                                      IOleInPlaceUIWindow** ppDoc,
                                                      LPRECT lprcPosRect, LPRECT lprcClipRect,
                                                      LPOLEINPLACEFRAMEINFO lpFrameInfo) {
    // All five outputs are checked before the first is written, so a rejected call changes none of
    // them.
    if (ppFrame == nullptr || ppDoc == nullptr || lprcPosRect == nullptr ||
        lprcClipRect == nullptr || lpFrameInfo == nullptr) {
        return E_POINTER;
    }
    // A form is its own frame and has no document window between.
    *ppFrame = static_cast<IOleInPlaceFrame*>(this);
    *ppDoc = nullptr;
    *lprcPosRect = m_rcPos;
    ::GetClientRect(m_hWndForm, lprcClipRect);
    lpFrameInfo->fMDIApp = FALSE;
    lpFrameInfo->hwndFrame = m_hWndForm;
    lpFrameInfo->haccel = nullptr;
    lpFrameInfo->cAccelEntries = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::OnUIDeactivate(BOOL) {
    ++m_calls.nOnUIDeactivate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::OnInPlaceDeactivate() {
    ++m_calls.nOnInPlaceDeactivate;
    return S_OK;
}

// The requested rectangle is ignored: m_rcPos changes only through SetPosition, and
// GetWindowContext goes on reporting the old place.
HRESULT STDMETHODCALLTYPE CFormSite::OnPosRectChange(LPCRECT) {
    ++m_calls.nOnPosRectChange;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::SetActiveObject(IOleInPlaceActiveObject* pActiveObject,
                                                     LPCOLESTR) {
    ++m_calls.nSetActiveObject;
    // A null pointer withdraws the active object, so setting one and then clearing it leaves
    // nSetActiveObject at 2 and this flag false.
    m_calls.bHasActiveObject = pActiveObject != nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetExtendedControl(IDispatch** ppDisp) {
    if (ppDisp != nullptr) {
        *ppDisp = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CFormSite::ShowPropertyFrame() {
    ++m_calls.nShowPropertyFrame;
    // The call is counted whatever the answer; E_NOTIMPL stands until the test sets another
    // result.
    return m_hrShowPropertyFrame;
}

HRESULT STDMETHODCALLTYPE CFormSite::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFormSite::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*,
                                            VARIANT* pVarResult, EXCEPINFO*, UINT*) {
    // Counted before the checks, so calls with a null result or an unknown DISPID count too.
    ++m_calls.nAmbientReads;
    if (pVarResult == nullptr) {
        return E_POINTER;
    }
    ::VariantInit(pVarResult);
    // The result is already VT_EMPTY here, which is what the caller finds in it when the property
    // is unknown.
    switch (dispIdMember) {
        case DISPID_AMBIENT_USERMODE:
            V_VT(pVarResult) = VT_BOOL;
            // VARIANT_TRUE is -1, not 1, so TRUE would be the wrong constant here.
            V_BOOL(pVarResult) = VARIANT_TRUE;
            return S_OK;
        case DISPID_AMBIENT_UIDEAD:
            V_VT(pVarResult) = VT_BOOL;
            V_BOOL(pVarResult) = VARIANT_FALSE;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace velmarik::test
