// The in-memory property bag.
#include "tests/wine_host/form_container/memory_property_bag.h"

namespace velmarik::test {

// Keeps named VARIANT values in a map, each as the bag's own copy. Write stores through Put, where
// a repeated name replaces the earlier value, and Read looks up through Find and converts the copy
// for the caller. The pointer from Find belongs to the bag and lasts until that name is replaced
// or the bag is cleared.
void CMemoryPropertyBag::Put(const std::wstring& name, const VARIANT& value) {
    auto pCopy = std::make_shared<CVariant>();
    ::VariantCopy(pCopy->Get(), const_cast<VARIANT*>(&value));
    m_values[name] = std::move(pCopy);
}

const VARIANT* CMemoryPropertyBag::Find(const std::wstring& name) const {
    const auto it = m_values.find(name);
    return it != m_values.end() ? it->second->Get() : nullptr;
}

HRESULT STDMETHODCALLTYPE CMemoryPropertyBag::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IPropertyBag)) {
        *ppv = static_cast<IPropertyBag*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CMemoryPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                                   IErrorLog*) {
    if (pszPropName == nullptr || pVar == nullptr) {
        return E_POINTER;
    }
    const VARIANT* pValue = Find(pszPropName);
    if (pValue == nullptr) {
        // A missing name leaves the caller's variant untouched.
        return E_INVALIDARG;
    }
    // The type must be saved first, because VariantClear resets it to VT_EMPTY. With the string
    // "12" stored, a VT_I4 request yields the number 12, while VT_EMPTY yields the string.
    const VARTYPE vtWanted = V_VT(pVar);
    ::VariantClear(pVar);
    if (vtWanted == VT_EMPTY) {
        return ::VariantCopy(pVar, const_cast<VARIANT*>(pValue));
    }
    return ::VariantChangeType(pVar, const_cast<VARIANT*>(pValue), 0, vtWanted);
}

HRESULT STDMETHODCALLTYPE CMemoryPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
    if (pszPropName == nullptr || pVar == nullptr) {
        return E_POINTER;
    }
    Put(pszPropName, *pVar);
    return S_OK;
}

}  // namespace velmarik::test
