// The Wine test programs' shared helpers: registry, GUIDs, calls, the recording sink, exports.
#include "tests/wine_com/com_test_support.h"

namespace velmarik::test {

GUID Guid(const wchar_t* pszText) {
    GUID guid{};
    ::CLSIDFromString(const_cast<LPOLESTR>(pszText), &guid);
    // Text that does not parse is not reported here, so callers must pass a well-formed GUID
    // string.
    return guid;
}

std::wstring GuidText(const GUID& guid) {
    // The braced form takes 38 characters plus the terminator, so 40 is enough.
    wchar_t szGuid[40] = {};
    ::StringFromGUID2(guid, szGuid, 40);
    return szGuid;
}

std::string Narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t ch : text) {
        // Works on single UTF-16 units: "é" becomes one '?', and a surrogate pair becomes two.
        out += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return out;
}

// Uses the BSTR's stored length, so embedded nulls survive. A null BSTR and an empty one both give
// an empty string, so callers can't tell them apart from the result.
std::wstring Text(BSTR bstr) {
    return bstr == nullptr ? std::wstring() : std::wstring(bstr, ::SysStringLen(bstr));
}

// Gives GUID_NULL when the pointer is null or the attributes can't be read. The GUID is copied out
// before ReleaseTypeAttr, because the TYPEATTR belongs to the type info.
GUID TypeGuid(const CComPtr<ITypeInfo>& pInfo) {
    GUID guid = GUID_NULL;
    TYPEATTR* pAttr = nullptr;
    if (pInfo && SUCCEEDED(pInfo->GetTypeAttr(&pAttr))) {
        guid = pAttr->guid;
        pInfo->ReleaseTypeAttr(pAttr);
    }
    return guid;
}

// Reads a REG_SZ value below HKEY_CLASSES_ROOT in two calls, the first only for the size. A
// missing key or value, or one of another type, gives nullopt; a null name reads the key's default
// value.
std::optional<std::wstring> ReadRegistryString(const std::wstring& key, const wchar_t* pszName) {
    DWORD nBytes = 0;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszName, RRF_RT_REG_SZ, nullptr, nullptr,
                       &nBytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // RegGetValueW counts bytes and includes the terminator. For "abc" it reports 8, so the buffer
    // gets 8 / 2 + 1 = 5 characters and 10 bytes are offered to the second call; the resize below
    // then cuts the string back to 3.
    std::wstring value(nBytes / sizeof(wchar_t) + 1, L'\0');
    nBytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), pszName, RRF_RT_REG_SZ, nullptr,
                       value.data(), &nBytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(::wcsnlen(value.c_str(), value.size()));
    return value;
}

bool RegistryKeyExists(const std::wstring& key) {
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(hKey);
    return true;
}

// Failure shows only as a null pointer, since the HRESULT is dropped. COM must already be
// initialised on the calling thread.
CComPtr<IDispatch> CreateControl(const CLSID& clsid) {
    CComPtr<IDispatch> pDispatch;
    ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(pDispatch.Put()));
    return pDispatch;
}

namespace {
CallArg MakeArg(CallArg::Kind kind, LONG nValue = 0, double dValue = 0, std::wstring text = {},
                std::shared_ptr<CallArg> pInner = {}) {
    CallArg arg;
    arg.kind = kind;
    arg.nValue = nValue;
    arg.dValue = dValue;
    arg.text = std::move(text);
    arg.pInner = std::move(pInner);
    return arg;
}
}  // namespace

CallArg I2(SHORT nValue) {
    return MakeArg(CallArg::Kind::I2, nValue);
}
CallArg I4(LONG nValue) {
    return MakeArg(CallArg::Kind::I4, nValue);
}
CallArg R8(double dValue) {
    return MakeArg(CallArg::Kind::R8, 0, dValue);
}
CallArg Str(const std::wstring& text) {
    return MakeArg(CallArg::Kind::Bstr, 0, 0, text);
}
// Yields a VT_BSTR whose pointer is null, unlike Str with empty text, which allocates a
// zero-length BSTR.
CallArg NullStr() {
    return MakeArg(CallArg::Kind::NullBstr);
}
CallArg Null() {
    return MakeArg(CallArg::Kind::Null);
}
CallArg I4Ref(LONG nValue) {
    return MakeArg(CallArg::Kind::I4Ref, nValue);
}
CallArg BstrRef(const std::wstring& text) {
    return MakeArg(CallArg::Kind::BstrRef, 0, 0, text);
}
// Copies the inner argument to the heap, so a temporary may be passed.
CallArg VariantRef(const CallArg& inner) {
    return MakeArg(CallArg::Kind::VariantRef, 0, 0, {}, std::make_shared<CallArg>(inner));
}

