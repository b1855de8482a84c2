// How a container embeds the control: its client site, verbs, extent, advise sinks and misc
// status (IOleObject), ambient changes and frozen events (IOleControl), the one-call setup of
// IQuickActivate, and the Properties verb's frame.
#include "server/win32/ole_control.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "server/win32/com_enum.h"
#include "server/win32/himetric.h"

namespace velmarik {

namespace {

constexpr wchar_t PROPERTIES_VERB_NAME[] = L"&Properties...";

wchar_t* CoTaskMemString(const wchar_t* pszText) {
    const std::size_t nBytes = (std::wcslen(pszText) + 1) * sizeof(wchar_t);
    auto* pszCopy = static_cast<wchar_t*>(::CoTaskMemAlloc(nBytes));
    if (pszCopy != nullptr) {
        std::memcpy(pszCopy, pszText, nBytes);
    }
    return pszCopy;
}

// The enumerator owns a copy of each verb's name; so does whoever takes one from it.
struct OleVerbPolicy {
    static void Copy(OLEVERB& to, const OLEVERB& from) {
        to = from;
        to.lpszVerbName =
            from.lpszVerbName != nullptr ? CoTaskMemString(from.lpszVerbName) : nullptr;
    }
    static void Destroy(OLEVERB& item) {
        ::CoTaskMemFree(item.lpszVerbName);
        item.lpszVerbName = nullptr;
    }
};

using CEnumOleVerb = CComEnum<IEnumOLEVERB, OLEVERB, OleVerbPolicy>;

// The last byte of a member at offset nOffset with nSize bytes lies within cbSize.
constexpr bool Covers(ULONG cbSize, std::size_t nOffset, std::size_t nSize) {
    return cbSize >= nOffset + nSize;
}

}  // namespace

HRESULT STDMETHODCALLTYPE COleControl::SetClientSite(IOleClientSite* pClientSite) {
    m_pClientSite = CComPtr<IOleClientSite>(pClientSite);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetClientSite(IOleClientSite** ppClientSite) {
    if (ppClientSite == nullptr) {
        return E_POINTER;
    }
    *ppClientSite = CComPtr<IOleClientSite>(m_pClientSite).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetHostNames(LPCOLESTR, LPCOLESTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Close(DWORD dwSaveOption) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    InPlaceDeactivate();
    CloseOpenWindow();
    // Prompting makes no sense for a control: its container decides.
    if ((dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE) && m_bDirty &&
        m_pClientSite) {
        m_pClientSite->SaveObject();
    }
    if (m_pOleAdviseHolder) {
        m_pOleAdviseHolder->SendOnClose();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetMoniker(DWORD, IMoniker*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                                  IMoniker** ppmk) {
    if (ppmk == nullptr) {
        return E_POINTER;
    }
    *ppmk = nullptr;
    if (!m_pClientSite) {
        return E_UNEXPECTED;
    }
    return m_pClientSite->GetMoniker(dwAssign, dwWhichMoniker, ppmk);
}

HRESULT STDMETHODCALLTYPE COleControl::InitFromData(IDataObject*, BOOL, DWORD) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    if (ppDataObject != nullptr) {
        *ppDataObject = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG,
                                              HWND hwndParent, LPCRECT) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    // The primary verb shows the control: in place where the site can have it there, else in a
    // window of its own; while that window is open, it comes to the front.
    const auto show = [this, pActiveSite]() -> HRESULT {
        if (m_openWindow.Handle() != nullptr) {
            return OpenInWindow(pActiveSite);
        }
        const HRESULT hr = InPlaceActivate(pActiveSite, false);
        return hr == OLEOBJ_S_CANNOT_DOVERB_NOW ? OpenInWindow(pActiveSite) : hr;
    };
    switch (iVerb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
            return show();
        // Verbs of in-place activation alone: where the site cannot have the control in place,
        // they are valid verbs that cannot be carried out now.
        case OLEIVERB_INPLACEACTIVATE:
            return InPlaceActivate(pActiveSite, false);
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(pActiveSite, true);
        case OLEIVERB_OPEN:
            InPlaceDeactivate();
            return OpenInWindow(pActiveSite);
        case OLEIVERB_HIDE:
            UIDeactivate();
            if (const HWND hWnd = m_inPlaceWindow.Handle()) {
                ::ShowWindow(hWnd, SW_HIDE);
            }
            if (const HWND hWnd = m_openWindow.Handle()) {
                ::ShowWindow(hWnd, SW_HIDE);
                if (m_pOpenSite) {
                    m_pOpenSite->OnShowWindow(FALSE);
                }
            }
            return S_OK;
        case OLEIVERB_PROPERTIES:
            return OnProperties(hwndParent);
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;
        default:
            break;
    }
    // Verbs of the control's own would be positive; an unknown one does what the primary verb
    // does, and says so.
    if (iVerb > 0) {
        const HRESULT hr = show();
        return SUCCEEDED(hr) ? OLEOBJ_S_INVALIDVERB : hr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    if (ppEnumOleVerb == nullptr) {
        return E_POINTER;
    }
    *ppEnumOleVerb = nullptr;
    std::vector<OLEVERB> verbs;
    if (!m_class.propertyPages.empty()) {
        // The enumerator copies the name; the constant is not handed out.
        verbs.push_back({OLEIVERB_PROPERTIES, const_cast<LPOLESTR>(PROPERTIES_VERB_NAME), 0,
                         OLEVERBATTRIB_ONCONTAINERMENU});
    }
    if (verbs.empty()) {
        return OLEOBJ_E_NOVERBS;
    }
    return CEnumOleVerb::Create(verbs, 0, ppEnumOleVerb);
}

HRESULT STDMETHODCALLTYPE COleControl::Update() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::IsUpToDate() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetUserClassID(CLSID* pClsid) {
    if (pClsid == nullptr) {
        return E_POINTER;
    }
    *pClsid = m_class.clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetUserType(DWORD, LPOLESTR* pszUserType) {
    if (pszUserType == nullptr) {
        return E_POINTER;
    }
    const std::wstring name = UserTypeName();
    *pszUserType = CoTaskMemString(name.c_str());
    return *pszUserType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE COleControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (psizel == nullptr) {
        return E_INVALIDARG;
    }
    if (psizel->cx == m_sizeExtent.cx && psizel->cy == m_sizeExtent.cy) {
        return S_OK;
    }
    m_sizeExtent = *psizel;
    m_bDirty = true;
    if (m_bInPlaceActive && m_pInPlaceSite) {
        // The container places us: it answers with SetObjectRects when it agrees.
        const SIZEL sizePixels = HimetricToPixels(m_sizeExtent);
        const RECT rcWanted{m_rcPos.left, m_rcPos.top, m_rcPos.left + sizePixels.cx,
                            m_rcPos.top + sizePixels.cy};
        m_pInPlaceSite->OnPosRectChange(&rcWanted);
    } else {
        SetExtentPixels(m_sizeExtent);
    }
    SendPictureChange();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (psizel == nullptr) {
        return E_INVALIDARG;
    }
    *psizel = m_sizeExtent;
    return S_OK;
}

HRESULT COleControl::GetAdviseHolder(IOleAdviseHolder** ppHolder) {
    if (!m_pOleAdviseHolder) {
        const HRESULT hr = ::CreateOleAdviseHolder(m_pOleAdviseHolder.Put());
        if (FAILED(hr)) {
            return hr;
        }
    }
    *ppHolder = m_pOleAdviseHolder.Get();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
    if (pdwConnection == nullptr) {
        return E_POINTER;
    }
    *pdwConnection = 0;
    IOleAdviseHolder* pHolder = nullptr;
    const HRESULT hr = GetAdviseHolder(&pHolder);
    return FAILED(hr) ? hr : pHolder->Advise(pAdvSink, pdwConnection);
}

HRESULT STDMETHODCALLTYPE COleControl::Unadvise(DWORD dwConnection) {
    if (!m_pOleAdviseHolder) {
        return OLE_E_NOCONNECTION;
    }
    return m_pOleAdviseHolder->Unadvise(dwConnection);
}

HRESULT STDMETHODCALLTYPE COleControl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise == nullptr) {
        return E_POINTER;
    }
    *ppenumAdvise = nullptr;
    IOleAdviseHolder* pHolder = nullptr;
    const HRESULT hr = GetAdviseHolder(&pHolder);
    return FAILED(hr) ? hr : pHolder->EnumAdvise(ppenumAdvise);
}

HRESULT STDMETHODCALLTYPE COleControl::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
    if (pdwStatus == nullptr) {
        return E_POINTER;
    }
    // As registered: MiscStatus\1 for the content, the key's default of 0 for every other aspect.
    *pdwStatus = dwAspect == DVASPECT_CONTENT ? m_class.dwMiscStatus : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetColorScheme(LOGPALETTE*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::GetControlInfo(CONTROLINFO* pCI) {
    if (pCI == nullptr) {
        return E_POINTER;
    }
    // No mnemonics and no keys of its own: the container keeps all of them. cb stays the
    // container's.
    pCI->hAccel = nullptr;
    pCI->cAccel = 0;
    pCI->dwFlags = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::OnMnemonic(MSG* pMsg) {
    if (pMsg == nullptr) {
        return E_POINTER;
    }
    // With no mnemonics there is nothing to do; a container that calls anyway has been answered.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::OnAmbientPropertyChange(DISPID) {
    // Whatever changed (colours, fonts, the mode), the picture is drawn afresh.
    if (const HWND hWnd = m_inPlaceWindow.Handle()) {
        ::InvalidateRect(hWnd, nullptr, FALSE);
    }
    SendPictureChange();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::FreezeEvents(BOOL bFreeze) {
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    m_site.FreezeEvents(bFreeze != FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::QuickActivate(QACONTAINER* pQaContainer,
                                                     QACONTROL* pQaControl) {
    if (pQaContainer == nullptr || pQaControl == nullptr) {
        return E_POINTER;
    }
    // Containers of older versions pass shorter structures; what lies past their size is theirs.
    if (!Covers(pQaContainer->cbSize, offsetof(QACONTAINER, dwAmbientFlags), sizeof(DWORD)) ||
        !Covers(pQaControl->cbSize, offsetof(QACONTROL, dwPropNotifyCookie), sizeof(DWORD))) {
        return E_INVALIDARG;
    }
    // The sinks are connected first: one that cannot be connected fails the call with nothing
    // set up, so that the container takes the long way (SetClientSite, Advise, its own
    // connections) instead of believing that it hears the events.
    DWORD dwEventCookie = 0;
    if (pQaContainer->pUnkEventSink != nullptr) {
        const HRESULT hr = m_eventPoint.Advise(pQaContainer->pUnkEventSink, &dwEventCookie);
        if (FAILED(hr)) {
            return hr;
        }
    }
    DWORD dwPropNotifyCookie = 0;
    if (pQaContainer->pPropertyNotifySink != nullptr) {
        const HRESULT hr =
            m_propNotifyPoint.Advise(pQaContainer->pPropertyNotifySink, &dwPropNotifyCookie);
        if (FAILED(hr)) {
            if (dwEventCookie != 0) {
                m_eventPoint.Unadvise(dwEventCookie);
            }
            return hr;
        }
    }
    SetClientSite(pQaContainer->pClientSite);
    if (pQaContainer->pAdviseSink != nullptr) {
        SetAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
    }
    pQaControl->dwMiscStatus = m_class.dwMiscStatus;
    pQaControl->dwViewStatus = VIEW_STATUS;
    pQaControl->dwEventCookie = dwEventCookie;
    pQaControl->dwPropNotifyCookie = dwPropNotifyCookie;
    if (Covers(pQaControl->cbSize, offsetof(QACONTROL, dwPointerActivationPolicy), sizeof(DWORD))) {
        pQaControl->dwPointerActivationPolicy = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetContentExtent(LPSIZEL pSizel) {
    return SetExtent(DVASPECT_CONTENT, pSizel);
}

HRESULT STDMETHODCALLTYPE COleControl::GetContentExtent(LPSIZEL pSizel) {
    return GetExtent(DVASPECT_CONTENT, pSizel);
}

HRESULT COleControl::OnProperties(HWND hWndParent) {
    // The page runs a modal loop, in which the container may let go of us.
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    if (m_pClientSite) {
        CComPtr<IOleControlSite> pControlSite;
        if (SUCCEEDED(m_pClientSite.As(pControlSite)) && pControlSite &&
            SUCCEEDED(pControlSite->ShowPropertyFrame())) {
            return S_OK;
        }
    }
    if (m_class.propertyPages.empty()) {
        return E_NOTIMPL;
    }
    HWND hWndOwner = hWndParent;
    if (hWndOwner == nullptr && m_pInPlaceSite) {
        m_pInPlaceSite->GetWindow(&hWndOwner);
    }
    if (hWndOwner == nullptr) {
        hWndOwner = ::GetActiveWindow();
    }
    const std::wstring caption = UserTypeName();
    IUnknown* pObject = static_cast<IDispatch*>(this);
    return ::OleCreatePropertyFrame(hWndOwner, 0, 0, caption.c_str(), 1, &pObject,
                                    static_cast<ULONG>(m_class.propertyPages.size()),
                                    const_cast<CLSID*>(m_class.propertyPages.data()),
                                    ::GetUserDefaultLCID(), 0, nullptr);
}

}  // namespace velmarik
