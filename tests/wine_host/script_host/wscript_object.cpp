// The WScript object and its Arguments collection.
#include "tests/wine_host/script_host/wscript_object.h"

#include <cstdio>

#include "tests/wine_com/com_test_support.h"

namespace velmarik::test {

namespace {

// Serves a script's calls on the WScript object. Two tables map member names to the DISPIDs that
// the InvokeMember overrides switch on, one for WScript and one for its Arguments collection.
// CreateObject and ConnectObject both store event sinks in m_connections, where they stay until
// DisconnectObject or DisconnectAll ends them. Quit records its exit code and flag and returns
// QUIT_SCRIPT, and Sleep watches the same flag, because the events it lets through can run script
// code that calls Quit.
enum : DISPID {
    DISPID_ECHO = 1,
    DISPID_SLEEP,
    DISPID_CREATE_OBJECT,
    DISPID_CONNECT_OBJECT,
    DISPID_DISCONNECT_OBJECT,
    DISPID_QUIT,
    DISPID_ARGUMENTS,
};

constexpr CNameDispatch::Member WSCRIPT_MEMBERS[] = {
    {L"Echo", DISPID_ECHO},
    {L"Sleep", DISPID_SLEEP},
    {L"CreateObject", DISPID_CREATE_OBJECT},
    {L"ConnectObject", DISPID_CONNECT_OBJECT},
    {L"DisconnectObject", DISPID_DISCONNECT_OBJECT},
    {L"Quit", DISPID_QUIT},
    {L"Arguments", DISPID_ARGUMENTS},
};

enum : DISPID {
    DISPID_COUNT = 1,
    DISPID_LENGTH,
};

constexpr CNameDispatch::Member ARGUMENTS_MEMBERS[] = {
    {L"Item", DISPID_VALUE},
    {L"Count", DISPID_COUNT},
    {L"length", DISPID_LENGTH},
};

// WScript.Arguments: Item(i) (the default member, so Arguments(i) works), Count and, for JScript,
// length. The script engine's thread.
class CArguments final : public CNameDispatch {
  public:
    // The collection holds its own copy of the arguments, so a script may keep it longer than the
    // CWScript that made it.
    explicit CArguments(const std::vector<std::wstring>& arguments)
        : CNameDispatch(ARGUMENTS_MEMBERS), m_arguments(arguments) {}

