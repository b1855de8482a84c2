// Embedding a control in the test form, calling it, and connecting to its events.
#include "tests/wine_host/form_container/embedding.h"

namespace velmarik::test {

// A failed creation leaves both pointers empty and reports nothing. Without bSite the object is
// created but gets neither a client site nor InitNew.
CEmbedding::CEmbedding(const CLSID& clsid, HWND hWndForm, const RECT& rcPos, bool bSite)
    : m_site(hWndForm, rcPos) {
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(m_pObject.Put())))) {
        return;
    }
    m_pDispatch = Query<IDispatch>(m_pObject.Get());
    if (!bSite) {
        return;
    }
    // The site is set before InitNew, so the control can already reach its container while it
    // initialises. A control without IPersistStreamInit skips that step.
    m_pObject->SetClientSite(m_site.ClientSite());
    if (const CComPtr<IPersistStreamInit> pPersist = As<IPersistStreamInit>()) {
        pPersist->InitNew();
    }
}

CEmbedding::~CEmbedding() {
    Release();
}

HWND CEmbedding::InPlaceWindow() {
    HWND hWnd = nullptr;
    if (const CComPtr<IOleInPlaceObject> pInPlace = As<IOleInPlaceObject>()) {
        // The handle is set back to nullptr on failure, so the caller gets either a window or
        // nullptr.
        if (FAILED(pInPlace->GetWindow(&hWnd))) {
            hWnd = nullptr;
        }
    }
    return hWnd;
}

// May be called early and again by the destructor: the first call empties m_pObject, so the second
// does nothing. Close comes before the site is taken away, as the control may still call its
// container while closing.
void CEmbedding::Release() {
    if (m_pObject) {
        m_pObject->Close(OLECLOSE_NOSAVE);
        m_pObject->SetClientSite(nullptr);
    }
    m_pDispatch.Reset();
    m_pObject.Reset();
}

HRESULT CallMethod(IDispatch& dispatch, DISPID dispid, const std::vector<CallArg>& args,
                   CVariant* pResult) {
    CInvocation call(args);
    const HRESULT hr = call.Invoke(dispatch, dispid, nullptr);
    // The invocation owns its result and ends with this function, so the caller gets a copy, also
    // when the call failed.
    if (pResult != nullptr) {
        ::VariantCopy(pResult->Get(), const_cast<VARIANT*>(call.Result()));
    }
    return hr;
}

HRESULT CallByName(IDispatch& dispatch, const wchar_t* pszName, const std::vector<CallArg>& args,
                   CVariant* pResult) {
    // GetIDsOfNames takes non-const strings, so the name is copied into a writable buffer.
    std::wstring name = pszName;
    LPOLESTR pszNames[] = {name.data()};
    DISPID dispid = DISPID_UNKNOWN;
    const HRESULT hr = dispatch.GetIDsOfNames(IID_NULL, pszNames, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr)) {
        return hr;
    }
    return CallMethod(dispatch, dispid, args, pResult);
}

// Finds the event interface through the object's class information, as a host without built-in
// knowledge would, and connects the sink to it. Returns the Advise cookie, or 0 when any step
// fails.
DWORD ConnectLikeHosts(IUnknown& object, IDispatch& sink, IID* pIidSource) {
    const CComPtr<IProvideClassInfo> pClassInfo = Query<IProvideClassInfo>(&object);
    CComPtr<ITypeInfo> pCoclass;
    if (!pClassInfo || FAILED(pClassInfo->GetClassInfo(pCoclass.Put()))) {
        return 0;
    }
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pCoclass->GetTypeAttr(&pAttr))) {
        return 0;
    }
    // Read before the attributes are released, since pAttr is invalid afterwards.
    const WORD nImplTypes = pAttr->cImplTypes;
    pCoclass->ReleaseTypeAttr(pAttr);
    for (UINT i = 0; i < nImplTypes; ++i) {
        INT nFlags = 0;
        HREFTYPE hRef = 0;
        CComPtr<ITypeInfo> pSource;
        // Both bits must be set. The default incoming interface has just the first of them and is
        // skipped, as is a source that is not the default.
        constexpr INT DEFAULT_SOURCE = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
        if (FAILED(pCoclass->GetImplTypeFlags(i, &nFlags)) ||
            (nFlags & DEFAULT_SOURCE) != DEFAULT_SOURCE ||
            FAILED(pCoclass->GetRefTypeOfImplType(i, &hRef)) ||
            FAILED(pCoclass->GetRefTypeInfo(hRef, pSource.Put()))) {
            continue;
        }
        TYPEATTR* pSourceAttr = nullptr;
        if (FAILED(pSource->GetTypeAttr(&pSourceAttr))) {
            return 0;
        }
        const IID iidSource = pSourceAttr->guid;
        pSource->ReleaseTypeAttr(pSourceAttr);
        // Reported before connecting, so the caller learns the interface even if Advise then
        // fails.
        if (pIidSource != nullptr) {
            *pIidSource = iidSource;
        }
        const CComPtr<IConnectionPointContainer> pContainer =
            Query<IConnectionPointContainer>(&object);
        CComPtr<IConnectionPoint> pPoint;
        DWORD dwCookie = 0;
        if (!pContainer || FAILED(pContainer->FindConnectionPoint(iidSource, pPoint.Put())) ||
            FAILED(pPoint->Advise(&sink, &dwCookie))) {
            return 0;
        }
        return dwCookie;
    }
    return 0;
}

int CountControlWindows() {
    int nWindows = 0;
    const DWORD dwProcess = ::GetCurrentProcessId();
    // Message-only windows are children of HWND_MESSAGE and are not found among the top-level
    // ones. Passing the last window found as the starting point moves the search on to the next.
    for (HWND hWnd = ::FindWindowExW(HWND_MESSAGE, nullptr, L"VelmarikControlWindow", nullptr);
         hWnd != nullptr;
         hWnd = ::FindWindowExW(HWND_MESSAGE, hWnd, L"VelmarikControlWindow", nullptr)) {
        DWORD dwOwner = 0;
        ::GetWindowThreadProcessId(hWnd, &dwOwner);
        // The search covers other processes too, so a control running elsewhere at the same time
        // must be left out.
        if (dwOwner == dwProcess) {
            ++nWindows;
        }
    }
    return nWindows;
}

}  // namespace velmarik::test
