// The script host's WScript object: Echo, Sleep (which keeps the thread's messages flowing, so
// that a control's events reach the script while it waits), CreateObject with an event prefix,
// ConnectObject, DisconnectObject, Quit and Arguments.
#pragma once

#include <string>
#include <vector>

#include <activscp.h>

#include "tests/wine_host/common/name_dispatch.h"
#include "tests/wine_host/script_host/script_event_sink.h"

namespace velmarik::test {

// What WScript.Quit raises to end the script: the host takes it for no error.
inline constexpr HRESULT QUIT_SCRIPT = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x7E51);

// The script engine's thread.
class CWScript final : public CNameDispatch {
  public:
    // The engine must outlive the object's event connections (DisconnectAll).
    static CComPtr<CWScript> Create(IActiveScript& engine, std::vector<std::wstring> arguments);

    bool QuitRequested() const { return m_bQuit; }
    int ExitCode() const { return m_nExitCode; }
    // Ends every event connection the script made; for the end of the script.
    void DisconnectAll();

  protected:
    HRESULT InvokeMember(DISPID dispid, WORD wFlags, const DISPPARAMS& params,
                         VARIANT* pResult) override;

  private:
    CWScript(IActiveScript& engine, std::vector<std::wstring> arguments);
    ~CWScript() override = default;

    HRESULT Echo(const DISPPARAMS& params);
    // Blocks the script for the time given while the thread's messages are handled.
    HRESULT Sleep(const DISPPARAMS& params);
    HRESULT CreateObject(const DISPPARAMS& params, VARIANT* pResult);
    HRESULT ConnectObject(IUnknown& object, const std::wstring& prefix);
    HRESULT DisconnectObject(const DISPPARAMS& params);

    IActiveScript& m_engine;
    const std::vector<std::wstring> m_arguments;
    std::vector<CComPtr<CScriptEventSink>> m_connections;
    bool m_bQuit = false;
    int m_nExitCode = 0;
};

}  // namespace velmarik::test
