// Registry writing and removal for the classes and the type library of the module.
#include "server/win32/registration.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "server/win32/com_module.h"
#include "server/win32/com_ptr.h"

namespace velmarik {

namespace {

// An owning registry key. One owning thread at a time.
class CRegKey {
  public:
    CRegKey() = default;
    // A copy would close the same handle a second time in its destructor, so the key can be
    // neither copied nor assigned.
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    ~CRegKey() {
        if (m_hKey != nullptr) {
            ::RegCloseKey(m_hKey);
        }
    }
    HKEY Get() const { return m_hKey; }
    // Hands the raw slot to a Reg*KeyEx call to fill. It does not close a key already held, so use
    // it once, on a fresh object.
    HKEY* Put() { return &m_hKey; }

  private:
    HKEY m_hKey = nullptr;
};

// An owning module handle from LoadLibrary. One owning thread at a time.
class CLibrary {
  public:
    // A failed load leaves m_hModule null. The caller must test Get() before using it, and the
    // destructor then has nothing to free.
    explicit CLibrary(const wchar_t* pszName) : m_hModule(::LoadLibraryW(pszName)) {}
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;
    ~CLibrary() {
        if (m_hModule != nullptr) {
            ::FreeLibrary(m_hModule);
        }
    }
    HMODULE Get() const { return m_hModule; }

  private:
    HMODULE m_hModule;
};

std::wstring GuidString(const GUID& guid) {
    // The braced text form takes 38 characters and a terminator, so 39 of the 40 places are used.
    wchar_t szGuid[40] = {};
    ::StringFromGUID2(guid, szGuid, 40);
    return szGuid;
}

// As RegisterTypeLib names the version key: hexadecimal major and minor.
std::wstring VersionString(WORD wMajor, WORD wMinor) {
    wchar_t szVersion[16] = {};
    // Version 1.10 becomes "1.a" here, and the largest, ffff.ffff, needs 10 places with its
    // terminator. The Version value of a control class is written in decimal instead, so the two
    // forms are not interchangeable.
    std::swprintf(szVersion, 16, L"%x.%x", wMajor, wMinor);
    return szVersion;
}

// Creates HKCR\<key> (and its parents) and sets its default value, or the named one.
bool SetValue(const std::wstring& key, const wchar_t* pszName, std::wstring_view value) {
    CRegKey hKey;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, hKey.Put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // A string_view need not end in a null, so the value is copied into a string that does.
    const std::wstring text(value);
    // REG_SZ data is counted in bytes and includes the terminator: "0" gives (1 + 1) * 2 = 4
    // bytes, and an empty value still writes 2.
    const auto nBytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(hKey.Get(), pszName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()), nBytes) == ERROR_SUCCESS;
}

bool DeleteTree(const std::wstring& key) {
    const LONG nError = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already absent counts as success, so unregistering twice does not fail.
    return nError == ERROR_SUCCESS || nError == ERROR_FILE_NOT_FOUND;
}

bool HasSubkeys(const std::wstring& key) {
    CRegKey hKey;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, hKey.Put()) != ERROR_SUCCESS) {
        return false;
    }
    // Stays 0 if the query fails, so the key then reads as having no subkeys. The caller's
    // RegDeleteKeyW still refuses a key that has some.
    DWORD nSubkeys = 0;
    ::RegQueryInfoKeyW(hKey.Get(), nullptr, nullptr, nullptr, &nSubkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    return nSubkeys > 0;
}

// Meant for GUID strings. A missing key, a value of another type or text too long for the buffer
// gives an empty string, which matches no library ID.
std::wstring QueryDefaultValue(const std::wstring& key) {
    wchar_t szValue[64] = {};
    DWORD nBytes = sizeof(szValue) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, szValue,
                       &nBytes) != ERROR_SUCCESS) {
        return {};
    }
    return szValue;
}

// The interface keys that RegisterTypeLib wrote for the library's dispatch and automation
// interfaces, where they still name this library.
void UnregisterInterfaces(ITypeLib& typeLib, const GUID& libid) {
    const std::wstring strLibid = GuidString(libid);
    const UINT nTypes = typeLib.GetTypeInfoCount();
    for (UINT i = 0; i < nTypes; ++i) {
        CComPtr<ITypeInfo> pInfo;
        TYPEATTR* pAttr = nullptr;
        // The order matters: pInfo is only dereferenced once GetTypeInfo has succeeded. A type
        // that cannot be read is skipped and the rest are still handled.
        if (FAILED(typeLib.GetTypeInfo(i, pInfo.Put())) || FAILED(pInfo->GetTypeAttr(&pAttr))) {
            continue;
        }
        const bool bRegistered =
            pAttr->typekind == TKIND_DISPATCH ||
            (pAttr->typekind == TKIND_INTERFACE &&
             (pAttr->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0);
        // Both bRegistered and the key are worked out before ReleaseTypeAttr, because pAttr must
        // not be read after it.
        const std::wstring key = L"Interface\\" + GuidString(pAttr->guid);
        pInfo->ReleaseTypeAttr(pAttr);
        // Another library may have registered the same interface since. Its TypeLib subkey then
        // holds a different ID, and the key is left alone.
        if (bRegistered && QueryDefaultValue(key + L"\\TypeLib") == strLibid) {
            DeleteTree(key);
        }
    }
}

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t nSlash = path.find_last_of(L"\\/");
    if (nSlash == std::wstring::npos) {
        return {};
    }
    // A drive root keeps its backslash.
    if (nSlash == 2 && path[1] == L':') {
        return path.substr(0, 3);
    }
    return path.substr(0, nSlash);
}

}  // namespace

