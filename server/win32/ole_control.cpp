// The control object's identity and life: its interface map, reference count and final release,
// type and class information, its connection point and its property pages.
#include "server/win32/ole_control.h"

#include <climits>

#include "server/win32/com_module.h"
#include "server/win32/himetric.h"

namespace velmarik {

namespace {

// Calls that reach the object while it goes (a container releasing what it was handed back)
// find it alive and count nothing that could bring it to 0 a second time.
constexpr ULONG FINAL_RELEASE_REFS = ULONG_MAX / 2;

// The size of a new control before a container sets one, as frameworks give it: 100 x 50
// pixels.
constexpr LONG DEFAULT_WIDTH_PIXELS = 100;
constexpr LONG DEFAULT_HEIGHT_PIXELS = 50;

}  // namespace

COleControl::COleControl(const OleControlClass& cls, std::unique_ptr<IClock> pClock)
    : m_class(cls),
      m_pClock(std::move(pClock)),
      m_eventPoint(*this, cls.iidEvents),
      m_propNotifyPoint(*this, IID_IPropertyNotifySink, SinkInterface::Vtable),
      m_site(*m_pClock, m_eventPoint),
      m_inPlaceWindow(*this),
      m_openWindow(*this) {
    m_site.SetOwner(static_cast<IDispatch*>(this));
    m_rcPos = RECT{0, 0, DEFAULT_WIDTH_PIXELS, DEFAULT_HEIGHT_PIXELS};
    m_sizeExtent = PixelsToHimetric(SIZEL{DEFAULT_WIDTH_PIXELS, DEFAULT_HEIGHT_PIXELS});
    ModuleObjectCreated();
}

COleControl::~COleControl() {
    ModuleObjectDestroyed();
}

bool COleControl::CreateControlWindow(CControlBase& control) {
    return m_site.CreateControlWindow(control);
}

void COleControl::OnFinalRelease() {
    // Nothing calls back into the container here: it is letting go of us, possibly from inside
    // its own destruction. (Destroying a window that has the focus sends it WM_KILLFOCUS.)
    m_bUIActive = false;
    m_bInPlaceActive = false;
    m_site.SetContainerWindow(nullptr);
    m_inPlaceWindow.Destroy();
    m_openWindow.Destroy();
    m_pOpenSite.Reset();
    // The control hears OnDestroy while it and its device link still exist.
    m_site.DestroyControlWindow();
    m_eventPoint.UnadviseAll();
    m_propNotifyPoint.UnadviseAll();
    m_pInPlaceSite.Reset();
    m_pInPlaceFrame.Reset();
    m_pInPlaceDoc.Reset();
    m_pViewAdviseSink.Reset();
    m_pOleAdviseHolder.Reset();
    m_pDataAdviseHolder.Reset();
    m_pStorage.Reset();
    m_pClientSite.Reset();
}

// One reference count serves all the interfaces. IUnknown has to yield the same pointer on every
// query, since COM compares objects by it. IOleWindow is a base of two of the interfaces, so its
// branch settles on IOleInPlaceObject.
HRESULT STDMETHODCALLTYPE COleControl::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) ||
        ::IsEqualIID(riid, m_class.iidDispatch)) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (::IsEqualIID(riid, IID_IOleObject)) {
        *ppv = static_cast<IOleObject*>(this);
    } else if (::IsEqualIID(riid, IID_IOleWindow) || ::IsEqualIID(riid, IID_IOleInPlaceObject)) {
        *ppv = static_cast<IOleInPlaceObject*>(this);
    } else if (::IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
        *ppv = static_cast<IOleInPlaceActiveObject*>(this);
    } else if (::IsEqualIID(riid, IID_IOleControl)) {
        *ppv = static_cast<IOleControl*>(this);
    } else if (::IsEqualIID(riid, IID_IViewObject) || ::IsEqualIID(riid, IID_IViewObject2) ||
               ::IsEqualIID(riid, IID_IViewObjectEx)) {
        *ppv = static_cast<IViewObjectEx*>(this);
    } else if (::IsEqualIID(riid, IID_IPersist) || ::IsEqualIID(riid, IID_IPersistStreamInit) ||
               ::IsEqualIID(riid, IID_IPersistStream)) {
        // IPersistStream's methods are the first five of IPersistStreamInit, in the same order, so
        // containers that know only the older interface get the same table.
        *ppv = static_cast<IPersistStreamInit*>(this);
    } else if (::IsEqualIID(riid, IID_IPersistPropertyBag)) {
        *ppv = static_cast<IPersistPropertyBag*>(this);
    } else if (::IsEqualIID(riid, IID_IPersistStorage)) {
        *ppv = static_cast<IPersistStorage*>(this);
    } else if (::IsEqualIID(riid, IID_IPersistMemory)) {
        *ppv = static_cast<IPersistMemory*>(this);
    } else if (::IsEqualIID(riid, IID_IDataObject)) {
        *ppv = static_cast<IDataObject*>(this);
    } else if (::IsEqualIID(riid, IID_IOleCache)) {
        *ppv = static_cast<IOleCache*>(this);
    } else if (::IsEqualIID(riid, IID_IRunnableObject)) {
        *ppv = static_cast<IRunnableObject*>(this);
    } else if (::IsEqualIID(riid, IID_IPointerInactive)) {
        *ppv = static_cast<IPointerInactive*>(this);
    } else if (::IsEqualIID(riid, IID_IQuickActivate)) {
        *ppv = static_cast<IQuickActivate*>(this);
    } else if (::IsEqualIID(riid, IID_IProvideClassInfo) ||
               ::IsEqualIID(riid, IID_IProvideClassInfo2)) {
        *ppv = static_cast<IProvideClassInfo2*>(this);
    } else if (::IsEqualIID(riid, IID_IConnectionPointContainer)) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    } else if (::IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
        *ppv = static_cast<ISpecifyPropertyPages*>(this);
    } else {
        // The caller's pointer was cleared above, so a refused query leaves it null and takes no
        // reference.
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE COleControl::AddRef() {
    return ++m_nRefs;
}

ULONG STDMETHODCALLTYPE COleControl::Release() {
    const ULONG nRefs = --m_nRefs;
    if (nRefs != 0) {
        return nRefs;
    }
    m_nRefs = FINAL_RELEASE_REFS;
    m_bFinalRelease = true;
    // A host may let go of the control on another thread than the one it made it on. Its windows
    // can only be destroyed on their own thread, and the system would go on sending them
    // messages, so the object goes there; it lives until then.
    switch (m_site.CallOnWindowThread([this] { Destroy(); })) {
        case CWin32ControlSite::WindowThreadCall::Here:
            Destroy();
            break;
        case CWin32ControlSite::WindowThreadCall::Posted:
            break;
        case CWin32ControlSite::WindowThreadCall::Stranded:
            // The window's thread takes no more messages, yet its window is there: the object
            // that the window reaches stays, and so does the module.
            break;
    }
    return 0;
}

void COleControl::Destroy() {
    OnFinalRelease();
    delete this;
}

HRESULT STDMETHODCALLTYPE COleControl::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr) {
        return E_POINTER;
    }
    *ppTInfo = nullptr;
    // GetTypeInfoCount reports one description, so 0 is the only valid index.
    if (iTInfo != 0) {
        return DISP_E_BADINDEX;
    }
    return GetLibraryTypeInfo(m_class.iidDispatch, lcid, ppTInfo);
}