  protected:
    HRESULT InvokeMember(DISPID dispid, WORD, const DISPPARAMS& params, VARIANT* pResult) override {
        switch (dispid) {
            case DISPID_VALUE: {
                const std::optional<LONG> nIndex = ArgLong(params, 0);
                if (!nIndex) {
                    return DISP_E_BADPARAMCOUNT;
                }
                // Valid indexes run from 0 to size - 1: with two arguments, 0 and 1 give a text,
                // while 2 and -1 give DISP_E_BADINDEX.
                if (*nIndex < 0 || static_cast<std::size_t>(*nIndex) >= m_arguments.size()) {
                    return DISP_E_BADINDEX;
                }
                SetResultText(pResult, m_arguments[static_cast<std::size_t>(*nIndex)]);
                return S_OK;
            }
            case DISPID_COUNT:
            case DISPID_LENGTH:
                SetResultLong(pResult, static_cast<LONG>(m_arguments.size()));
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

  private:
    ~CArguments() override = default;

    const std::vector<std::wstring> m_arguments;
};

// A script object argument, VT_DISPATCH or VT_UNKNOWN.
IUnknown* ObjectArg(const VARIANT* pArg) {
    // The pointer returned is borrowed from the argument, with no reference added, so it must not
    // be kept past the call. A null object inside the VARIANT comes back as nullptr too, and the
    // callers answer that with DISP_E_TYPEMISMATCH, just as they do a value of another type.
    if (pArg == nullptr) {
        return nullptr;
    }
    if (V_VT(pArg) == VT_DISPATCH) {
        return V_DISPATCH(pArg);
    }
    if (V_VT(pArg) == VT_UNKNOWN) {
        return V_UNKNOWN(pArg);
    }
    return nullptr;
}

}  // namespace

CComPtr<CWScript> CWScript::Create(IActiveScript& engine, std::vector<std::wstring> arguments) {
    return CComPtr<CWScript>::Attach(new CWScript(engine, std::move(arguments)));
}

CWScript::CWScript(IActiveScript& engine, std::vector<std::wstring> arguments)
    : CNameDispatch(WSCRIPT_MEMBERS), m_engine(engine), m_arguments(std::move(arguments)) {}

void CWScript::DisconnectAll() {
    // The sinks move to a local vector first, so that a call that comes back into this object
    // during Disconnect finds m_connections empty and can't disturb the loop. A second
    // DisconnectAll then has nothing left to do.
    std::vector<CComPtr<CScriptEventSink>> connections = std::move(m_connections);
    m_connections.clear();
    for (const CComPtr<CScriptEventSink>& pSink : connections) {
        pSink->Disconnect();
    }
}

HRESULT CWScript::InvokeMember(DISPID dispid, WORD, const DISPPARAMS& params, VARIANT* pResult) {
    switch (dispid) {
        case DISPID_ECHO:
            return Echo(params);
        case DISPID_SLEEP:
            return Sleep(params);
        case DISPID_CREATE_OBJECT:
            return CreateObject(params, pResult);
        case DISPID_CONNECT_OBJECT: {
            IUnknown* pObject = ObjectArg(Arg(params, 0));
            const std::optional<std::wstring> prefix = ArgText(params, 1);
            if (pObject == nullptr || !prefix) {
                return DISP_E_TYPEMISMATCH;
            }
            return ConnectObject(*pObject, *prefix);
        }
        case DISPID_DISCONNECT_OBJECT:
            return DisconnectObject(params);
        case DISPID_QUIT:
            // A missing exit code counts as 0. The code and the flag are set before the error is
            // returned, because the host reads them through ExitCode and QuitRequested once the
            // script has unwound.
            m_nExitCode = static_cast<int>(ArgLong(params, 0).value_or(0));
            m_bQuit = true;
            return QUIT_SCRIPT;
        case DISPID_ARGUMENTS: {
            // Each access builds a new collection. Attach takes over the reference the object is
            // born with, so the collection goes away at the end of this case unless a reference is
            // handed out below.
            const CComPtr<CArguments> pArguments =
                CComPtr<CArguments>::Attach(new CArguments(m_arguments));
            // WScript.Arguments(i) reaches here with its index: the collection's default member.
            if (params.cArgs > params.cNamedArgs) {
                // Invoke wants a non-const DISPPARAMS, hence the copy of the structure; the
                // argument array behind it is shared. With the arguments "a" and "b", Arguments(1)
                // ends in the collection's InvokeMember with DISPID_VALUE and yields "b".
                DISPPARAMS itemParams = params;
                return pArguments->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_METHOD | DISPATCH_PROPERTYGET, &itemParams,
                                          pResult, nullptr, nullptr);
            }
            if (pResult != nullptr) {
                V_VT(pResult) = VT_DISPATCH;
                // The temporary CComPtr adds a reference and Detach passes it to the caller, while
                // pArguments still releases its own on return.
                V_DISPATCH(pResult) = CComPtr<CArguments>(pArguments).Detach();
            }
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT CWScript::Echo(const DISPPARAMS& params) {
    std::wstring line;
    // Named arguments are left out of the count. An argument that gives no text still takes its
    // place between the spaces: "a", such a value and "b" print as "a", two spaces and "b".
    for (UINT i = 0; i < params.cArgs - params.cNamedArgs; ++i) {
        if (i > 0) {
            line += L' ';
        }
        line += ArgText(params, i).value_or(L"");
    }
    const std::string text = Narrow(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed on each call, so that a reader of a redirected stdout gets the line at once and not
    // when the buffer fills.
    std::fflush(stdout);
    return S_OK;
}

HRESULT CWScript::Sleep(const DISPPARAMS& params) {
    const std::optional<LONG> nMilliseconds = ArgLong(params, 0);
    if (!nMilliseconds) {
        return DISP_E_BADPARAMCOUNT;
    }
    // The deadline is fixed once, so the time spent in event procedures counts towards the wait.
    // Sleep(0) still handles the messages already queued before it returns.
    const ULONGLONG nDeadline = ::GetTickCount64() + static_cast<ULONGLONG>(*nMilliseconds);
    for (;;) {
        MSG msg;
        // The flag is tested before each message, so nothing more is dispatched once an event
        // procedure has called Quit. That call's own error ends only the event procedure; the
        // QUIT_SCRIPT returned below ends the script that is sleeping.
        while (!m_bQuit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // An event procedure may have called Quit: the script ends here, not after the wait.
        if (m_bQuit) {
            return QUIT_SCRIPT;
        }
        const ULONGLONG nNow = ::GetTickCount64();
        if (nNow >= nDeadline) {
            return S_OK;
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(nDeadline - nNow), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
}

HRESULT CWScript::CreateObject(const DISPPARAMS& params, VARIANT* pResult) {
    const std::optional<std::wstring> progId = ArgText(params, 0);
    if (!progId) {
        return DISP_E_BADPARAMCOUNT;
    }
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(progId->c_str(), &clsid);
    if (FAILED(hr)) {
        return hr;
    }
    CComPtr<IDispatch> pObject;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(pObject.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    // Events are connected before the object is handed out. If that fails, the script gets the
    // error and no object, and pObject releases its reference. An empty prefix means no
    // connection, the same as none given.
    const std::optional<std::wstring> prefix = ArgText(params, 1);
    if (prefix && !prefix->empty()) {
        hr = ConnectObject(*pObject.Get(), *prefix);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (pResult != nullptr) {
        V_VT(pResult) = VT_DISPATCH;
        V_DISPATCH(pResult) = pObject.Detach();
    }
    return S_OK;
}

HRESULT CWScript::ConnectObject(IUnknown& object, const std::wstring& prefix) {
    CComPtr<CScriptEventSink> pSink;
    const HRESULT hr = CScriptEventSink::Connect(m_engine, object, prefix, pSink);
    if (SUCCEEDED(hr)) {
        // Only a sink that connected is kept. Nothing looks for an earlier connection, so
        // connecting the same object twice stores two sinks.
        m_connections.push_back(std::move(pSink));
    }
    return hr;
}

HRESULT CWScript::DisconnectObject(const DISPPARAMS& params) {
    IUnknown* pObject = ObjectArg(Arg(params, 0));
    if (pObject == nullptr) {
        return DISP_E_TYPEMISMATCH;
    }
    // Goes through the whole list, since one object may have several sinks. An object without a
    // connection isn't an error: the result is still S_OK.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->IsConnectedTo(*pObject)) {
            (*it)->Disconnect();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
    return S_OK;
}

}  // namespace velmarik::test
