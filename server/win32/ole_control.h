// The framework's ActiveX control: what containers and script hosts ask a control for, over the
// control's message window (CWin32ControlSite) and its event connection point. A control class
// derives from it, serves its dispatch interface, paints, names its persistent values and its
// identities (OleControlClass).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "control/control_base.h"
#include "server/win32/com_ptr.h"
#include "server/win32/connection_point.h"
#include "server/win32/inplace_window.h"
#include "server/win32/prop_exchange.h"
#include "server/win32/win32_control_site.h"

namespace velmarik {

// What the framework tells containers about a control class.
struct OleControlClass {
    const CLSID& clsid;         // the object's class (IPersist, IOleObject::GetUserClassID)
    const CLSID& clsidCoclass;  // the coclass that describes it in the type library
    const IID& iidDispatch;
    const IID& iidEvents;  // the default source interface, the one connection point
    const GUID& libid;
    WORD wVerMajor;
    WORD wVerMinor;
    UINT idUserTypeName;  // string resource
    DWORD dwMiscStatus;   // of DVASPECT_CONTENT, as registered
    std::span<const CLSID> propertyPages;
};

// What containers learn of the control's picture (IViewObjectEx, IQuickActivate): it covers its
// whole rectangle, so the container need not paint beneath it.
inline constexpr DWORD VIEW_STATUS = VIEWSTATUS_OPAQUE;

// The apartment thread that created it; COM marshals calls from any other thread onto it.
// Deliberately absent: IObjectSafety and component categories, so that no browser treats the
// control as safe for scripting or initialization (a page could dial or write files through it);
// IPersistPropertyBag2, whose presence stops Wine's page host from loading the control;
// windowless activation (IOleInPlaceObjectWindowless), since the control is a windowed one and
// containers fall back to a window without it; and IPerPropertyBrowsing, which has nothing to
// tell about a control without properties that its absence does not tell already.
class COleControl : public IDispatch,
                    public IOleObject,
                    public IOleInPlaceObject,
                    public IOleInPlaceActiveObject,
                    public IOleControl,
                    public IViewObjectEx,
                    public IPersistStreamInit,
                    public IPersistPropertyBag,
                    public IPersistStorage,
                    public IPersistMemory,
                    public IDataObject,
                    public IOleCache,
                    public IRunnableObject,
                    public IPointerInactive,
                    public IQuickActivate,
                    public IProvideClassInfo2,
                    public IConnectionPointContainer,
                    public ISpecifyPropertyPages,
                    private IInPlacePainter {
  public:
    COleControl(const COleControl&) = delete;
    COleControl& operator=(const COleControl&) = delete;

    CWin32ControlSite& Site() { return m_site; }
    // The in-place window while a container has the control active in place, else nullptr.
    HWND InPlaceWindow() const { return m_inPlaceWindow.Handle(); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: type information from the library; names and calls are the control class's.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                           LPCOLESTR szContainerObj) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                         IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                           DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                               IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite,
                                     LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

    // IOleWindow, of IOleInPlaceObject and IOleInPlaceActiveObject alike
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;

    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;

    // IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                           BOOL fFrameWindow) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;

    // IViewObject2
    HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                   DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                   LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                   BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                   ULONG_PTR dwContinue) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                          DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                          LOGPALETTE** ppColorSet) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                     DWORD* pdwFreeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                        IAdviseSink** ppAdvSink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                        LPSIZEL lpsizel) override;

    // IViewObjectEx
    HRESULT STDMETHODCALLTYPE GetRect(DWORD dwAspect, LPRECTL pRect) override;
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc,
                                            LONG lCloseHint, DWORD* pHitResult) override;
    HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc,
                                           LONG lCloseHint, DWORD* pHitResult) override;
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                               HDC hicTargetDev, DVEXTENTINFO* pExtentInfo,
                                               LPSIZEL pSizel) override;

    // IPointerInactive
    HRESULT STDMETHODCALLTYPE GetActivationPolicy(DWORD* pdwPolicy) override;
    HRESULT STDMETHODCALLTYPE OnInactiveMouseMove(LPCRECT pRectBounds, LONG x, LONG y,
                                                  DWORD grfKeyState) override;
    HRESULT STDMETHODCALLTYPE OnInactiveSetCursor(LPCRECT pRectBounds, LONG x, LONG y,
                                                  DWORD dwMouseMsg, BOOL fSetAlways) override;

    // IPersist, of every IPersist* interface alike
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;

    // IPersistStreamInit; IsDirty serves IPersistStorage and IPersistMemory as well, InitNew
    // IPersistPropertyBag and IPersistMemory.
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;

    // IPersistPropertyBag
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* pPropBag, BOOL fClearDirty,
                                   BOOL fSaveAllProperties) override;

    // IPersistStorage: the same state as the stream's, in the storage's "Contents" stream.
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

    // IPersistMemory: the stream's bytes in the caller's memory.
    HRESULT STDMETHODCALLTYPE Load(LPVOID pMem, ULONG cbSize) override;
    HRESULT STDMETHODCALLTYPE Save(LPVOID pMem, BOOL fClearDirty, ULONG cbSize) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* pCbSize) override;

    // IDataObject: the picture as a metafile or an enhanced metafile, drawn when asked for.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                    FORMATETC* pformatetcOut) override;
    // Of IOleCache as well: neither takes data from outside.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium,
                                      BOOL fRelease) override;
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection,
                                            IEnumFORMATETC** ppenumFormatEtc) override;
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                      DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;

    // IOleCache: what a container asks to be cached (OleCreate with OLERENDER_DRAW) is drawn
    // afresh whenever it is wanted, so the cache only keeps the list of what was asked for.
    HRESULT STDMETHODCALLTYPE Cache(FORMATETC* pformatetc, DWORD advf,
                                    DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Uncache(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumCache(IEnumSTATDATA** ppenumSTATDATA) override;
    HRESULT STDMETHODCALLTYPE InitCache(IDataObject* pDataObject) override;

    // IRunnableObject: an in-process control runs from its creation on.
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID lpClsid) override;
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX pbc) override;
    BOOL STDMETHODCALLTYPE IsRunning() override;
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL fLock, BOOL fLastUnlockCloses) override;
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL fContained) override;

    // IQuickActivate
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer,
                                            QACONTROL* pQaControl) override;
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) override;
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

  protected:
    // Takes the clock that the message window and the control run on.
    COleControl(const OleControlClass& cls, std::unique_ptr<IClock> pClock);
    virtual ~COleControl();

    // The message window, with control as its handler; the control's OnCreate runs in here. The
    // framework destroys it again, with OnDestroy, before the object's members go.
    bool CreateControlWindow(CControlBase& control);

    // Paints the control into hdc. rcBounds is where a container asked for the picture and
    // rcInvalid the part of it that needs painting.
    virtual void OnDraw(HDC hdc, const RECT& rcBounds, const RECT& rcInvalid) = 0;
    // The persistent state; the base exchanges its own, the extent.
    virtual void DoPropExchange(CPropExchange& px);
    // The state of a new control: every value of DoPropExchange at its default.
    virtual void OnResetState();
    // A control class's version stamp, the first value of its state. With bConvert, state saved by
    // any version loads, and is saved again with dwVersionDefault.
    bool ExchangeVersion(CPropExchange& px, DWORD dwVersionDefault, bool bConvert = true);
    // The control's client rectangle: its in-place window's while it has one, else (0, 0) and the
    // size that the container gave it last, in pixels.
    RECT GetClientRect() const;
    // The Properties verb: the container's own property frame where it has one, else a frame of
    // the system with the class's pages, modal. The user's choices there return here.
    HRESULT OnProperties(HWND hWndParent);
    std::wstring UserTypeName() const;
    // The owner of a modal box that the control opens without a parent, as the framework finds
    // one: the top-level window of the thread's active window, or else of the window the control
    // sits in, and over it the last pop-up that was active (a box already open). The modal loop
    // disables it while the box is open. nullptr when the host shows no window.
    HWND ModalOwner() const;

  private:
    // Runs when the last reference goes, before any member of the object is destroyed.
    void OnFinalRelease();
    // OnFinalRelease and the object's end, on its window's thread.
    void Destroy();
    // OLEOBJ_S_CANNOT_DOVERB_NOW when the site cannot have the control in place.
    HRESULT InPlaceActivate(IOleClientSite* pActiveSite, bool bUIActivate);
    // Open activation: the control in a window of its own, for a site that cannot have it in
    // place, or when asked to (OLEIVERB_OPEN).
    HRESULT OpenInWindow(IOleClientSite* pActiveSite);
    // The window of its own goes; the site hears that it is hidden.
    void CloseOpenWindow();
    // The keyboard focus, when it is in the in-place window, goes to the container's window.
    void ReturnFocus();
    void PaintInPlace(HDC hdc, const RECT& rcClient, const RECT& rcInvalid) override;
    void OnWindowMouseActivate(const CInPlaceWindow& window) override;
    void OnWindowFocus(const CInPlaceWindow& window, bool bFocus) override;
    void OnWindowClose(const CInPlaceWindow& window) override;
    // Tells the view's advise sink, and the data's, that the picture has changed.
    void SendPictureChange();
    // Tells the view's advise sink alone: also its priming, which the data's sinks have no part in.
    void SendViewChange();
    // The picture in the medium of a format that GetData serves.
    HRESULT RenderMetafile(STGMEDIUM& medium);
    HRESULT RenderEnhMetafile(STGMEDIUM& medium);
    // The format a cache entry's picture is saved in; none for one the control cannot draw.
    static std::optional<FORMATETC> SavedFormat(const FORMATETC& format);
    // The pictures that the cache lists, drawn now, as ole32's presentation streams of storage.
    HRESULT SavePresentation(IStorage& storage, bool bSameAsLoad);
    // The cache lists what storage's presentation streams hold.
    void LoadPresentation(IStorage& storage);
    // Loads or saves the state through a stream exchange; the dirty flag as IPersistStreamInit's.
    HRESULT LoadFromStream(IStream& stream);
    HRESULT SaveToStream(IStream& stream, bool bClearDirty);
    HRESULT GetAdviseHolder(IOleAdviseHolder** ppHolder);
    HRESULT GetLibraryTypeInfo(const GUID& guid, LCID lcid, ITypeInfo** ppTInfo);
    void SetExtentPixels(const SIZEL& sizeHimetric);

    const OleControlClass& m_class;
    std::atomic<ULONG> m_nRefs{1};
    std::unique_ptr<IClock> m_pClock;
    CConnectionPoint m_eventPoint;
    // Containers connect here as they do to every framework control; with no properties of its
    // own the control never has a change to tell them.
    CConnectionPoint m_propNotifyPoint;
    CWin32ControlSite m_site;

    CComPtr<IOleClientSite> m_pClientSite;
    CComPtr<IOleAdviseHolder> m_pOleAdviseHolder;
    CComPtr<IAdviseSink> m_pViewAdviseSink;
    DWORD m_dwViewAdviseAspects = 0;
    DWORD m_dwViewAdviseFlags = 0;

    CComPtr<IOleInPlaceSite> m_pInPlaceSite;  // while in-place active
    CComPtr<IOleInPlaceFrame> m_pInPlaceFrame;
    CComPtr<IOleInPlaceUIWindow> m_pInPlaceDoc;
    bool m_bInPlaceActive = false;
    bool m_bUIActive = false;
    // From the last Release on (on any thread): the windows tell nobody anything.
    std::atomic<bool> m_bFinalRelease{false};
    CInPlaceWindow m_inPlaceWindow;
    // Open activation's window, and the site told of it (OnShowWindow).
    CInPlaceWindow m_openWindow;
    CComPtr<IOleClientSite> m_pOpenSite;
    RECT m_rcPos{};        // in the container's window, as the container placed the control
    SIZEL m_sizeExtent{};  // HIMETRIC

    bool m_bDirty = false;
    DWORD m_dwVersionLoaded = 0;

    // IPersistStorage's states: the storage held between InitNew or Load and HandsOffStorage.
    enum class StorageState { Uninitialized, Normal, NoScribble, HandsOff };
    StorageState m_storageState = StorageState::Uninitialized;
    CComPtr<IStorage> m_pStorage;
    bool m_bSavedSameAsLoad = false;

    CComPtr<IDataAdviseHolder> m_pDataAdviseHolder;
    struct CacheEntry {
        DWORD dwConnection;
        FORMATETC format;  // no target device
        DWORD advf;
    };
    std::vector<CacheEntry> m_cache;
    DWORD m_dwNextCacheConnection = 1;
};

}  // namespace velmarik
