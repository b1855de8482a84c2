// Velmarik.ocx as a host sees it, run under Wine: its registration, its creation by ProgID and by
// CLSID, its type library, its methods through IDispatch, its class objects and resources, and
// its unregistration.
//
// Usage: com_client registered OCX_PATH    (after regsvr32 OCX_PATH)
//        com_client unregistered OCX_PATH  (after regsvr32 /u OCX_PATH)
//        com_client cycles OCX_PATH        (registered; the module is loaded by COM alone: its
//                                           last release from a worker thread, and what 1,000
//                                           loads and unloads leave behind)
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine_com/check.h"
#include "tests/wine_com/com_test_support.h"
#include "tests/wine_com/expected_interface.h"

// After the Windows headers, which it needs.
#include <tlhelp32.h>

using namespace velmarik;
using namespace velmarik::test;
namespace ex = velmarik::expected;

namespace {

// ---- registry ---------------------------------------------------------------------------------

struct RegistryRow {
    // Opens a check scope of its own in CheckRegistered, so that a failed comparison can be traced
    // to its row.
    const char* pszCase;
    std::wstring key;             // under HKEY_CLASSES_ROOT
    const wchar_t* pszValueName;  // nullptr: the default value
    std::wstring expected;
    bool bPath;  // compared without regard to case, as Windows compares paths
};

// The rows are built at run time because five of them depend on where the module lies: both
// in-process servers, the toolbox bitmap, the type library's file and its help directory. These
// carry bPath. The other rows are fixed texts and must match exactly, case included.
std::vector<RegistryRow> RegisteredEntries(const std::wstring& ocxPath) {
    const std::wstring cls = std::wstring(L"CLSID\\") + ex::CLSID_TEXT;
    const std::wstring page = std::wstring(L"CLSID\\") + ex::PROPPAGE_CLSID_TEXT;
    const std::wstring lib = std::wstring(L"TypeLib\\") + ex::LIBID_TEXT + L"\\1.0";
    const std::wstring dispatch = std::wstring(L"Interface\\") + ex::DISPATCH_IID_TEXT;
    const std::wstring events = std::wstring(L"Interface\\") + ex::EVENTS_IID_TEXT;
    // Keeps what stands before the last backslash: Z:\out\Velmarik.ocx gives Z:\out, without a
    // trailing backslash. A path with no backslash at all comes back whole, since find_last_of
    // then gives npos, so the caller should pass a full path written with backslashes.
    const std::wstring directory = ocxPath.substr(0, ocxPath.find_last_of(L'\\'));
    return {
        {"type name", cls, nullptr, L"Velmarik Control", false},
        {"in-process server", cls + L"\\InprocServer32", nullptr, ocxPath, true},
        {"threading model", cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment", false},
        {"ProgID", cls + L"\\ProgID", nullptr, ex::PROGID, false},
        {"control mark", cls + L"\\Control", nullptr, L"", false},
        {"toolbox bitmap", cls + L"\\ToolboxBitmap32", nullptr, ocxPath + L", 1", true},
        {"misc status", cls + L"\\MiscStatus", nullptr, L"0", false},
        {"misc status of content aspect", cls + L"\\MiscStatus\\1", nullptr, L"131473", false},
        {"type library of the class", cls + L"\\TypeLib", nullptr, ex::LIBID_TEXT, false},
        {"version of the class", cls + L"\\Version", nullptr, L"1.0", false},
        {"ProgID's type name", ex::PROGID, nullptr, L"Velmarik Control", false},
        {"ProgID's class", std::wstring(ex::PROGID) + L"\\CLSID", nullptr, ex::CLSID_TEXT, false},
        {"page's type name", page, nullptr, L"Velmarik Property Page", false},
        {"page's in-process server", page + L"\\InprocServer32", nullptr, ocxPath, true},
        {"type library's file", lib + L"\\0\\win32", nullptr, ocxPath, true},
        {"type library's help directory", lib + L"\\HELPDIR", nullptr, directory, true},
        {"dispatch interface's library", dispatch + L"\\TypeLib", nullptr, ex::LIBID_TEXT, false},
        {"event interface's library", events + L"\\TypeLib", nullptr, ex::LIBID_TEXT, false},
    };
}

// Keys that registration must not write, and that unregistration removes.
std::vector<std::wstring> AbsentWhenRegistered() {
    // CheckRegistered and CheckUnregistered both walk this list, so a key added here must be
    // missing in either state. A key that registration does write belongs in RegisteredKeys
    // instead.
    const std::wstring cls = std::wstring(L"CLSID\\") + ex::CLSID_TEXT;
    const std::wstring page = std::wstring(L"CLSID\\") + ex::PROPPAGE_CLSID_TEXT;
    return {cls + L"\\Insertable", std::wstring(ex::PROGID) + L"\\Insertable", page + L"\\ProgID",
            ex::PROPPAGE_PROGID};
}

// Only the topmost key of each tree is listed. A subkey such as InprocServer32 cannot exist
// without its parent, so a missing parent shows that everything RegisteredEntries reads below it
// is gone too.
std::vector<std::wstring> RegisteredKeys() {
    return {std::wstring(L"CLSID\\") + ex::CLSID_TEXT,
            std::wstring(L"CLSID\\") + ex::PROPPAGE_CLSID_TEXT,
            ex::PROGID,
            std::wstring(L"TypeLib\\") + ex::LIBID_TEXT,
            std::wstring(L"Interface\\") + ex::DISPATCH_IID_TEXT,
            std::wstring(L"Interface\\") + ex::EVENTS_IID_TEXT};
}

// Reads each expected value and then looks for the keys that must not be there. It changes nothing
// in the registry, so it serves both after regsvr32 and in the middle of TestSelfRegistration,
// right after RegisterServer.
void CheckRegistered(const std::wstring& ocxPath) {
    check::CScope scope("registry entries");
    for (const RegistryRow& row : RegisteredEntries(ocxPath)) {
        check::CScope rowScope(row.pszCase);
        const std::optional<std::wstring> value = ReadRegistryString(row.key, row.pszValueName);
        // An absent value and an empty one are different results: the "control mark" row expects
        // an empty text, and only this check tells it from a key that was never written. With no
        // value both comparisons below are skipped, since there is nothing to dereference.
        CHECK(value.has_value());
        if (value && row.bPath) {
            CHECK_EQ(::lstrcmpiW(value->c_str(), row.expected.c_str()), 0);
        } else if (value) {
            CHECK_EQ(*value, row.expected);
        }
    }
    for (const std::wstring& key : AbsentWhenRegistered()) {
        check::CScope rowScope(Narrow(key));
        CHECK(!RegistryKeyExists(key));
    }
}

// Walks both lists, because a key that registration should not write may still have been left by
// something else. It runs on entering the unregistered mode and again after UnregisterServer.
void CheckUnregistered() {
    check::CScope scope("every key gone");
    for (const std::wstring& key : RegisteredKeys()) {
        check::CScope rowScope(Narrow(key));
        CHECK(!RegistryKeyExists(key));
    }
    for (const std::wstring& key : AbsentWhenRegistered()) {
        check::CScope rowScope(Narrow(key));
        CHECK(!RegistryKeyExists(key));
    }
}

// ---- creation ---------------------------------------------------------------------------------

void TestCreation() {
    // Creates the control by both routes a host can take, then checks COM's identity rules on one
    // of the two objects. It needs the registry entries in place, since the ProgID and the class
    // are both looked up there.
    check::CScope scope("creation");
    CLSID clsid{};
    CHECK_EQ(::CLSIDFromProgID(ex::PROGID, &clsid), S_OK);
    CHECK_EQ(clsid, Guid(ex::CLSID_TEXT));
    // The property page is registered by CLSID alone. This is the lookup side of
    // AbsentWhenRegistered, which lists the page's ProgID among the keys that must not exist.
    CLSID pageClsid{};
    CHECK(FAILED(::CLSIDFromProgID(ex::PROPPAGE_PROGID, &pageClsid)));

    CComPtr<IDispatch> pByProgId = CreateControl(clsid);
    CComPtr<IDispatch> pByClsid = CreateControl(Guid(ex::CLSID_TEXT));
    CHECK(pByProgId);
    CHECK(pByClsid);
    // Both failures have been noted by the two checks above; everything from here on calls through
    // the pointers, so a missing object ends the test.
    if (!pByProgId || !pByClsid) {
        return;
    }
    // Each creation must give an object of its own. A factory that handed out one shared instance
    // would pass the checks above and fail here.
    CHECK(pByProgId.Get() != pByClsid.Get());

    // One identity behind every interface the object gives.
    CComPtr<IUnknown> pUnknown;
    CHECK_EQ(pByClsid->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pUnknown.Put())),
             S_OK);
    // Pointers to different interfaces of one object may differ, so they cannot be compared with
    // each other. COM promises only that asking any of them for IUnknown gives the same pointer,
    // which is why each interface is first taken back to its IUnknown.
    for (const IID& iid :
         {Guid(ex::DISPATCH_IID_TEXT), IID_IDispatch, IID_IConnectionPointContainer,
          IID_IProvideClassInfo, IID_IProvideClassInfo2}) {
        check::CScope iidScope(Narrow(GuidText(iid)));
        CComPtr<IUnknown> pInterface;
        CHECK_EQ(pByClsid->QueryInterface(iid, reinterpret_cast<void**>(pInterface.Put())), S_OK);
        CComPtr<IUnknown> pIdentity;
        // When the interface was refused, pIdentity stays null and the comparison below is made
        // with that null, so the call through a null pointer is avoided without a separate branch.
        if (pInterface) {
            pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pIdentity.Put()));
        }
        CHECK(pIdentity.Get() == pUnknown.Get());
    }
    // The event interface is an outgoing one: the control calls it on its sinks and does not
    // implement it. A host has to reach it through the connection point, as TestConnectionPoints
    // does.
    CComPtr<IUnknown> pNone;
    CHECK_EQ(
        pByClsid->QueryInterface(Guid(ex::EVENTS_IID_TEXT), reinterpret_cast<void**>(pNone.Put())),
        E_NOINTERFACE);
}