bool RegisterControlClass(const ControlClassRegistration& info) {
    const std::wstring path = ModuleFileName(info.hInstance);
    const std::wstring typeName = LoadResourceString(info.hInstance, info.idTypeName);
    // Everything is checked before the first write, so a missing name or path leaves the registry
    // untouched. pszProgId must also be non-null before it becomes a string below.
    if (path.empty() || typeName.empty() || info.pszProgId == nullptr) {
        return false;
    }
    const std::wstring strClsid = GuidString(info.clsid);
    const std::wstring classKey = L"CLSID\\" + strClsid;
    const std::wstring progIdKey = info.pszProgId;

    // The chain stops at the first write that fails. Values written before it stay in place, and
    // UnregisterClass removes them with their keys.
    bool bOk =
        SetValue(progIdKey, nullptr, typeName) &&
        SetValue(progIdKey + L"\\CLSID", nullptr, strClsid) &&
        SetValue(classKey, nullptr, typeName) &&
        SetValue(classKey + L"\\ProgID", nullptr, info.pszProgId) &&
        SetValue(classKey + L"\\InprocServer32", nullptr, path) &&
        SetValue(classKey + L"\\ToolboxBitmap32", nullptr,
                 path + L", " + std::to_wstring(info.idBitmap)) &&
        SetValue(classKey + L"\\MiscStatus", nullptr, L"0") &&
        SetValue(classKey + L"\\MiscStatus\\1", nullptr, std::to_wstring(info.dwMiscStatus)) &&
        SetValue(classKey + L"\\Control", nullptr, L"") &&
        SetValue(classKey + L"\\TypeLib", nullptr, GuidString(info.libid)) &&
        SetValue(classKey + L"\\Version", nullptr,
                 std::to_wstring(info.wVerMajor) + L"." + std::to_wstring(info.wVerMinor));
    // ThreadingModel is a named value on the InprocServer32 key that the chain above created.
    if (bOk && (info.dwRegFlags & REG_FLAG_APARTMENT_THREADING) != 0) {
        bOk = SetValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    }
    if (bOk && (info.dwRegFlags & REG_FLAG_INSERTABLE) != 0) {
        bOk = SetValue(classKey + L"\\Insertable", nullptr, L"") &&
              SetValue(progIdKey + L"\\Insertable", nullptr, L"");
    }
    return bOk;
}

// No ThreadingModel is written, so COM creates the page in the process's main single-threaded
// apartment.
bool RegisterPropertyPageClass(HINSTANCE hInstance, const CLSID& clsid, UINT idTypeName) {
    const std::wstring path = ModuleFileName(hInstance);
    const std::wstring typeName = LoadResourceString(hInstance, idTypeName);
    if (path.empty() || typeName.empty()) {
        return false;
    }
    const std::wstring classKey = L"CLSID\\" + GuidString(clsid);
    return SetValue(classKey, nullptr, typeName) &&
           SetValue(classKey + L"\\InprocServer32", nullptr, path);
}

bool RegisterAutomationClass(HINSTANCE hInstance, const CLSID& clsid, const wchar_t* pszProgId,
                             const wchar_t* pszTypeName) {
    const std::wstring path = ModuleFileName(hInstance);
    if (path.empty() || pszProgId == nullptr || pszTypeName == nullptr) {
        return false;
    }
    const std::wstring strClsid = GuidString(clsid);
    const std::wstring classKey = L"CLSID\\" + strClsid;
    const std::wstring progIdKey = pszProgId;
    return SetValue(progIdKey, nullptr, pszTypeName) &&
           SetValue(progIdKey + L"\\CLSID", nullptr, strClsid) &&
           SetValue(classKey, nullptr, pszTypeName) &&
           SetValue(classKey + L"\\ProgID", nullptr, pszProgId) &&
           SetValue(classKey + L"\\InprocServer32", nullptr, path) &&
           SetValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
}

bool UnregisterClass(const CLSID& clsid, const wchar_t* pszProgId) {
    bool bOk = true;
    if (pszProgId != nullptr) {
        bOk = DeleteTree(pszProgId);
    }
    // DeleteTree stands first in the expression so that the CLSID key is removed even when
    // removing the ProgID failed. Written as bOk && DeleteTree(...), it would be skipped.
    return DeleteTree(L"CLSID\\" + GuidString(clsid)) && bOk;
}

