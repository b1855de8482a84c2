// script_host: runs a VBScript (.vbs) or JScript (.js) file on Wine's script engines with a
// WScript object of its own, for the tests of the control under scripts: Wine's cscript refuses
// WScript.CreateObject with an event prefix (E_NOTIMPL), and its WScript.Sleep handles no
// messages, so no event could reach a sleeping script.
//
// Usage: script_host [-timeout:SECONDS] [-clean] [-debugout] SCRIPT [ARGUMENTS...]
//   -clean     after the script, checks that everything it created has gone: the process has no
//              more threads and no more message-only windows than before the script started.
//   -debugout  after the script's output, each line that the process wrote to the system's
//              debug output (OutputDebugString) while it ran, as "debug: LINE".
// Exit code: WScript.Quit's, else 0; 1 after a script error, 3 after a failed -clean check, 124
// after the time-out.
#include <windows.h>

#include <activscp.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/win32/com_ptr.h"
#include "tests/wine_com/com_test_support.h"
#include "tests/wine_host/script_host/debug_output_monitor.h"
#include "tests/wine_host/script_host/wscript_object.h"

using namespace velmarik;
using namespace velmarik::test;

namespace {

constexpr int EXIT_SCRIPT_ERROR = 1;
constexpr int EXIT_NOT_CLEAN = 3;
constexpr int EXIT_TIMED_OUT = 124;

// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}
constexpr CLSID CLSID_VBScriptEngine = {
    0xb54f3741, 0x5b07, 0x11cf, {0xa4, 0xb0, 0x00, 0xaa, 0x00, 0x4a, 0x55, 0xe8}};
// {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}
constexpr CLSID CLSID_JScriptEngine = {
    0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};

constexpr wchar_t WSCRIPT_NAME[] = L"WScript";

// The site that the engine reports to: the WScript object as a named item, and the script's
// errors. The engine's thread; lives on the stack of wmain.
class CScriptSite final : public IActiveScriptSite {
  public:
    void SetWScript(CWScript* pWScript) { m_pWScript = pWScript; }
    bool HadError() const { return m_bError; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IActiveScriptSite)) {
            *ppv = static_cast<IActiveScriptSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask,
                                          IUnknown** ppiunkItem, ITypeInfo** ppti) override {
        if (ppiunkItem != nullptr) {
            *ppiunkItem = nullptr;
        }
        if (ppti != nullptr) {
            *ppti = nullptr;
        }
        if (m_pWScript == nullptr || ::_wcsicmp(pstrName, WSCRIPT_NAME) != 0) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if ((dwReturnMask & SCRIPTINFO_ITYPEINFO) != 0) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if ((dwReturnMask & SCRIPTINFO_IUNKNOWN) != 0 && ppiunkItem != nullptr) {
            *ppiunkItem = static_cast<IDispatch*>(m_pWScript);
            m_pWScript->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* pError) override {
        EXCEPINFO info{};
        pError->GetExceptionInfo(&info);
        if (info.pfnDeferredFillIn != nullptr) {
            info.pfnDeferredFillIn(&info);
        }
        const HRESULT scode = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
        // WScript.Quit ends the script through an error of its own, which is none.
        if (scode != QUIT_SCRIPT && !(m_pWScript != nullptr && m_pWScript->QuitRequested())) {
            DWORD dwContext = 0;
            ULONG nLine = 0;
            LONG nColumn = 0;
            pError->GetSourcePosition(&dwContext, &nLine, &nColumn);
            std::printf("script_host: script error at line %lu: %s (0x%08lX)\n",
                        static_cast<unsigned long>(nLine + 1),
                        info.bstrDescription != nullptr ? Narrow(info.bstrDescription).c_str() : "",
                        static_cast<unsigned long>(scode));
            std::fflush(stdout);
            m_bError = true;
        }
        ::SysFreeString(info.bstrSource);
        ::SysFreeString(info.bstrDescription);
        ::SysFreeString(info.bstrHelpFile);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

  private:
    CWScript* m_pWScript = nullptr;
    bool m_bError = false;
};

// Ends the process when the script has not finished in time. Its own thread.
class CWatchdog {
  public:
    explicit CWatchdog(int nSeconds) {
        if (nSeconds > 0) {
            m_thread = std::thread([this, nSeconds] { Watch(nSeconds); });
        }
    }
    ~CWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_bDone = true;
        }
        m_done.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

  private:
    void Watch(int nSeconds) {
        std::unique_lock lock(m_mutex);
        if (m_done.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bDone; })) {
            return;
        }
        std::printf("script_host: time-out after %d s\n", nSeconds);
        std::fflush(stdout);
        // Not ExitProcess: the script's thread may hold locks that an orderly exit would wait for.
        ::TerminateProcess(::GetCurrentProcess(), EXIT_TIMED_OUT);
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false;  // guarded by m_mutex
    std::thread m_thread;
};

// What a script could leave behind in the process.
struct ProcessResources {
    int nThreads = 0;
    int nMessageWindows = 0;
};

// Wine answers the first device-notice registration of a process with a thread of its own that
// stays for the life of the process; started here, before the first count, it is in both counts
// and a control that registers its window is still clean.
void StartSystemDeviceNoticeThread() {
    const HWND hWnd = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        nullptr, nullptr);
    if (hWnd == nullptr) {
        return;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    if (const HDEVNOTIFY hNotify = ::RegisterDeviceNotificationW(
            hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
        ::UnregisterDeviceNotification(hNotify);
    }
    ::DestroyWindow(hWnd);
}

ProcessResources CountProcessResources() {
    ProcessResources resources;
    const DWORD dwProcess = ::GetCurrentProcessId();
    const HANDLE hSnapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL bMore = ::Thread32First(hSnapshot, &entry); bMore;
             bMore = ::Thread32Next(hSnapshot, &entry)) {
            if (entry.th32OwnerProcessID == dwProcess) {
                ++resources.nThreads;
            }
        }
        ::CloseHandle(hSnapshot);
    }
    for (HWND hWnd = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); hWnd != nullptr;
         hWnd = ::FindWindowExW(HWND_MESSAGE, hWnd, nullptr, nullptr)) {
        DWORD dwOwner = 0;
        ::GetWindowThreadProcessId(hWnd, &dwOwner);
        if (dwOwner == dwProcess) {
            ++resources.nMessageWindows;
        }
    }
    return resources;
}

