// What the Wine test programs share: the registry and GUID helpers, calls through IDispatch with
// arguments the way hosts build them, an event sink that records what it gets, and the module's
// exports loaded by hand.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/win32/com_ptr.h"

namespace velmarik::test {

GUID Guid(const wchar_t* pszText);
std::wstring GuidText(const GUID& guid);
std::string Narrow(std::wstring_view text);
// A BSTR's characters, embedded NULs included; empty for a null BSTR.
std::wstring Text(BSTR bstr);
inline std::wstring Text(const CBstr& bstr) {
    return Text(bstr.Get());
}
GUID TypeGuid(const CComPtr<ITypeInfo>& pInfo);

// Under HKEY_CLASSES_ROOT; a missing value or key gives nullopt.
std::optional<std::wstring> ReadRegistryString(const std::wstring& key, const wchar_t* pszName);
bool RegistryKeyExists(const std::wstring& key);

// CoCreateInstance in process, for IDispatch; empty on failure.
CComPtr<IDispatch> CreateControl(const CLSID& clsid);

// One argument as a host would pass it.
struct CallArg {
    enum class Kind { I2, I4, R8, Bstr, NullBstr, Null, I4Ref, BstrRef, VariantRef };
    Kind kind = Kind::I4;
    LONG nValue = 0;
    double dValue = 0;
    std::wstring text;
    std::shared_ptr<CallArg> pInner;  // what a VariantRef's variant holds
};
CallArg I2(SHORT nValue);
CallArg I4(LONG nValue);
CallArg R8(double dValue);
CallArg Str(const std::wstring& text);
CallArg NullStr();
CallArg Null();
CallArg I4Ref(LONG nValue);
CallArg BstrRef(const std::wstring& text);
// VT_BYREF|VT_VARIANT to a variant that holds the given value (by value), as script hosts pass
// ByRef.
CallArg VariantRef(const CallArg& inner);

// One IDispatch::Invoke with its arguments and everything they refer to. The calling thread.
class CInvocation {
  public:
    // In parameter order; DISPPARAMS gets them last first.
    explicit CInvocation(const std::vector<CallArg>& args);
    CInvocation(const CInvocation&) = delete;
    CInvocation& operator=(const CInvocation&) = delete;
    ~CInvocation();

    HRESULT Invoke(IDispatch& dispatch, DISPID dispid, UINT* puArgErr,
                   WORD wFlags = DISPATCH_METHOD, REFIID riid = IID_NULL);
    HRESULT InvokeWithoutResult(IDispatch& dispatch, DISPID dispid);
    // Every argument named: args[i] goes in rgvarg[i] with the parameter position names[i].
    HRESULT InvokeNamed(IDispatch& dispatch, DISPID dispid, std::vector<DISPID> names);

    const VARIANT* Result() const { return &m_result; }
    // The variant that a VariantRef argument (parameter position) refers to.
    const VARIANT* Target(std::size_t nParam) const;
    // The BSTR that a BstrRef argument refers to.
    BSTR TargetBstr(std::size_t nParam) const;

  private:
    struct Slot {
        VARIANT value;
        LONG nReferenced = 0;
        BSTR bstrReferenced = nullptr;
        std::unique_ptr<VARIANT> pReferenced;
    };
    void Fill(Slot& slot, const CallArg& arg);

    std::vector<std::unique_ptr<Slot>> m_slots;  // parameter order
    std::vector<VARIANT> m_rgvarg;
    VARIANT m_result;
};

// An event sink on the stack: answers for IDispatch and one interface, and records every call.
// The test's thread.
class CRecordingSink final : public IDispatch {
  public:
    struct Call {
        DISPID dispid;
        // As DISPPARAMS gave them: the last argument first.
        std::vector<std::shared_ptr<CVariant>> rgvarg;
    };

    explicit CRecordingSink(const IID& iid) : m_iid(iid) {}
    CRecordingSink(const CRecordingSink&) = delete;
    CRecordingSink& operator=(const CRecordingSink&) = delete;

    const std::vector<Call>& Calls() const { return m_calls; }
    // Runs inside each call, after it has been recorded.
    void SetOnCall(std::function<void()> onCall) { m_onCall = std::move(onCall); }
    void Clear() { m_calls.clear(); }
    LONG References() const { return m_nRefs; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_nRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_nRefs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  private:
    const IID m_iid;
    LONG m_nRefs = 0;
    std::vector<Call> m_calls;
    std::function<void()> m_onCall;
};

// A sink that answers for IUnknown alone: no interface to call events or notifications through.
// The test's thread; on the test's stack.
class CUnknownOnly final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!::IsEqualIID(riid, IID_IUnknown)) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_nRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_nRefs); }
    LONG References() const { return m_nRefs; }

  private:
    LONG m_nRefs = 0;
};

// The module loaded by path, with its four exports. The loading thread.
class CModuleExports {
  public:
    explicit CModuleExports(const std::wstring& path);
    CModuleExports(const CModuleExports&) = delete;
    CModuleExports& operator=(const CModuleExports&) = delete;
    ~CModuleExports();

    bool IsLoaded() const;
    HMODULE Handle() const { return m_hModule; }
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

  private:
    HMODULE m_hModule;
    HRESULT(STDAPICALLTYPE* m_pfnGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnCanUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnRegisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnUnregisterServer)() = nullptr;
};

// Checks the module's file as built: its resources, version block, export and import tables.
void TestModuleImage(const CModuleExports& module);

// Handles the thread's messages until the condition holds or the time is up (generously: this
// bounds a hang, it does not measure speed). Whether the condition held.
template <typename Condition>
bool PumpUntil(Condition condition, DWORD dwTimeoutMs = 20000);
bool PumpMessagesFor(DWORD dwMs);

template <typename Condition>
bool PumpUntil(Condition condition, DWORD dwTimeoutMs) {
    const ULONGLONG nDeadline = ::GetTickCount64() + dwTimeoutMs;
    while (!condition()) {
        const ULONGLONG nNow = ::GetTickCount64();
        if (nNow >= nDeadline) {
            return false;
        }
        PumpMessagesFor(static_cast<DWORD>(std::min<ULONGLONG>(nDeadline - nNow, 50)));
    }
    return true;
}

}  // namespace velmarik::test
