// The name-table IDispatch of the test programs' automation objects.
#include "tests/wine_host/common/name_dispatch.h"

#include <cwchar>

namespace velmarik::test {

HRESULT STDMETHODCALLTYPE CNameDispatch::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Both interfaces get the same pointer, which keeps the object's COM identity. The typed sink
    // or source interfaces of a host are not offered.
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CNameDispatch::AddRef() {
    return ++m_nRefs;
}

ULONG STDMETHODCALLTYPE CNameDispatch::Release() {
    // The count is kept in a local because m_nRefs is gone after the delete.
    const ULONG nRefs = --m_nRefs;
    if (nRefs == 0) {
        delete this;
    }
    return nRefs;
}

HRESULT STDMETHODCALLTYPE CNameDispatch::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CNameDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) {
        *ppTInfo = nullptr;
    }
    return DISP_E_BADINDEX;
}

// Resolves the member name in rgszNames[0] and nothing else. If argument names follow, the call
// fails with DISP_E_UNKNOWNNAME, yet rgDispId[0] still holds the member's id and the others
// DISPID_UNKNOWN.
HRESULT STDMETHODCALLTYPE CNameDispatch::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames,
                                                       LCID, DISPID* rgDispId) {
    if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    // Filled in first so that each output is defined even when the lookup fails.
    for (UINT i = 0; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
    }
    // Only member names: parameters are positional.
    for (const Member& member : m_members) {
        if (::_wcsicmp(member.pszName, rgszNames[0]) == 0) {
            rgDispId[0] = member.dispid;
        }
    }
    if (rgDispId[0] == DISPID_UNKNOWN || cNames > 1) {
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CNameDispatch::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags,
                                                DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                                EXCEPINFO*, UINT*) {
    // Stands in for a null pDispParams, so that InvokeMember can take a reference and simply finds
    // no arguments.
    static const DISPPARAMS noParams{nullptr, nullptr, 0, 0};
    if (pVarResult != nullptr) {
        ::VariantInit(pVarResult);
    }
    // A handler may pump messages (WScript.Sleep) in which its caller lets go of the object.
    const CComPtr<IDispatch> pKeepAlive(static_cast<IDispatch*>(this));
    return InvokeMember(dispIdMember, wFlags, pDispParams != nullptr ? *pDispParams : noParams,
                        pVarResult);
}

const VARIANT* CNameDispatch::Arg(const DISPPARAMS& params, UINT nIndex) {
    // Named arguments come first in rgvarg; positional ones follow, the last first.
    const UINT nPositional = params.cArgs - params.cNamedArgs;
    if (nIndex >= nPositional) {
        return nullptr;
    }
    // With three positional arguments, index 0 is rgvarg[2] and index 2 is rgvarg[0]. If one of
    // the three is named, it sits in rgvarg[0], so index 1 is rgvarg[1] and index 2 is refused
    // above.
    const VARIANT* pArg = &params.rgvarg[params.cArgs - 1 - nIndex];
    // A script may pass a variable that itself refers to a variant, so the chain is followed to
    // its end. A null reference stops it and is returned as it is.
    while (V_VT(pArg) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(pArg) != nullptr) {
        pArg = V_VARIANTREF(pArg);
    }
    return pArg;
}

std::optional<std::wstring> CNameDispatch::ArgText(const DISPPARAMS& params, UINT nIndex) {
    const VARIANT* pArg = Arg(params, nIndex);
    if (pArg == nullptr) {
        return std::nullopt;
    }
    CVariant text;
    // Converts into a separate variant and leaves the caller's argument alone. VARIANT_ALPHABOOL
    // gives a Boolean as a word instead of -1 or 0.
    if (FAILED(::VariantChangeType(text.Get(), const_cast<VARIANT*>(pArg), VARIANT_ALPHABOOL,
                                   VT_BSTR))) {
        return std::nullopt;
    }
    const BSTR bstr = V_BSTR(text.Get());
    // The stored length keeps embedded NULs. A null BSTR counts as an empty text, so nullopt means
    // a missing argument or one that cannot be converted.
    return std::wstring(bstr != nullptr ? bstr : L"", bstr != nullptr ? ::SysStringLen(bstr) : 0);
}

std::optional<LONG> CNameDispatch::ArgLong(const DISPPARAMS& params, UINT nIndex) {
    const VARIANT* pArg = Arg(params, nIndex);
    if (pArg == nullptr) {
        return std::nullopt;
    }
    CVariant number;
    // The text "12" gives 12, while "abc" fails and gives nullopt, just as a missing argument
    // does.
    if (FAILED(::VariantChangeType(number.Get(), const_cast<VARIANT*>(pArg), 0, VT_I4))) {
        return std::nullopt;
    }
    return V_I4(number.Get());
}

// Overwrites the variant without clearing it, which is right because Invoke has just initialised
// it. The new BSTR belongs to the caller.
void CNameDispatch::SetResultText(VARIANT* pResult, const std::wstring& text) {
    if (pResult != nullptr) {
        V_VT(pResult) = VT_BSTR;
        V_BSTR(pResult) = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
}

void CNameDispatch::SetResultLong(VARIANT* pResult, LONG nValue) {
    if (pResult != nullptr) {
        V_VT(pResult) = VT_I4;
        V_I4(pResult) = nValue;
    }
}

void CNameDispatch::SetResultBool(VARIANT* pResult, bool bValue) {
    if (pResult != nullptr) {
        V_VT(pResult) = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the C++ bool must not be stored directly.
        V_BOOL(pResult) = bValue ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

}  // namespace velmarik::test
