// Argument coercion and result conversion between the host's VARIANTs and the dispatch table.
#include "server/win32/dispatch_invoke.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "server/win32/com_ptr.h"
#include "server/win32/win32_text.h"

namespace velmarik {

namespace {

// Automation names are ASCII here; other characters must match exactly.
bool NameEquals(const wchar_t* pszHost, const char* pszName) {
    const auto lower = [](unsigned int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (;; ++pszHost, ++pszName) {
        const unsigned int a = static_cast<unsigned int>(*pszHost);
        const unsigned int b = static_cast<unsigned char>(*pszName);
        if (lower(a) != lower(b)) {
            return false;
        }
        if (a == 0) {
            return true;
        }
    }
}

VARTYPE VariantTypeOf(DispType type) {
    switch (type) {
        case DispType::I2:
            return VT_I2;
        case DispType::I4:
            return VT_I4;
        default:
            return VT_BSTR;
    }
}

// Script hosts pass a ByRef variable as a reference to their own variant; that may in turn hold
// a reference.
VARIANT* Dereference(VARIANT* pArg) {
    while (V_VT(pArg) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(pArg) != nullptr) {
        pArg = V_VARIANTREF(pArg);
    }
    return pArg;
}

// Where a BstrRef parameter's new text goes: the host's BSTR, or the host's variant.
struct StringTarget {
    BSTR* pBstr = nullptr;
    VARIANT* pVariant = nullptr;
};

// A string parameter whose text the system code page cannot hold exactly.
constexpr HRESULT S_LOSSY_TEXT = 2;

// S_OK, a failure for the host (wrong type, overflow), or S_LOSSY_TEXT with an empty text for a
// parameter whose text must arrive exactly.
HRESULT CoerceIn(VARIANT* pArg, const DispatchParam& param, DispatchArg& out) {
    const DispType type = param.type;
    CVariant converted;
    const HRESULT hr =
        ::VariantChangeType(converted.Get(), Dereference(pArg), 0, VariantTypeOf(type));
    if (FAILED(hr)) {
        return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
    switch (type) {
        case DispType::I2:
            out = static_cast<std::int16_t>(V_I2(converted.Get()));
            break;
        case DispType::I4:
            out = static_cast<std::int32_t>(V_I4(converted.Get()));
            break;
        default: {
            if (!param.bExactText) {
                out = BstrToAnsi(V_BSTR(converted.Get()));
                break;
            }
            std::optional<std::string> text = BstrToAnsiExactly(V_BSTR(converted.Get()));
            if (!text) {
                out = std::string();
                return S_LOSSY_TEXT;
            }
            out = std::move(*text);
            break;
        }
    }
    return S_OK;
}

HRESULT CoerceStringRef(VARIANT* pArg, DispatchArg& out, StringTarget& target) {
    VARIANT* const pInner = Dereference(pArg);
    if (V_VT(pInner) == (VT_BYREF | VT_BSTR) && V_BSTRREF(pInner) != nullptr) {
        target.pBstr = V_BSTRREF(pInner);
        // What the variable held before is replaced, never read as text to send; one that the
        // code page cannot hold goes in empty.
        out = BstrToAnsi(*target.pBstr);
        return S_OK;
    }
    // Only a reference can take the text back; the host's own variant is one when it came
    // through VT_BYREF|VT_VARIANT.
    if (pInner == pArg) {
        return DISP_E_TYPEMISMATCH;
    }
    target.pVariant = pInner;
    std::string text;
    CVariant converted;
    if (SUCCEEDED(::VariantChangeType(converted.Get(), pInner, 0, VT_BSTR))) {
        text = BstrToAnsi(V_BSTR(converted.Get()));
    }
    out = std::move(text);
    return S_OK;
}

HRESULT StoreString(const StringTarget& target, const std::string& text) {
    const BSTR bstr = BytesToBstr(text);
    if (bstr == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The host's earlier string is its own to give up, as for any [in, out] BSTR.
    if (target.pBstr != nullptr) {
        ::SysFreeString(*target.pBstr);
        *target.pBstr = bstr;
    } else {
        ::VariantClear(target.pVariant);
        V_VT(target.pVariant) = VT_BSTR;
        V_BSTR(target.pVariant) = bstr;
    }
    return S_OK;
}

// rgvarg index of each parameter, from the positional arguments (last first) and the named ones.
HRESULT MapArguments(const MethodInfo& method, const DISPPARAMS& params,
                     std::vector<UINT>& argIndex, UINT* puArgErr) {
    const UINT nParams = static_cast<UINT>(method.nParams);
    if (params.cArgs != nParams || params.cNamedArgs > params.cArgs ||
        (params.cArgs > 0 && params.rgvarg == nullptr) ||
        (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr)) {
        return DISP_E_BADPARAMCOUNT;
    }
    constexpr UINT UNSET = ~0U;
    argIndex.assign(nParams, UNSET);
    const UINT nPositional = params.cArgs - params.cNamedArgs;
    for (UINT i = 0; i < nPositional; ++i) {
        argIndex[i] = params.cArgs - 1 - i;
    }
    for (UINT i = 0; i < params.cNamedArgs; ++i) {
        const DISPID id = params.rgdispidNamedArgs[i];
        if (id < 0 || static_cast<UINT>(id) >= nParams || argIndex[id] != UNSET) {
            if (puArgErr != nullptr) {
                *puArgErr = i;
            }
            return DISP_E_PARAMNOTFOUND;
        }
        argIndex[id] = i;
    }
    return S_OK;
}

// A method's result for refused inputs: 0, as every method with a text parameter gives.
DispatchResult FailureResult(DispType type) {
    switch (type) {
        case DispType::I2:
            return std::int16_t{0};
        case DispType::I4:
            return std::int32_t{0};
        default:
            return {};
    }
}

DispatchResult RefuseLossyText(const MethodInfo& method, const DispatchParam& param) {
    // The names are ASCII, as the type library's.
    const auto widen = [](const char* pszName) {
        return std::wstring(pszName, pszName + std::strlen(pszName));
    };
    WriteDiagnosticLine(widen(method.pszName) + L": " + widen(param.pszName) +
                        L" holds characters that the system code page " +
                        std::to_wstring(::GetACP()) + L" cannot represent; nothing was done");
    return FailureResult(method.result);
}

}  // namespace

HRESULT GetDispatchIds(std::span<const MethodInfo> methods, LPOLESTR* rgszNames, UINT cNames,
                       DISPID* rgDispId) {
    if (cNames == 0) {
        return S_OK;
    }
    if (rgszNames == nullptr || rgDispId == nullptr) {
        return E_POINTER;
    }
    const MethodInfo* pMethod = nullptr;
    for (const MethodInfo& method : methods) {
        if (rgszNames[0] != nullptr && NameEquals(rgszNames[0], method.pszName)) {
            pMethod = &method;
            break;
        }
    }
    HRESULT hr = S_OK;
    rgDispId[0] = pMethod != nullptr ? pMethod->dispid : DISPID_UNKNOWN;
    if (pMethod == nullptr) {
        hr = DISP_E_UNKNOWNNAME;
    }
    for (UINT i = 1; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
        for (std::size_t n = 0; pMethod != nullptr && n < pMethod->nParams; ++n) {
            if (rgszNames[i] != nullptr && NameEquals(rgszNames[i], pMethod->params[n].pszName)) {
                rgDispId[i] = static_cast<DISPID>(n);
                break;
            }
        }
        if (rgDispId[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT InvokeDispatchMethod(const MethodInfo& method, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, UINT* puArgErr, const DispatchRunner& run) {
    // A method may be read like a property (VBScript's "x = ctl.Init"), never assigned.
    if ((wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (pDispParams == nullptr) {
        return E_INVALIDARG;
    }
    try {
        std::vector<UINT> argIndex;
        if (const HRESULT hr = MapArguments(method, *pDispParams, argIndex, puArgErr); FAILED(hr)) {
            return hr;
        }
        std::vector<DispatchArg> args(method.nParams);
        std::vector<std::optional<StringTarget>> targets(method.nParams);
        const DispatchParam* pLossy = nullptr;
        for (std::size_t n = 0; n < method.nParams; ++n) {
            VARIANT* const pArg = &pDispParams->rgvarg[argIndex[n]];
            HRESULT hr = S_OK;
            if (method.params[n].type == DispType::BstrRef) {
                targets[n].emplace();
                hr = CoerceStringRef(pArg, args[n], *targets[n]);
            } else {
                hr = CoerceIn(pArg, method.params[n], args[n]);
            }
            if (FAILED(hr)) {
                if (puArgErr != nullptr) {
                    *puArgErr = argIndex[n];
                }
                return hr;
            }
            if (hr == S_LOSSY_TEXT && pLossy == nullptr) {
                pLossy = &method.params[n];
            }
        }

        // A file name or serial number that the code page cannot hold as the host wrote it is
        // refused as the method refuses a bad text: its failure result, nothing sent or created.
        const DispatchResult result =
            pLossy != nullptr ? RefuseLossyText(method, *pLossy) : run(args);

        HRESULT hr = S_OK;
        for (std::size_t n = 0; n < method.nParams; ++n) {
            if (targets[n] && SUCCEEDED(hr)) {
                hr = StoreString(*targets[n], std::get<std::string>(args[n]));
            }
        }
        if (pVarResult != nullptr) {
            ::VariantInit(pVarResult);
            if (const auto* pI2 = std::get_if<std::int16_t>(&result)) {
                V_VT(pVarResult) = VT_I2;
                V_I2(pVarResult) = *pI2;
            } else if (const auto* pI4 = std::get_if<std::int32_t>(&result)) {
                V_VT(pVarResult) = VT_I4;
                V_I4(pVarResult) = *pI4;
            }
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // Nothing may unwind into the host.
        return E_UNEXPECTED;
    }
}

}  // namespace velmarik