bool ReadScript(const std::wstring& path, std::wstring& code) {
    std::ifstream file(Narrow(path), std::ios::binary);
    if (!file) {
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    const int nChars =
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    code.assign(static_cast<std::size_t>(nChars), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), code.data(),
                          nChars);
    return true;
}

bool EndsWith(const std::wstring& text, const wchar_t* pszSuffix) {
    const std::size_t nSuffix = std::wcslen(pszSuffix);
    return text.size() >= nSuffix &&
           ::_wcsicmp(text.c_str() + text.size() - nSuffix, pszSuffix) == 0;
}

// Runs the script to its end; the engine, its objects and the script's connections are gone
// when this returns. The script's exit code.
int RunScript(const CLSID& engineClsid, const std::wstring& code,
              std::vector<std::wstring> arguments) {
    CScriptSite site;
    CComPtr<IActiveScript> pEngine;
    HRESULT hr = ::CoCreateInstance(engineClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                    reinterpret_cast<void**>(pEngine.Put()));
    CComPtr<IActiveScriptParse32> pParse;
    if (SUCCEEDED(hr)) {
        hr = pEngine->QueryInterface(__uuidof(IActiveScriptParse32),
                                     reinterpret_cast<void**>(pParse.Put()));
    }
    if (FAILED(hr)) {
        std::printf("script_host: no script engine (0x%08lX)\n", static_cast<unsigned long>(hr));
        return EXIT_SCRIPT_ERROR;
    }
    const CComPtr<CWScript> pWScript = CWScript::Create(*pEngine.Get(), std::move(arguments));
    site.SetWScript(pWScript.Get());
    if (FAILED(hr = pParse->InitNew()) || FAILED(hr = pEngine->SetScriptSite(&site)) ||
        FAILED(hr = pEngine->AddNamedItem(WSCRIPT_NAME, SCRIPTITEM_ISVISIBLE))) {
        std::printf("script_host: the engine refused its setup (0x%08lX)\n",
                    static_cast<unsigned long>(hr));
        pEngine->Close();
        return EXIT_SCRIPT_ERROR;
    }
    // The code runs once the engine is connected: errors reach the site.
    EXCEPINFO info{};
    pParse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info);
    pEngine->SetScriptState(SCRIPTSTATE_CONNECTED);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);

    // No event may reach an engine that is closing; closing releases the script's variables.
    pWScript->DisconnectAll();
    pEngine->Close();
    pParse.Reset();
    pEngine.Reset();
    if (site.HadError()) {
        return EXIT_SCRIPT_ERROR;
    }
    return pWScript->ExitCode();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int nTimeout = 0;
    bool bCheckClean = false;
    bool bDebugOutput = false;
    int nArg = 1;
    for (; nArg < argc && argv[nArg][0] == L'-'; ++nArg) {
        const std::wstring option = argv[nArg];
        if (option.rfind(L"-timeout:", 0) == 0) {
            nTimeout = std::stoi(option.substr(9));
        } else if (option == L"-clean") {
            bCheckClean = true;
        } else if (option == L"-debugout") {
            bDebugOutput = true;
        } else {
            std::printf("script_host: unknown option %s\n", Narrow(option).c_str());
            return 2;
        }
    }
    if (nArg >= argc) {
        std::printf(
            "usage: script_host [-timeout:SECONDS] [-clean] [-debugout] SCRIPT [ARGUMENTS...]\n");
        return 2;
    }
    const std::wstring path = argv[nArg];
    std::vector<std::wstring> arguments(argv + nArg + 1, argv + argc);
    std::wstring code;
    if (!ReadScript(path, code)) {
        std::printf("script_host: cannot read %s\n", Narrow(path).c_str());
        return 2;
    }
    const CLSID& engineClsid = EndsWith(path, L".js") ? CLSID_JScriptEngine : CLSID_VBScriptEngine;

    if (FAILED(::OleInitialize(nullptr))) {
        std::printf("script_host: OLE does not start\n");
        return 2;
    }
    int nExitCode = 0;
    {
        const CWatchdog watchdog(nTimeout);
        CDebugOutputMonitor debugOutput;
        if (bDebugOutput && !debugOutput.Start()) {
            std::printf("script_host: the debug output is another monitor's\n");
            return 2;
        }
        StartSystemDeviceNoticeThread();
        const ProcessResources before = CountProcessResources();
        nExitCode = RunScript(engineClsid, code, std::move(arguments));
        const ProcessResources after = CountProcessResources();
        for (const std::string& line : debugOutput.Stop()) {
            std::printf("debug: %s\n", line.c_str());
        }
        if (bCheckClean && (after.nThreads != before.nThreads ||
                            after.nMessageWindows != before.nMessageWindows)) {
            std::printf(
                "script_host: not clean: threads %d before, %d after; message windows %d "
                "before, %d after\n",
                before.nThreads, after.nThreads, before.nMessageWindows, after.nMessageWindows);
            nExitCode = EXIT_NOT_CLEAN;
        }
    }
    ::OleUninitialize();
    std::fflush(stdout);
    return nExitCode;
}
