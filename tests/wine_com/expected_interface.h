// The automation interface of the control as its users know it: every method and event with its
// DISPID, parameter names and types and result type, written out to check the type library and
// the dispatcher against.
#pragma once

#include <array>
#include <cstddef>

#include "server/win32/com_sdk.h"

namespace velmarik::expected {

// VT_PTR to VT_BSTR: the caller's string variable, passed by reference.
inline constexpr VARTYPE VT_BSTR_REF = VT_BYREF | VT_BSTR;

// One parameter in the order a caller writes it. vt is the full type, so by reference shows as
// VT_BYREF in the value itself and needs no separate flag.
struct Param {
    const wchar_t* pszName;
    VARTYPE vt;
};

// One row for a method or an event. params has room for three, the longest list in use; entries
// from nParams on are value-initialised with a null pszName, so a loop has to stop at nParams and
// not at params.size().
struct Member {
    DISPID dispid;
    const wchar_t* pszName;
    std::array<Param, 3> params;
    std::size_t nParams;
    VARTYPE vtResult;
};

// DISPIDs 1 to 21 run in order, then AboutBox has the stock DISPID -552. Parameters stand left to
// right, while DISPPARAMS holds them last first: for StartRecordFile, nType is rgvarg[0] and
// lAudioDeviceID is rgvarg[2]. Change the 22 together with the rows, because too few rows still
// compile and leave a zeroed one with a null name at the end.
inline constexpr std::array<Member, 22> METHODS = {{
    {1, L"Dial", {{{L"lAudioDeviceID", VT_I4}, {L"OutNum", VT_BSTR}}}, 2, VT_I2},
    {2, L"OnHand", {{{L"lAudioDeviceID", VT_I4}}}, 1, VT_I2},
    {3, L"GetPhoneState", {{{L"lAudioDeviceID", VT_I4}}}, 1, VT_I2},
    {4, L"Init", {}, 0, VT_I4},
    {5, L"Flash", {{{L"lAudioDeviceID", VT_I4}, {L"nFlashTime", VT_I2}}}, 2, VT_I2},
    {6, L"StopRecord", {{{L"lAudioDeviceID", VT_I4}}}, 1, VT_I2},
    {7, L"OffHand", {{{L"lAudioDeviceID", VT_I4}}}, 1, VT_I2},
    {8, L"RingSet", {{{L"lAudioDeviceID", VT_I4}, {L"nRing", VT_I2}}}, 2, VT_I2},
    {9, L"SetVOIPIO", {{{L"lAudioDeviceID", VT_I4}, {L"nStatus", VT_I2}}}, 2, VT_I2},
    {10, L"SetTalkRecIO", {{{L"lAudioDeviceID", VT_I4}, {L"nStatus", VT_I2}}}, 2, VT_I2},
    {11, L"SetLiuyanRecIO", {{{L"lAudioDeviceID", VT_I4}, {L"nStatus", VT_I2}}}, 2, VT_I2},
    {12, L"SetSerialNo", {{{L"lAudioDeviceID", VT_I4}, {L"number", VT_BSTR}}}, 2, VT_I2},
    {13, L"GetSerialNo", {{{L"lAudioDeviceID", VT_I4}, {L"lpnumber", VT_BSTR_REF}}}, 2, VT_I2},
    {14, L"Mute", {{{L"lAudioDeviceID", VT_I4}, {L"bOn", VT_I2}}}, 2, VT_I2},
    {15, L"Hold", {{{L"lAudioDeviceID", VT_I4}, {L"bOn", VT_I2}}}, 2, VT_I2},
    {16, L"SetDialTone", {{{L"lAudioDeviceID", VT_I4}, {L"bOn", VT_I2}}}, 2, VT_I2},
    {17, L"SetAutoAnswer", {{{L"lAudioDeviceID", VT_I4}, {L"bOn", VT_I2}}}, 2, VT_I2},
    {18, L"SetFlashTime", {{{L"lAudioDeviceID", VT_I4}, {L"nFlashTime", VT_I2}}}, 2, VT_I2},
    {19, L"SetOutcode", {{{L"lAudioDeviceID", VT_I4}, {L"outcode", VT_BSTR}}}, 2, VT_I2},
    {20,
     L"StartRecordFile",
     {{{L"lAudioDeviceID", VT_I4}, {L"strFileName", VT_BSTR}, {L"nType", VT_I2}}},
     3,
     VT_I2},
    {21, L"ZhuanBo", {{{L"lAudioDeviceID", VT_I4}, {L"nZhuanboTime", VT_I2}}}, 2, VT_I2},
    {-552, L"AboutBox", {}, 0, VT_VOID},
}};

// Events number their DISPIDs separately from the methods, so 1 is OnIncomingPhone here and Dial
// above. OnDeviceDetect is the one event with bState before lAudioDeviceID; the order must stay,
// as arguments are matched by position.
inline constexpr std::array<Member, 8> EVENTS = {{
    {1, L"OnIncomingPhone", {{{L"lAudioDeviceID", VT_I4}, {L"IncomingNum", VT_BSTR}}}, 2, VT_VOID},
    {2,
     L"OnPhoneKBDPress",
     {{{L"lAudioDeviceID", VT_I4}, {L"Key", VT_I4}, {L"Position", VT_I4}}},
     3,
     VT_VOID},
    {3, L"OnDeviceDetect", {{{L"bState", VT_I2}, {L"lAudioDeviceID", VT_I4}}}, 2, VT_VOID},
    {4, L"OnPhoneStateChange", {{{L"lAudioDeviceID", VT_I4}, {L"bState", VT_I2}}}, 2, VT_VOID},
    {5, L"OnPhoneRing", {{{L"lAudioDeviceID", VT_I4}, {L"bState", VT_I2}}}, 2, VT_VOID},
    {6, L"OnStopLiuyan", {{{L"lAudioDeviceID", VT_I4}}}, 1, VT_VOID},
    {7, L"OnMuteKey", {{{L"lAudioDeviceID", VT_I4}, {L"bStatus", VT_I2}}}, 2, VT_VOID},
    {8, L"OnHoldKey", {{{L"lAudioDeviceID", VT_I4}, {L"param", VT_I2}}}, 2, VT_VOID},
}};

// The GUID texts keep their braces, the form that CLSIDFromString parses and that registry keys
// use.
inline constexpr wchar_t CLSID_TEXT[] = L"{16D20FAA-2543-4DCD-9D59-345969732B46}";
inline constexpr wchar_t PROPPAGE_CLSID_TEXT[] = L"{495B22F6-BD68-49CB-9E37-03B06AEB3150}";
inline constexpr wchar_t LIBID_TEXT[] = L"{E022F363-E1E1-41C4-8946-FB561C3A12E2}";
inline constexpr wchar_t DISPATCH_IID_TEXT[] = L"{4F1789E8-C5EA-4E01-B873-763805B287F7}";
inline constexpr wchar_t EVENTS_IID_TEXT[] = L"{5748A23C-8098-4182-A4BE-AB53EA7FCED8}";
// The version-dependent form of a ProgID, with its version number as the last part.
inline constexpr wchar_t PROGID[] = L"VELMARIK.VelmarikCtrl.1";
inline constexpr wchar_t PROPPAGE_PROGID[] = L"VELMARIK.VelmarikPropPage.1";

}  // namespace velmarik::expected
