// The script host's event connections: default source interface, connection point, and the
// call of the script's procedure for each event.
#include "tests/wine_host/script_host/script_event_sink.h"

namespace velmarik::test {

namespace {

// The object's [default, source] interface, from the coclass that its class information gives.
HRESULT FindDefaultSource(IUnknown& object, IID& iidSource, CComPtr<ITypeInfo>& pSourceInfo) {
    CComPtr<IProvideClassInfo> pClassInfo;
    HRESULT hr =
        object.QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(pClassInfo.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    // The coclass lists the interfaces of the object, both those it implements and those it calls.
    CComPtr<ITypeInfo> pCoclass;
    hr = pClassInfo->GetClassInfo(pCoclass.Put());
    if (FAILED(hr)) {
        return hr;
    }
    TYPEATTR* pAttr = nullptr;
    hr = pCoclass->GetTypeAttr(&pAttr);
    if (FAILED(hr)) {
        return hr;
    }
    // Copied because pAttr must not be read after ReleaseTypeAttr.
    const WORD nImplTypes = pAttr->cImplTypes;
    pCoclass->ReleaseTypeAttr(pAttr);
    for (UINT i = 0; i < nImplTypes; ++i) {
        INT nFlags = 0;
        // Both flags must be set: the default interface that the object implements has FDEFAULT
        // alone, and a further event interface has FSOURCE alone.
        if (FAILED(pCoclass->GetImplTypeFlags(i, &nFlags)) ||
            (nFlags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) !=
                (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
            continue;
        }
        // The coclass holds only a reference to the interface; it takes two steps to reach the
        // type information that carries its IID and its event names.
        HREFTYPE hRef = 0;
        CComPtr<ITypeInfo> pSource;
        if (FAILED(pCoclass->GetRefTypeOfImplType(i, &hRef)) ||
            FAILED(pCoclass->GetRefTypeInfo(hRef, pSource.Put()))) {
            continue;
        }
        TYPEATTR* pSourceAttr = nullptr;
        if (FAILED(pSource->GetTypeAttr(&pSourceAttr))) {
            // An entry that cannot be read is passed over, and the search goes on with the next.
            continue;
        }
        iidSource = pSourceAttr->guid;
        pSource->ReleaseTypeAttr(pSourceAttr);
        pSourceInfo = pSource;
        return S_OK;
    }
    // Also the result when the coclass has no default source interface at all.
    return CONNECT_E_NOCONNECTION;
}

}  // namespace

HRESULT CScriptEventSink::Connect(IActiveScript& engine, IUnknown& object,
                                  const std::wstring& prefix, CComPtr<CScriptEventSink>& sink) {
    // sink is assigned only at the very end, so a failure at any step leaves the caller's pointer
    // as it was.
    IID iidSource{};
    CComPtr<ITypeInfo> pSourceInfo;
    HRESULT hr = FindDefaultSource(object, iidSource, pSourceInfo);
    if (FAILED(hr)) {
        return hr;
    }
    CComPtr<IConnectionPointContainer> pContainer;
    hr = object.QueryInterface(IID_IConnectionPointContainer,
                               reinterpret_cast<void**>(pContainer.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    CComPtr<IConnectionPoint> pPoint;
    hr = pContainer->FindConnectionPoint(iidSource, pPoint.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // m_nRefs starts at 1, and that first reference is the one handed to Attach.
    CComPtr<CScriptEventSink> pSink = CComPtr<CScriptEventSink>::Attach(
        new CScriptEventSink(engine, prefix, iidSource, std::move(pSourceInfo)));
    // The cookie goes straight into the sink, where Disconnect needs it for Unadvise. During this
    // call the connection point may ask the sink for the source interface, which QueryInterface
    // answers.
    hr = pPoint->Advise(static_cast<IDispatch*>(pSink.Get()), &pSink->m_dwCookie);
    if (FAILED(hr)) {
        return hr;
    }
    // COM promises the same IUnknown pointer for an object however it is reached, so this one
    // serves IsConnectedTo for comparison.
    object.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pSink->m_pObjectIdentity.Put()));
    // Stored only after Advise has succeeded, so Disconnect calls Unadvise only for a connection
    // that was made.
    pSink->m_pPoint = std::move(pPoint);
    sink = std::move(pSink);
    return S_OK;
}

CScriptEventSink::CScriptEventSink(IActiveScript& engine, std::wstring prefix, const IID& iidSource,
                                   CComPtr<ITypeInfo> pSourceInfo)
    : m_engine(engine),
      m_prefix(std::move(prefix)),
      m_iidSource(iidSource),
      m_pSourceInfo(std::move(pSourceInfo)) {}

void CScriptEventSink::Disconnect() {
    // The point may hold the last reference to us besides the caller's.
    const CComPtr<IConnectionPoint> pPoint = std::move(m_pPoint);
    if (pPoint) {
        pPoint->Unadvise(m_dwCookie);
    }
    // From here on IsConnectedTo is false for every object, and the sink no longer keeps this one
    // alive.
    m_pObjectIdentity.Reset();
}

bool CScriptEventSink::IsConnectedTo(IUnknown& object) const {
    CComPtr<IUnknown> pIdentity;
    object.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pIdentity.Put()));
    return m_pObjectIdentity && pIdentity.Get() == m_pObjectIdentity.Get();
}

HRESULT STDMETHODCALLTYPE CScriptEventSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The source interface is answered with the plain IDispatch pointer: events of a dispinterface
    // arrive through Invoke, by their dispatch id.
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) ||
        ::IsEqualIID(riid, m_iidSource)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CScriptEventSink::AddRef() {
    return ++m_nRefs;
}

ULONG STDMETHODCALLTYPE CScriptEventSink::Release() {
    // Kept in a local, as m_nRefs is gone once the sink has deleted itself.
    const ULONG nRefs = --m_nRefs;
    if (nRefs == 0) {
        delete this;
    }
    return nRefs;
}

HRESULT STDMETHODCALLTYPE CScriptEventSink::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

// Consistent with GetTypeInfoCount, which reports 0: no index is valid.
HRESULT STDMETHODCALLTYPE CScriptEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) {
        *ppTInfo = nullptr;
    }
    return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE CScriptEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

