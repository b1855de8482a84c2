// The control object over CVelmarikCtrl: its dispatch interface, about box, painting and
// persistent state.
#include "server/win32/velmarik_object.h"

#include <new>

#include "control/velmarik_dispatch.h"
#include "server/win32/bitmap_resource.h"
#include "server/win32/com_module.h"
#include "server/win32/dispatch_invoke.h"
#include "server/win32/inplace_window.h"
#include "server/win32/registration.h"
#include "server/win32/resource.h"
#include "server/win32/velmarik_guids.h"

namespace velmarik {

bool UpdateControlClassRegistry(bool bRegister, const CLSID& clsid, const wchar_t* pszProgId) {
    if (!bRegister) {
        return UnregisterClass(clsid, pszProgId);
    }
    return RegisterControlClass({ModuleInstance(), clsid, pszProgId, IDS_VELMARIK, IDB_VELMARIK,
                                 REG_FLAG_APARTMENT_THREADING, VELMARIK_MISC_STATUS,
                                 LIBID_VELMARIKLib, VELMARIK_TYPELIB_MAJOR,
                                 VELMARIK_TYPELIB_MINOR});
}

void ReleaseModuleResources() {
    ReleaseTypeLibCache();
    CWin32ControlSite::UnregisterWindowClass();
    CInPlaceWindow::UnregisterWindowClass();
}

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

const OleControlClass& VelmarikControlClass() {
    static const OleControlClass cls{
        .clsid = CLSID_Velmarik,
        .clsidCoclass = CLSID_Velmarik,
        .iidDispatch = DIID__DVelmarik,
        .iidEvents = DIID__DVelmarikEvents,
        .libid = LIBID_VELMARIKLib,
        .wVerMajor = VELMARIK_TYPELIB_MAJOR,
        .wVerMinor = VELMARIK_TYPELIB_MINOR,
        .idUserTypeName = IDS_VELMARIK,
        .dwMiscStatus = VELMARIK_MISC_STATUS,
        .propertyPages = std::span<const CLSID>(&CLSID_VelmarikPropPage, 1),
    };
    return cls;
}

HRESULT CVelmarikObject::Create(const OleControlClass& cls, ControlPlatforms platforms, REFIID riid,
                                void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!platforms.pClock || !platforms.pHid || !platforms.pRecorder) {
        return E_INVALIDARG;
    }
    CVelmarikObject* pObject = nullptr;
    try {
        pObject = new CVelmarikObject(cls, std::move(platforms));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Our reference from construction goes with this holder, whatever QueryInterface does.
    const CComPtr<IDispatch> pHolder = CComPtr<IDispatch>::Attach(pObject);
    if (!pObject->CreateControlWindow(pObject->m_ctrl)) {
        return E_FAIL;
    }
    return pObject->QueryInterface(riid, ppv);
}

// The clock goes to the framework first: the message window runs on it, and it outlives the
// platforms that use it.
CVelmarikObject::CVelmarikObject(const OleControlClass& cls, ControlPlatforms platforms)
    : COleControl(cls, std::move(platforms.pClock)),
      m_platforms(std::move(platforms)),
      m_ctrl(Site(), *m_platforms.pHid, *m_platforms.pRecorder) {
    Site().SetWaveMessageTranslator(m_platforms.waveTranslator);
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

// Bitmap 1 is loaded on every paint and stretched over the bounds that the framework passes: the
// in-place window's client rectangle when it paints itself, or the rectangle where a container
// wants the picture (OleDraw, printing, a metafile), in that DC's own units. Painting from the
// DC's origin whatever the bounds would cover a container's corner instead.
void CVelmarikObject::OnDraw(HDC hdc, const RECT& rcBounds, const RECT&) {
    DrawBitmapResource(hdc, ModuleInstance(), IDB_VELMARIK, rcBounds);
}

// Only the version stamp: the control has no persistent property of its own.
void CVelmarikObject::DoPropExchange(CPropExchange& px) {
    ExchangeVersion(px, VELMARIK_STATE_VERSION, true);
    COleControl::DoPropExchange(px);
}

// Nothing of the control's own to reset.
void CVelmarikObject::OnResetState() {
    COleControl::OnResetState();
}

void CVelmarikObject::ShowAboutBox() {
    // No parent is given; the host's window takes the box, as a framework's modal dialog without
    // one does, so the host cannot open a second box or close beneath this one.
    ::DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_ABOUTBOX_VELMARIK), ModalOwner(),
                      AboutDialogProc, 0);
}

}  // namespace velmarik
