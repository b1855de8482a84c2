// The control's persistent state in a container's stream (IPersistStreamInit) or property bag
// (IPersistPropertyBag), both through the control class's DoPropExchange; the framework's own
// part of that state is the extent and the mask of stock properties, in the layout that forms
// written by other framework-built controls have: after the control's version stamp, extent X,
// extent Y (HIMETRIC) and the mask, 32 bits each.
#include "server/win32/ole_control.h"

namespace velmarik {

namespace {

// Names as property bags of forms and pages have long carried them.
constexpr wchar_t EXTENT_X_NAME[] = L"_ExtentX";
constexpr wchar_t EXTENT_Y_NAME[] = L"_ExtentY";
constexpr wchar_t STOCK_PROPS_NAME[] = L"_StockProps";

// One bit per stock property (colours, font, caption…) whose value follows in the state; the
// control has none.
constexpr LONG STOCK_PROPS_NONE = 0;

}  // namespace

// A state without an extent (a new control's, a bag that leaves it out) keeps the size that the
// control has: the container may have set it before.
void COleControl::DoPropExchange(CPropExchange& px) {
    SIZEL sizeExtent = m_sizeExtent;
    const SIZEL sizeDefault = m_sizeExtent;
    px.ExchangeLong(EXTENT_X_NAME, sizeExtent.cx, sizeDefault.cx);
    px.ExchangeLong(EXTENT_Y_NAME, sizeExtent.cy, sizeDefault.cy);
    // Read whatever it holds, so that the next object in a shared stream starts where it should;
    // written as 0, the control having no stock property. A stream that ends after the extent,
    // as this control wrote its state before it followed that layout, still loads.
    LONG nStockProps = STOCK_PROPS_NONE;
    px.ExchangeLong(STOCK_PROPS_NAME, nStockProps, STOCK_PROPS_NONE, true);
    if (px.IsLoading() && SUCCEEDED(px.Result())) {
        m_sizeExtent = sizeExtent;
        if (!m_bInPlaceActive) {
            SetExtentPixels(m_sizeExtent);
        }
    }
}

void COleControl::OnResetState() {
    CResetPropExchange px;
    DoPropExchange(px);
}

bool COleControl::ExchangeVersion(CPropExchange& px, DWORD dwVersionDefault, bool bConvert) {
    return px.ExchangeVersion(m_dwVersionLoaded, dwVersionDefault, bConvert);
}

HRESULT STDMETHODCALLTYPE COleControl::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) {
        return E_POINTER;
    }
    *pClassID = m_class.clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::IsDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE COleControl::Load(LPSTREAM pStm) {
    if (pStm == nullptr) {
        return E_POINTER;
    }
    return LoadFromStream(*pStm);
}

HRESULT STDMETHODCALLTYPE COleControl::Save(LPSTREAM pStm, BOOL fClearDirty) {
    if (pStm == nullptr) {
        return E_POINTER;
    }
    return SaveToStream(*pStm, fClearDirty != FALSE);
}

HRESULT STDMETHODCALLTYPE COleControl::GetSizeMax(ULARGE_INTEGER* pCbSize) {
    if (pCbSize == nullptr) {
        return E_POINTER;
    }
    CSizePropExchange px;
    DoPropExchange(px);
    pCbSize->QuadPart = px.Size();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::InitNew() {
    OnResetState();
    m_bDirty = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) {
    if (pPropBag == nullptr) {
        return E_POINTER;
    }
    CBagPropExchange px(*pPropBag, pErrorLog, true);
    DoPropExchange(px);
    if (SUCCEEDED(px.Result())) {
        m_bDirty = false;
    }
    return px.Result();
}

HRESULT STDMETHODCALLTYPE COleControl::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) {
    if (pPropBag == nullptr) {
        return E_POINTER;
    }
    // Every value is written, whether or not it differs from its default.
    CBagPropExchange px(*pPropBag, nullptr, false);
    DoPropExchange(px);
    if (SUCCEEDED(px.Result()) && fClearDirty) {
        m_bDirty = false;
    }
    return px.Result();
}

}  // namespace velmarik
