// The control object's COM interfaces over CVelmarikCtrl and its Windows site.
#include "server/win32/velmarik_object.h"

#include <new>

#include "control/velmarik_dispatch.h"
#include "server/win32/com_module.h"
#include "server/win32/dispatch_invoke.h"
#include "server/win32/resource.h"
#include "server/win32/velmarik_guids.h"

namespace velmarik {

namespace {

INT_PTR CALLBACK AboutDialogProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM) {
    switch (nMsg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(hDlg, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

HRESULT CVelmarikObject::Create(ControlPlatforms platforms, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!platforms.pClock || !platforms.pHid || !platforms.pRecorder) {
        return E_INVALIDARG;
    }
    CVelmarikObject* pObject = nullptr;
    try {
        pObject = new CVelmarikObject(std::move(platforms));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Our reference from construction goes with this holder, whatever QueryInterface does.
    const CComPtr<IDispatch> pHolder = CComPtr<IDispatch>::Attach(pObject);
    if (!pObject->m_site.CreateControlWindow(pObject->m_ctrl)) {
        return E_FAIL;
    }
    return pObject->QueryInterface(riid, ppv);
}

CVelmarikObject::CVelmarikObject(ControlPlatforms platforms)
    : m_platforms(std::move(platforms)),
      m_eventPoint(*this, DIID__DVelmarikEvents),
      m_site(*m_platforms.pClock, m_eventPoint),
      m_ctrl(m_site, *m_platforms.pHid, *m_platforms.pRecorder) {
    m_site.SetWaveMessageTranslator(m_platforms.waveTranslator);
    m_site.SetOwner(static_cast<IDispatch*>(this));
    ModuleObjectCreated();
}

// The window goes first, so that the control hears MSG_DESTROY while it and its device link
// still exist; the members then go in reverse order, the platforms last.
CVelmarikObject::~CVelmarikObject() {
    m_site.DestroyControlWindow();
    m_eventPoint.UnadviseAll();
    ModuleObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) ||
        ::IsEqualIID(riid, DIID__DVelmarik)) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (::IsEqualIID(riid, IID_IConnectionPointContainer)) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    } else if (::IsEqualIID(riid, IID_IProvideClassInfo) ||
               ::IsEqualIID(riid, IID_IProvideClassInfo2)) {
        *ppv = static_cast<IProvideClassInfo2*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CVelmarikObject::AddRef() {
    return ++m_nRefs;
}

ULONG STDMETHODCALLTYPE CVelmarikObject::Release() {
    const ULONG nRefs = --m_nRefs;
    if (nRefs == 0) {
        delete this;
    }
    return nRefs;
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::GetTypeInfo(UINT iTInfo, LCID lcid,
                                                       ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr) {
        return E_POINTER;
    }
    *ppTInfo = nullptr;
    if (iTInfo != 0) {
        return DISP_E_BADINDEX;
    }
    return GetLibraryTypeInfo(DIID__DVelmarik, lcid, ppTInfo);
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames,
                                                         UINT cNames, LCID, DISPID* rgDispId) {
    if (!::IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    return GetDispatchIds(VELMARIK_METHODS, rgszNames, cNames, rgDispId);
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::Invoke(DISPID dispIdMember, REFIID riid, LCID,
                                                  WORD wFlags, DISPPARAMS* pDispParams,
                                                  VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
    if (!::IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    const MethodInfo* pMethod = FindMethod(dispIdMember);
    if (pMethod == nullptr) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // A handler may run a nested message loop (a message box) in which the host lets go of us.
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    return InvokeDispatchMethod(*pMethod, wFlags, pDispParams, pVarResult, puArgErr,
                                [this, pMethod](std::span<DispatchArg> args) -> DispatchResult {
                                    if (pMethod->pfnHandler == nullptr) {
                                        ShowAboutBox();
                                        return {};
                                    }
                                    return pMethod->pfnHandler(m_ctrl, args);
                                });
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return CreateConnectionPointEnum({&m_eventPoint}, ppEnum);
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::FindConnectionPoint(REFIID riid,
                                                               IConnectionPoint** ppCP) {
    if (ppCP == nullptr) {
        return E_POINTER;
    }
    if (!::IsEqualIID(riid, DIID__DVelmarikEvents)) {
        *ppCP = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *ppCP = &m_eventPoint;
    m_eventPoint.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::GetClassInfo(ITypeInfo** ppTI) {
    if (ppTI == nullptr) {
        return E_POINTER;
    }
    *ppTI = nullptr;
    return GetLibraryTypeInfo(CLSID_Velmarik, LOCALE_USER_DEFAULT, ppTI);
}

HRESULT STDMETHODCALLTYPE CVelmarikObject::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (pGUID == nullptr) {
        return E_POINTER;
    }
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = GUID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = DIID__DVelmarikEvents;
    return S_OK;
}

HRESULT CVelmarikObject::GetLibraryTypeInfo(const GUID& guid, LCID lcid, ITypeInfo** ppTInfo) {
    HRESULT hr = S_OK;
    const CComPtr<ITypeLib> pTypeLib = GetRegisteredTypeLib(
        LIBID_VELMARIKLib, VELMARIK_TYPELIB_MAJOR, VELMARIK_TYPELIB_MINOR, lcid, &hr);
    if (!pTypeLib) {
        return FAILED(hr) ? hr : TYPE_E_LIBNOTREGISTERED;
    }
    return pTypeLib->GetTypeInfoOfGuid(guid, ppTInfo);
}

void CVelmarikObject::ShowAboutBox() {
    ::DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_ABOUTBOX_VELMARIK), nullptr,
                      AboutDialogProc, 0);
}

}  // namespace velmarik
