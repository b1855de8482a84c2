// The framework's property page: a COM object with IPropertyPage over a child dialog of the
// module's resources, and the data exchange that binds the dialog's controls to members of the
// page.
#pragma once

#include <atomic>
#include <vector>

#include "server/win32/com_ptr.h"

namespace velmarik {

// A control of the page's dialog, bound to a member of the page while the dialog exists; the
// dialog owns the window. The page's thread.
class CDialogItem {
  public:
    HWND Handle() const { return m_hWnd; }
    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    void Detach() { m_hWnd = nullptr; }

  private:
    HWND m_hWnd = nullptr;
};

// A list box of the page's dialog. The page's thread.
class CListBox : public CDialogItem {
  public:
    // 0 while unbound.
    int GetCount() const;
};

// One exchange between the dialog's controls and the page. The page's thread.
class CDataExchange {
  public:
    CDataExchange(HWND hDlg, bool bSaveAndValidate, std::vector<CDialogItem*>& boundItems)
        : m_hDlg(hDlg), m_bSaveAndValidate(bSaveAndValidate), m_boundItems(boundItems) {}

    HWND Dialog() const { return m_hDlg; }
    // True when the page hands its values on (Apply), false when it fills the dialog.
    bool IsSaving() const { return m_bSaveAndValidate; }
    // The page unbinds every item when its dialog goes.
    void Bind(CDialogItem& item, HWND hWnd);

  private:
    HWND m_hDlg;
    bool m_bSaveAndValidate;
    std::vector<CDialogItem*>& m_boundItems;
};

// Binds the dialog's control nIdc to item.
void DDX_Control(CDataExchange& dx, int nIdc, CDialogItem& item);
// Where the values that a page exchanges would go on to its objects. Pages of this framework
// bind controls and exchange no property, so nothing goes on.
void DDP_PostProcessing(CDataExchange& dx);

// The apartment thread that created it (the property frame's).
class COlePropertyPage : public IPropertyPage {
  public:
    COlePropertyPage(const COlePropertyPage&) = delete;
    COlePropertyPage& operator=(const COlePropertyPage&) = delete;

    // The page's dialog while the page is active, else nullptr.
    HWND Window() const { return m_hDlg; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) override;

  protected:
    // The dialog resource and the string resource of the page's caption, in this module.
    COlePropertyPage(UINT idDialog, UINT idCaption);
    virtual ~COlePropertyPage();

    virtual void DoDataExchange(CDataExchange& dx) = 0;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void UnbindItems();

    const UINT m_idDialog;
    const UINT m_idCaption;
    std::atomic<ULONG> m_nRefs{1};
    CComPtr<IPropertyPageSite> m_pPageSite;
    std::vector<CComPtr<IUnknown>> m_objects;
    std::vector<CDialogItem*> m_boundItems;
    HWND m_hDlg = nullptr;
};

}  // namespace velmarik
