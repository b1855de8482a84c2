// The identities of Velmarik.ocx: the type library's IDs (from velmarik.idl through widl's
// header) and the property page's class, which the type library does not describe.
#pragma once

#include "server/win32/com_sdk.h"
#include "velmarik_idl.h"

namespace velmarik {

inline constexpr WORD VELMARIK_TYPELIB_MAJOR = 1;
inline constexpr WORD VELMARIK_TYPELIB_MINOR = 0;

inline constexpr wchar_t VELMARIK_CTRL_PROGID[] = L"VELMARIK.VelmarikCtrl.1";
inline constexpr wchar_t VELMARIK_PROPPAGE_PROGID[] = L"VELMARIK.VelmarikPropPage.1";

// OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
// OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE, registered and told to containers alike.
inline constexpr DWORD VELMARIK_MISC_STATUS = 0x20191;

}  // namespace velmarik

// {495B22F6-BD68-49CB-9E37-03B06AEB3150}
DEFINE_GUID(CLSID_VelmarikPropPage, 0x495b22f6, 0xbd68, 0x49cb, 0x9e, 0x37, 0x03, 0xb0, 0x6a, 0xeb,
            0x31, 0x50);