bool RegisterModuleTypeLib(HINSTANCE hInstance, const GUID& libid) {
    const std::wstring path = ModuleFileName(hInstance);
    CComPtr<ITypeLib> pTypeLib;
    if (path.empty() || FAILED(::LoadTypeLib(path.c_str(), pTypeLib.Put()))) {
        return false;
    }
    TLIBATTR* pAttr = nullptr;
    if (FAILED(pTypeLib->GetLibAttr(&pAttr))) {
        return false;
    }
    // The comparison is kept in a local so that the attributes are released on both outcomes,
    // before the early return.
    const bool bSameLibrary = ::IsEqualGUID(pAttr->guid, libid) != FALSE;
    pTypeLib->ReleaseTLibAttr(pAttr);
    if (!bSameLibrary) {
        return false;
    }
    // RegisterTypeLib takes a non-const path pointer, hence the writable copy.
    std::wstring pathArg = path;
    return SUCCEEDED(::RegisterTypeLib(pTypeLib.Get(), pathArg.data(), nullptr));
}

bool UnregisterModuleTypeLib(HINSTANCE hInstance, const GUID& libid, WORD wVerMajor, WORD wVerMinor,
                             LCID lcid) {
    // Loaded first: its interfaces are found through it once its keys are gone. Without a
    // registration (removed by hand, or by an earlier run that stopped half-way) the module's
    // own resource names the same interfaces.
    CComPtr<ITypeLib> pTypeLib;
    if (FAILED(::LoadRegTypeLib(libid, wVerMajor, wVerMinor, lcid, pTypeLib.Put()))) {
        pTypeLib.Reset();
        const std::wstring path = ModuleFileName(hInstance);
        // REGKIND_NONE loads the library without registering it, which would bring back the
        // entries being removed.
        if (path.empty() || FAILED(::LoadTypeLibEx(path.c_str(), REGKIND_NONE, pTypeLib.Put()))) {
            pTypeLib.Reset();
        }
    }
    const std::wstring libraryKey = L"TypeLib\\" + GuidString(libid);
    const std::wstring versionKey = libraryKey + L"\\" + VersionString(wVerMajor, wVerMinor);
    // Calls RegDeleteTreeW directly, not DeleteTree, because an absent version key must give false
    // here.
    const bool bRemoved = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) == ERROR_SUCCESS;
    // The library key is shared by all versions, so it goes only when no other version's subkey
    // remains under it.
    if (bRemoved && !HasSubkeys(libraryKey)) {
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str());
    }
    // Does not depend on bRemoved, so interface keys left by an earlier partial removal are still
    // cleared. If neither load worked, they stay.
    if (pTypeLib) {
        UnregisterInterfaces(*pTypeLib.Get(), libid);
    }
    return bRemoved;
}

HRESULT RegisterServerTypeLib(HINSTANCE hInstance) {
    std::wstring path = ModuleFileName(hInstance);
    if (path.empty()) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    CComPtr<ITypeLib> pTypeLib;
    HRESULT hr = ::LoadTypeLib(path.c_str(), pTypeLib.Put());
    if (FAILED(hr)) {
        std::wstring tlbPath = path;
        const std::size_t nDot = tlbPath.rfind(L'.');
        const std::size_t nSlash = tlbPath.find_last_of(L"\\/");
        // Only a dot after the last separator starts an extension. In C:\app.v1\server the dot is
        // at 6 and the separator at 9, so nothing is cut and the result is C:\app.v1\server.tlb.
        if (nDot != std::wstring::npos && (nSlash == std::wstring::npos || nDot > nSlash)) {
            tlbPath.erase(nDot);
        }
        tlbPath += L".tlb";
        hr = ::LoadTypeLib(tlbPath.c_str(), pTypeLib.Put());
        if (FAILED(hr)) {
            return hr;
        }
        // From here path names the file that was really loaded, so both the registered path and
        // the help directory follow it.
        path = std::move(tlbPath);
    }
    std::wstring helpDir = DirectoryOf(path);
    return ::RegisterTypeLib(pTypeLib.Get(), path.data(),
                             helpDir.empty() ? nullptr : helpDir.data());
}

void UnregisterServerTypeLib(const GUID& libid, WORD wVerMajor, WORD wVerMinor, LCID lcid) {
    using UnRegisterTypeLibFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    // Holds the library until the function returns, so the looked-up function stays valid during
    // the call.
    const CLibrary oleaut32(L"oleaut32.dll");
    if (oleaut32.Get() == nullptr) {
        return;
    }
    const FARPROC pfnProc = ::GetProcAddress(oleaut32.Get(), "UnRegisterTypeLib");
    if (pfnProc == nullptr) {
        return;
    }
    // The step through void (*)() keeps compilers from warning about a cast between unlike
    // function types. The alias must match the real signature, WINAPI included, as nothing checks
    // it.
    const auto pfnUnRegisterTypeLib =
        reinterpret_cast<UnRegisterTypeLibFunction>(reinterpret_cast<void (*)()>(pfnProc));
    pfnUnRegisterTypeLib(libid, wVerMajor, wVerMinor, lcid, SYS_WIN32);
}

}  // namespace velmarik