HRESULT STDMETHODCALLTYPE COleControl::GetClassInfo(ITypeInfo** ppTI) {
    if (ppTI == nullptr) {
        return E_POINTER;
    }
    *ppTI = nullptr;
    // Asks for the coclass, which names the control's interfaces and event source, where
    // GetTypeInfo asks for the dispatch interface alone.
    return GetLibraryTypeInfo(m_class.clsidCoclass, LOCALE_USER_DEFAULT, ppTI);
}

HRESULT STDMETHODCALLTYPE COleControl::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (pGUID == nullptr) {
        return E_POINTER;
    }
    // The default event interface is the only kind served; any other gets GUID_NULL along with the
    // error.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = GUID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = m_class.iidEvents;
    return S_OK;
}

HRESULT COleControl::GetLibraryTypeInfo(const GUID& guid, LCID lcid, ITypeInfo** ppTInfo) {
    HRESULT hr = S_OK;
    const CComPtr<ITypeLib> pTypeLib =
        GetRegisteredTypeLib(m_class.libid, m_class.wVerMajor, m_class.wVerMinor, lcid, &hr);
    if (!pTypeLib) {
        // A missing library must come back as a failure even if hr holds a success code, or the
        // caller would take its null pointer for type information.
        return FAILED(hr) ? hr : TYPE_E_LIBNOTREGISTERED;
    }
    return pTypeLib->GetTypeInfoOfGuid(guid, ppTInfo);
}

HRESULT STDMETHODCALLTYPE COleControl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // The same two points that FindConnectionPoint finds by their interface.
    return CreateConnectionPointEnum({&m_eventPoint, &m_propNotifyPoint}, ppEnum);
}

HRESULT STDMETHODCALLTYPE COleControl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (ppCP == nullptr) {
        return E_POINTER;
    }
    CConnectionPoint* pPoint = nullptr;
    if (::IsEqualIID(riid, m_class.iidEvents)) {
        pPoint = &m_eventPoint;
    } else if (::IsEqualIID(riid, IID_IPropertyNotifySink)) {
        pPoint = &m_propNotifyPoint;
    } else {
        *ppCP = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *ppCP = pPoint;
    // The caller receives a reference of its own and has to release it.
    pPoint->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetPages(CAUUID* pPages) {
    if (pPages == nullptr) {
        return E_POINTER;
    }
    // Empty before anything can fail, so the caller never finds a stale count or pointer after an
    // error.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    const std::size_t nPages = m_class.propertyPages.size();
    if (nPages == 0) {
        return S_OK;
    }
    // The caller frees the array with CoTaskMemFree, so it has to come from the COM allocator. Two
    // pages take 2 x 16 = 32 bytes.
    auto* pElems = static_cast<GUID*>(::CoTaskMemAlloc(nPages * sizeof(GUID)));
    if (pElems == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < nPages; ++i) {
        pElems[i] = m_class.propertyPages[i];
    }
    // Count and pointer are set together, once every element is filled.
    pPages->cElems = static_cast<ULONG>(nPages);
    pPages->pElems = pElems;
    return S_OK;
}

HWND COleControl::ModalOwner() const {
    // Gives only a window of the calling thread, so it is null while another thread's window is
    // active; the in-place window then stands in.
    HWND hWnd = ::GetActiveWindow();
    if (hWnd == nullptr) {
        hWnd = m_inPlaceWindow.Handle();
    }
    if (hWnd == nullptr) {
        return nullptr;
    }
    // The in-place window is a child, and a modal box needs a top-level owner, so the parent chain
    // is followed to its root. GetLastActivePopup returns that root itself when it has no pop-up
    // open.
    const HWND hWndTop = ::GetAncestor(hWnd, GA_ROOT);
    return hWndTop != nullptr ? ::GetLastActivePopup(hWndTop) : nullptr;
}

std::wstring COleControl::UserTypeName() const {
    return LoadResourceString(ModuleInstance(), m_class.idUserTypeName);
}

}  // namespace velmarik
