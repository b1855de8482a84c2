// Module-wide state of the COM server: counts, identity and the type-library cache.
#include "server/win32/com_module.h"

#include <atomic>
#include <mutex>
#include <vector>

// The linker's symbol for the base of the module image it links, which is the module's
// instance handle, whether the code sits in the OCX or in a test program.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velmarik {

namespace {

std::atomic<long> g_nObjects{0};
std::atomic<long> g_nLocks{0};

struct CachedTypeLib {
    GUID libid;
    WORD wMajor;
    WORD wMinor;
    CComPtr<ITypeLib> pTypeLib;
};

std::mutex g_typeLibMutex;
// Not a static object: at process exit its destructor would release the type libraries after
// COM has gone. Only an unload of the module while COM lives on releases them.
std::vector<CachedTypeLib>* g_pTypeLibs = nullptr;  // guarded by g_typeLibMutex

}  // namespace

HINSTANCE ModuleInstance() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

std::wstring ModuleFileName(HINSTANCE hInstance) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nLength =
            ::GetModuleFileNameW(hInstance, path.data(), static_cast<DWORD>(path.size()));
        if (nLength == 0) {
            return {};
        }
        if (nLength < path.size()) {
            path.resize(nLength);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ModulePath() {
    return ModuleFileName(ModuleInstance());
}

std::wstring ModuleTitle() {
    std::wstring title = ModulePath();
    if (const std::size_t nSlash = title.find_last_of(L"\\/:"); nSlash != std::wstring::npos) {
        title.erase(0, nSlash + 1);
    }
    if (const std::size_t nDot = title.rfind(L'.'); nDot != std::wstring::npos && nDot > 0) {
        title.erase(nDot);
    }
    return title;
}

std::wstring LoadResourceString(HINSTANCE hInstance, UINT id) {
    const wchar_t* pszText = nullptr;
    // With a buffer size of 0 LoadStringW gives a pointer into the resource itself.
    const int nLength = ::LoadStringW(hInstance, id, reinterpret_cast<LPWSTR>(&pszText), 0);
    if (nLength <= 0 || pszText == nullptr) {
        return {};
    }
    return std::wstring(pszText, static_cast<std::size_t>(nLength));
}

void ModuleObjectCreated() {
    ++g_nObjects;
}
void ModuleObjectDestroyed() {
    --g_nObjects;
}
void ModuleLock() {
    ++g_nLocks;
}
void ModuleUnlock() {
    --g_nLocks;
}
long ModuleObjectCount() {
    return g_nObjects.load();
}
long ModuleLockCount() {
    return g_nLocks.load();
}

CComPtr<ITypeLib> GetRegisteredTypeLib(const GUID& libid, WORD wMajor, WORD wMinor, LCID lcid,
                                       HRESULT* pHr) {
    std::lock_guard lock(g_typeLibMutex);
    if (g_pTypeLibs == nullptr) {
        g_pTypeLibs = new std::vector<CachedTypeLib>;
    }
    for (const CachedTypeLib& cached : *g_pTypeLibs) {
        if (::IsEqualGUID(cached.libid, libid) && cached.wMajor == wMajor &&
            cached.wMinor == wMinor) {
            if (pHr != nullptr) {
                *pHr = S_OK;
            }
            return cached.pTypeLib;
        }
    }
    CComPtr<ITypeLib> pTypeLib;
    const HRESULT hr = ::LoadRegTypeLib(libid, wMajor, wMinor, lcid, pTypeLib.Put());
    if (pHr != nullptr) {
        *pHr = hr;
    }
    if (FAILED(hr)) {
        return {};
    }
    g_pTypeLibs->push_back({libid, wMajor, wMinor, pTypeLib});
    return pTypeLib;
}

void ReleaseTypeLibCache() {
    std::vector<CachedTypeLib>* pTypeLibs = nullptr;
    {
        std::lock_guard lock(g_typeLibMutex);
        pTypeLibs = std::exchange(g_pTypeLibs, nullptr);
    }
    delete pTypeLibs;
}

}  // namespace velmarik