// ---- type library -----------------------------------------------------------------------------

struct TypeRow {
    // One expected type of the library, compared field by field in TestTypeLibrary with what the
    // type's attributes and documentation give.
    const wchar_t* pszName;
    const wchar_t* pszGuid;
    TYPEKIND kind;
    WORD wFlags;
    const wchar_t* pszHelp;
};

// The order is part of the test. TestTypeLibrary pairs row i with the library's type info i, and
// takes row 0 for the methods and the other dispatch row for the events, so moving a row here
// means changing that choice as well.
const std::array<TypeRow, 3> TYPES = {{
    {L"_DVelmarik", ex::DISPATCH_IID_TEXT, TKIND_DISPATCH,
     TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE, L"Dispatch interface for Velmarik Control"},
    {L"_DVelmarikEvents", ex::EVENTS_IID_TEXT, TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE,
     L"Event interface for Velmarik Control"},
    {L"Velmarik", ex::CLSID_TEXT, TKIND_COCLASS, TYPEFLAG_FCONTROL | TYPEFLAG_FCANCREATE,
     L"Velmarik Control"},
}};

// Folds a pointer type into one VARTYPE, so that it can be compared with the single vt of an
// expected member. A BSTR* is described as VT_PTR to VT_BSTR and becomes VT_BYREF|VT_BSTR, 0x4000
// | 8 = 0x4008. Only one level is followed: a pointer to a pointer would give VT_BYREF|VT_PTR.
VARTYPE TypeOf(const TYPEDESC& desc) {
    if (desc.vt == VT_PTR && desc.lptdesc != nullptr) {
        return static_cast<VARTYPE>(VT_BYREF | desc.lptdesc->vt);
    }
    return desc.vt;
}

template <std::size_t N>
void CheckMembers(ITypeInfo& info, const std::array<ex::Member, N>& members) {
    // Compares the interface's functions with the table by index, so the table must keep the order
    // in which the type library declares them. N is a template parameter because the methods and
    // the events come as arrays of different types.
    TYPEATTR* pAttr = nullptr;
    if (FAILED(info.GetTypeAttr(&pAttr))) {
        // A string literal is never null, so its negation is false and the check fails whenever
        // this line is reached; the text says which call went wrong. The same form is used
        // wherever a test cannot go on.
        CHECK(!"GetTypeAttr");
        return;
    }
    CHECK_EQ(pAttr->cFuncs, N);
    CHECK_EQ(pAttr->cVars, 0);
    // Copied out because pAttr belongs to the type info and must not be read after
    // ReleaseTypeAttr.
    const UINT nFuncs = pAttr->cFuncs;
    info.ReleaseTypeAttr(pAttr);
    // Bounded by both counts: a library with too few or too many functions has already failed the
    // count check, and the loop then compares only the pairs that exist on both sides.
    for (std::size_t i = 0; i < N && i < nFuncs; ++i) {
        const ex::Member& member = members[i];
        check::CScope scope(Narrow(member.pszName));
        FUNCDESC* pFunc = nullptr;
        if (FAILED(info.GetFuncDesc(static_cast<UINT>(i), &pFunc))) {
            CHECK(!"GetFuncDesc");
            continue;
        }
        CHECK_EQ(pFunc->memid, member.dispid);
        CHECK_EQ(pFunc->funckind, FUNC_DISPATCH);
        CHECK_EQ(pFunc->invkind, INVOKE_FUNC);
        // In a dispatch interface cParams leaves out the return value, which is described by
        // elemdescFunc and compared on its own below.
        CHECK_EQ(static_cast<std::size_t>(pFunc->cParams), member.nParams);
        CHECK_EQ(pFunc->cParamsOpt, 0);
        CHECK_EQ(TypeOf(pFunc->elemdescFunc.tdesc), member.vtResult);
        // The second bound keeps lprgelemdescParam from being read past its end when the library
        // declares fewer parameters than the table.
        for (std::size_t p = 0; p < member.nParams && p < static_cast<std::size_t>(pFunc->cParams);
             ++p) {
            check::CScope paramScope(Narrow(member.params[p].pszName));
            CHECK_EQ(TypeOf(pFunc->lprgelemdescParam[p].tdesc), member.params[p].vt);
        }
        // Needed for GetNames below, after the description it comes from has been released.
        const MEMBERID memid = pFunc->memid;
        info.ReleaseFuncDesc(pFunc);

        // Room for the member's name and three parameter names. GetNames fills no more than it is
        // given, so a member with four parameters would report 4 names instead of 5 and fail the
        // count check; enlarge the array before adding such a member.
        std::array<BSTR, 4> names{};
        UINT nNames = 0;
        CHECK_EQ(info.GetNames(memid, names.data(), static_cast<UINT>(names.size()), &nNames),
                 S_OK);
        // The first name is the member's own and the parameters follow in order, hence the one
        // extra here and the p + 1 in the loop below.
        CHECK_EQ(static_cast<std::size_t>(nNames), member.nParams + 1);
        if (nNames > 0) {
            CHECK_EQ(std::wstring(names[0]), member.pszName);
        }
        for (std::size_t p = 0; p < member.nParams && p + 1 < nNames; ++p) {
            CHECK_EQ(std::wstring(names[p + 1]), member.params[p].pszName);
        }
        // The caller owns the strings GetNames returns. Only the first nNames entries were filled.
        for (UINT n = 0; n < nNames; ++n) {
            ::SysFreeString(names[n]);
        }
    }
}

