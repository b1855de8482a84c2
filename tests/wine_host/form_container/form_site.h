// What a form-style container gives a control it embeds: a client site, an in-place site in the
// form's window, a frame, a control site, ambient properties and an advise sink, each recording
// what the control asked of it.
#pragma once

#include "server/win32/com_ptr.h"

namespace velmarik::test {

// What the control has called on the site so far.
struct FormSiteCalls {
    int nCanInPlaceActivate = 0;
    int nOnInPlaceActivate = 0;
    int nOnInPlaceDeactivate = 0;
    int nOnUIActivate = 0;
    int nOnUIDeactivate = 0;
    int nShowObject = 0;
    int nSaveObject = 0;
    int nOnPosRectChange = 0;
    int nShowPropertyFrame = 0;
    int nSetActiveObject = 0;
    bool bHasActiveObject = false;  // after the last SetActiveObject
    int nOnViewChange = 0;
    int nOnDataChange = 0;
    int nOnSave = 0;
    int nOnClose = 0;
    int nAmbientReads = 0;
    int nOnFocusGot = 0;  // IOleControlSite::OnFocus
    int nOnFocusLost = 0;
    int nOnShowWindowShown = 0;  // IOleClientSite::OnShowWindow
    int nOnShowWindowHidden = 0;
};

// The test's thread. Lives on the test's stack; its references count nothing.
class CFormSite final : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IOleControlSite,
                        public IDispatch,
                        public IAdviseSinkEx {
  public:
    // The control is placed at rcPos in the form's client area.
    CFormSite(HWND hWndForm, const RECT& rcPos) : m_hWndForm(hWndForm), m_rcPos(rcPos) {}
    CFormSite(const CFormSite&) = delete;
    CFormSite& operator=(const CFormSite&) = delete;

    const FormSiteCalls& Calls() const { return m_calls; }
    // What ShowPropertyFrame answers: S_OK for a container with its own frame.
    void SetShowPropertyFrameResult(HRESULT hr) { m_hrShowPropertyFrame = hr; }
    void SetPosition(const RECT& rcPos) { m_rcPos = rcPos; }
    // The window the control is placed in from now on (a form that made its window anew).
    void SetWindow(HWND hWndForm) { m_hWndForm = hWndForm; }
    IOleClientSite* ClientSite() { return this; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override;
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) override {
        ++(fShow ? m_calls.nOnShowWindowShown : m_calls.nOnShowWindowHidden);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, of the in-place site and the frame
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnUIActivate() override;
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** ppFrame,
                                               IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                               LPRECT lprcClipRect,
                                               LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override;
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override;

    // IOleInPlaceUIWindow, IOleInPlaceFrame: no menus, tools or status bar
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
        return INPLACE_E_NOTOOLSPACE;
    }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* pActiveObject,
                                              LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IOleControlSite
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** ppDisp) override;
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL fGotFocus) override {
        ++(fGotFocus ? m_calls.nOnFocusGot : m_calls.nOnFocusLost);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override;

    // IDispatch: the ambient properties, a form at run time
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IAdviseSink, IAdviseSinkEx
    void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {
        ++m_calls.nOnDataChange;
    }
    void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override { ++m_calls.nOnViewChange; }
    void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
    void STDMETHODCALLTYPE OnSave() override { ++m_calls.nOnSave; }
    void STDMETHODCALLTYPE OnClose() override { ++m_calls.nOnClose; }
    void STDMETHODCALLTYPE OnViewStatusChange(DWORD) override {}

  private:
    HWND m_hWndForm;
    RECT m_rcPos;
    HRESULT m_hrShowPropertyFrame = E_NOTIMPL;
    FormSiteCalls m_calls;
};

}  // namespace velmarik::test