CInvocation::CInvocation(const std::vector<CallArg>& args) {
    ::VariantInit(&m_result);
    for (const CallArg& arg : args) {
        // Each slot has its own heap allocation because by-reference variants point into it; those
        // addresses must stay valid while m_slots grows.
        auto pSlot = std::make_unique<Slot>();
        ::VariantInit(&pSlot->value);
        Fill(*pSlot, arg);
        m_slots.push_back(std::move(pSlot));
    }
    // IDispatch expects positional arguments last first, so {a, b, c} is stored as {c, b, a}.
    // These are shallow copies: the slots keep ownership of the strings, and m_rgvarg must never
    // be cleared itself.
    for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it) {
        m_rgvarg.push_back((*it)->value);
    }
}

CInvocation::~CInvocation() {
    ::VariantClear(&m_result);
    for (auto& pSlot : m_slots) {
        ::VariantClear(&pSlot->value);  // a reference frees nothing it refers to
        ::SysFreeString(pSlot->bstrReferenced);
        if (pSlot->pReferenced) {
            ::VariantClear(pSlot->pReferenced.get());
        }
    }
}

// Builds the variant for one argument. By-reference kinds store their data in the slot and point
// the variant at it, so the callee can write back and the test can read the change afterwards.
void CInvocation::Fill(Slot& slot, const CallArg& arg) {
    VARIANT& var = slot.value;
    switch (arg.kind) {
        case CallArg::Kind::I2:
            V_VT(&var) = VT_I2;
            V_I2(&var) = static_cast<SHORT>(arg.nValue);
            break;
        case CallArg::Kind::I4:
            V_VT(&var) = VT_I4;
            V_I4(&var) = arg.nValue;
            break;
        case CallArg::Kind::R8:
            V_VT(&var) = VT_R8;
            V_R8(&var) = arg.dValue;
            break;
        case CallArg::Kind::Bstr:
            V_VT(&var) = VT_BSTR;
            V_BSTR(&var) = ::SysAllocStringLen(arg.text.data(), static_cast<UINT>(arg.text.size()));
            break;
        case CallArg::Kind::NullBstr:
            V_VT(&var) = VT_BSTR;
            V_BSTR(&var) = nullptr;
            break;
        case CallArg::Kind::Null:
            V_VT(&var) = VT_NULL;
            break;
        case CallArg::Kind::I4Ref:
            slot.nReferenced = arg.nValue;
            V_VT(&var) = VT_BYREF | VT_I4;
            V_I4REF(&var) = &slot.nReferenced;
            break;
        case CallArg::Kind::BstrRef:
            slot.bstrReferenced =
                ::SysAllocStringLen(arg.text.data(), static_cast<UINT>(arg.text.size()));
            V_VT(&var) = VT_BYREF | VT_BSTR;
            V_BSTRREF(&var) = &slot.bstrReferenced;
            break;
        case CallArg::Kind::VariantRef: {
            Slot inner;
            ::VariantInit(&inner.value);
            Fill(inner, *arg.pInner);
            // The shallow copy hands a by-value inner argument, such as a BSTR, over to the heap
            // VARIANT. The local inner is therefore not cleared; the destructor clears the heap
            // copy instead.
            slot.pReferenced = std::make_unique<VARIANT>(inner.value);
            V_VT(&var) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(&var) = slot.pReferenced.get();
            break;
        }
    }
}

// Clears the previous result first, so one object can be invoked repeatedly without leaking. An
// index returned through puArgErr refers to the reversed array: with three arguments, 0 means the
// last one.
HRESULT CInvocation::Invoke(IDispatch& dispatch, DISPID dispid, UINT* puArgErr, WORD wFlags,
                            REFIID riid) {
    DISPPARAMS params{m_rgvarg.data(), nullptr, static_cast<UINT>(m_rgvarg.size()), 0};
    ::VariantClear(&m_result);
    return dispatch.Invoke(dispid, riid, 0, wFlags, &params, &m_result, nullptr, puArgErr);
}

// Passes a null result pointer, as a caller that ignores the return value does. m_result keeps
// whatever an earlier call left there.
HRESULT CInvocation::InvokeWithoutResult(IDispatch& dispatch, DISPID dispid) {
    DISPPARAMS params{m_rgvarg.data(), nullptr, static_cast<UINT>(m_rgvarg.size()), 0};
    return dispatch.Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                           nullptr);
}