// Names the type behind a reference, which lets TestTypeLibrary check base and coclass interfaces
// by name. "(none)" stands for a reference that did not resolve, and an empty text for a type that
// gave no name, so the two can be told apart in a failed check.
std::wstring RefTypeName(ITypeInfo& info, HREFTYPE hRef) {
    CComPtr<ITypeInfo> pRef;
    if (FAILED(info.GetRefTypeInfo(hRef, pRef.Put()))) {
        return L"(none)";
    }
    CBstr name;
    pRef->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
    // A std::wstring must not be built from a null pointer, so a name that was not filled in is
    // replaced by an empty text.
    return name.Get() != nullptr ? name.Get() : L"";
}

void TestTypeLibrary() {
    check::CScope scope("type library");
    CComPtr<ITypeLib> pLib;
    // Finds the library by its LIBID and version 1.0 through the registry, not through the file's
    // path, so this also proves that the registered TypeLib entries lead to a library that loads.
    CHECK_EQ(::LoadRegTypeLib(Guid(ex::LIBID_TEXT), 1, 0, 0, pLib.Put()), S_OK);
    if (!pLib) {
        return;
    }
    TLIBATTR* pLibAttr = nullptr;
    CHECK_EQ(pLib->GetLibAttr(&pLibAttr), S_OK);
    if (pLibAttr != nullptr) {
        CHECK_EQ(pLibAttr->guid, Guid(ex::LIBID_TEXT));
        CHECK_EQ(pLibAttr->lcid, 0U);
        CHECK_EQ(pLibAttr->syskind, SYS_WIN32);
        CHECK_EQ(pLibAttr->wMajorVerNum, 1);
        CHECK_EQ(pLibAttr->wMinorVerNum, 0);
        // The loader adds its own mark of a library that has a file.
        CHECK_EQ(pLibAttr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
        pLib->ReleaseTLibAttr(pLibAttr);
    }
    CBstr name;
    CBstr help;
    CBstr helpFile;
    // Index -1 asks for the documentation of the library itself; indexes from 0 up would give that
    // of its types.
    CHECK_EQ(pLib->GetDocumentation(-1, name.Put(), help.Put(), nullptr, helpFile.Put()), S_OK);
    CHECK_EQ(Text(name), L"VELMARIKLib");
    CHECK_EQ(Text(help), L"Velmarik ActiveX Control module");
    CHECK_EQ(Text(helpFile), L"Velmarik.hlp");

    CHECK_EQ(pLib->GetTypeInfoCount(), TYPES.size());
    // Stops at the shorter of the two lists. A differing count has been noted just above, and
    // neither the table nor the library is then read out of range.
    for (UINT i = 0; i < TYPES.size() && i < pLib->GetTypeInfoCount(); ++i) {
        const TypeRow& row = TYPES[i];
        check::CScope typeScope(Narrow(row.pszName));
        CComPtr<ITypeInfo> pInfo;
        CHECK_EQ(pLib->GetTypeInfo(i, pInfo.Put()), S_OK);
        if (!pInfo) {
            continue;
        }
        TYPEATTR* pAttr = nullptr;
        CHECK_EQ(pInfo->GetTypeAttr(&pAttr), S_OK);
        if (pAttr == nullptr) {
            continue;
        }
        CHECK_EQ(pAttr->guid, Guid(row.pszGuid));
        CHECK_EQ(pAttr->typekind, row.kind);
        CHECK_EQ(pAttr->wTypeFlags, row.wFlags);
        CHECK_EQ(pAttr->lcid, 0U);
        // Saved before the attributes are released; both branches below need it.
        const UINT nImplTypes = pAttr->cImplTypes;
        pInfo->ReleaseTypeAttr(pAttr);

        CBstr typeName;
        CBstr typeHelp;
        CHECK_EQ(
            pInfo->GetDocumentation(MEMBERID_NIL, typeName.Put(), typeHelp.Put(), nullptr, nullptr),
            S_OK);
        CHECK_EQ(Text(typeName), row.pszName);
        CHECK_EQ(Text(typeHelp), row.pszHelp);

        HREFTYPE hRef = 0;
        if (row.kind == TKIND_DISPATCH) {
            // Both dispatch interfaces derive from IDispatch.
            CHECK_EQ(nImplTypes, 1U);
            CHECK_EQ(pInfo->GetRefTypeOfImplType(0, &hRef), S_OK);
            CHECK_EQ(RefTypeName(*pInfo.Get(), hRef), L"IDispatch");
            // The dispatch rows of TYPES are told apart by position: index 0 is checked against
            // the methods, index 1 against the events.
            if (i == 0) {
                CheckMembers(*pInfo.Get(), ex::METHODS);
            } else {
                CheckMembers(*pInfo.Get(), ex::EVENTS);
            }
        } else {
            // The coclass names two interfaces, both marked as default: entry 0 is the one the
            // control implements, and entry 1, with the source flag, is the one it calls. A host
            // reads these flags to find which interface its event sink must answer to.
            CHECK_EQ(nImplTypes, 2U);
            INT nFlags = 0;
            CHECK_EQ(pInfo->GetImplTypeFlags(0, &nFlags), S_OK);
            CHECK_EQ(nFlags, IMPLTYPEFLAG_FDEFAULT);
            CHECK_EQ(pInfo->GetRefTypeOfImplType(0, &hRef), S_OK);
            CHECK_EQ(RefTypeName(*pInfo.Get(), hRef), L"_DVelmarik");
            CHECK_EQ(pInfo->GetImplTypeFlags(1, &nFlags), S_OK);
            CHECK_EQ(nFlags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
            CHECK_EQ(pInfo->GetRefTypeOfImplType(1, &hRef), S_OK);
            CHECK_EQ(RefTypeName(*pInfo.Get(), hRef), L"_DVelmarikEvents");
        }
    }
}

// Checks the type information a live object hands out, where TestTypeLibrary checks the registered
// library. The two have to agree on the GUIDs, since a host may use either route.
void TestObjectTypeInfo() {
    check::CScope scope("object's type information");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    if (!pControl) {
        CHECK(!"control created");
        return;
    }
    UINT nCount = 0;
    CHECK_EQ(pControl->GetTypeInfoCount(&nCount), S_OK);
    // One type info means that index 0 is the only valid one, which is why index 1 below must be
    // refused as out of range.
    CHECK_EQ(nCount, 1U);
    CComPtr<ITypeInfo> pInfo;
    CHECK_EQ(pControl->GetTypeInfo(0, 0, pInfo.Put()), S_OK);
    CHECK_EQ(TypeGuid(pInfo), Guid(ex::DISPATCH_IID_TEXT));
    CComPtr<ITypeInfo> pBeyond;
    CHECK_EQ(pControl->GetTypeInfo(1, 0, pBeyond.Put()), DISP_E_BADINDEX);

    // This interface lets a host get from an object to its coclass and to its default event
    // interface without knowing the CLSID beforehand. The GUID it gives must be the one that
    // FindConnectionPoint accepts in TestConnectionPoints.
    CComPtr<IProvideClassInfo2> pClassInfo;
    pControl->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(pClassInfo.Put()));
    if (!pClassInfo) {
        CHECK(!"IProvideClassInfo2");
        return;
    }
    CComPtr<ITypeInfo> pCoclass;
    CHECK_EQ(pClassInfo->GetClassInfo(pCoclass.Put()), S_OK);
    CHECK_EQ(TypeGuid(pCoclass), Guid(ex::CLSID_TEXT));
    GUID source{};
    CHECK_EQ(pClassInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    CHECK_EQ(source, Guid(ex::EVENTS_IID_TEXT));
}

// ---- IDispatch --------------------------------------------------------------------------------

void TestNames() {
    check::CScope scope("GetIDsOfNames");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    if (!pControl) {
        CHECK(!"control created");
        return;
    }
    for (const ex::Member& member : ex::METHODS) {
        check::CScope memberScope(Narrow(member.pszName));
        // GetIDsOfNames takes the method's name first and the names of its parameters after it,
        // all in one call.
        std::vector<std::wstring> names = {member.pszName};
        for (std::size_t p = 0; p < member.nParams; ++p) {
            names.emplace_back(member.params[p].pszName);
        }
        // The pointers are collected only once names is complete. Adding to that vector could move
        // its strings and leave pointers taken earlier dangling.
        std::vector<LPOLESTR> pointers;
        for (std::wstring& name : names) {
            pointers.push_back(name.data());
        }
        // Filled with a number that no expected id uses, so an entry the control leaves untouched
        // shows up as a wrong id rather than passing by chance.
        std::vector<DISPID> ids(names.size(), 12345);
        CHECK_EQ(pControl->GetIDsOfNames(IID_NULL, pointers.data(),
                                         static_cast<UINT>(pointers.size()), 0, ids.data()),
                 S_OK);
        CHECK_EQ(ids[0], member.dispid);
        // A parameter's id is its position counted from 0: for Dial, lAudioDeviceID is 0 and
        // OutNum is 1. TestInvoke uses these ids when it passes named arguments.
        for (std::size_t p = 0; p < member.nParams; ++p) {
            CHECK_EQ(ids[p + 1], static_cast<DISPID>(p));
        }
        // Automation names are case-insensitive: VBScript passes them as the script spells them.
        std::wstring upper = member.pszName;
        ::CharUpperW(upper.data());
        LPOLESTR pUpper = upper.data();
        DISPID id = 0;
        CHECK_EQ(pControl->GetIDsOfNames(IID_NULL, &pUpper, 1, 0, &id), S_OK);
        CHECK_EQ(id, member.dispid);
    }
    // A name the control does not have must give the error and also overwrite the id with
    // DISPID_UNKNOWN; id starts at 0 so that the overwriting can be seen.
    std::wstring unknown = L"Redial";
    LPOLESTR pUnknown = unknown.data();
    DISPID id = 0;
    CHECK_EQ(pControl->GetIDsOfNames(IID_NULL, &pUnknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    CHECK_EQ(id, DISPID_UNKNOWN);
}

struct InvokeRow {
    const char* pszCase;
    DISPID dispid;
    std::vector<CallArg> args;  // in parameter order
    HRESULT hrExpected;
    VARTYPE vtResult;
    LONG nResult;
    // Index into the argument array as the control receives it, not into args above: with two
    // arguments the second one has index 0 and the first has index 1.
    UINT nArgErr;  // checked when hrExpected is a coercion failure
};

// Calls methods by DISPID the way a late-bound host does. The rows cover conversion of arguments,
// the result types and the errors for bad calls; the blocks after the loop cover the flags, a
// missing result, the interface id and named arguments, which a row cannot express.
void TestInvoke() {
    check::CScope scope("Invoke");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    if (!pControl) {
        CHECK(!"control created");
        return;
    }
    // Only Wine's own HID devices are present: no adapter on any line. The boxes of Flash and
    // ZhuanBo return at once without a display.
    const std::vector<InvokeRow> rows = {
        {"Init finds no adapter", 4, {}, S_OK, VT_I4, -1, 0},
        {"GetPhoneState of a line without adapter", 3, {I4(0)}, S_OK, VT_I2, 2, 0},
        {"GetPhoneState beyond the lines", 3, {I4(8)}, S_OK, VT_I2, 2, 0},
        {"GetPhoneState with the line as a string", 3, {Str(L"0")}, S_OK, VT_I2, 2, 0},
        {"GetPhoneState with the line as a double", 3, {R8(0.4)}, S_OK, VT_I2, 2, 0},
        {"GetPhoneState with the line by reference", 3, {I4Ref(0)}, S_OK, VT_I2, 2, 0},
        {"GetPhoneState with a variant reference", 3, {VariantRef(I4(0))}, S_OK, VT_I2, 2, 0},
        {"Dial without adapter", 1, {I4(0), Str(L"1")}, S_OK, VT_I2, 0, 0},
        {"OnHand without adapter", 2, {I4(0)}, S_OK, VT_I2, 0, 0},
        {"OffHand without adapter", 7, {I4(0)}, S_OK, VT_I2, 0, 0},
        {"Flash on hook", 5, {I4(0), I2(5)}, S_OK, VT_I2, 0, 0},
        {"ZhuanBo on hook", 21, {I4(0), I2(5)}, S_OK, VT_I2, 0, 0},
        {"SetOutcode with four digits", 19, {I4(0), Str(L"1234")}, S_OK, VT_I2, 0, 0},
        {"SetOutcode with a null string", 19, {I4(0), NullStr()}, S_OK, VT_I2, 0, 0},
        {"SetSerialNo with an empty text", 12, {I4(0), Str(L"")}, S_OK, VT_I2, 0, 0},
        {"Hold without adapter", 15, {I4(0), I2(1)}, S_OK, VT_I2, 0, 0},
        {"AboutBox without a display", -552, {}, S_OK, VT_EMPTY, 0, 0},
        {"a string that is no number", 3, {Str(L"one")}, DISP_E_TYPEMISMATCH, VT_EMPTY, 0, 0},
        {"a null where a number goes", 1, {I4(0), Null()}, DISP_E_TYPEMISMATCH, VT_EMPTY, 0, 0},
        {"a short that overflows", 18, {I4(0), I4(70000)}, DISP_E_OVERFLOW, VT_EMPTY, 0, 0},
        {"too few arguments", 1, {I4(0)}, DISP_E_BADPARAMCOUNT, VT_EMPTY, 0, 0},
        {"too many arguments", 4, {I4(0)}, DISP_E_BADPARAMCOUNT, VT_EMPTY, 0, 0},
        {"a DISPID that is no method", 99, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0, 0},
        {"the event DISPID is no method", 0, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0, 0},
    };
    for (const InvokeRow& row : rows) {
        check::CScope rowScope(row.pszCase);
        CInvocation call(row.args);
        // Not a valid argument index, so a conversion error that leaves nArgErr unset fails the
        // comparison below instead of matching the expected 0.
        UINT nArgErr = 777;
        const HRESULT hr = call.Invoke(*pControl.Get(), row.dispid, &nArgErr);
        CHECK_EQ(hr, row.hrExpected);
        // Looks at the result only for rows expected to succeed. A row with VT_EMPTY has its type
        // checked and no value, because a method without a result has none to compare.
        if (SUCCEEDED(row.hrExpected)) {
            CHECK_EQ(V_VT(call.Result()), row.vtResult);
            if (row.vtResult == VT_I2) {
                CHECK_EQ(V_I2(call.Result()), row.nResult);
            } else if (row.vtResult == VT_I4) {
                CHECK_EQ(V_I4(call.Result()), row.nResult);
            }
        } else if (row.hrExpected == DISP_E_TYPEMISMATCH || row.hrExpected == DISP_E_OVERFLOW) {
            // rgvarg holds the last argument first: the second of two is index 0.
            CHECK_EQ(nArgErr, row.nArgErr);
        }
    }

    {
        // GetPhoneState is a method, so an assignment to it must be refused as an unknown member
        // and not carried out as an ordinary call.
        check::CScope rowScope("a property put is no call");
        CInvocation call({I4(0)});
        CHECK_EQ(call.Invoke(*pControl.Get(), 3, nullptr, DISPATCH_PROPERTYPUT),
                 DISP_E_MEMBERNOTFOUND);
    }
    {
        // In an expression a late-bound caller cannot tell a function from a property with an
        // argument, and may ask for a property get. The control has to treat that as a call and
        // still return its value.
        check::CScope rowScope("read like a property");
        CInvocation call({I4(0)});
        CHECK_EQ(call.Invoke(*pControl.Get(), 3, nullptr, DISPATCH_PROPERTYGET), S_OK);
        CHECK_EQ(V_VT(call.Result()), VT_I2);
    }
    {
        check::CScope rowScope("a result nobody wants");
        CInvocation call({I4(0)});
        CHECK_EQ(call.InvokeWithoutResult(*pControl.Get(), 3), S_OK);
    }
    {
        // The interface id of Invoke is reserved and must be IID_NULL; every other value has its
        // own error code, which is expected here although DISPID and argument are valid.
        check::CScope rowScope("an interface other than IID_NULL");
        CInvocation call({I4(0)});
        CHECK_EQ(call.Invoke(*pControl.Get(), 3, nullptr, DISPATCH_METHOD, IID_IDispatch),
                 DISP_E_UNKNOWNINTERFACE);
    }
    {
        check::CScope rowScope("named arguments");
        // Dial(OutNum:="1", lAudioDeviceID:=0): parameters by position in the names.
        CInvocation call({Str(L"1"), I4(0)});
        // Each id stands for the argument at the same place in the list above: 1 goes with the
        // text, 0 with the line number. The arguments arrive in reversed order, so a control that
        // went by position alone would try to read "1" as the line and the number as the text.
        CHECK_EQ(call.InvokeNamed(*pControl.Get(), 1, {1, 0}), S_OK);
        CHECK_EQ(V_VT(call.Result()), VT_I2);
        CHECK_EQ(V_I2(call.Result()), 0);
    }
}

// GetSerialNo writes its text into the caller's second argument, so the test looks at what the
// argument refers to after the call. Without an adapter the call returns 0, and the old text must
// still be replaced by an empty one.
void TestSerialNoByReference() {
    check::CScope scope("GetSerialNo by reference");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    if (!pControl) {
        CHECK(!"control created");
        return;
    }
    {
        // How script hosts pass a ByRef variable: a reference to their own variant.
        check::CScope rowScope("VT_BYREF|VT_VARIANT");
        CInvocation call({I4(0), VariantRef(Str(L"old"))});
        CHECK_EQ(call.Invoke(*pControl.Get(), 13, nullptr), S_OK);
        CHECK_EQ(V_VT(call.Result()), VT_I2);
        CHECK_EQ(V_I2(call.Result()), 0);
        const VARIANT* pTarget = call.Target(1);
        CHECK_EQ(V_VT(pTarget), VT_BSTR);
        if (V_VT(pTarget) == VT_BSTR) {
            CHECK_EQ(Text(V_BSTR(pTarget)), L"");
            // A null BSTR conventionally counts as an empty string, so comparing the text is not
            // enough to show that a real, allocated string came back.
            CHECK(V_BSTR(pTarget) != nullptr);
        }
    }
    {
        check::CScope rowScope("VT_BYREF|VT_BSTR");
        // The other form of reference: it points straight at a BSTR instead of at a whole variant,
        // as callers with typed variables pass it. Both forms must lead to the same result.
        CInvocation call({I4(0), BstrRef(L"old")});
        CHECK_EQ(call.Invoke(*pControl.Get(), 13, nullptr), S_OK);
        CHECK_EQ(V_I2(call.Result()), 0);
        CHECK_EQ(Text(call.TargetBstr(1)), L"");
    }
    {
        check::CScope rowScope("a string by value cannot take the number");
        CInvocation call({I4(0), Str(L"old")});
        UINT nArgErr = 777;
        CHECK_EQ(call.Invoke(*pControl.Get(), 13, &nArgErr), DISP_E_TYPEMISMATCH);
        // The second of two arguments is at fault, and it lies at index 0 because arguments are
        // passed last first.
        CHECK_EQ(nArgErr, 0U);
    }
}

// ---- connection points ------------------------------------------------------------------------

void TestConnectionPoints() {
    // Follows the path of an event host: find the container, find the point for the event
    // interface, connect a sink and disconnect it. Along the way it counts references, since a
    // point that keeps one too many would hold its sink for ever.
    check::CScope scope("connection points");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    CComPtr<IConnectionPointContainer> pContainer;
    if (pControl) {
        pControl->QueryInterface(IID_IConnectionPointContainer,
                                 reinterpret_cast<void**>(pContainer.Put()));
    }
    if (!pContainer) {
        CHECK(!"IConnectionPointContainer");
        return;
    }
    CComPtr<IConnectionPoint> pOther;
    // Connection points are looked up by their exact interface. The event interface derives from
    // IDispatch, yet asking for IDispatch must find nothing.
    CHECK_EQ(pContainer->FindConnectionPoint(IID_IDispatch, pOther.Put()), CONNECT_E_NOCONNECTION);
    CComPtr<IConnectionPoint> pPoint;
    CHECK_EQ(pContainer->FindConnectionPoint(Guid(ex::EVENTS_IID_TEXT), pPoint.Put()), S_OK);
    if (!pPoint) {
        return;
    }
    IID iid{};
    CHECK_EQ(pPoint->GetConnectionInterface(&iid), S_OK);
    CHECK_EQ(iid, Guid(ex::EVENTS_IID_TEXT));
    CComPtr<IConnectionPointContainer> pBack;
    CHECK_EQ(pPoint->GetConnectionPointContainer(pBack.Put()), S_OK);
    CHECK(pBack.Get() == pContainer.Get());

    CComPtr<IEnumConnectionPoints> pPoints;
    CHECK_EQ(pContainer->EnumConnectionPoints(pPoints.Put()), S_OK);
    if (pPoints) {
        // The events' point, and the property notifications' that every framework control has.
        std::array<IConnectionPoint*, 3> found{};
        ULONG nFound = 0;
        // Asks for one more than expected: S_FALSE says that fewer than three were available, so
        // together with the count it shows that there is no third point.
        CHECK_EQ(pPoints->Next(3, found.data(), &nFound), S_FALSE);
        CHECK_EQ(nFound, 2UL);
        CHECK(found[0] == pPoint.Get());
        if (nFound == 2) {
            IID iidSecond{};
            found[1]->GetConnectionInterface(&iidSecond);
            CHECK_EQ(iidSecond, IID_IPropertyNotifySink);
        }
        // Next hands out each pointer with a reference the caller owns. The array holds raw
        // pointers, so nothing else would release them, and the control could not go away.
        for (ULONG n = 0; n < nFound; ++n) {
            found[n]->Release();
        }
    }

    // The sinks live on the stack, so the control must hold no reference to them when this
    // function returns. The reference counts checked after each disconnection make sure of that.
    CRecordingSink sink(Guid(ex::EVENTS_IID_TEXT));
    // Knows the events by their DISPIDs only, as script engines' sinks do: taken all the same.
    CRecordingSink dispatchOnly(IID_IDispatch);
    CUnknownOnly stranger;
    DWORD dwCookie = 0;
    DWORD dwRefused = 0;
    DWORD dwDispatchOnly = 0;
    // An object that offers only IUnknown cannot receive events. The refusal must leave the cookie
    // at 0 and give back any reference taken while asking the object for its interfaces.
    CHECK_EQ(pPoint->Advise(&stranger, &dwRefused), CONNECT_E_CANNOTCONNECT);
    CHECK_EQ(dwRefused, 0UL);
    CHECK_EQ(stranger.References(), 0L);
    CHECK_EQ(pPoint->Advise(&dispatchOnly, &dwDispatchOnly), S_OK);
    CHECK(dwDispatchOnly != 0);
    // Disconnected before the next sink is connected, so that the enumeration below has exactly
    // one connection to find.
    CHECK_EQ(pPoint->Unadvise(dwDispatchOnly), S_OK);
    CHECK_EQ(dispatchOnly.References(), 0L);
    CHECK_EQ(pPoint->Advise(&sink, &dwCookie), S_OK);
    CHECK(dwCookie != 0);

    CComPtr<IEnumConnections> pConnections;
    CHECK_EQ(pPoint->EnumConnections(pConnections.Put()), S_OK);
    if (pConnections) {
        CONNECTDATA data{};
        ULONG nFound = 0;
        CHECK_EQ(pConnections->Next(1, &data, &nFound), S_OK);
        CHECK_EQ(data.dwCookie, dwCookie);
        // The enumerator returns the sink with a reference added. Without this release the final
        // count of the sink's references would not come down to 0.
        if (data.pUnk != nullptr) {
            data.pUnk->Release();
        }
        // No second connection may appear; one here would mean that the disconnected sink is still
        // on the list.
        CHECK_EQ(pConnections->Next(1, &data, &nFound), S_FALSE);
        pConnections.Reset();  // it holds the sink too
    }
    CHECK_EQ(pPoint->Unadvise(dwCookie), S_OK);
    // A cookie is good for one disconnection. Using it again must be reported as unknown and must
    // not release the sink a second time.
    CHECK_EQ(pPoint->Unadvise(dwCookie), CONNECT_E_NOCONNECTION);
    CHECK_EQ(sink.References(), 0L);
}

// ---- recording --------------------------------------------------------------------------------

std::vector<BYTE> ReadWholeFile(const std::wstring& path) {
    // The recorder holds its file exclusively: it opens only once the recording is complete.
    const HANDLE hFile = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // An empty vector means "not to be had yet" to the caller: TestRecording calls this again and
    // again while pumping, and goes on as soon as bytes come back. Sharing is set to 0 above, so
    // opening fails while anyone else has the file open.
    if (hFile == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::vector<BYTE> bytes(::GetFileSize(hFile, nullptr));
    DWORD nRead = 0;
    const BOOL bRead =
        bytes.empty() ||
        ::ReadFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &nRead, nullptr);
    ::CloseHandle(hFile);
    // A short read is treated like a failed one, so the caller never judges a partly read file.
    if (!bRead || nRead != bytes.size()) {
        return {};
    }
    return bytes;
}

// Read from the directory, so that it works while the recorder holds the file.
ULONGLONG FileSize(const std::wstring& path) {
    // A file that does not exist counts as 0 bytes, which lets TestRecording wait for it before
    // the recorder has created it.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    // The size comes in two halves of 32 bits. The upper one is widened before the shift: a high
    // part of 1 with a low part of 0 is 4294967296 bytes, where a shift in 32 bits would lose it.
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Little-endian, as RIFF files store their numbers: 80 3E 00 00 is 0x3E80, or 16000. Beyond the
// end it gives 0, so a truncated file fails the comparisons instead of being read out of bounds.
// The top byte is widened first because shifting it by 24 as an int could reach the sign bit.
DWORD Dword(const std::vector<BYTE>& bytes, std::size_t nAt) {
    return nAt + 4 <= bytes.size() ? bytes[nAt] | (bytes[nAt + 1] << 8) | (bytes[nAt + 2] << 16) |
                                         (static_cast<DWORD>(bytes[nAt + 3]) << 24)
                                   : 0;
}

// The two-byte counterpart of Dword, with the same 0 for a position too near the end.
WORD Word(const std::vector<BYTE>& bytes, std::size_t nAt) {
    return nAt + 2 <= bytes.size() ? static_cast<WORD>(bytes[nAt] | (bytes[nAt + 1] << 8)) : 0;
}

// The four characters that name a chunk, or an empty text when fewer than four bytes are left,
// which matches none of the names checked.
std::string FourCc(const std::vector<BYTE>& bytes, std::size_t nAt) {
    return nAt + 4 <= bytes.size()
               ? std::string(bytes.begin() + static_cast<std::ptrdiff_t>(nAt),
                             bytes.begin() + static_cast<std::ptrdiff_t>(nAt + 4))
               : std::string();
}

// Records through IDispatch alone, as a script would. The recording advances only while this
// thread takes its messages, which is why each wait pumps the queue and does not sleep. DISPID 20
// starts the recording and DISPID 6 stops it.
void TestRecording() {
    check::CScope scope("recording under the null sound input");
    CComPtr<IDispatch> pControl = CreateControl(Guid(ex::CLSID_TEXT));
    if (!pControl) {
        CHECK(!"control created");
        return;
    }
    wchar_t szTemp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, szTemp);
    // The name is the same on each run, so a file left by an earlier run is deleted first.
    // Otherwise its size could satisfy the wait below before a single new sample was written.
    const std::wstring path = std::wstring(szTemp) + L"velmarik_com_client.wav";
    ::DeleteFileW(path.c_str());

    CInvocation start({I4(0), Str(path), I2(1)});
    CHECK_EQ(start.Invoke(*pControl.Get(), 20, nullptr), S_OK);
    CHECK_EQ(V_I2(start.Result()), 1);
    // Samples reach the file as each buffer comes back; a few buffers of silence will do.
    CHECK(PumpUntil([&] { return FileSize(path) >= 46 + 4 * 512; }));
    // The call returns at once with 1 while buffers are still out, so success here does not yet
    // mean that the file is complete.
    CInvocation stop({I4(0)});
    CHECK_EQ(stop.Invoke(*pControl.Get(), 6, nullptr), S_OK);
    CHECK_EQ(V_I2(stop.Result()), 1);

    // Held exclusively until it is complete: once every buffer out at the stop has come back and
    // been written, and the file closed.
    std::vector<BYTE> wav;
    // Each turn tries the whole file again and keeps the result in wav, so the checks below work
    // on the very bytes that ended the wait.
    CHECK(PumpUntil([&] {
        wav = ReadWholeFile(path);
        return !wav.empty();
    }));
    CHECK_EQ(FourCc(wav, 0), "RIFF");
    // The RIFF size leaves out the chunk's own name and size field, 8 bytes. With 2048 bytes of
    // samples the file has 46 + 2048 = 2094 bytes and this field holds 2086.
    CHECK_EQ(Dword(wav, 4), wav.size() - 8);
    CHECK_EQ(FourCc(wav, 8), "WAVE");
    CHECK_EQ(FourCc(wav, 12), "fmt ");
    // The format chunk is the 18-byte form, with a trailing count of extra bytes. It starts at 20,
    // so the data chunk's name is at 38, its size at 42 and the first sample at 46.
    CHECK_EQ(Dword(wav, 16), 18UL);
    CHECK_EQ(Word(wav, 20), 1);         // PCM
    CHECK_EQ(Word(wav, 22), 1);         // mono
    CHECK_EQ(Dword(wav, 24), 16000UL);  // samples a second
    CHECK_EQ(Dword(wav, 28), 16000UL);  // bytes a second
    CHECK_EQ(Word(wav, 32), 1);         // block alignment
    CHECK_EQ(Word(wav, 34), 8);         // bits a sample
    CHECK_EQ(Word(wav, 36), 0);         // no extra format bytes
    CHECK_EQ(FourCc(wav, 38), "data");
    const DWORD nData = Dword(wav, 42);
    CHECK(nData > 0);
    // An odd-sized chunk is followed by one pad byte.
    CHECK_EQ(46 + nData + (nData & 1), wav.size());
    ::DeleteFileW(path.c_str());
}

// ---- the module's exports ---------------------------------------------------------------------

void TestClassObjects(const CModuleExports& module) {
    // Follows the module's own count of what keeps it in memory: a factory, an object and a server
    // lock each have to hold it, and letting go of each has to free it again.
    check::CScope scope("class objects");
    // Nothing may be left over from the tests that ran before this one. A reference leaked by any
    // of them shows up here first.
    CHECK_EQ(module.CanUnloadNow(), S_OK);

    const CLSID foreign = Guid(L"{6E6D7D3A-33C0-4F1B-8C1D-0D6D3B2B7E11}");
    // Starts as a non-null value so that the next check can see the module clear it; COM requires
    // the out pointer to be null when the call fails.
    void* pv = reinterpret_cast<void*>(1);
    CHECK_EQ(module.GetClassObject(foreign, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
    CHECK(pv == nullptr);
    CHECK_EQ(module.GetClassObject(Guid(ex::CLSID_TEXT), IID_IClassFactory, nullptr), E_POINTER);
    // With both a foreign class and no place for the result, the missing pointer must be reported.
    // This fixes the order in which the module tests its arguments.
    CHECK_EQ(module.GetClassObject(foreign, IID_IClassFactory, nullptr), E_POINTER);

    CComPtr<IClassFactory> pFactory;
    CHECK_EQ(module.GetClassObject(Guid(ex::CLSID_TEXT), IID_IClassFactory,
                                   reinterpret_cast<void**>(pFactory.Put())),
             S_OK);
    if (!pFactory) {
        return;
    }
    CHECK_EQ(module.CanUnloadNow(), S_FALSE);  // the host holds the factory

    CComPtr<IDispatch> pControl;
    // Any IUnknown can play the outer object, and the factory is simply one at hand. The control
    // does not support being aggregated, so a non-null outer must be refused even though
    // IID_IUnknown is the right interface to ask for.
    CComPtr<IUnknown> pOuter = CComPtr<IUnknown>(pFactory.Get());
    CHECK_EQ(pFactory->CreateInstance(pOuter.Get(), IID_IUnknown,
                                      reinterpret_cast<void**>(pControl.Put())),
             CLASS_E_NOAGGREGATION);
    // This reference and pFactory below must both be gone before the next check, so that only the
    // control can be what still holds the module.
    pOuter.Reset();
    CHECK_EQ(
        pFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(pControl.Put())),
        S_OK);
    pFactory.Reset();
    CHECK_EQ(module.CanUnloadNow(), S_FALSE);  // an object lives
    pControl.Reset();
    CHECK_EQ(module.CanUnloadNow(), S_OK);

    CComPtr<IClassFactory> pLocked;
    module.GetClassObject(Guid(ex::CLSID_TEXT), IID_IClassFactory,
                          reinterpret_cast<void**>(pLocked.Put()));
    if (pLocked) {
        CHECK_EQ(pLocked->LockServer(TRUE), S_OK);
        // Detached and released by hand, so that no reference remains and the lock is the only
        // thing left to keep the module loaded. It also leaves pLocked empty for the factory
        // fetched next.
        IClassFactory* pRaw = pLocked.Detach();
        pRaw->Release();
        CHECK_EQ(module.CanUnloadNow(), S_FALSE);  // the lock outlives the reference
        // The lock is counted for the module and not for one factory, so a newly fetched factory
        // can undo it.
        module.GetClassObject(Guid(ex::CLSID_TEXT), IID_IClassFactory,
                              reinterpret_cast<void**>(pLocked.Put()));
        CHECK_EQ(pLocked->LockServer(FALSE), S_OK);
        // The factory holds the module as well, so it has to go before the module can report that
        // it may be unloaded.
        pLocked.Reset();
        CHECK_EQ(module.CanUnloadNow(), S_OK);
    }

    // The page's class has its factory; its object comes with the page itself.
    CComPtr<IClassFactory> pPageFactory;
    CHECK_EQ(module.GetClassObject(Guid(ex::PROPPAGE_CLSID_TEXT), IID_IClassFactory,
                                   reinterpret_cast<void**>(pPageFactory.Put())),
             S_OK);
}

// Takes the registry from unregistered to registered and back, calling the module's exports
// directly without regsvr32. It must start with nothing registered, which the unregistered mode
// checks first, and it ends in the same state.
void TestSelfRegistration(const CModuleExports& module, const std::wstring& ocxPath) {
    check::CScope scope("self-registration");
    CHECK_EQ(module.RegisterServer(), S_OK);
    CheckRegistered(ocxPath);
    CHECK_EQ(module.UnregisterServer(), S_OK);
    CheckUnregistered();
    // Unregistration stops at its first step when there is no type library to remove.
    CHECK_EQ(module.UnregisterServer(), SELFREG_E_TYPELIB);
    CHECK_EQ(module.CanUnloadNow(), S_OK);
}

// ---- the module loaded and unloaded by COM ----------------------------------------------------

constexpr wchar_t CONTROL_WINDOW_CLASS[] = L"VelmarikControlWindow";

// GetModuleHandleW adds no reference, so asking does not itself keep the module in memory. The
// full path is given, so that another module with the same file name elsewhere is not meant.
bool IsModuleLoaded(const std::wstring& ocxPath) {
    return ::GetModuleHandleW(ocxPath.c_str()) != nullptr;
}

// The handles the process holds, counted by asking for each value whether it is one: Wine's own
// counters (GetProcessHandleCount) answer 0.
int CountHandles() {
    // Handle values are multiples of 4, so this probes 4 to 0x1FFFC, 32767 values in all. A handle
    // beyond the end is not counted; what matters is that both measurements of TestLoadCycles use
    // the same range.
    constexpr ULONG_PTR HANDLE_PROBE_END = 0x20000;
    int nHandles = 0;
    for (ULONG_PTR nValue = 4; nValue < HANDLE_PROBE_END; nValue += 4) {
        DWORD dwFlags = 0;
        // Fails for a value that is no open handle, and changes nothing for one that is.
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(nValue), &dwFlags)) {
            ++nHandles;
        }
    }
    return nHandles;
}

// A thread left running by an unload would execute code that is no longer there, so TestLoadCycles
// wants the same number before and after.
int CountThreads() {
    const HANDLE hSnapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int nThreads = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size has been filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = ::Thread32First(hSnapshot, &entry); bMore;
         bMore = ::Thread32Next(hSnapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given, so the
        // threads of this process have to be picked out here.
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) {
            ++nThreads;
        }
    }
    ::CloseHandle(hSnapshot);
    return nThreads;
}

// The bytes in use in every heap of the process.
long long HeapBytesInUse() {
    std::vector<HANDLE> heaps(256);
    const DWORD nHeaps = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    long long nBytes = 0;
    // GetProcessHeaps returns how many heaps there are, which may be more than the array holds;
    // the second bound keeps the loop inside it.
    for (DWORD i = 0; i < nHeaps && i < heaps.size(); ++i) {
        // Keeps other threads from changing the heap during the walk. A heap that cannot be locked
        // is left out of the sum.
        if (!::HeapLock(heaps[i])) {
            continue;
        }
        // A zeroed entry tells HeapWalk to begin at the first block; each call then moves on from
        // the entry it filled before, so it must not be reset inside the loop.
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry)) {
            // Free blocks and the heap's own regions are walked too. Counting only the busy ones
            // keeps memory that has been returned to the heap from looking like a leak.
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                nBytes += entry.cbData;
            }
        }
        ::HeapUnlock(heaps[i]);
    }
    return nBytes;
}

