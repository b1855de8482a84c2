// The COM object of the control class: a CVelmarikCtrl on its message window, reached through
// IDispatch (_DVelmarik), with its events at a connection point (_DVelmarikEvents) and its class
// information for hosts that bind to events.
#pragma once

#include <atomic>
#include <memory>

#include "base/clock.h"
#include "control/recorder_platform.h"
#include "control/velmarik_ctrl.h"
#include "devicelink/hid_platform.h"
#include "server/win32/com_ptr.h"
#include "server/win32/connection_point.h"
#include "server/win32/win32_control_site.h"

namespace velmarik {

// What one control object runs on; the object owns them and outlives its use of them.
struct ControlPlatforms {
    std::unique_ptr<IClock> pClock;
    std::unique_ptr<IHidPlatform> pHid;
    std::unique_ptr<IRecorderPlatform> pRecorder;
    // What the recorder platform's MM_WIM_* parameters stand for (none: as they come).
    WaveMessageTranslator waveTranslator;
};

// The apartment thread that created it; COM marshals calls from any other thread onto it.
class CVelmarikObject final : public IDispatch,
                              public IConnectionPointContainer,
                              public IProvideClassInfo2 {
  public:
    // Creates the object and its window (the control's OnCreate runs here) and hands out riid.
    static HRESULT Create(ControlPlatforms platforms, REFIID riid, void** ppv);

    CVelmarikCtrl& Control() { return m_ctrl; }
    CWin32ControlSite& Site() { return m_site; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch, served from the control's dispatch table
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  private:
    explicit CVelmarikObject(ControlPlatforms platforms);
    ~CVelmarikObject();

    // The type information of one of the library's types, from its registration.
    HRESULT GetLibraryTypeInfo(const GUID& guid, LCID lcid, ITypeInfo** ppTInfo);
    // The about box, modal, with no parent window; its result is not used.
    void ShowAboutBox();

    std::atomic<ULONG> m_nRefs{1};
    ControlPlatforms m_platforms;
    CConnectionPoint m_eventPoint;
    CWin32ControlSite m_site;
    CVelmarikCtrl m_ctrl;
};

}  // namespace velmarik
