// The registry entries of the module's classes and of its type library: what the framework's
// registration functions write and remove, and the server layer's own type-library step.
#pragma once

#include "server/win32/com_sdk.h"

namespace velmarik {

// Registration flags of a control class.
inline constexpr DWORD REG_FLAG_INSERTABLE = 0x1;
inline constexpr DWORD REG_FLAG_APARTMENT_THREADING = 0x2;

struct ControlClassRegistration {
    HINSTANCE hInstance;
    const CLSID& clsid;
    const wchar_t* pszProgId;
    UINT idTypeName;  // string resource
    UINT idBitmap;    // bitmap resource for the toolbox
    DWORD dwRegFlags;
    DWORD dwMiscStatus;
    const GUID& libid;
    WORD wVerMajor;
    WORD wVerMinor;
};

// HKCR\CLSID\{clsid} with its type name, InprocServer32 (this module, ThreadingModel when
// apartment-threaded), ProgID, Control, ToolboxBitmap32, MiscStatus, TypeLib, Version and, when
// insertable, Insertable; HKCR\<ProgID> with the type name and CLSID. False when a value cannot
// be written or the type name cannot be loaded.
bool RegisterControlClass(const ControlClassRegistration& info);
// HKCR\CLSID\{clsid} with its type name and InprocServer32; no ProgID.
bool RegisterPropertyPageClass(HINSTANCE hInstance, const CLSID& clsid, UINT idTypeName);
// HKCR\CLSID\{clsid} with the type name, InprocServer32 (this module, apartment-threaded) and
// ProgID; HKCR\<ProgID> with the type name and CLSID: a plain automation object, no control.
bool RegisterAutomationClass(HINSTANCE hInstance, const CLSID& clsid, const wchar_t* pszProgId,
                             const wchar_t* pszTypeName);
// Removes HKCR\CLSID\{clsid} and, when given, HKCR\<ProgID>, with everything under them. Keys that
// are not there count as removed.
bool UnregisterClass(const CLSID& clsid, const wchar_t* pszProgId);

// Registers the type library resource of the module under its own path, without a help
// directory; false when it cannot be loaded, has another library ID or is not registered.
bool RegisterModuleTypeLib(HINSTANCE hInstance, const GUID& libid);
// Removes the library's version key (its whole key with its last version) and the keys of the
// interfaces that it registered, found through the registered library or, when its key has gone
// already, through the module's own; false when the version key could not be removed, absent
// ones included. The interface keys go either way.
bool UnregisterModuleTypeLib(HINSTANCE hInstance, const GUID& libid, WORD wVerMajor, WORD wVerMinor,
                             LCID lcid);

// The server layer's registration of the type library: loaded from the module file, or else from
// the same path with the extension ".tlb", registered with that path and the module's directory
// as help directory. The load's or the registration's result.
HRESULT RegisterServerTypeLib(HINSTANCE hInstance);
// UnRegisterTypeLib, looked up in oleaut32.dll when called; its outcome is not reported.
void UnregisterServerTypeLib(const GUID& libid, WORD wVerMajor, WORD wVerMinor, LCID lcid);

}  // namespace velmarik