// One load and unload: the control created by its class, released, and the module let go.
bool CreateAndFree(const std::wstring& ocxPath) {
    CComPtr<IDispatch> pControl;
    const HRESULT hr = ::CoCreateInstance(Guid(ex::CLSID_TEXT), nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IDispatch, reinterpret_cast<void**>(pControl.Put()));
    // Must come before CoFreeUnusedLibraries. With the object alive the module answers that it
    // cannot be unloaded, and it would stay.
    pControl.Reset();
    ::CoFreeUnusedLibraries();
    // True only when the control was created and the module is really gone. A module that stayed
    // loaded would make the measurements of TestLoadCycles meaningless, so it counts as a failure.
    return SUCCEEDED(hr) && !IsModuleLoaded(ocxPath);
}

// A host may hand the control to another thread without marshalling it and let go of it there.
// Its window belongs to the host's thread: the object goes there, when that thread next takes its
// messages, and no message finds freed memory in the meantime.
void TestReleaseFromWorker(const std::wstring& ocxPath) {
    check::CScope scope("last release from a worker thread");
    CComPtr<IDispatch> pControl;
    CHECK_EQ(::CoCreateInstance(Guid(ex::CLSID_TEXT), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(pControl.Put())),
             S_OK);
    if (!pControl) {
        return;
    }
    // A message-only window is found only by searching under HWND_MESSAGE. No other control is
    // alive at this point in the cycles mode, so the one window of this class belongs to the
    // object just created.
    const HWND hWnd = ::FindWindowExW(HWND_MESSAGE, nullptr, CONTROL_WINDOW_CLASS, nullptr);
    CHECK(hWnd != nullptr);
    // Detach gives up the pointer without releasing it, so the only reference passes to the worker
    // and pControl will not release it a second time.
    IDispatch* pRaw = pControl.Detach();
    // Starts at 1 so that the 0 checked below must come from Release. The join makes the worker's
    // write visible before it is read here.
    ULONG nLeft = 1;
    std::thread worker([pRaw, &nLeft] { nLeft = pRaw->Release(); });
    worker.join();
    CHECK_EQ(nLeft, 0UL);
    // The window's timer and a message of any kind, with the window still there.
    ::PostMessageW(hWnd, WM_TIMER, 0, 0);
    ::PostMessageW(hWnd, WM_DEVICECHANGE, 0, 0);
    // Pumping is what lets the object go: its window can be destroyed only by the thread that
    // created it, which is this one.
    CHECK(PumpUntil([hWnd] { return !::IsWindow(hWnd); }, 10000));
    // Goes on a little longer so that messages still queued are taken while the module is loaded;
    // one that reached a freed object would show itself here, before the unload.
    PumpMessagesFor(100);
    CHECK(!::IsWindow(hWnd));
    ::CoFreeUnusedLibraries();
    CHECK(!IsModuleLoaded(ocxPath));

    // The same, with the host's thread busy while the worker lets go: the object waits for it.
    CHECK_EQ(::CoCreateInstance(Guid(ex::CLSID_TEXT), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(pControl.Put())),
             S_OK);
    pRaw = pControl.Detach();
    // The return value is not kept this time; what matters is what happens while this thread takes
    // no messages.
    std::thread second([pRaw] { pRaw->Release(); });
    second.join();
    ::CoFreeUnusedLibraries();
    // No message has been taken since the worker's release, so the object cannot have been
    // destroyed and the module must refuse to go, although CoFreeUnusedLibraries has just asked it
    // to.
    CHECK(IsModuleLoaded(ocxPath));  // the object still lives, on the host's thread
    // No window handle was kept in this round, so the wait ends when no window of the class is
    // left at all.
    CHECK(PumpUntil(
        [] {
            return ::FindWindowExW(HWND_MESSAGE, nullptr, CONTROL_WINDOW_CLASS, nullptr) == nullptr;
        },
        10000));
    ::CoFreeUnusedLibraries();
    CHECK(!IsModuleLoaded(ocxPath));
}

