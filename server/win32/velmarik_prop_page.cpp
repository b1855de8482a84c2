// The control's property page on its dialog resource.
#include "server/win32/velmarik_prop_page.h"

#include <new>

#include "server/win32/resource.h"

namespace velmarik {

// Hands a new page out through the interface asked for; later, data exchange binds the dialog's
// list box to the page's member.
HRESULT CVelmarikPropPage::Create(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    auto* pPage = new (std::nothrow) CVelmarikPropPage;
    if (pPage == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = pPage->QueryInterface(riid, ppv);
    // Drops the creation reference: after a successful query the caller's reference keeps the
    // page, after a failed one nothing does.
    pPage->Release();
    return hr;
}

CVelmarikPropPage::CVelmarikPropPage()
    : COlePropertyPage(IDD_PROPPAGE_VELMARIK, IDS_VELMARIK_PPG_CAPTION) {}

void CVelmarikPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Control(dx, IDC_INOUT_LIST, m_listInOut);
    DDP_PostProcessing(dx);
}

}  // namespace velmarik
