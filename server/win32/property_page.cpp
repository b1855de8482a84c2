// The property page's COM object, its dialog and its data exchange.
#include "server/win32/property_page.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "server/win32/com_module.h"
#include "server/win32/gdi_objects.h"

namespace velmarik {

namespace {

// What the page's size is computed from: the dialog template's size in dialog units and the
// font that the dialog is laid out in.
struct DialogLayout {
    // In dialog units: GetPageInfo scales the width by a quarter of the base width and the height
    // by an eighth of the base height.
    short cx = 0;
    short cy = 0;
    WORD wPointSize = 0;  // 0 without a font of its own
    std::wstring face;
};

// Skips a resource name or ordinal (sz_Or_Ord) of a dialog template.
const WORD* SkipNameOrOrdinal(const WORD* p) {
    // 0xFFFF announces an ordinal in the next word, two words in all. Anything else is a string
    // that ends with a zero word; an absent name is that zero alone, and one word is skipped.
    if (*p == 0xFFFF) {
        return p + 2;
    }
    while (*p != 0) {
        ++p;
    }
    return p + 1;
}

// Walks the template word by word, because the fields after the size vary in length. Returns
// false, with layout untouched, when the resource cannot be found or loaded. wPointSize is written
// only for a template with a font, so the caller has to pass a fresh layout.
bool ReadDialogLayout(HINSTANCE hInstance, UINT idDialog, DialogLayout& layout) {
    const HRSRC hResource =
        ::FindResourceW(hInstance, MAKEINTRESOURCEW(idDialog), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    const HGLOBAL hData = hResource != nullptr ? ::LoadResource(hInstance, hResource) : nullptr;
    const auto* pWords =
        hData != nullptr ? static_cast<const WORD*>(::LockResource(hData)) : nullptr;
    if (pWords == nullptr) {
        return false;
    }
    // DLGTEMPLATEEX begins with version 1 and the signature 0xFFFF; DLGTEMPLATE with its style.
    const bool bExtended = pWords[0] == 1 && pWords[1] == 0xFFFF;
    DWORD dwStyle = 0;
    const WORD* p = nullptr;
    if (bExtended) {
        // Ahead of the style lie the version and signature, one word each, then the help ID and
        // the extended style, two words each: 6 words.
        std::memcpy(&dwStyle, pWords + 6, sizeof(dwStyle));
        p = pWords + 8;  // cDlgItems
    } else {
        std::memcpy(&dwStyle, pWords, sizeof(dwStyle));
        p = pWords + 4;  // cdit
    }
    // In both layouts p now points at the item count, with x, y, cx and cy in the four words after
    // it, so one set of offsets serves both.
    layout.cx = static_cast<short>(p[3]);
    layout.cy = static_cast<short>(p[4]);
    p = SkipNameOrOrdinal(p + 5);                               // menu
    p = SkipNameOrOrdinal(p);                                   // window class
    p += std::wcslen(reinterpret_cast<const wchar_t*>(p)) + 1;  // title
    // The font fields exist only with this style bit; without it, the words here already belong to
    // the dialog's items.
    if ((dwStyle & DS_SETFONT) != 0) {
        layout.wPointSize = *p++;
        if (bExtended) {
            p += 2;  // weight, italic and character set
        }
        layout.face = reinterpret_cast<const wchar_t*>(p);
    }
    return true;
}

// The dialog's base units as the system derives them from its font: the average width of the
// Latin letters and the font's height.
SIZE DialogBaseUnits(const DialogLayout& layout) {
    // The system font's units are the answer for a template without a font, and the fallback when
    // any step below fails.
    const LONG nSystemUnits = ::GetDialogBaseUnits();
    SIZE units{LOWORD(nSystemUnits), HIWORD(nSystemUnits)};
    if (layout.wPointSize == 0) {
        return units;
    }
    CMemoryDC dc(nullptr);
    if (!dc) {
        return units;
    }
    LOGFONTW font{};
    // A negative height asks for the character height, without internal leading, which is what a
    // point size measures: 9 points at 96 dpi give 9 * 96 / 72 = 12, so -12.
    font.lfHeight = -::MulDiv(layout.wPointSize, ::GetDeviceCaps(dc.Get(), LOGPIXELSY), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(font.lfFaceName, layout.face.c_str(), LF_FACESIZE);
    const CFontHandle hFont(::CreateFontIndirectW(&font));
    if (!hFont) {
        return units;
    }
    // Declared after hFont and dc so that it is destroyed before them: a font must not be deleted
    // while a device context still has it selected.
    const CSelectObject select(dc.Get(), hFont.Get());
    constexpr wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    TEXTMETRICW metrics{};
    if (select.Selected() && ::GetTextExtentPoint32W(dc.Get(), LETTERS, 52, &extent) &&
        ::GetTextMetricsW(dc.Get(), &metrics)) {
        // Dividing by 26 gives twice the average width of the 52 letters, and the rest halves it,
        // rounding up. An extent of 338 pixels gives 13, then 14 / 2 = 7 for an average of 6.5.
        units.cx = (extent.cx / 26 + 1) / 2;
        units.cy = metrics.tmHeight;
    }
    return units;
}

// Copies the text with its terminating zero into memory that the receiver has to free with
// CoTaskMemFree; null when the allocation fails.
wchar_t* CoTaskMemString(const std::wstring& text) {
    const std::size_t nBytes = (text.size() + 1) * sizeof(wchar_t);
    auto* pszCopy = static_cast<wchar_t*>(::CoTaskMemAlloc(nBytes));
    if (pszCopy != nullptr) {
        std::memcpy(pszCopy, text.c_str(), nBytes);
    }
    return pszCopy;
}

}  // namespace

int CListBox::GetCount() const {
    if (Handle() == nullptr) {
        return 0;
    }
    return static_cast<int>(::SendMessageW(Handle(), LB_GETCOUNT, 0, 0));
}

// The list holds the item's address, so the item must neither move nor be destroyed before
// UnbindItems has cleared the list.
void CDataExchange::Bind(CDialogItem& item, HWND hWnd) {
    item.Attach(hWnd);
    m_boundItems.push_back(&item);
}

// Binds on the first exchange only. Apply runs DoDataExchange again over the same dialog, and
// without the check each item would be listed once more every time.
void DDX_Control(CDataExchange& dx, int nIdc, CDialogItem& item) {
    if (item.Handle() == nullptr) {
        dx.Bind(item, ::GetDlgItem(dx.Dialog(), nIdc));
    }
}

void DDP_PostProcessing(CDataExchange&) {}

COlePropertyPage::COlePropertyPage(UINT idDialog, UINT idCaption)
    : m_idDialog(idDialog), m_idCaption(idCaption) {
    ModuleObjectCreated();
}

COlePropertyPage::~COlePropertyPage() {
    // Reached with a window when the page is released without Deactivate. DialogProc uses the page
    // only in WM_INITDIALOG, so the messages of this destruction do not call into the dying
    // object.
    if (m_hDlg != nullptr) {
        ::DestroyWindow(m_hDlg);
    }
    ModuleObjectDestroyed();
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IPropertyPage)) {
        *ppv = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE COlePropertyPage::AddRef() {
    return ++m_nRefs;
}

ULONG STDMETHODCALLTYPE COlePropertyPage::Release() {
    // Kept in a local, as m_nRefs is gone once the object has deleted itself.
    const ULONG nRefs = --m_nRefs;
    if (nRefs == 0) {
        delete this;
    }
    return nRefs;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    m_pPageSite = CComPtr<IPropertyPageSite>(pPageSite);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    // A second dialog would overwrite the handle of the first, which nothing could then destroy;
    // Deactivate has to come in between.
    if (m_hDlg != nullptr) {
        return E_UNEXPECTED;
    }
    // WM_INITDIALOG, and with it the first exchange, runs inside this call.
    const HWND hDlg =
        ::CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(m_idDialog), hWndParent,
                             &COlePropertyPage::DialogProc, reinterpret_cast<LPARAM>(this));
    if (hDlg == nullptr) {
        // The first exchange may have bound items before the creation failed, and their windows no
        // longer exist.
        UnbindItems();
        return E_FAIL;
    }
    // Set only now, so m_hDlg is still null during the first exchange; DoDataExchange has to take
    // the window from dx.Dialog().
    m_hDlg = hDlg;
    ::MoveWindow(hDlg, pRect->left, pRect->top, pRect->right - pRect->left,
                 pRect->bottom - pRect->top, FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Deactivate() {
    if (const HWND hDlg = m_hDlg) {
        // Cleared before the window goes, so that a call arriving during the destruction finds the
        // page inactive.
        m_hDlg = nullptr;
        ::DestroyWindow(hDlg);
    }
    // Items that kept their old handles would be passed over by DDX_Control at the next Activate
    // and stay tied to destroyed windows.
    UnbindItems();
    return S_OK;
}

// Computes the size from the template alone, since a frame asks for it before it activates the
// page and no dialog exists yet.
HRESULT STDMETHODCALLTYPE COlePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    DialogLayout layout;
    if (!ReadDialogLayout(ModuleInstance(), m_idDialog, layout)) {
        return E_FAIL;
    }
    const SIZE units = DialogBaseUnits(layout);
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    // MulDiv rounds to the nearest pixel: with base units of 7 by 15, a template of 200 by 100
    // becomes 350 by 188 (187.5 rounded up).
    pPageInfo->size.cx = ::MulDiv(layout.cx, units.cx, 4);
    pPageInfo->size.cy = ::MulDiv(layout.cy, units.cy, 8);
    // The frame frees the title with CoTaskMemFree.
    pPageInfo->pszTitle = CoTaskMemString(LoadResourceString(ModuleInstance(), m_idCaption));
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return pPageInfo->pszTitle != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects > 0 && ppUnk == nullptr) {
        return E_POINTER;
    }
    // The new set replaces the old one; a count of 0, for which ppUnk may be null, just empties
    // the list.
    m_objects.clear();
    for (ULONG i = 0; i < cObjects; ++i) {
        m_objects.emplace_back(ppUnk[i]);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Show(UINT nCmdShow) {
    if (m_hDlg == nullptr) {
        return E_UNEXPECTED;
    }
    ::ShowWindow(m_hDlg, static_cast<int>(nCmdShow));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Move(LPCRECT pRect) {
    if (pRect == nullptr) {
        return E_POINTER;
    }
    if (m_hDlg == nullptr) {
        return E_UNEXPECTED;
    }
    ::MoveWindow(m_hDlg, pRect->left, pRect->top, pRect->right - pRect->left,
                 pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::IsPageDirty() {
    // Nothing on the page edits a property of its objects.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Apply() {
    // An inactive page has no controls to read, and applying it succeeds without doing anything.
    if (m_hDlg != nullptr) {
        CDataExchange dx(m_hDlg, true, m_boundItems);
        DoDataExchange(dx);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::Help(LPCOLESTR) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COlePropertyPage::TranslateAccelerator(MSG* pMsg) {
    if (pMsg == nullptr) {
        return E_POINTER;
    }
    // S_OK tells the frame that the message has been dealt with, such as a Tab that moved the
    // focus, and must not be processed again.
    return m_hDlg != nullptr && ::IsDialogMessageW(m_hDlg, pMsg) ? S_OK : S_FALSE;
}

void COlePropertyPage::UnbindItems() {
    for (CDialogItem* pItem : m_boundItems) {
        pItem->Detach();
    }
    m_boundItems.clear();
}

INT_PTR CALLBACK COlePropertyPage::DialogProc(HWND hDlg, UINT nMsg, WPARAM, LPARAM lParam) {
    // lParam carries the page only in WM_INITDIALOG; in other messages, some of which come
    // earlier, it means something else and must not be cast. FALSE leaves those to the dialog's
    // default handling.
    if (nMsg != WM_INITDIALOG) {
        return FALSE;
    }
    auto* pPage = reinterpret_cast<COlePropertyPage*>(lParam);
    CDataExchange dx(hDlg, false, pPage->m_boundItems);
    pPage->DoDataExchange(dx);
    // The frame decides where the focus goes.
    return FALSE;
}

}  // namespace velmarik