void TestLoadCycles(const std::wstring& ocxPath) {
    check::CScope scope("1,000 loads and unloads");
    constexpr int CYCLES = 1000;
    // The system's modules that the control imports stay loaded, as a host of sound or devices
    // has them: Wine's leave registry keys open whenever they are unloaded, which is theirs.
    for (const wchar_t* pszSystemModule : {L"winmm.dll", L"setupapi.dll", L"hid.dll"}) {
        CHECK(::LoadLibraryW(pszSystemModule) != nullptr);
    }
    // What COM and the system keep after a first load (the class cache, the type library's
    // registration read) is not the module's.
    for (int i = 0; i < 5; ++i) {
        CHECK(CreateAndFree(ocxPath));
    }
    // Taken after the warm-up loads, so that one-time costs are part of the starting values and
    // only growth per load shows as a difference.
    const int nHandlesBefore = CountHandles();
    const int nThreadsBefore = CountThreads();
    const long long nHeapBefore = HeapBytesInUse();
    int nFailed = 0;
    for (int i = 0; i < CYCLES; ++i) {
        // Counted and checked once after the loop, so a fault that repeats gives one failed check
        // with a number instead of a thousand.
        if (!CreateAndFree(ocxPath)) {
            ++nFailed;
        }
    }
    CHECK_EQ(nFailed, 0);
    // All three measurements are taken before the line is printed, since output may allocate
    // memory of its own.
    const int nHandlesAfter = CountHandles();
    const int nThreadsAfter = CountThreads();
    const long long nHeapAfter = HeapBytesInUse();
    std::printf("%d cycles: handles %d -> %d, threads %d -> %d, heap bytes %lld -> %lld\n", CYCLES,
                nHandlesBefore, nHandlesAfter, nThreadsBefore, nThreadsAfter, nHeapBefore,
                nHeapAfter);
    // Nothing per load: a handle a cycle would be a thousand, and the C++ runtime's reserve for
    // exceptions alone is some 19 KB a load. (A few hundred bytes a load stay behind from any
    // module with the C++ runtime linked in, however empty.)
    CHECK(nHandlesAfter - nHandlesBefore < 10);
    CHECK_EQ(nThreadsAfter, nThreadsBefore);
    // Allows 1,024,000 bytes for the thousand loads. A few hundred bytes each, say 300,000 in all,
    // pass; 19 KB each would come to some 19 million and fail.
    CHECK(nHeapAfter - nHeapBefore < 1024LL * CYCLES);
}

}  // namespace