// Turns the event's id into its name through the source interface's type information, then looks
// up prefix + name among the script's procedures. Each way out returns S_OK, so the object that
// fires the event does not learn whether the script heard it or failed.
HRESULT STDMETHODCALLTYPE CScriptEventSink::Invoke(DISPID dispIdMember, REFIID, LCID lcid, WORD,
                                                   DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*,
                                                   UINT*) {
    // The script's procedure may disconnect this very sink and drop the last other reference; this
    // one keeps the members valid until Invoke returns.
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    CBstr name;
    UINT nNames = 0;
    if (FAILED(m_pSourceInfo->GetNames(dispIdMember, name.Put(), 1, &nNames)) || nNames == 0) {
        return S_OK;
    }
    CComPtr<IDispatch> pScript;
    // A null item name asks for the dispatch of the script's global code, where its procedures
    // are.
    if (FAILED(m_engine.GetScriptDispatch(nullptr, pScript.Put())) || !pScript) {
        return S_OK;
    }
    // With the prefix "Button_" and an event named Click, the procedure is "Button_Click".
    std::wstring procedure = m_prefix + name.Get();
    // GetIDsOfNames takes a pointer to non-const text, so it is given the string's own buffer,
    // which must outlive the call.
    LPOLESTR pszProcedure = procedure.data();
    DISPID dispid = DISPID_UNKNOWN;
    // A script without a procedure for this event does not hear it, as with WSH.
    if (FAILED(pScript->GetIDsOfNames(IID_NULL, &pszProcedure, 1, lcid, &dispid))) {
        return S_OK;
    }
    // Stands in when the event comes without a parameter block, so that the script's Invoke still
    // gets a valid one with no arguments.
    static DISPPARAMS noParams{nullptr, nullptr, 0, 0};
    CVariant result;
    // Zeroed, so that the strings are null unless the call fills them; SysFreeString accepts null,
    // and those that are filled are the caller's to free.
    EXCEPINFO excepInfo{};
    // The event's arguments are passed on as they came, in the same order. The procedure's result
    // is dropped.
    pScript->Invoke(dispid, IID_NULL, lcid, DISPATCH_METHOD,
                    pDispParams != nullptr ? pDispParams : &noParams, result.Get(), &excepInfo,
                    nullptr);
    ::SysFreeString(excepInfo.bstrSource);
    ::SysFreeString(excepInfo.bstrDescription);
    ::SysFreeString(excepInfo.bstrHelpFile);
    return S_OK;
}

}  // namespace velmarik::test