// Sends the arguments in constructor order, not reversed, because names[i] labels rgvarg[i]. With
// arguments {x, y} and names {1, 0}, x goes to parameter 1 and y to parameter 0. Any unnamed
// arguments must follow the named ones, last first, and names must not outnumber the arguments.
HRESULT CInvocation::InvokeNamed(IDispatch& dispatch, DISPID dispid, std::vector<DISPID> names) {
    std::vector<VARIANT> rgvarg;
    for (auto& pSlot : m_slots) {
        rgvarg.push_back(pSlot->value);
    }
    DISPPARAMS params{rgvarg.data(), names.data(), static_cast<UINT>(rgvarg.size()),
                      static_cast<UINT>(names.size())};
    ::VariantClear(&m_result);
    return dispatch.Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, &m_result, nullptr,
                           nullptr);
}

// Counts in constructor order, not in the reversed order sent to Invoke. The result is null unless
// the argument was a VariantRef, and it stays owned by this object; an index out of range throws.
const VARIANT* CInvocation::Target(std::size_t nParam) const {
    return m_slots.at(nParam)->pReferenced.get();
}

// Returns the string as it stands after the call, including a replacement written by the callee.
// The slot still owns it, so the caller must not free it.
BSTR CInvocation::TargetBstr(std::size_t nParam) const {
    return m_slots.at(nParam)->bstrReferenced;
}

HRESULT STDMETHODCALLTYPE CRecordingSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The event interface m_iid is answered with the plain IDispatch pointer, since events arrive
    // through Invoke.
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) ||
        ::IsEqualIID(riid, m_iid)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CRecordingSink::GetTypeInfoCount(UINT* pctinfo) {
    *pctinfo = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingSink::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CRecordingSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CRecordingSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD,
                                                 DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*,
                                                 UINT*) {
    Call call{dispIdMember, {}};
    // Copies each argument because the caller may free its own once Invoke returns. The order
    // stays as received, so a positional call's first parameter is the last element of rgvarg.
    for (UINT i = 0; pDispParams != nullptr && i < pDispParams->cArgs; ++i) {
        auto pCopy = std::make_shared<CVariant>();
        ::VariantCopy(pCopy->Get(), &pDispParams->rgvarg[i]);
        call.rgvarg.push_back(std::move(pCopy));
    }
    m_calls.push_back(std::move(call));
    // Runs after the call is stored, so the callback already finds it in m_calls.
    if (m_onCall) {
        m_onCall();
    }
    return S_OK;
}

CModuleExports::CModuleExports(const std::wstring& path) : m_hModule(::LoadLibraryW(path.c_str())) {
    if (m_hModule == nullptr) {
        return;
    }
    // Looks up one export and casts it to the type of the member passed in; a missing export
    // leaves that member null. The step through void (*)() keeps compilers from warning about
    // mismatched function types.
    const auto find = [this](const char* pszName, auto& pfn) {
        const FARPROC pfnProc = ::GetProcAddress(m_hModule, pszName);
        pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(
            reinterpret_cast<void (*)()>(pfnProc));
    };
    find("DllGetClassObject", m_pfnGetClassObject);
    find("DllCanUnloadNow", m_pfnCanUnloadNow);
    find("DllRegisterServer", m_pfnRegisterServer);
    find("DllUnregisterServer", m_pfnUnregisterServer);
}

// Unloading invalidates the export pointers and the code behind objects the module created, so
// those must be released first.
CModuleExports::~CModuleExports() {
    if (m_hModule != nullptr) {
        ::FreeLibrary(m_hModule);
    }
}

// Must be true before any of the forwarding methods below is used, as they call their pointers
// without checking.
bool CModuleExports::IsLoaded() const {
    return m_hModule != nullptr && m_pfnGetClassObject != nullptr && m_pfnCanUnloadNow != nullptr &&
           m_pfnRegisterServer != nullptr && m_pfnUnregisterServer != nullptr;
}

HRESULT CModuleExports::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
    return m_pfnGetClassObject(rclsid, riid, ppv);
}
HRESULT CModuleExports::CanUnloadNow() const {
    return m_pfnCanUnloadNow();
}
HRESULT CModuleExports::RegisterServer() const {
    return m_pfnRegisterServer();
}
HRESULT CModuleExports::UnregisterServer() const {
    return m_pfnUnregisterServer();
}

// Waits up to dwMs for input, then drains the queue once and returns, so it can finish well before
// the time is up. False means no message was removed; a sent message can end the wait and still
// give false, because PeekMessageW delivers it without returning it.
bool PumpMessagesFor(DWORD dwMs) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, dwMs, QS_ALLINPUT);
    MSG msg;
    bool bAny = false;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        bAny = true;
    }
    return bAny;
}

}  // namespace velmarik::test
