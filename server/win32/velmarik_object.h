// The COM object of the control class: a CVelmarikCtrl on the framework's OLE control, reached
// through IDispatch (_DVelmarik), with its events at a connection point (_DVelmarikEvents), its
// picture, its version-stamped persistent state and its property page.
#pragma once

#include <memory>

#include "base/clock.h"
#include "control/recorder_platform.h"
#include "control/velmarik_ctrl.h"
#include "devicelink/hid_platform.h"
#include "server/win32/ole_control.h"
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

// The shipped control class: CLSID, coclass, interfaces and page of Velmarik.ocx.
const OleControlClass& VelmarikControlClass();

// The registry entries of a control class of this module (type name, bitmap, misc status, type
// library, apartment threading) under clsid and pszProgId, written or removed; the shipped and
// the test build differ only in those two.
bool UpdateControlClassRegistry(bool bRegister, const CLSID& clsid, const wchar_t* pszProgId);

// What a module of these classes holds for the whole process (the type-library cache, the window
// classes), given back when FreeLibrary unloads it.
void ReleaseModuleResources();

// The version stamp at the head of the control's persistent state: 1.0.
inline constexpr DWORD VELMARIK_STATE_VERSION = 0x00010000;

// The apartment thread that created it; COM marshals calls from any other thread onto it.
class CVelmarikObject final : public COleControl {
  public:
    // Creates an object of the class cls and its window (the control's OnCreate runs here) and
    // hands out riid.
    static HRESULT Create(const OleControlClass& cls, ControlPlatforms platforms, REFIID riid,
                          void** ppv);
    static HRESULT Create(ControlPlatforms platforms, REFIID riid, void** ppv) {
        return Create(VelmarikControlClass(), std::move(platforms), riid, ppv);
    }

    CVelmarikCtrl& Control() { return m_ctrl; }

    // IDispatch, served from the control's dispatch table
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  protected:
    void OnDraw(HDC hdc, const RECT& rcBounds, const RECT& rcInvalid) override;
    void DoPropExchange(CPropExchange& px) override;
    void OnResetState() override;

  private:
    CVelmarikObject(const OleControlClass& cls, ControlPlatforms platforms);
    ~CVelmarikObject() override = default;

    // The about box, modal, owned as ModalOwner says; its result is not used.
    void ShowAboutBox();

    ControlPlatforms m_platforms;
    CVelmarikCtrl m_ctrl;
};

}  // namespace velmarik