// Runs one mode per process, because the modes need different states of the registry and of the
// module. Exit code 2 means that no test ran: wrong arguments, or COM would not start.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: com_client registered|unregistered|cycles OCX_PATH\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring ocxPath = argv[2];
    // Makes this a single-threaded apartment, which fits the control's Apartment threading model:
    // the control is created on this thread directly, without a proxy, and its window belongs
    // here.
    if (FAILED(::CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 2;
    }
    // Handled before CModuleExports is made. That object works on the loaded module, and while it
    // held it, IsModuleLoaded could not turn false after an unload.
    if (mode == L"cycles") {
        TestLoadCycles(ocxPath);
        TestReleaseFromWorker(ocxPath);
        ::CoUninitialize();
        return check::Finish("com_client cycles");
    }
    {
        // The block ends the module object's life before CoUninitialize is called, and the COM
        // pointer in the unregistered branch goes with it.
        CModuleExports module(ocxPath);
        CHECK(module.IsLoaded());
        if (mode == L"registered") {
            CheckRegistered(ocxPath);
            TestCreation();
            TestTypeLibrary();
            TestObjectTypeInfo();
            TestNames();
            TestInvoke();
            TestSerialNoByReference();
            TestConnectionPoints();
            TestRecording();
            if (module.IsLoaded()) {
                // Comes after the tests that create controls, because its first check expects that
                // none of them has left an object or factory behind.
                TestClassObjects(module);
                TestModuleImage(module);
            }
        } else {
            // The order matters here: the registry must be empty and creation must fail as "class
            // not registered" before TestSelfRegistration writes the entries for a while.
            CheckUnregistered();
            CComPtr<IDispatch> pControl;
            CHECK_EQ(::CoCreateInstance(Guid(ex::CLSID_TEXT), nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IDispatch, reinterpret_cast<void**>(pControl.Put())),
                     REGDB_E_CLASSNOTREG);
            if (module.IsLoaded()) {
                TestSelfRegistration(module, ocxPath);
            }
        }
    }
    ::CoUninitialize();
    return check::Finish(mode == L"registered" ? "com_client registered"
                                               : "com_client unregistered");
}
