// The module that the server's objects live in: its instance handle and file, the counts that
// decide whether it may be unloaded, and the type library its objects hand out information from.
#pragma once

#include <string>

#include "server/win32/com_ptr.h"

namespace velmarik {

// The module holding this code: the OCX, or a test program linked with the server's library.
HINSTANCE ModuleInstance();
// Full path of a module's file; empty when it cannot be read.
std::wstring ModuleFileName(HINSTANCE hInstance);
// Full path of this module's file.
std::wstring ModulePath();
// The module's file name without its directory and extension: the application title that its
// message boxes carry ("Velmarik" for Velmarik.ocx).
std::wstring ModuleTitle();
// A string resource of a module; empty when it has none of that id.
std::wstring LoadResourceString(HINSTANCE hInstance, UINT id);

// Any thread. Every COM object that the server hands out counts itself from construction to
// destruction; IClassFactory::LockServer counts locks.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock();
void ModuleUnlock();
long ModuleObjectCount();
long ModuleLockCount();

// Any thread. The registered type library of the library ID and version, loaded from its
// registration in the caller's locale on first use and kept for the process; nullptr (with
// the load's failure in *pHr) while it is not registered.
CComPtr<ITypeLib> GetRegisteredTypeLib(const GUID& libid, WORD wMajor, WORD wMinor, LCID lcid,
                                       HRESULT* pHr = nullptr);
// Releases the kept type libraries; for a module that is being unloaded while COM lives on.
void ReleaseTypeLibCache();

}  // namespace velmarik
