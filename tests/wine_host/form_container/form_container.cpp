// form_container: a form-style container of the control, run under Wine's null display driver.
// It sites the control in a form window, activates it in place, paints it, connects event
// sinks, saves and reloads it, shows its property page, its Properties verb, its about box and a
// message box, and lets Wine's own ATL host embed it; given the test build's bench, it also
// drives a simulated adapter and checks the events that reach the form, and that notifications
// another process forges do not.
//
// Usage: form_container OCX_PATH PROGID [BENCH_PROGID]
//        form_container -forge PROCESS_ID   (the other process, run by the container itself)
// Exit code: the number of failed checks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "server/win32/com_ptr.h"
#include "tests/wine_com/check.h"
#include "tests/wine_com/com_test_support.h"
#include "tests/wine_host/form_container/embedding.h"
#include "tests/wine_host/form_container/memory_property_bag.h"
#include "tests/wine_host/form_container/modal_watch.h"
#include "tests/wine_host/form_container/picture.h"

// After the Windows headers, which it needs.
#include <prsht.h>

using namespace velmarik;
using namespace velmarik::test;

namespace {

// Drives one COM control through the calls that containers make and compares results, site
// notifications, pixels, saved bytes and events with fixed expectations. wmain runs the test
// functions in order on one thread and one form window, handing each the same Test record. Each
// test makes its own control, usually through CEmbedding, and reads the counters that the form's
// site keeps. The painting tests share CheckStretched, the persistence tests share Hex and
// StreamBytes, and the event tests compare DescribeCalls text. TestIdentity has to run first,
// because the bitmap that later tests compare with is read from the module it causes to be loaded.
constexpr DWORD MISC_STATUS = 0x20191;
// The version that every save is expected to carry, also after loading state of another version.
// In a stream it is little-endian, so it appears as the bytes 00 00 01 00.
constexpr DWORD STATE_VERSION = 0x00010000;
constexpr DISPID DISPID_GET_PHONE_STATE = 3;
constexpr DISPID DISPID_INIT = 4;
constexpr DISPID DISPID_FLASH = 5;
// The standard DISPID of AboutBox. Standard members have negative DISPIDs, which keeps them apart
// from the control's own positive ones above.
constexpr DISPID DISPID_ABOUT_BOX = -552;
constexpr int IDC_INOUT_LIST = 201;
// The simulated adapter's device path, \\?\hid#... once the escapes are resolved. PlugAdapter,
// InjectReport and Unplug are all given this same string, which is how a report is tied to the
// adapter plugged in before it.
constexpr wchar_t ADAPTER[] = L"\\\\?\\hid#vid_1267&pid_5aa5#simulated#0";
// CreateForm registers this class and makes the form of it. TestWineAtlHost creates its host
// window of the same class, so it depends on CreateForm having run.
constexpr wchar_t FORM_CLASS[] = L"VelmarikTestForm";

// {CB5BDC81-93C1-11CF-8F20-00805F2CD064}: what a control marked safe for scripting would answer.
constexpr IID IID_IObjectSafetyOfBrowsers = {
    0xcb5bdc81, 0x93c1, 0x11cf, {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};

// What the tests share. wmain fills it step by step: the names from the command line, then the
// class and the form, and the module only after TestIdentity. The tests take it by const reference
// and leave it unchanged.
struct Test {
    CLSID clsid;
    std::wstring progId;
    std::wstring ocxPath;
    // The parent of the controls' in-place windows, and the window that focus is expected to
    // return to. wmain creates it before the first test and destroys it after the last.
    HWND hWndForm;
    // Null while TestIdentity runs. Later tests read bitmap resource 1 from it as the reference
    // for what the control paints.
    HMODULE hOcx;
};

// RECT has no comparison operator, so the tests compare rectangles as text. A rectangle of 10, 20,
// 90, 60 becomes "(10, 20, 90, 60)".
std::string Describe(const RECT& rc) {
    return "(" + std::to_string(rc.left) + ", " + std::to_string(rc.top) + ", " +
           std::to_string(rc.right) + ", " + std::to_string(rc.bottom) + ")";
}

// The control's window of its own (open activation), when there is one.
HWND OpenWindow() {
    // With a null parent the search covers top-level windows alone, so a window of this class that
    // is a child of the form is not found. Hidden windows are found too, which is why the result
    // tells whether the window exists, not whether it shows.
    return ::FindWindowExW(nullptr, nullptr, L"VelmarikInPlaceWindow", nullptr);
}

// A window's rectangle in its parent's client coordinates.
RECT PlacementInParent(HWND hWnd) {
    // GetWindowRect answers in screen coordinates. The rectangle is then mapped as two points, its
    // corners, into the parent's client area, the coordinates in which the container passes its
    // position rectangles.
    RECT rc{};
    ::GetWindowRect(hWnd, &rc);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(hWnd), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// One event as the sink got it, in parameter order: "4(I4 0, I2 1)".
std::string DescribeCall(const CRecordingSink::Call& call) {
    std::string text = std::to_string(call.dispid) + "(";
    // The arguments are kept as DISPPARAMS holds them, last first, so the loop runs from the end
    // to print them in parameter order. For {I2 1, I4 0} it starts at index 1 with "I4 0" and ends
    // at index 0 with "I2 1". The decrement inside the condition lets an unsigned index stop after
    // 0, and an event without arguments gives "n()".
    for (std::size_t i = call.rgvarg.size(); i-- > 0;) {
        const VARIANT* pArg = call.rgvarg[i]->Get();
        // The type is printed with the value and nothing is converted, so an event that carries
        // the right number in the wrong type fails the comparison.
        switch (V_VT(pArg)) {
            case VT_I2:
                text += "I2 " + std::to_string(V_I2(pArg));
                break;
            case VT_I4:
                text += "I4 " + std::to_string(V_I4(pArg));
                break;
            case VT_BSTR:
                text += "BSTR " + Narrow(Text(V_BSTR(pArg)));
                break;
            default:
                // A type that the tests do not expect shows up as its number instead of being
                // dropped, which makes the mismatch visible in the text.
                text += "vt " + std::to_string(V_VT(pArg));
                break;
        }
        // Index 0 holds the last parameter, so it is the one that gets no separator after it.
        if (i > 0) {
            text += ", ";
        }
    }
    return text + ")";
}

// Joins the recorded calls from index nFrom on with "; ", in the order they arrived. A test case
// that starts in the middle of a sequence notes the number of calls first and passes it here, so
// it compares only the events of its own. When nothing new has arrived the text is empty.
std::string DescribeCalls(const CRecordingSink& sink, std::size_t nFrom = 0) {
    std::string text;
    for (std::size_t i = nFrom; i < sink.Calls().size(); ++i) {
        text += (text.empty() ? "" : "; ") + DescribeCall(sink.Calls()[i]);
    }
    return text;
}

// Asks the control itself which dispinterface is its default source, so that the tests hold no
// copy of that IID. IID_NULL comes back when the control offers no class information; the
// recording sinks are then built with that.
IID EventsIid(CEmbedding& control) {
    IID iid = IID_NULL;
    if (const CComPtr<IProvideClassInfo2> pInfo = control.As<IProvideClassInfo2>()) {
        pInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid);
    }
    return iid;
}

// There are 2540 HIMETRIC units to an inch, and MulDiv rounds to the nearest. At 96 dots per inch
// 16 x 15 pixels give 423 x 397: 16 * 2540 / 96 is 423.3 and 15 * 2540 / 96 is 396.9. Without a
// screen DC, 96 is assumed in both directions.
SIZEL HimetricOfPixels(LONG cx, LONG cy) {
    const HDC hdc = ::GetDC(nullptr);
    const int nDpiX = hdc != nullptr ? ::GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    const int nDpiY = hdc != nullptr ? ::GetDeviceCaps(hdc, LOGPIXELSY) : 96;
    if (hdc != nullptr) {
        ::ReleaseDC(nullptr, hdc);
    }
    return SIZEL{::MulDiv(cx, 2540, nDpiX), ::MulDiv(cy, 2540, nDpiY)};
}

// Reads a whole stream from its first byte, wherever its position was, and leaves the position at
// the start again. A caller that needs the old position has to keep it itself.
std::vector<BYTE> StreamBytes(IStream& stream) {
    STATSTG stat{};
    // The size is all that is needed here. STATFLAG_NONAME keeps Stat from allocating a name that
    // would have to be freed.
    stream.Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    stream.Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG nRead = 0;
    stream.Read(bytes.data(), static_cast<ULONG>(bytes.size()), &nRead);
    // Cuts the buffer down to what was really read, so that a short read shows as missing bytes
    // instead of as zeros.
    bytes.resize(nRead);
    stream.Seek(start, STREAM_SEEK_SET, nullptr);
    return bytes;
}

// Makes a memory stream that holds exactly the given bytes, so that a Load reading further meets
// the end of the stream. The truncated states in TestPersistence depend on this. The stream owns
// its memory and frees it with its last reference.
CComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    CComPtr<IStream> pStream;
    ::CreateStreamOnHGlobal(nullptr, TRUE, pStream.Put());
    ULONG nWritten = 0;
    pStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &nWritten);
    LARGE_INTEGER start{};
    // Writing left the position at the end. Without this seek a Load would find nothing to read.
    pStream->Seek(start, STREAM_SEEK_SET, nullptr);
    return pStream;
}

// Two upper-case digits for each byte, separated by blanks, so saved state can be compared with a
// literal and a difference can be read off byte by byte. The buffer holds the two digits and the
// terminator.
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    for (BYTE b : bytes) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(szByte);
    }
    return text;
}

// Asks for a line's state through IDispatch, as a script would. A result that is not VT_I2 gives
// -1, so a call that fails cannot pass for a state. TestInPlaceActivation also uses it to show
// that the control still answers after its window has gone.
SHORT GetPhoneState(IDispatch& control, LONG nLine) {
    CVariant result;
    CallMethod(control, DISPID_GET_PHONE_STATE, {I4(nLine)}, &result);
    return V_VT(result.Get()) == VT_I2 ? V_I2(result.Get()) : -1;
}

// The property frame's site for a page. The test's thread; on the test's stack.
class CPageSite final : public IPropertyPageSite {
  public:
    // Hands out its own address without counting, because the object lives on the test's stack and
    // its lifetime does not follow references.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers in place of a count: Release never reaches 0 and never deletes. The page must
    // therefore have let go of the site before the test function returns.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) override {
        *pLocaleID = ::GetUserDefaultLCID();
        return S_OK;
    }
    // The out pointer is cleared although the call fails, as COM requires of a method that returns
    // an interface.
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) override {
        *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the site did not take the keystroke.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// A container's property-notification sink. The test's thread; on the test's stack.
class CPropNotifySink final : public IPropertyNotifySink {
  public:
    // Unlike CPageSite this object counts its references, since the test has to see when the
    // control connects it and when it lets go.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!::IsEqualIID(riid, IID_IUnknown) && !::IsEqualIID(riid, IID_IPropertyNotifySink)) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IPropertyNotifySink*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_nRefs); }
    // Counts down without deleting, as the sink is on the stack. Reaching 0 only means that nobody
    // else holds it any more.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_nRefs); }
    HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
    LONG References() const { return m_nRefs; }

  private:
    // Starts at 0 and not at 1, so that the creator is not counted. References() is then exactly
    // what others hold: above 0 while connected, and 0 again after Unadvise.
    LONG m_nRefs = 0;
};

// ---- identity ----------------------------------------------------------------------------------

void TestIdentity(const Test& test) {
    // Checks what the control says of itself before it has a site: its interfaces, what it
    // refuses, its status bits, class, names and verbs. The control is made without being sited,
    // so none of these answers may depend on a container.
    check::CScope scope("identity");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos, false);
    CHECK(control.Ok());
    if (!control.Ok()) {
        return;
    }
    // COM identifies an object by the pointer it returns for IUnknown. Each interface below is
    // asked for IUnknown in turn and has to lead back to this same pointer.
    const CComPtr<IUnknown> pIdentity = control.As<IUnknown>();
    // The array's size must equal the number of entries. With fewer entries the rest would be
    // all-zero IIDs, which the control would be asked for as well; with more the array does not
    // compile.
    const std::array<IID, 23> present = {IID_IDispatch,
                                         IID_IOleObject,
                                         IID_IOleInPlaceObject,
                                         IID_IOleInPlaceActiveObject,
                                         IID_IOleWindow,
                                         IID_IOleControl,
                                         IID_IViewObject,
                                         IID_IViewObject2,
                                         IID_IPersistStreamInit,
                                         IID_IPersistStream,
                                         IID_IPersistPropertyBag,
                                         IID_IQuickActivate,
                                         IID_IProvideClassInfo2,
                                         IID_IConnectionPointContainer,
                                         IID_ISpecifyPropertyPages,
                                         IID_IViewObjectEx,
                                         IID_IPersistStorage,
                                         IID_IPersistMemory,
                                         IID_IDataObject,
                                         IID_IOleCache,
                                         IID_IRunnableObject,
                                         IID_IPointerInactive,
                                         IID_IPersist};
    // Each interface gets a scope named by its IID, so a failed check tells which one it was
    // about.
    for (const IID& iid : present) {
        check::CScope iidScope(Narrow(GuidText(iid)));
        CComPtr<IUnknown> pInterface;
        CHECK_EQ(control.Object().QueryInterface(iid, reinterpret_cast<void**>(pInterface.Put())),
                 S_OK);
        CHECK(Query<IUnknown>(pInterface.Get()).Get() == pIdentity.Get());
    }
    // No claim of safety, and no interface that Wine's page host stops loading at.
    for (const IID& iid : {IID_IObjectSafetyOfBrowsers, IID_IPersistPropertyBag2,
                           IID_IOleInPlaceObjectWindowless, IID_IPerPropertyBrowsing}) {
        check::CScope iidScope(Narrow(GuidText(iid)));
        CComPtr<IUnknown> pInterface;
        CHECK_EQ(control.Object().QueryInterface(iid, reinterpret_cast<void**>(pInterface.Put())),
                 E_NOINTERFACE);
    }
    // A class can also declare itself safe for scripting by categories in the registry. This
    // checks that side, as the refused IObjectSafety checks the object's side.
    CHECK(!RegistryKeyExists(L"CLSID\\" + GuidText(test.clsid) + L"\\Implemented Categories"));

    DWORD dwStatus = 0;
    CHECK_EQ(control.Object().GetMiscStatus(DVASPECT_CONTENT, &dwStatus), S_OK);
    CHECK_EQ(dwStatus, MISC_STATUS);
    // Another aspect than the content is answered with success and no status bits, not with an
    // error. The variable still holds the content's value here, so the 0 must have been written by
    // this call.
    CHECK_EQ(control.Object().GetMiscStatus(DVASPECT_ICON, &dwStatus), S_OK);
    CHECK_EQ(dwStatus, 0u);
    CLSID clsid{};
    CHECK_EQ(control.Object().GetUserClassID(&clsid), S_OK);
    CHECK_EQ(clsid, test.clsid);
    // The class is asked for through the persistence interface as well, since a container that
    // saves the control takes the class from there. Both ways must name the class that was
    // created.
    CHECK_EQ(control.As<IPersistStreamInit>()->GetClassID(&clsid), S_OK);
    CHECK_EQ(clsid, test.clsid);
    LPOLESTR pszUserType = nullptr;
    // The string is allocated by the control and is the caller's to free, as are the verb's name
    // below and the strings of the property page's info.
    CHECK_EQ(control.Object().GetUserType(USERCLASSTYPE_FULL, &pszUserType), S_OK);
    CHECK_EQ(std::wstring(pszUserType != nullptr ? pszUserType : L""), L"Velmarik Control");
    ::CoTaskMemFree(pszUserType);

    CComPtr<IEnumOLEVERB> pVerbs;
    CHECK_EQ(control.Object().EnumVerbs(pVerbs.Put()), S_OK);
    if (pVerbs) {
        OLEVERB verb{};
        ULONG nFetched = 0;
        CHECK_EQ(pVerbs->Next(1, &verb, &nFetched), S_OK);
        // Properties is the first verb and, by the S_FALSE of the second Next, the only one. Its
        // attributes put it on the container's menu.
        CHECK_EQ(verb.lVerb, OLEIVERB_PROPERTIES);
        CHECK_EQ(std::wstring(verb.lpszVerbName != nullptr ? verb.lpszVerbName : L""),
                 L"&Properties...");
        CHECK_EQ(verb.grfAttribs, static_cast<DWORD>(OLEVERBATTRIB_ONCONTAINERMENU));
        ::CoTaskMemFree(verb.lpszVerbName);
        CHECK_EQ(pVerbs->Next(1, &verb, &nFetched), S_FALSE);
    }
}

// ---- quick activation ------------------------------------------------------------------------

void TestQuickActivate(const Test& test) {
    // Runs the one-call form of setting up a control: QuickActivate takes the client site, the
    // view sink and the event and property sinks together, and returns the status bits and
    // cookies. The control is created unsited so that whatever is connected afterwards came from
    // that call.
    check::CScope scope("quick activation");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos, false);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    const IID iidEvents = EventsIid(control);
    CRecordingSink sink(iidEvents);
    const CComPtr<IQuickActivate> pQuick = control.As<IQuickActivate>();

    QACONTAINER container{};
    // Both structures carry their own size, by which the control tells the versions apart. The
    // last case in this test shows that a size that is too small is refused.
    container.cbSize = sizeof(container);
    container.pClientSite = control.Site().ClientSite();
    container.pAdviseSink = &control.Site();
    container.pUnkEventSink = &sink;
    container.dwAmbientFlags = QACONTAINER_USERMODE;
    QACONTROL result{};
    result.cbSize = sizeof(result);
    {
        // A sink that takes neither the events' interface nor IDispatch cannot be connected: the
        // call fails and sets nothing up, so the container goes the long way instead of waiting
        // for events that never come.
        check::CScope caseScope("a sink that cannot take the events");
        CUnknownOnly mute;
        // A copy that differs from the real container in the event sink alone, so the refusal can
        // have no other cause. It is taken before the property sink is filled in.
        QACONTAINER refused = container;
        refused.pUnkEventSink = &mute;
        QACONTROL refusedResult{};
        refusedResult.cbSize = sizeof(refusedResult);
        CHECK_EQ(pQuick->QuickActivate(&refused, &refusedResult), CONNECT_E_CANNOTCONNECT);
        // After the refusal nothing may be left behind: no cookie, no reference to the sink, and
        // no client site. Otherwise the second QuickActivate below would start from a control that
        // is half set up.
        CHECK_EQ(refusedResult.dwEventCookie, 0u);
        CHECK_EQ(mute.References(), 0);
        CComPtr<IOleClientSite> pNoSite;
        control.Object().GetClientSite(pNoSite.Put());
        CHECK(!pNoSite);
    }
    CPropNotifySink propSink;
    container.pPropertyNotifySink = &propSink;
    // The same control again, now with sinks that it can take. That this works also shows that the
    // refused attempt did it no harm.
    CHECK_EQ(pQuick->QuickActivate(&container, &result), S_OK);
    CHECK_EQ(result.dwMiscStatus, MISC_STATUS);
    CHECK(result.dwEventCookie != 0);
    CHECK(result.dwPropNotifyCookie != 0);
    CHECK_EQ(result.dwViewStatus, static_cast<DWORD>(VIEWSTATUS_OPAQUE));
    {
        // The property notifications have a point of their own, where the sink sits.
        check::CScope caseScope("property notifications");
        CComPtr<IConnectionPoint> pPropPoint;
        CHECK_EQ(control.As<IConnectionPointContainer>()->FindConnectionPoint(
                     IID_IPropertyNotifySink, pPropPoint.Put()),
                 S_OK);
        if (pPropPoint) {
            CHECK(propSink.References() > 0);
            // Disconnects by the cookie that QuickActivate returned. The sink's count has to fall
            // to 0, which matters beyond the check itself: the sink is on this function's stack.
            CHECK_EQ(pPropPoint->Unadvise(result.dwPropNotifyCookie), S_OK);
            CHECK_EQ(propSink.References(), 0);
            // An event sink is no property sink.
            DWORD dwCookie = 0;
            CUnknownOnly mute;
            CHECK_EQ(pPropPoint->Advise(&mute, &dwCookie), CONNECT_E_CANNOTCONNECT);
        }
        CComPtr<IEnumConnectionPoints> pPoints;
        CHECK_EQ(control.As<IConnectionPointContainer>()->EnumConnectionPoints(pPoints.Put()),
                 S_OK);
        std::vector<IID> iids;
        IConnectionPoint* pEach = nullptr;
        ULONG nFetched = 0;
        // Each connection point comes with a reference that is released inside the loop. The IIDs
        // are collected so that their number and their presence can be checked without relying on
        // an order.
        while (pPoints && pPoints->Next(1, &pEach, &nFetched) == S_OK) {
            IID iid{};
            pEach->GetConnectionInterface(&iid);
            iids.push_back(iid);
            pEach->Release();
        }
        CHECK_EQ(iids.size(), 2u);
        CHECK(std::find(iids.begin(), iids.end(), iidEvents) != iids.end());
        CHECK(std::find(iids.begin(), iids.end(), IID_IPropertyNotifySink) != iids.end());
    }

    CComPtr<IOleClientSite> pClientSite;
    CHECK_EQ(control.Object().GetClientSite(pClientSite.Put()), S_OK);
    CHECK(pClientSite.Get() == control.Site().ClientSite());
    CComPtr<IAdviseSink> pViewSink;
    DWORD dwAspects = 0;
    // The view sink was never set through SetAdvise here, so finding the form's site in its place
    // shows that QuickActivate connected it, for the content aspect.
    control.As<IViewObject2>()->GetAdvise(&dwAspects, nullptr, pViewSink.Put());
    CHECK(pViewSink.Get() == static_cast<IAdviseSink*>(&control.Site()));
    CHECK_EQ(dwAspects, static_cast<DWORD>(DVASPECT_CONTENT));

    // The event sink sits at the events' connection point under the cookie given back.
    CComPtr<IConnectionPoint> pPoint;
    control.As<IConnectionPointContainer>()->FindConnectionPoint(iidEvents, pPoint.Put());
    CHECK(pPoint);
    if (pPoint) {
        CComPtr<IEnumConnections> pConnections;
        pPoint->EnumConnections(pConnections.Put());
        CONNECTDATA data{};
        ULONG nFetched = 0;
        // Exactly one connection is expected, under the cookie given back: the first Next delivers
        // it and the second returns S_FALSE. The sink comes with a reference that the caller has
        // to release.
        CHECK_EQ(pConnections->Next(1, &data, &nFetched), S_OK);
        CHECK_EQ(data.dwCookie, result.dwEventCookie);
        if (data.pUnk != nullptr) {
            data.pUnk->Release();
        }
        CHECK_EQ(pConnections->Next(1, &data, &nFetched), S_FALSE);
        // An enumerator may hold references to the sinks it lists. It is dropped before Unadvise,
        // so that the count of 0 checked next speaks for the connection point alone.
        pConnections.Reset();
        CHECK_EQ(pPoint->Unadvise(result.dwEventCookie), S_OK);
        CHECK_EQ(sink.References(), 0);
    }

    SIZEL size{4000, 2000};
    // The size goes in and comes back in HIMETRIC units, and it must come back unrounded.
    CHECK_EQ(pQuick->SetContentExtent(&size), S_OK);
    SIZEL sizeBack{};
    CHECK_EQ(pQuick->GetContentExtent(&sizeBack), S_OK);
    CHECK_EQ(sizeBack.cx, 4000);
    CHECK_EQ(sizeBack.cy, 2000);

    // A structure shorter than the oldest version of it is refused.
    QACONTAINER tooShort{};
    tooShort.cbSize = 8;
    CHECK_EQ(pQuick->QuickActivate(&tooShort, &result), E_INVALIDARG);
}

// ---- in-place activation ---------------------------------------------------------------------

void TestInPlaceActivation(const Test& test) {
    // Walks one control through the states of in-place activation: active, moved, clipped,
    // UI-active, hidden, opened in its own window, back in place, deactivated, active again and
    // closed. The site's counters are never reset, so each expected number is the total since the
    // start and depends on the steps before it.
    check::CScope scope("in-place activation");
    const RECT rcPos{10, 20, 90, 60};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    // Taken once the control exists, so its message window is included. In-place activation and
    // deactivation must leave the number as it is, since the message window has to outlive the
    // visible one.
    const int nControlWindows = CountControlWindows();
    IOleClientSite* pSite = control.Site().ClientSite();
    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
        S_OK);
    CHECK_EQ(control.Site().Calls().nCanInPlaceActivate, 1);
    CHECK_EQ(control.Site().Calls().nOnInPlaceActivate, 1);
    const HWND hWnd = control.InPlaceWindow();
    CHECK(hWnd != nullptr);
    if (hWnd == nullptr) {
        return;
    }
    // A child in the form, where the site placed it; the message window is another window.
    CHECK(::GetParent(hWnd) == test.hWndForm);
    CHECK(::IsWindowVisible(hWnd));
    // The window must lie exactly where the rectangle passed to DoVerb put it, in the form's
    // client coordinates.
    CHECK_EQ(Describe(PlacementInParent(hWnd)), Describe(rcPos));
    CHECK_EQ(CountControlWindows(), nControlWindows);

    const CComPtr<IOleInPlaceObject> pInPlace = control.As<IOleInPlaceObject>();
    RECT rcClient{};
    ::GetClientRect(test.hWndForm, &rcClient);
    const RECT rcMoved{30, 40, 94, 72};
    CHECK_EQ(pInPlace->SetObjectRects(&rcMoved, &rcClient), S_OK);
    CHECK_EQ(Describe(PlacementInParent(hWnd)), Describe(rcMoved));
    RECT rcRegion{};
    // GetWindowRgnBox returns ERROR for a window without a region. With the whole client area as
    // the clip rectangle nothing is cut off, so no region may have been set.
    CHECK(::GetWindowRgnBox(hWnd, &rcRegion) == ERROR);
    // Clipped by the container: only the part inside the clip rectangle shows.
    const RECT rcClip{30, 40, 50, 50};
    CHECK_EQ(pInPlace->SetObjectRects(&rcMoved, &rcClip), S_OK);
    CHECK(::GetWindowRgnBox(hWnd, &rcRegion) == SIMPLEREGION);
    // A window region is relative to the window's own corner. The window starts at 30, 40 and the
    // clip rectangle is 30, 40, 50, 50, so what remains is 20 x 10 pixels from 0, 0.
    CHECK_EQ(Describe(rcRegion), Describe(RECT{0, 0, 20, 10}));
    // Widens the clip rectangle to the whole form again, so that the steps that follow do not work
    // on a clipped window.
    CHECK_EQ(pInPlace->SetObjectRects(&rcMoved, &rcClient), S_OK);

    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_UIACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcMoved),
        S_OK);
    CHECK_EQ(control.Site().Calls().nOnUIActivate, 1);
    CHECK(control.Site().Calls().bHasActiveObject);
    // Gives up the UI-active state only. The window stays in place, and the site must no longer
    // have an active object.
    CHECK_EQ(pInPlace->UIDeactivate(), S_OK);
    CHECK_EQ(control.Site().Calls().nOnUIDeactivate, 1);
    CHECK(!control.Site().Calls().bHasActiveObject);

    CHECK_EQ(control.Object().DoVerb(OLEIVERB_HIDE, nullptr, pSite, 0, test.hWndForm, &rcMoved),
             S_OK);
    // Hiding keeps the window, and SHOW makes the same one visible again: hWnd is still valid for
    // both checks, and neither verb counts as a new activation at the site.
    CHECK(!::IsWindowVisible(hWnd));
    CHECK_EQ(control.Object().DoVerb(OLEIVERB_SHOW, nullptr, pSite, 0, test.hWndForm, &rcMoved),
             S_OK);
    CHECK(::IsWindowVisible(hWnd));
    // Opened, the control leaves the form for a window of its own; activated in place again,
    // it comes back.
    CHECK_EQ(control.Object().DoVerb(OLEIVERB_OPEN, nullptr, pSite, 0, test.hWndForm, &rcMoved),
             S_OK);
    // Opening destroys the in-place window instead of hiding it, and the site hears of one
    // deactivation and one shown window.
    CHECK(!::IsWindow(hWnd));
    CHECK_EQ(control.Site().Calls().nOnInPlaceDeactivate, 1);
    CHECK_EQ(control.Site().Calls().nOnShowWindowShown, 1);
    CHECK(OpenWindow() != nullptr);
    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
        S_OK);
    CHECK(OpenWindow() == nullptr);
    CHECK_EQ(control.Site().Calls().nOnShowWindowHidden, 1);
    const HWND hWndBack = control.InPlaceWindow();
    CHECK(hWndBack != nullptr && ::GetParent(hWndBack) == test.hWndForm);

    // Deactivated, the picture goes and the control stays whole: its message window, its calls.
    CHECK_EQ(pInPlace->InPlaceDeactivate(), S_OK);
    CHECK(!::IsWindow(hWndBack));
    CHECK_EQ(control.Site().Calls().nOnInPlaceDeactivate, 2);
    HWND hNone = nullptr;
    // While there is no in-place window GetWindow has to fail, so that a container does not take
    // up a handle that is no longer valid.
    CHECK_EQ(pInPlace->GetWindow(&hNone), E_FAIL);
    CHECK_EQ(CountControlWindows(), nControlWindows);
    CHECK_EQ(GetPhoneState(control.Dispatch(), 0), 2);

    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
        S_OK);
    CHECK(control.InPlaceWindow() != nullptr);
    // The three activations are the first DoVerb, the return from the open window and the one just
    // made. The two deactivations so far came from OPEN and from InPlaceDeactivate, and Close
    // below adds the third.
    CHECK_EQ(control.Site().Calls().nOnInPlaceActivate, 3);

    // Closing deactivates and tells the advise sinks.
    DWORD dwConnection = 0;
    // The site joins as an advise sink only now, so the single OnClose that is expected can only
    // be that of the Close below.
    CHECK_EQ(control.Object().Advise(&control.Site(), &dwConnection), S_OK);
    CHECK_EQ(control.Object().Close(OLECLOSE_NOSAVE), S_OK);
    CHECK_EQ(control.Site().Calls().nOnClose, 1);
    CHECK_EQ(control.Site().Calls().nOnInPlaceDeactivate, 3);
    CHECK(control.InPlaceWindow() == nullptr);
    // The connection outlives Close, so the cookie still has to be good for Unadvise.
    CHECK_EQ(control.Object().Unadvise(dwConnection), S_OK);
}

// A form that hands the active control to a worker thread, unmarshalled, and lets go of it there:
// its windows are the form's thread's, so the control goes on that thread once it takes its
// messages again, with its in-place window, and tells the form nothing (it is letting go). Until
// then the form's messages to the control's windows find it whole, and a click on it activates
// nothing.
void TestReleaseFromWorker(const Test& test) {
    // Moves the last reference to another thread while the control is active in the form. Windows
    // can be destroyed only by the thread that made them, so the release alone cannot finish the
    // job. The test checks the state in between and then the clean-up once the form's thread pumps
    // its messages.
    check::CScope scope("last release from a worker thread, active in place");
    const RECT rcPos{10, 20, 90, 60};
    CFormSite site(test.hWndForm, rcPos);
    CComPtr<IOleObject> pObject;
    CHECK_EQ(::CoCreateInstance(test.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(pObject.Put())),
             S_OK);
    if (!pObject) {
        return;
    }
    // The control just created accounts for one message window. Taking it off gives the number
    // that must be reached again once the control is gone.
    const int nControlWindowsBefore = CountControlWindows() - 1;
    pObject->SetClientSite(site.ClientSite());
    Query<IPersistStreamInit>(pObject.Get())->InitNew();
    CHECK_EQ(
        pObject->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site.ClientSite(), 0, test.hWndForm, &rcPos),
        S_OK);
    // Keeps the bare window handle. It is the one way left to look at the control after the
    // reference has been given away.
    HWND hWnd = nullptr;
    Query<IOleInPlaceObject>(pObject.Get())->GetWindow(&hWnd);
    CHECK(hWnd != nullptr && ::GetFocus() == hWnd);
    // In place, not UI-active, as a click would find a control the form moved on from.
    ::SetFocus(test.hWndForm);
    Query<IOleInPlaceObject>(pObject.Get())->UIDeactivate();
    // A copy of the counters as they stand before the release. From here on none of the four
    // compared below may move.
    const FormSiteCalls before = site.Calls();
    // Detach gives up the pointer without releasing it, so the reference now belongs to the
    // worker, whose Release is the last one. The temporary interface pointers above were released
    // at the ends of their own statements.
    IOleObject* pRaw = pObject.Detach();
    std::thread worker([pRaw] { pRaw->Release(); });
    // After the join the Release has returned. The checks that follow therefore see the state
    // after it, not a race with it.
    worker.join();
    // Still there, and whole, until the form's thread takes its messages.
    CHECK(::IsWindow(hWnd));
    // Until its thread pumps, the window must still answer. It is asked to paint into a DC and is
    // told of a click; both are sent, not posted, so they run at once without draining the queue.
    CTargetDC target(100, 60);
    ::SendMessageW(hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target.Get()), PRF_CLIENT);
    ::SendMessageW(hWnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(test.hWndForm),
                   MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    // Pumping lets the form's thread take down the control. Both conditions are needed: the
    // in-place window is gone and the message window is gone too.
    CHECK(PumpUntil(
        [&] { return !::IsWindow(hWnd) && CountControlWindows() == nControlWindowsBefore; },
        10000));
    // The click sent above must not have activated anything, and the tear-down must not have
    // called back into the site.
    CHECK_EQ(site.Calls().nOnUIActivate, before.nOnUIActivate);
    CHECK_EQ(site.Calls().nOnInPlaceDeactivate, before.nOnInPlaceDeactivate);
    CHECK_EQ(site.Calls().nOnUIDeactivate, before.nOnUIDeactivate);
    CHECK_EQ(site.Calls().nOnFocusLost, before.nOnFocusLost);
    ::SetFocus(test.hWndForm);
}

// ---- painting --------------------------------------------------------------------------------

// Where the target shows the bitmap stretched over rcDevice (device pixels): each of the bitmap's
// pixels at the middle of the cell that it covers, and the sentinel just outside on every side.
// The middles keep the check off the rounding at the cells' edges, which mapping modes may move.
void CheckStretched(const CPicture& target, const CPicture& bitmap, const RECT& rcDevice) {
    // The rectangle is put into the scope's name because one test calls this with several
    // rectangles.
    check::CScope scope("stretched over " + Describe(rcDevice));
    const int nWidth = rcDevice.right - rcDevice.left;
    const int nHeight = rcDevice.bottom - rcDevice.top;
    int nWrong = 0;
    for (int sy = 0; sy < bitmap.Height(); ++sy) {
        for (int sx = 0; sx < bitmap.Width(); ++sx) {
            // The middle of cell sx in whole numbers: (2 * sx + 1) / 2 cells of nWidth / bitmap
            // width pixels each. With 16 bitmap pixels over 48 from 4 on, sx = 0 gives 4 + 48 / 32
            // = 5 and sx = 1 gives 4 + 144 / 32 = 8, the middles of the cells 4 to 6 and 7 to 9.
            // Multiplying before dividing keeps a scale that is not whole from drifting.
            const int x = rcDevice.left + (2 * sx + 1) * nWidth / (2 * bitmap.Width());
            const int y = rcDevice.top + (2 * sy + 1) * nHeight / (2 * bitmap.Height());
            if (target.At(x, y) != bitmap.At(sx, sy)) {
                ++nWrong;
            }
        }
    }
    // Wrong pixels are counted and reported once, so a picture that is off does not produce a
    // failed check for each pixel.
    CHECK_EQ(nWrong, 0);
    const int xMiddle = rcDevice.left + nWidth / 2;
    const int yMiddle = rcDevice.top + nHeight / 2;
    // One point beside the middle of each edge, and the target's corner. They catch a picture
    // drawn too large or in the wrong place, which the cell middles alone could miss.
    const POINT outside[] = {{rcDevice.left - 2, yMiddle},
                             {rcDevice.right + 1, yMiddle},
                             {xMiddle, rcDevice.top - 2},
                             {xMiddle, rcDevice.bottom + 1},
                             {0, 0}};
    for (const POINT& point : outside) {
        const bool bInTarget =
            point.x >= 0 && point.y >= 0 && point.x < target.Width() && point.y < target.Height();
        // The pixels directly at the edges, left - 1 and right, are not tested because of
        // rounding; left - 2 and right + 1 are. The corner 0, 0 counts only when the picture
        // starts far enough from it: with a rectangle from 0, 0 it lies inside the picture and is
        // passed over.
        const bool bBeside = point.x < rcDevice.left - 1 || point.x > rcDevice.right ||
                             point.y < rcDevice.top - 1 || point.y > rcDevice.bottom;
        if (bInTarget && bBeside) {
            CHECK_EQ(target.At(point.x, point.y), SENTINEL_COLOUR);
        }
    }
}

// A logical rectangle of hdc in device pixels.
RECT DeviceRect(HDC hdc, const RECTL& rcLogical) {
    // Uses the mapping mode that the DC has at this moment, so it must be called before the caller
    // sets the mode back. In MM_HIMETRIC, where y grows upwards, a top of -800 becomes a positive
    // device row.
    POINT points[2] = {{rcLogical.left, rcLogical.top}, {rcLogical.right, rcLogical.bottom}};
    ::LPtoDP(hdc, points, 2);
    return RECT{points[0].x, points[0].y, points[1].x, points[1].y};
}

// Draws the whole content with the given bounds and no more help than that: no target device, and
// no window bounds even when hdc records a metafile. The control has to manage with the DC and the
// rectangle.
HRESULT DrawContent(IViewObject& view, HDC hdc, const RECTL& rcBounds) {
    return view.Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, hdc, &rcBounds, nullptr,
                     nullptr, 0);
}

// Compares what the control paints with the bitmap resource in its own module, over the ways a
// container can ask for it: a plain DC, mapped units, both kinds of metafile, and the in-place
// window. Refused requests and the change notifications for views come last. CheckStretched does
// the comparing, so a wrong place fails as well as a wrong picture.
void TestPainting(const Test& test) {
    check::CScope scope("painting");
    const CPicture bitmap = CPicture::FromBitmapResource(test.hOcx, 1);
    CHECK_EQ(bitmap.Width(), 16);
    CHECK_EQ(bitmap.Height(), 15);
    // Without the reference bitmap there is nothing to compare with, and its width and height are
    // divisors in CheckStretched.
    if (bitmap.Width() == 0) {
        return;
    }
    const RECT rcPos{0, 0, 2 * bitmap.Width(), 2 * bitmap.Height()};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    const CComPtr<IViewObject2> pView = control.As<IViewObject2>();
    // Sets the control to the bitmap's natural size, 423 x 397 HIMETRIC units at 96 dots per inch.
    // The cases below then ask for other sizes, so bounds that were ignored in favour of the
    // extent would show.
    SIZEL sizeBitmap = HimetricOfPixels(bitmap.Width(), bitmap.Height());
    CHECK_EQ(control.Object().SetExtent(DVASPECT_CONTENT, &sizeBitmap), S_OK);
    // Whatever size the control has, the picture fills the bounds that the caller gives, where it
    // gives them, and nothing else of the caller's DC.
    struct BoundsCase {
        const char* name;
        RECTL rcBounds;
    };
    // Unscaled at 16 x 15, stretched to 50 x 25, where neither scale is a whole number, and
    // exactly three times the size at 48 x 45. None of them starts at 0, 0, so a picture drawn at
    // the origin fails.
    const BoundsCase cases[] = {
        {"the bitmap's size off the origin", {10, 10, 26, 25}},
        {"stretched away from the origin", {150, 100, 200, 125}},
        {"three times the bitmap", {4, 6, 52, 51}},
    };
    for (const BoundsCase& row : cases) {
        check::CScope caseScope(row.name);
        CTargetDC target(220, 140);
        CHECK_EQ(DrawContent(*pView.Get(), target.Get(), row.rcBounds), S_OK);
        CheckStretched(target.Picture(), bitmap, DeviceRect(target.Get(), row.rcBounds));
    }
    {
        // HIMETRIC units, y upwards: the bounds as a container in that mode gives them.
        check::CScope caseScope("MM_HIMETRIC");
        CTargetDC target(220, 140);
        ::SetMapMode(target.Get(), MM_HIMETRIC);
        // One inch by half an inch. The bottom lies below the top and is therefore the smaller
        // number, as y grows upwards in this mode.
        const RECTL rcBounds{1000, -800, 1000 + 2540, -800 - 1270};
        CHECK_EQ(DrawContent(*pView.Get(), target.Get(), rcBounds), S_OK);
        // The device rectangle has to be worked out while MM_HIMETRIC is still set. After the next
        // line the same logical numbers would be taken as pixels.
        const RECT rcDevice = DeviceRect(target.Get(), rcBounds);
        ::SetMapMode(target.Get(), MM_TEXT);
        // An inch by half an inch is about 96 x 48 pixels at 96 dots per inch. The limits are
        // lower because this mode goes by the device's physical size, which need not agree exactly
        // with its dots per inch.
        CHECK(rcDevice.right - rcDevice.left > 80 && rcDevice.bottom - rcDevice.top > 40);
        CheckStretched(target.Picture(), bitmap, rcDevice);
    }
    {
        // An enhanced metafile records the picture in the bounds; played back elsewhere, it
        // shows there.
        check::CScope caseScope("enhanced metafile");
        // Without a frame rectangle GDI takes the extent of what was drawn as the frame. Anything
        // recorded outside the bounds would widen it, and the picture would then miss the cells of
        // rcPlay on playback.
        const HDC hdcMeta = ::CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        CHECK(hdcMeta != nullptr);
        if (hdcMeta != nullptr) {
            const RECTL rcBounds{0, 0, 32, 30};
            CHECK_EQ(DrawContent(*pView.Get(), hdcMeta, rcBounds), S_OK);
            const HENHMETAFILE hMeta = ::CloseEnhMetaFile(hdcMeta);
            CHECK(hMeta != nullptr);
            CTargetDC target(100, 80);
            // As large as the recorded bounds, 32 x 30, but at another place, so the picture has
            // to move with the playback rectangle.
            const RECT rcPlay{20, 10, 52, 40};
            CHECK(::PlayEnhMetaFile(target.Get(), hMeta, &rcPlay));
            CheckStretched(target.Picture(), bitmap, rcPlay);
            ::DeleteEnhMetaFile(hMeta);
        }
    }
    {
        check::CScope caseScope("Windows metafile");
        // The older metafile format, recorded in memory. It has no frame of its own, so its
        // records are played in the coordinates of the target DC.
        const HDC hdcMeta = ::CreateMetaFileW(nullptr);
        CHECK(hdcMeta != nullptr);
        if (hdcMeta != nullptr) {
            const RECTL rcBounds{0, 0, 32, 30};
            CHECK_EQ(DrawContent(*pView.Get(), hdcMeta, rcBounds), S_OK);
            const HMETAFILE hMeta = ::CloseMetaFile(hdcMeta);
            CHECK(hMeta != nullptr);
            CTargetDC target(100, 80);
            ::SetViewportOrgEx(target.Get(), 30, 20, nullptr);
            CHECK(::PlayMetaFile(target.Get(), hMeta));
            ::SetViewportOrgEx(target.Get(), 0, 0, nullptr);
            // The picture was recorded at 0, 0 to 32, 30 and the viewport origin was at 30, 20
            // during playback, which moves it to 30, 20 to 62, 50.
            CheckStretched(target.Picture(), bitmap, RECT{30, 20, 62, 50});
            ::DeleteMetaFile(hMeta);
        }
    }
    IOleClientSite* pSite = control.Site().ClientSite();
    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
        S_OK);
    const HWND hWnd = control.InPlaceWindow();
    if (hWnd == nullptr) {
        CHECK(!"activated");
        return;
    }
    {
        // With a live window the control still has to draw where the caller says and at the size
        // the caller gives, not at its window's place in the form.
        check::CScope caseScope("in place, drawn into bounds of the container's");
        CTargetDC target(64, 64);
        const RECTL rcBounds{5, 5, 5 + rcPos.right, 5 + rcPos.bottom};
        CHECK_EQ(DrawContent(*pView.Get(), target.Get(), rcBounds), S_OK);
        CheckStretched(target.Picture(), bitmap, DeviceRect(target.Get(), rcBounds));
    }
    {
        check::CScope caseScope("the in-place window's own painting");
        // WM_PRINTCLIENT makes the window paint into a DC that the test can read. Painting to the
        // screen is checked only by its effect on the update region below.
        CTargetDC target(64, 64);
        ::SendMessageW(hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target.Get()), PRF_CLIENT);
        CheckStretched(target.Picture(), bitmap, RECT{0, 0, rcPos.right, rcPos.bottom});
        ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        // After a forced repaint no invalid region may remain. A paint handler that did not
        // validate its window would be asked to paint again without end.
        CHECK(!::GetUpdateRect(hWnd, nullptr, FALSE));
    }
    {
        // Whatever ambient property changed, the picture is painted afresh.
        check::CScope caseScope("ambient change");
        CHECK_EQ(control.As<IOleControl>()->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
        // The change only has to mark the window as invalid. The painting itself happens at
        // UpdateWindow, after which the region must be empty again.
        CHECK(::GetUpdateRect(hWnd, nullptr, FALSE));
        ::UpdateWindow(hWnd);
        CHECK(!::GetUpdateRect(hWnd, nullptr, FALSE));
    }
    {
        check::CScope caseScope("refused");
        CTargetDC target(8, 8);
        const RECTL rcBounds{0, 0, 8, 8};
        // Drawing has two separate reasons to refuse: an aspect other than the content, and
        // missing bounds, for which there is no default rectangle.
        CHECK_EQ(pView->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, target.Get(), &rcBounds,
                             nullptr, nullptr, 0),
                 DV_E_DVASPECT);
        CHECK_EQ(pView->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, target.Get(), nullptr,
                             nullptr, nullptr, 0),
                 E_INVALIDARG);
    }
    {
        check::CScope caseScope("view changes");
        CHECK_EQ(pView->SetAdvise(DVASPECT_CONTENT, 0, &control.Site()), S_OK);
        const int nBefore = control.Site().Calls().nOnViewChange;
        SIZEL size{5000, 2500};
        control.Object().SetExtent(DVASPECT_CONTENT, &size);
        // A new extent is announced once. Setting the same extent again changes nothing to be seen
        // and must not be announced, so the number stays at nBefore + 1.
        CHECK_EQ(control.Site().Calls().nOnViewChange, nBefore + 1);
        control.Object().SetExtent(DVASPECT_CONTENT, &size);
        CHECK_EQ(control.Site().Calls().nOnViewChange, nBefore + 1);
        // Takes the sink away again, which ends the notifications to the site.
        pView->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    }
}

// ---- activation in a new window, focus, open activation ---------------------------------

// A form that destroys its window with the control in it and makes a new one: the next
// activation puts the control in the new window, where it paints.
void TestRecreatedWindow(const Test& test) {
    check::CScope scope("the container's window made anew");
    const CPicture bitmap = CPicture::FromBitmapResource(test.hOcx, 1);
    // A child of the form stands in for the container's window, so that it can be destroyed and
    // made anew while the form itself stays.
    const auto makePanel = [&test] {
        return ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100,
                                 test.hWndForm, nullptr, nullptr, nullptr);
    };
    HWND hWndPanel = makePanel();
    const RECT rcPos{4, 4, 4 + 2 * bitmap.Width(), 4 + 2 * bitmap.Height()};
    CEmbedding control(test.clsid, hWndPanel, rcPos);
    if (!control.Ok() || hWndPanel == nullptr) {
        CHECK(!"created");
        return;
    }
    IOleClientSite* pSite = control.Site().ClientSite();
    // In each round the control is activated in the current panel, checked there, and loses its
    // window together with the panel. Three rounds also cover an activation that follows more than
    // one such loss.
    for (int nRound = 1; nRound <= 3; ++nRound) {
        check::CScope roundScope("window " + std::to_string(nRound));
        CHECK_EQ(
            control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, hWndPanel, &rcPos),
            S_OK);
        const HWND hWnd = control.InPlaceWindow();
        CHECK(hWnd != nullptr);
        if (hWnd == nullptr) {
            break;
        }
        CHECK(::GetParent(hWnd) == hWndPanel);
        CHECK(::IsWindowVisible(hWnd));
        CTargetDC target(64, 64);
        ::SendMessageW(hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target.Get()), PRF_CLIENT);
        CheckStretched(target.Picture(), bitmap,
                       RECT{0, 0, rcPos.right - rcPos.left, rcPos.bottom - rcPos.top});
        CHECK_EQ(control.Site().Calls().nOnInPlaceActivate, nRound);
        // The site heard the end of the activation in the window before.
        CHECK_EQ(control.Site().Calls().nOnInPlaceDeactivate, nRound - 1);
        ::DestroyWindow(hWndPanel);
        // Windows destroys child windows with their parent, so the in-place window must have gone
        // with the panel.
        CHECK(!::IsWindow(hWnd));
        hWndPanel = makePanel();
        // The site has to know the new panel before the next round, since it is the site that
        // tells the control which window to go into.
        control.Site().SetWindow(hWndPanel);
    }
    // Lets go of the control while the last panel still exists, instead of leaving it to the
    // destructor at the end of the function, which would run after the panel had been destroyed.
    control.Release();
    ::DestroyWindow(hWndPanel);
}

// A form designer UI-activates the control and relies on the keyboard being there; a click on
// the control UI-activates it; UI deactivation gives the keyboard back to the form.
void TestFocus(const Test& test) {
    // Follows the keyboard focus between the form and the control for each way into the UI-active
    // state: the verb, a click, and the focus arriving by itself. Each way has to end with the
    // focus back at the form. The counters add up over the cases, so a case relies on those before
    // it.
    check::CScope scope("focus");
    const RECT rcPos{10, 20, 90, 60};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    DWORD dwMiscStatus = 0;
    control.Object().GetMiscStatus(DVASPECT_CONTENT, &dwMiscStatus);
    // With this bit set a container would never UI-activate the control, and what is tested below
    // would not happen in a real host.
    CHECK_EQ(dwMiscStatus & OLEMISC_NOUIACTIVATE, 0UL);
    IOleClientSite* pSite = control.Site().ClientSite();
    ::SetFocus(test.hWndForm);
    CHECK_EQ(
        control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
        S_OK);
    const HWND hWnd = control.InPlaceWindow();
    if (hWnd == nullptr) {
        CHECK(!"activated");
        return;
    }
    CHECK(::GetFocus() == test.hWndForm);  // in place alone takes nothing
    const CComPtr<IOleInPlaceObject> pInPlace = control.As<IOleInPlaceObject>();

    {
        check::CScope caseScope("UI activation");
        CHECK_EQ(
            control.Object().DoVerb(OLEIVERB_UIACTIVATE, nullptr, pSite, 0, test.hWndForm, &rcPos),
            S_OK);
        // The verb has to move the real keyboard focus, not just the state, and the site must hear
        // of both. UIDeactivate undoes both.
        CHECK(::GetFocus() == hWnd);
        CHECK_EQ(control.Site().Calls().nOnUIActivate, 1);
        CHECK_EQ(control.Site().Calls().nOnFocusGot, 1);
        CHECK_EQ(pInPlace->UIDeactivate(), S_OK);
        CHECK(::GetFocus() == test.hWndForm);
        CHECK_EQ(control.Site().Calls().nOnUIDeactivate, 1);
        CHECK_EQ(control.Site().Calls().nOnFocusLost, 1);
    }
    {
        check::CScope caseScope("a click");
        // What the system sends a window that is clicked while another has the focus.
        const LRESULT nActivate =
            ::SendMessageW(hWnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(test.hWndForm),
                           MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
        // The answer lets the click go through: the window is activated and the mouse message is
        // not swallowed.
        CHECK_EQ(nActivate, static_cast<LRESULT>(MA_ACTIVATE));
        // The second UI activation; the first came from the verb in the case before. It happens
        // while the message is being handled, without any pumping.
        CHECK_EQ(control.Site().Calls().nOnUIActivate, 2);
        CHECK(control.Site().Calls().bHasActiveObject);
        CHECK(::GetFocus() == hWnd);
        // A second click on the active control changes nothing.
        ::SendMessageW(hWnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(test.hWndForm),
                       MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
        CHECK_EQ(control.Site().Calls().nOnUIActivate, 2);
        CHECK_EQ(pInPlace->UIDeactivate(), S_OK);
        CHECK(::GetFocus() == test.hWndForm);
    }
    {
        check::CScope caseScope("tabbed into");
        ::SetFocus(hWnd);
        // Receiving the focus is enough to make the control UI-active, with no verb and no click.
        // This is the third activation.
        CHECK_EQ(control.Site().Calls().nOnUIActivate, 3);
        CHECK(::GetFocus() == hWnd);
        // In-place deactivation with the focus in the control gives it back as well.
        CHECK_EQ(pInPlace->InPlaceDeactivate(), S_OK);
        CHECK(::GetFocus() == test.hWndForm);
    }
    {
        // A host that lets go of the control while it has the focus, without closing it first:
        // its window goes, and the site, which may be going itself, hears nothing of it.
        check::CScope caseScope("released with the focus");
        // This case uses its own site and a plain pointer instead of CEmbedding, because it has to
        // drop the last reference itself without a Close before it.
        CFormSite site(test.hWndForm, rcPos);
        CComPtr<IOleObject> pObject;
        CHECK_EQ(::CoCreateInstance(test.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                    reinterpret_cast<void**>(pObject.Put())),
                 S_OK);
        if (pObject) {
            pObject->SetClientSite(site.ClientSite());
            Query<IPersistStreamInit>(pObject.Get())->InitNew();
            CHECK_EQ(pObject->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site.ClientSite(), 0,
                                     test.hWndForm, &rcPos),
                     S_OK);
            // Reached through the focus alone: the window that has it must be a child of the form,
            // so it is the control's in-place window.
            const HWND hWndFocus = ::GetFocus();
            CHECK(hWndFocus != nullptr && ::GetParent(hWndFocus) == test.hWndForm);
            const FormSiteCalls before = site.Calls();
            // The last reference goes here, with the control still UI-active. Its window must be
            // gone when the call returns, as the release takes place on the window's own thread.
            pObject.Reset();
            CHECK(!::IsWindow(hWndFocus));
            CHECK_EQ(site.Calls().nOnFocusLost, before.nOnFocusLost);
            CHECK_EQ(site.Calls().nOnUIDeactivate, before.nOnUIDeactivate);
            ::SetFocus(test.hWndForm);
        }
    }
}

// A client site and nothing more: no in-place site, no control site. The control opens in a
// window of its own, and every verb answers with a verb's result.
class CClientOnlySite final : public IOleClientSite {
  public:
    // The counters are public and the test reads them directly. They are never reset, so the
    // expected numbers in TestOpenActivation are totals.
    int nShowObject = 0;
    int nShown = 0;
    int nHidden = 0;
    int nSaveObject = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // Being refused an in-place site here is what leaves the control no other way than a
        // window of its own.
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IOleClientSite)) {
            *ppv = static_cast<IOleClientSite*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Fixed numbers, as the site is on the test's stack. The control has to be parted from it or
    // be gone before the function returns.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SaveObject() override {
        ++nSaveObject;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
        if (ppmk != nullptr) {
            *ppmk = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override {
        if (ppContainer != nullptr) {
            *ppContainer = nullptr;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override {
        ++nShowObject;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL fShow) override {
        // One call reports both directions: TRUE adds to nShown, FALSE to nHidden.
        ++(fShow ? nShown : nHidden);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// Runs the control with a site that offers no in-place activation. It goes through a fixed
// sequence of verbs, then looks at the open window, closes it as a user would, and ends with no
// site at all. The object stays the same throughout, so each expected total includes what came
// before.
void TestOpenActivation(const Test& test) {
    check::CScope scope("a site that cannot have the control in place");
    CComPtr<IOleObject> pObject;
    CHECK_EQ(::CoCreateInstance(test.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(pObject.Put())),
             S_OK);
    if (!pObject) {
        return;
    }
    CClientOnlySite site;
    CHECK_EQ(pObject->SetClientSite(&site), S_OK);
    CHECK_EQ(Query<IPersistStreamInit>(pObject.Get())->InitNew(), S_OK);
    // The form's site, as an advise sink only: it hears the close.
    CFormSite sink(test.hWndForm, RECT{});
    DWORD dwConnection = 0;
    CHECK_EQ(pObject->Advise(&sink, &dwConnection), S_OK);
    // 48 x 30 pixels, which is 1270 x 794 units at 96 dots per inch. The open window's client area
    // is compared with this size in pixels below.
    SIZEL size = HimetricOfPixels(48, 30);
    CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    const RECT rcPos{0, 0, 48, 30};
    const CPicture bitmap = CPicture::FromBitmapResource(test.hOcx, 1);

    struct VerbCase {
        const char* name;
        LONG iVerb;
        HRESULT hrExpected;
        // Whether the window exists after the verb. It is true after HIDE as well, because a
        // hidden window is still found.
        bool bOpenAfter;
    };
    // In the order a document host goes through them.
    const VerbCase cases[] = {
        {"INPLACEACTIVATE: not in this site", OLEIVERB_INPLACEACTIVATE, OLEOBJ_S_CANNOT_DOVERB_NOW,
         false},
        {"UIACTIVATE: not in this site", OLEIVERB_UIACTIVATE, OLEOBJ_S_CANNOT_DOVERB_NOW, false},
        {"PRIMARY opens", OLEIVERB_PRIMARY, S_OK, true},
        {"SHOW while open", OLEIVERB_SHOW, S_OK, true},
        {"HIDE", OLEIVERB_HIDE, S_OK, true},
        {"SHOW again", OLEIVERB_SHOW, S_OK, true},
        {"OPEN while open", OLEIVERB_OPEN, S_OK, true},
        {"a verb of its own that it does not have", 7, OLEOBJ_S_INVALIDVERB, true},
        {"DISCARDUNDOSTATE", OLEIVERB_DISCARDUNDOSTATE, S_OK, true},
        {"a negative verb it does not know", -42, E_NOTIMPL, true},
    };
    // The rows run against one object and build on each other. The two refused activations must
    // leave no window, PRIMARY creates it, and the later verbs find it there.
    for (const VerbCase& row : cases) {
        check::CScope caseScope(row.name);
        CHECK_EQ(pObject->DoVerb(row.iVerb, nullptr, &site, 0, nullptr, &rcPos), row.hrExpected);
        CHECK_EQ(OpenWindow() != nullptr, row.bOpenAfter);
    }
    // The verb 7 counts although it is unknown: it is answered with OLEOBJ_S_INVALIDVERB, yet the
    // window is shown as for the primary verb. DISCARDUNDOSTATE and the unknown negative verb show
    // nothing.
    CHECK_EQ(site.nShown, 5);   // PRIMARY, SHOW, SHOW again, OPEN, 7
    CHECK_EQ(site.nHidden, 1);  // HIDE
    CHECK(site.nShowObject >= 4);

    const HWND hWndOpen = OpenWindow();
    if (hWndOpen == nullptr) {
        return;
    }
    {
        check::CScope caseScope("the window of its own");
        CHECK(::GetParent(hWndOpen) == nullptr);
        CHECK(::IsWindowVisible(hWndOpen));
        wchar_t szTitle[64] = {};
        ::GetWindowTextW(hWndOpen, szTitle, 64);
        CHECK_EQ(std::wstring(szTitle), std::wstring(L"Velmarik Control"));
        // The control's extent, or the narrowest that a captioned window can be.
        RECT rcClient{};
        ::GetClientRect(hWndOpen, &rcClient);
        // The height can be met exactly. The width cannot always, as a captioned window has a
        // least width, so a range is accepted for it and the picture is then checked over the
        // client area as it really is.
        CHECK_EQ(rcClient.bottom, 30L);
        CHECK(rcClient.right >= 48 && rcClient.right < 200);
        CTargetDC target(220, 64);
        ::SendMessageW(hWndOpen, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target.Get()),
                       PRF_CLIENT);
        CheckStretched(target.Picture(), bitmap, rcClient);
        // No in-place window: the control is not in place anywhere.
        HWND hNone = nullptr;
        // An open window is not an in-place window and must not be handed out as one.
        CHECK_EQ(Query<IOleInPlaceObject>(pObject.Get())->GetWindow(&hNone), E_FAIL);
    }
    {
        // The user closes it: the site hears that it is hidden, the sinks that the object is
        // closed, and it is loaded again, ready to be opened anew.
        check::CScope caseScope("closed by the user");
        ::SendMessageW(hWndOpen, WM_CLOSE, 0, 0);
        CHECK(!::IsWindow(hWndOpen));
        // Closing adds to the earlier HIDE, which makes two, and the advise sink hears its first
        // OnClose. Opening again makes the sixth showing, and Close then brings the totals to
        // three hidden and two closed.
        CHECK_EQ(site.nHidden, 2);
        CHECK_EQ(sink.Calls().nOnClose, 1);
        CHECK_EQ(pObject->DoVerb(OLEIVERB_PRIMARY, nullptr, &site, 0, nullptr, &rcPos), S_OK);
        CHECK(OpenWindow() != nullptr);
        CHECK_EQ(site.nShown, 6);
        CHECK_EQ(pObject->Close(OLECLOSE_NOSAVE), S_OK);
        CHECK(OpenWindow() == nullptr);
        CHECK_EQ(site.nHidden, 3);
        CHECK_EQ(sink.Calls().nOnClose, 2);
    }
    {
        check::CScope caseScope("no site at all");
        CHECK_EQ(pObject->SetClientSite(nullptr), S_OK);
        // Without any site the in-place verb is an error, not the success code
        // OLEOBJ_S_CANNOT_DOVERB_NOW that it got from a site which merely cannot have the control
        // in place.
        CHECK_EQ(pObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, &rcPos),
                 E_UNEXPECTED);
        CHECK_EQ(pObject->DoVerb(OLEIVERB_OPEN, nullptr, nullptr, 0, nullptr, &rcPos), S_OK);
        CHECK(OpenWindow() != nullptr);
        CHECK_EQ(site.nShown, 6);  // nobody is told
    }
    pObject->Unadvise(dwConnection);
    // The window is still open here. The last release has to take it down, although nobody called
    // Close this time.
    pObject.Reset();
    CHECK(OpenWindow() == nullptr);
}

// ---- persistence -----------------------------------------------------------------------------

void TestPersistence(const Test& test) {
    // Saves a control and loads the result into others: through streams, with several variants of
    // the bytes, and through property bags. The bytes of the first save are the reference for the
    // cases that expect the same state back.
    check::CScope scope("persistence");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding saved(test.clsid, test.hWndForm, rcPos);
    if (!saved.Ok()) {
        CHECK(!"created");
        return;
    }
    const CComPtr<IPersistStreamInit> pSaved = saved.As<IPersistStreamInit>();
    SIZEL size{3000, 1500};
    // Changing the extent is what makes the control dirty here, and 3000 and 1500 are easy to find
    // again in the saved bytes.
    saved.Object().SetExtent(DVASPECT_CONTENT, &size);
    CHECK_EQ(pSaved->IsDirty(), S_OK);
    ULARGE_INTEGER nMax{};
    CHECK_EQ(pSaved->GetSizeMax(&nMax), S_OK);
    // Four values of four bytes each: the version, the two extents and the mask of stock
    // properties.
    CHECK_EQ(nMax.QuadPart, 16u);
    CComPtr<IStream> pStream;
    ::CreateStreamOnHGlobal(nullptr, TRUE, pStream.Put());
    // TRUE asks the control to count itself as saved, which the check of IsDirty after it
    // confirms.
    CHECK_EQ(pSaved->Save(pStream.Get(), TRUE), S_OK);
    CHECK_EQ(pSaved->IsDirty(), S_FALSE);
    // The version stamp 1.0 first, then the framework's extent and its mask of stock properties
    // (none); nothing of the control's own.
    const std::vector<BYTE> bytes = StreamBytes(*pStream.Get());
    // Little-endian values: the version 0x00010000 is 00 00 01 00, 3000 is 0x0BB8 and gives B8 0B
    // 00 00, 1500 is 0x05DC and gives DC 05 00 00, and the mask is 0.
    CHECK_EQ(Hex(bytes), std::string("00 00 01 00 B8 0B 00 00 DC 05 00 00 00 00 00 00"));

    {
        check::CScope caseScope("reloaded");
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos, false);
        // The control was only created, so the test sets the client site itself. Load then takes
        // the place of InitNew as its initialization.
        loaded.Object().SetClientSite(loaded.Site().ClientSite());
        const CComPtr<IPersistStreamInit> pLoaded = loaded.As<IPersistStreamInit>();
        CHECK_EQ(pLoaded->Load(StreamOf(bytes).Get()), S_OK);
        SIZEL sizeLoaded{};
        loaded.Object().GetExtent(DVASPECT_CONTENT, &sizeLoaded);
        CHECK_EQ(sizeLoaded.cx, 3000);
        CHECK_EQ(sizeLoaded.cy, 1500);
        CHECK_EQ(pLoaded->IsDirty(), S_FALSE);
        CComPtr<IStream> pAgain;
        ::CreateStreamOnHGlobal(nullptr, TRUE, pAgain.Put());
        CHECK_EQ(pLoaded->Save(pAgain.Get(), TRUE), S_OK);
        // Saving what was loaded must give the same bytes again, so a document does not change by
        // being opened and saved.
        CHECK_EQ(Hex(StreamBytes(*pAgain.Get())), Hex(bytes));
    }
    {
        check::CScope caseScope("another version converted");
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos);
        const CComPtr<IPersistStreamInit> pLoaded = loaded.As<IPersistStreamInit>();
        // Another version stamp with the same layout after it: 10 27 is 0x2710 or 10000, and 88 13
        // is 0x1388 or 5000. Saved again, the extents stay and the stamp becomes this control's
        // own.
        const std::vector<BYTE> other = {0x03, 0x00, 0x02, 0x00, 0x10, 0x27, 0x00, 0x00,
                                         0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        CHECK_EQ(pLoaded->Load(StreamOf(other).Get()), S_OK);
        CComPtr<IStream> pAgain;
        ::CreateStreamOnHGlobal(nullptr, TRUE, pAgain.Put());
        CHECK_EQ(pLoaded->Save(pAgain.Get(), TRUE), S_OK);
        CHECK_EQ(Hex(StreamBytes(*pAgain.Get())),
                 std::string("00 00 01 00 10 27 00 00 88 13 00 00 00 00 00 00"));
        // Two bytes do not even hold the version. Such a stream has to be an error and must not
        // load as a default state.
        CHECK(FAILED(pLoaded->Load(StreamOf({0x00, 0x00}).Get())));
        // Ends inside the mask: not this layout.
        CHECK(FAILED(pLoaded->Load(
            StreamOf({0x00, 0x00, 0x01, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0xDC, 0x05, 0x00, 0x00, 0x00})
                .Get())));
    }
    {
        // A form's stream holds its controls one after the other: Load takes the whole state and
        // no byte more, so the next object reads from its own first byte.
        check::CScope caseScope("followed by another object's bytes");
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos);
        const CComPtr<IPersistStreamInit> pLoaded = loaded.As<IPersistStreamInit>();
        std::vector<BYTE> form = {0x00, 0x00, 0x01, 0x00, 0x10, 0x27, 0x00, 0x00,
                                  0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        const std::vector<BYTE> next = {0x4E, 0x45, 0x58, 0x54, 0x01, 0x02, 0x03, 0x04};
        form.insert(form.end(), next.begin(), next.end());
        const CComPtr<IStream> pForm = StreamOf(form);
        CHECK_EQ(pLoaded->Load(pForm.Get()), S_OK);
        LARGE_INTEGER nowhere{};
        ULARGE_INTEGER position{};
        pForm->Seek(nowhere, STREAM_SEEK_CUR, &position);
        // The position tells exactly how much Load took: the 16 bytes of the state and none of the
        // 8 that follow.
        CHECK_EQ(position.QuadPart, 16u);
        // Asks for one byte more than is left. If more than the next object's bytes followed, the
        // comparison would show it.
        std::vector<BYTE> rest(next.size() + 1);
        ULONG nRead = 0;
        pForm->Read(rest.data(), static_cast<ULONG>(rest.size()), &nRead);
        rest.resize(nRead);
        CHECK_EQ(Hex(rest), Hex(next));
        SIZEL sizeLoaded{};
        loaded.Object().GetExtent(DVASPECT_CONTENT, &sizeLoaded);
        CHECK_EQ(sizeLoaded.cx, 10000);
        CHECK_EQ(sizeLoaded.cy, 5000);
    }
    {
        // State that this control wrote before it followed the framework's layout ends after
        // the extent; it loads, and is saved in the layout.
        check::CScope caseScope("the earlier 12 bytes");
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos);
        const CComPtr<IPersistStreamInit> pLoaded = loaded.As<IPersistStreamInit>();
        // The same version and extents as the reference but without the mask. Since it is saved
        // again with a mask of 0, the result has to equal the reference bytes.
        CHECK_EQ(pLoaded->Load(StreamOf({0x00, 0x00, 0x01, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0xDC, 0x05,
                                         0x00, 0x00})
                                   .Get()),
                 S_OK);
        CComPtr<IStream> pAgain;
        ::CreateStreamOnHGlobal(nullptr, TRUE, pAgain.Put());
        CHECK_EQ(pLoaded->Save(pAgain.Get(), TRUE), S_OK);
        CHECK_EQ(Hex(StreamBytes(*pAgain.Get())), Hex(bytes));
    }
    {
        check::CScope caseScope("property bag");
        const CComPtr<IPersistPropertyBag> pBagged = saved.As<IPersistPropertyBag>();
        CMemoryPropertyBag bag;
        CHECK_EQ(pBagged->Save(&bag, TRUE, TRUE), S_OK);
        // The bag holds the same four values as the stream, each under its own name and as VT_I4.
        // There is nothing of the control's own in it either.
        CHECK_EQ(bag.Size(), 4u);
        const VARIANT* pStockProps = bag.Find(L"_StockProps");
        CHECK(pStockProps != nullptr && V_VT(pStockProps) == VT_I4 && V_I4(pStockProps) == 0);
        const VARIANT* pExtentY = bag.Find(L"_ExtentY");
        CHECK(pExtentY != nullptr && V_VT(pExtentY) == VT_I4 && V_I4(pExtentY) == 1500);
        const VARIANT* pVersion = bag.Find(L"_Version");
        CHECK(pVersion != nullptr && V_VT(pVersion) == VT_I4 &&
              static_cast<DWORD>(V_I4(pVersion)) == STATE_VERSION);
        const VARIANT* pExtentX = bag.Find(L"_ExtentX");
        CHECK(pExtentX != nullptr && V_VT(pExtentX) == VT_I4 && V_I4(pExtentX) == 3000);

        // A bag of text, as a form file gives it, of another version.
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos, false);
        loaded.Object().SetClientSite(loaded.Site().ClientSite());
        CMemoryPropertyBag textBag;
        CVariant text;
        // Text instead of numbers: the control has to convert it on loading, so the string "1234"
        // becomes an extent of 1234.
        V_VT(text.Get()) = VT_BSTR;
        V_BSTR(text.Get()) = ::SysAllocString(L"1");
        textBag.Put(L"_Version", *text.Get());
        ::VariantClear(text.Get());
        V_VT(text.Get()) = VT_BSTR;
        V_BSTR(text.Get()) = ::SysAllocString(L"1234");
        textBag.Put(L"_ExtentX", *text.Get());
        const CComPtr<IPersistPropertyBag> pLoaded = loaded.As<IPersistPropertyBag>();
        // This bag has only the version and the width. The load must succeed all the same, without
        // a height or a stock property mask.
        CHECK_EQ(pLoaded->Load(&textBag, nullptr), S_OK);
        SIZEL sizeLoaded{};
        loaded.Object().GetExtent(DVASPECT_CONTENT, &sizeLoaded);
        CHECK_EQ(sizeLoaded.cx, 1234);
        CMemoryPropertyBag resaved;
        CHECK_EQ(pLoaded->Save(&resaved, TRUE, TRUE), S_OK);
        pVersion = resaved.Find(L"_Version");
        // The loaded version was the text "1". As with streams, what is saved carries the
        // control's own version again.
        CHECK(pVersion != nullptr && static_cast<DWORD>(V_I4(pVersion)) == STATE_VERSION);
        CHECK_EQ(pLoaded->InitNew(), S_OK);
    }
}

// ---- the rest of a framework control's face -------------------------------------------------

void TestFrameworkAnswers(const Test& test) {
    // Asks for the smaller answers that a container expects from a control: mnemonics, hit
    // testing, the pointer over an inactive control, and saving to a block of memory.
    check::CScope scope("framework answers");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    {
        check::CScope caseScope("no mnemonics");
        CONTROLINFO info{};
        info.cb = sizeof(info);
        // Values that are not 0 are put in first, so the zeros checked afterwards must have been
        // written by the control. The size in cb has to survive.
        info.cAccel = 7;
        info.dwFlags = 3;
        const CComPtr<IOleControl> pOleControl = control.As<IOleControl>();
        CHECK_EQ(pOleControl->GetControlInfo(&info), S_OK);
        CHECK_EQ(info.cb, static_cast<ULONG>(sizeof(info)));
        CHECK(info.hAccel == nullptr);
        CHECK_EQ(info.cAccel, 0);
        CHECK_EQ(info.dwFlags, 0u);
        MSG msg{};
        msg.message = WM_SYSKEYDOWN;
        msg.wParam = 'V';
        // A keystroke that the control has no use for is still answered with success.
        CHECK_EQ(pOleControl->OnMnemonic(&msg), S_OK);
    }
    {
        check::CScope caseScope("IViewObjectEx");
        const CComPtr<IViewObjectEx> pView = control.As<IViewObjectEx>();
        SIZEL size{3000, 1500};
        control.Object().SetExtent(DVASPECT_CONTENT, &size);
        DWORD dwStatus = 0;
        CHECK_EQ(pView->GetViewStatus(&dwStatus), S_OK);
        CHECK_EQ(dwStatus, static_cast<DWORD>(VIEWSTATUS_OPAQUE));
        RECTL rc{};
        // The opaque part is the whole extent, in HIMETRIC units from 0, 0, which agrees with the
        // opaque view status above.
        CHECK_EQ(pView->GetRect(DVASPECT_OPAQUE, &rc), S_OK);
        CHECK(rc.left == 0 && rc.top == 0 && rc.right == 3000 && rc.bottom == 1500);
        CHECK_EQ(pView->GetRect(DVASPECT_ICON, &rc), DV_E_DVASPECT);
        const RECT rcBounds{10, 10, 50, 30};
        // Set to a value that is not expected below, so that a call which leaves it alone is
        // noticed.
        DWORD dwHit = 99;
        // The point 20, 20 lies inside the bounds 10, 10 to 50, 30; the point 60, 20 in the next
        // call is to the right of them. Both calls succeed, and the answer is in dwHit.
        CHECK_EQ(pView->QueryHitPoint(DVASPECT_CONTENT, &rcBounds, POINT{20, 20}, 0, &dwHit), S_OK);
        CHECK_EQ(dwHit, static_cast<DWORD>(HITRESULT_HIT));
        CHECK_EQ(pView->QueryHitPoint(DVASPECT_CONTENT, &rcBounds, POINT{60, 20}, 0, &dwHit), S_OK);
        CHECK_EQ(dwHit, static_cast<DWORD>(HITRESULT_OUTSIDE));
        // Overlaps the bounds only in their lower right corner, from 45, 25 to 50, 30. An overlap
        // is enough for a hit; the rectangle need not lie inside.
        const RECT rcLoc{45, 25, 80, 80};
        CHECK_EQ(pView->QueryHitRect(DVASPECT_CONTENT, &rcBounds, &rcLoc, 0, &dwHit), S_OK);
        CHECK_EQ(dwHit, static_cast<DWORD>(HITRESULT_HIT));
    }
    {
        check::CScope caseScope("IPointerInactive");
        const CComPtr<IPointerInactive> pPointer = control.As<IPointerInactive>();
        DWORD dwPolicy = 99;
        CHECK_EQ(pPointer->GetActivationPolicy(&dwPolicy), S_OK);
        // No policy bits: the container need not activate the control just because the pointer
        // moves over it.
        CHECK_EQ(dwPolicy, 0u);
        const RECT rcBounds{0, 0, 100, 50};
        // Without the must-set flag the control declines with S_FALSE and leaves the cursor to the
        // container.
        CHECK_EQ(pPointer->OnInactiveSetCursor(&rcBounds, 5, 5, WM_MOUSEMOVE, FALSE), S_FALSE);
        // Asked to set one, it must: the container leaves the cursor to it.
        ::SetCursor(nullptr);
        CHECK_EQ(pPointer->OnInactiveSetCursor(&rcBounds, 5, 5, WM_MOUSEMOVE, TRUE), S_OK);
        CHECK(::GetCursor() == ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    }
    {
        check::CScope caseScope("IPersistMemory");
        const CComPtr<IPersistMemory> pMemory = control.As<IPersistMemory>();
        SIZEL size{1234, 567};
        control.Object().SetExtent(DVASPECT_CONTENT, &size);
        ULONG nMax = 0;
        CHECK_EQ(pMemory->GetSizeMax(&nMax), S_OK);
        CHECK_EQ(nMax, 16u);
        // Four bytes more than are needed, all preset to 0xEE, so that a write beyond the 16 bytes
        // of state would be seen.
        std::vector<BYTE> block(nMax + 4, 0xEE);
        // One byte too few. The save is refused, and since nothing was saved the control has to
        // stay dirty, even though clearing was asked for.
        CHECK_EQ(pMemory->Save(block.data(), TRUE, 15), STG_E_MEDIUMFULL);
        CHECK_EQ(pMemory->IsDirty(), S_OK);
        CHECK_EQ(pMemory->Save(block.data(), TRUE, static_cast<ULONG>(block.size())), S_OK);
        CHECK_EQ(pMemory->IsDirty(), S_FALSE);
        // 1234 is 0x04D2 and 567 is 0x0237, low byte first. The four EE at the end show that Save
        // kept to its own size although the block is larger.
        CHECK_EQ(Hex(block),
                 std::string("00 00 01 00 D2 04 00 00 37 02 00 00 00 00 00 00 EE EE EE EE"));
        CEmbedding loaded(test.clsid, test.hWndForm, rcPos);
        const CComPtr<IPersistMemory> pLoaded = loaded.As<IPersistMemory>();
        CHECK_EQ(pLoaded->Load(block.data(), 16), S_OK);
        SIZEL sizeLoaded{};
        loaded.Object().GetExtent(DVASPECT_CONTENT, &sizeLoaded);
        CHECK(sizeLoaded.cx == 1234 && sizeLoaded.cy == 567);
        // Eight bytes end after the first extent. As with streams, state that is cut short is an
        // error.
        CHECK(FAILED(pLoaded->Load(block.data(), 8)));
    }
}

// ---- ole32's compound documents --------------------------------------------------------------

// The target's pixels once a metafile picture has been played over rcPlay of it.
CPicture PlayMetafilePict(const METAFILEPICT& pict, const RECT& rcPlay, CTargetDC& target) {
    ::SetMapMode(target.Get(), pict.mm);
    ::SetWindowExtEx(target.Get(), pict.xExt, pict.yExt, nullptr);
    ::SetViewportExtEx(target.Get(), rcPlay.right - rcPlay.left, rcPlay.bottom - rcPlay.top,
                       nullptr);
    ::SetViewportOrgEx(target.Get(), rcPlay.left, rcPlay.top, nullptr);
    ::PlayMetaFile(target.Get(), pict.hMF);
    ::SetMapMode(target.Get(), MM_TEXT);
    ::SetViewportOrgEx(target.Get(), 0, 0, nullptr);
    // The window extent is the picture's own size and the viewport extent that of rcPlay, so the
    // whole picture is scaled onto rcPlay; a width of 4233 units lands on 64 pixels, for example.
    // The mapping mode had to be set before the extents, which have no effect in MM_TEXT. The DC
    // is back in MM_TEXT with its origin at 0, 0 when the pixels are taken.
    return target.Picture();
}

// A document as office suites keep it: a docfile with a storage per embedded object. The object
// goes the whole way through ole32: created for drawing, run, saved and committed, loaded back
// from the file, drawn; and its picture handed out as data.
bool HasStream(IStorage& storage, const wchar_t* pszName) {
    // Opens the stream for a moment and lets it go on return. The open is exclusive, as compound
    // files require for streams, so a stream that someone still holds open would also be reported
    // as absent.
    CComPtr<IStream> pStream;
    return SUCCEEDED(
        storage.OpenStream(pszName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, pStream.Put()));
}

// ole32 numbers the presentation streams from 000 on. The leading character 2 is part of the name.
constexpr wchar_t FIRST_PRESENTATION[] = L"\x0002OlePres000";
constexpr wchar_t SECOND_PRESENTATION[] = L"\x0002OlePres001";

// What the container asked to be cached is saved with the object as ole32's presentation
// streams, so that where the control is not installed ole32's default handler draws the picture
// from the storage alone; loaded again, the control keeps caching it.
void TestSavedPicture(const Test& test) {
    // Takes each way of asking OleCreate for a cached picture through the same course: create and
    // save, check the storage's streams, draw from the storage through ole32's handler alone, and
    // load the control again to change its cache.
    check::CScope scope("the picture saved with the object");
    const CPicture bitmap = CPicture::FromBitmapResource(test.hOcx, 1);
    FORMATETC enhanced{CF_ENHMETAFILE, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF};
    FORMATETC metafile{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
    struct RenderCase {
        const char* name;
        DWORD renderopt;
        FORMATETC* pFormat;
        // The format that the first presentation stream must hold. With OLERENDER_DRAW the
        // container names none, and the control settles on a metafile picture.
        CLIPFORMAT cfSaved;  // 0: no picture
    };
    const RenderCase cases[] = {
        {"OLERENDER_DRAW", OLERENDER_DRAW, nullptr, CF_METAFILEPICT},
        {"OLERENDER_FORMAT, enhanced metafile", OLERENDER_FORMAT, &enhanced, CF_ENHMETAFILE},
        {"OLERENDER_FORMAT, metafile picture", OLERENDER_FORMAT, &metafile, CF_METAFILEPICT},
        {"OLERENDER_NONE", OLERENDER_NONE, nullptr, 0},
    };
    for (const RenderCase& row : cases) {
        check::CScope caseScope(row.name);
        CFormSite site(test.hWndForm, RECT{0, 0, 32, 30});
        CComPtr<IStorage> pStorage;
        // A docfile without a name is a temporary one, and STGM_DELETEONRELEASE removes it with
        // its last reference. Each case thus starts from an empty storage.
        CHECK_EQ(
            ::StgCreateDocfile(
                nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                0, pStorage.Put()),
            S_OK);
        if (!pStorage) {
            return;
        }
        {
            CComPtr<IOleObject> pObject;
            CHECK_EQ(::OleCreate(test.clsid, IID_IOleObject, row.renderopt, row.pFormat,
                                 site.ClientSite(), pStorage.Get(),
                                 reinterpret_cast<void**>(pObject.Put())),
                     S_OK);
            if (!pObject) {
                continue;
            }
            SIZEL size = HimetricOfPixels(2 * bitmap.Width(), 2 * bitmap.Height());
            CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &size), S_OK);
            const CComPtr<IPersistStorage> pPersist = Query<IPersistStorage>(pObject.Get());
            // A save takes two steps: OleSave writes the class and the state, and SaveCompleted
            // lets the object go on with its storage. A null argument means that it keeps the
            // storage it has.
            CHECK_EQ(::OleSave(pPersist.Get(), pStorage.Get(), TRUE), S_OK);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), S_OK);
            CHECK_EQ(pObject->Close(OLECLOSE_NOSAVE), S_OK);
            pObject->SetClientSite(nullptr);
        }
        // The marks of the storage: its class, and the user type and format of "\1CompObj".
        CLSID clsidStored{};
        CHECK_EQ(::ReadClassStg(pStorage.Get(), &clsidStored), S_OK);
        CHECK_EQ(clsidStored, test.clsid);
        // The name is written as two literals because C would be read as a further digit of the
        // hexadecimal escape before it.
        CHECK(HasStream(*pStorage.Get(),
                        L"\x0001"
                        L"CompObj"));
        // Set to 1 beforehand, so the 0 expected below has to come from the storage.
        CLIPFORMAT cfStored = 1;
        LPOLESTR pszUserType = nullptr;
        CHECK_EQ(::ReadFmtUserTypeStg(pStorage.Get(), &cfStored, &pszUserType), S_OK);
        CHECK_EQ(cfStored, static_cast<CLIPFORMAT>(0));
        CHECK_EQ(std::wstring(pszUserType != nullptr ? pszUserType : L""),
                 std::wstring(L"Velmarik Control"));
        ::CoTaskMemFree(pszUserType);
        CHECK_EQ(HasStream(*pStorage.Get(), FIRST_PRESENTATION), row.cfSaved != 0);
        // An enhanced metafile has the metafile picture beside it, for an ole32 that draws
        // only those.
        CHECK_EQ(HasStream(*pStorage.Get(), SECOND_PRESENTATION), row.cfSaved == CF_ENHMETAFILE);
        CHECK(!HasStream(*pStorage.Get(), L"\x0002OlePres002"));

        {
            // ole32's handler for an object whose server is not there: it draws from the
            // storage alone, and never runs the control.
            check::CScope handlerScope("ole32's default handler");
            CComPtr<IPersistStorage> pHandler;
            CHECK_EQ(::OleCreateDefaultHandler(test.clsid, nullptr, IID_IPersistStorage,
                                               reinterpret_cast<void**>(pHandler.Put())),
                     S_OK);
            if (pHandler) {
                CHECK_EQ(pHandler->Load(pStorage.Get()), S_OK);
                CTargetDC target(120, 80);
                // Three times the bitmap's size, while the control was saved at twice the size.
                // The picture has to scale from the storage as it does from the live control.
                const RECT rcBounds{10, 8, 10 + 3 * bitmap.Width(), 8 + 3 * bitmap.Height()};
                const HRESULT hrDraw =
                    ::OleDraw(pHandler.Get(), DVASPECT_CONTENT, target.Get(), &rcBounds);
                if (row.cfSaved == 0) {
                    // Nothing was cached, so the handler has nothing to draw and says so. An S_OK
                    // here would mean that the picture came from somewhere else.
                    CHECK_EQ(hrDraw, OLE_E_BLANK);
                } else {
                    CHECK_EQ(hrDraw, S_OK);
                    CheckStretched(target.Picture(), bitmap, rcBounds);
                }
                if (row.cfSaved != 0) {
                    // The format asked for, as the document holds it.
                    FORMATETC format{row.cfSaved, nullptr, DVASPECT_CONTENT, -1,
                                     row.cfSaved == CF_ENHMETAFILE ? TYMED_ENHMF : TYMED_MFPICT};
                    STGMEDIUM medium{};
                    CHECK_EQ(Query<IDataObject>(pHandler.Get())->GetData(&format, &medium), S_OK);
                    CHECK_EQ(medium.tymed, format.tymed);
                    // Playing the metafile into 64 x 30 pixels checks that the data itself holds
                    // the picture, and not only that a medium of the right kind was returned.
                    if (medium.tymed == TYMED_ENHMF) {
                        CTargetDC played(120, 80);
                        const RECT rcPlay{20, 10, 84, 40};
                        CHECK(::PlayEnhMetaFile(played.Get(), medium.hEnhMetaFile, &rcPlay));
                        CheckStretched(played.Picture(), bitmap, rcPlay);
                    }
                    ::ReleaseStgMedium(&medium);
                }
                // The handler lets go of the storage before the control is loaded from the same
                // one below.
                pHandler->HandsOffStorage();
                CHECK(!OleIsRunning(Query<IOleObject>(pHandler.Get()).Get()));
            }
        }
        if (row.cfSaved == 0) {
            continue;
        }
        {
            // Loaded by the control, the cache holds what the storage did; saved again, the
            // picture is written again; no longer cached, it goes from the storage.
            check::CScope loadScope("loaded again");
            CComPtr<IOleObject> pObject;
            // From here on the real control is behind the object again, loaded from the storage
            // that the handler has just drawn from.
            CHECK_EQ(::OleLoad(pStorage.Get(), IID_IOleObject, site.ClientSite(),
                               reinterpret_cast<void**>(pObject.Put())),
                     S_OK);
            if (!pObject) {
                continue;
            }
            const CComPtr<IOleCache> pCache = Query<IOleCache>(pObject.Get());
            CComPtr<IEnumSTATDATA> pEntries;
            CHECK_EQ(pCache->EnumCache(pEntries.Put()), S_OK);
            std::vector<STATDATA> entries;
            STATDATA item{};
            while (pEntries && pEntries->Next(1, &item, nullptr) == S_OK) {
                entries.push_back(item);
            }
            // One entry also for the enhanced metafile, although its storage has two presentation
            // streams. The metafile picture saved beside it is not something that the container
            // asked for.
            CHECK_EQ(entries.size(), static_cast<std::size_t>(1));
            if (entries.size() == 1) {
                CHECK_EQ(entries[0].formatetc.cfFormat, row.cfSaved);
            }
            const CComPtr<IPersistStorage> pPersist = Query<IPersistStorage>(pObject.Get());
            CComPtr<IStorage> pCopy;
            ::StgCreateDocfile(
                nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                0, pCopy.Put());
            // FALSE says that this is not the storage the object was loaded from. Nothing may be
            // left out on the ground that it is there already, so the copy must get its own
            // presentation stream.
            CHECK_EQ(::OleSave(pPersist.Get(), pCopy.Get(), FALSE), S_OK);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), S_OK);
            CHECK(HasStream(*pCopy.Get(), FIRST_PRESENTATION));
            for (const STATDATA& entry : entries) {
                // Each entry is removed by the connection number that the enumeration gave for it.
                CHECK_EQ(pCache->Uncache(entry.dwConnection), S_OK);
            }
            CHECK_EQ(::OleSave(pPersist.Get(), pStorage.Get(), TRUE), S_OK);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), S_OK);
            // The stream was in this storage from the earlier save. With the cache empty the save
            // has to delete it, or a host without the control would go on showing a picture that
            // nobody keeps up to date.
            CHECK(!HasStream(*pStorage.Get(), FIRST_PRESENTATION));
            CHECK_EQ(pObject->Close(OLECLOSE_NOSAVE), S_OK);
            pObject->SetClientSite(nullptr);
        }
    }
}

// Takes one object from creation in a document file to its deletion. The first block creates,
// changes and saves it; the rest opens the file again and uses the loaded object for drawing, data
// transfer, notifications and its cache.
void TestCompoundDocument(const Test& test) {
    check::CScope scope("compound document");
    const CPicture bitmap = CPicture::FromBitmapResource(test.hOcx, 1);
    if (bitmap.Width() == 0) {
        CHECK(!"bitmap");
        return;
    }
    // A relative name, so the file lies in the current directory. It is removed at the end of the
    // test.
    const std::wstring path = L"velmarik-document.stg";
    const RECT rcPos{0, 0, 100, 50};
    CFormSite site(test.hWndForm, rcPos);
    const SIZEL sizeSaved{4233, 2117};  // 160 x 80 pixels at 96 dpi
    {
        CComPtr<IStorage> pRoot;
        CHECK_EQ(
            ::StgCreateDocfile(
                path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                0, pRoot.Put()),
            S_OK);
        if (!pRoot) {
            return;
        }
        CComPtr<IStorage> pObjectStorage;
        CHECK_EQ(
            pRoot->CreateStorage(
                L"Object 1", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                0, 0, pObjectStorage.Put()),
            S_OK);
        CComPtr<IOleObject> pObject;
        CHECK_EQ(::OleCreate(test.clsid, IID_IOleObject, OLERENDER_DRAW, nullptr, site.ClientSite(),
                             pObjectStorage.Get(), reinterpret_cast<void**>(pObject.Put())),
                 S_OK);
        if (!pObject) {
            return;
        }
        CComPtr<IOleClientSite> pSiteBack;
        pObject->GetClientSite(pSiteBack.Put());
        // OleCreate was given the site and has to pass it on to the control itself.
        CHECK(pSiteBack.Get() == site.ClientSite());
        CHECK_EQ(::OleRun(pObject.Get()), S_OK);
        CHECK(::OleIsRunning(pObject.Get()));
        SIZEL size = sizeSaved;
        CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        DWORD dwAdvise = 0;
        CHECK_EQ(pObject->Advise(&site, &dwAdvise), S_OK);

        const CComPtr<IPersistStorage> pPersist = Query<IPersistStorage>(pObject.Get());
        CHECK(pPersist);
        if (pPersist) {
            // The object counts as changed from the start, since it has never been saved.
            CHECK_EQ(pPersist->IsDirty(), S_OK);
            // Nothing was saved yet: there is nothing to complete, and nobody hears of a save.
            CHECK_EQ(pPersist->SaveCompleted(nullptr), E_UNEXPECTED);
            CHECK_EQ(site.Calls().nOnSave, 0);
            CHECK_EQ(::OleSave(pPersist.Get(), pObjectStorage.Get(), TRUE), S_OK);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), S_OK);
            CHECK_EQ(pPersist->IsDirty(), S_FALSE);
            // SaveCompleted, not OleSave, is what the sinks hear of, and it works once for each
            // save. The second call below finds nothing to complete.
            CHECK_EQ(site.Calls().nOnSave, 1);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), E_UNEXPECTED);
            // Once initialised, a second InitNew is refused.
            CHECK_EQ(pPersist->InitNew(pObjectStorage.Get()), CO_E_ALREADYINITIALIZED);
        }
        if (pPersist) {
            // Save As: saved into another storage, handed off while the container switches to it,
            // and given it to go on with.
            check::CScope caseScope("save as, hands off");
            CComPtr<IStorage> pCopy;
            CHECK_EQ(::StgCreateDocfile(
                         nullptr,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                         0, pCopy.Put()),
                     S_OK);
            // One unit wider, so that the copy can be told from the original by a single byte in
            // the checks below.
            SIZEL sizeChanged{sizeSaved.cx + 1, sizeSaved.cy};
            CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &sizeChanged), S_OK);
            CHECK_EQ(pPersist->IsDirty(), S_OK);
            CHECK_EQ(pPersist->Save(pCopy.Get(), FALSE), S_OK);
            // From here until SaveCompleted the object has no storage. Both attempts to go on
            // without one must fail; only SaveCompleted with a storage ends this state.
            CHECK_EQ(pPersist->HandsOffStorage(), S_OK);
            // Handed off, it has no storage of its own to write nor to go on with.
            CHECK_EQ(pPersist->Save(pObjectStorage.Get(), TRUE), E_UNEXPECTED);
            CHECK_EQ(pPersist->SaveCompleted(nullptr), E_INVALIDARG);
            CHECK_EQ(pPersist->SaveCompleted(pCopy.Get()), S_OK);
            CHECK_EQ(pPersist->IsDirty(), S_FALSE);
            CHECK_EQ(site.Calls().nOnSave, 2);
            CComPtr<IStream> pCopied;
            CHECK_EQ(pCopy->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                       pCopied.Put()),
                     S_OK);
            if (pCopied) {
                // 4234 is 0x108A and 2117 is 0x0845. The copy has the changed width.
                CHECK_EQ(Hex(StreamBytes(*pCopied.Get())),
                         std::string("00 00 01 00 8A 10 00 00 45 08 00 00 00 00 00 00"));
            }
        }
        // In transacted mode a commit reaches only the next storage up. The object's storage has
        // to be committed before the root, and without the commit of the root nothing would get
        // into the file.
        CHECK_EQ(pObjectStorage->Commit(STGC_DEFAULT), S_OK);
        CHECK_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);

        // The object's storage names its class and holds its state in "Contents".
        CLSID clsidStored{};
        CHECK_EQ(::ReadClassStg(pObjectStorage.Get(), &clsidStored), S_OK);
        CHECK_EQ(clsidStored, test.clsid);
        CComPtr<IStream> pContents;
        CHECK_EQ(pObjectStorage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                            0, pContents.Put()),
                 S_OK);
        if (pContents) {
            // Still 0x1089, which is 4233, the width before the change. The wider state went into
            // the copy alone, because the attempt to save here was refused while the storage was
            // handed off.
            CHECK_EQ(Hex(StreamBytes(*pContents.Get())),
                     std::string("00 00 01 00 89 10 00 00 45 08 00 00 00 00 00 00"));
        }
        // The stream was opened exclusively and is let go before the object is closed.
        pContents.Reset();
        CHECK_EQ(pObject->Unadvise(dwAdvise), S_OK);
        CHECK_EQ(pObject->Close(OLECLOSE_NOSAVE), S_OK);
        pObject->SetClientSite(nullptr);
    }
    // The storages of the first block were released at its end. The file can be opened exclusively
    // only because of that, and what is read now comes from the file and not from the objects that
    // wrote it.
    CComPtr<IStorage> pRoot;
    CHECK_EQ(::StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                              pRoot.Put()),
             S_OK);
    if (!pRoot) {
        return;
    }
    CComPtr<IStorage> pObjectStorage;
    CHECK_EQ(pRoot->OpenStorage(L"Object 1", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                pObjectStorage.Put()),
             S_OK);
    CComPtr<IOleObject> pObject;
    CHECK_EQ(::OleLoad(pObjectStorage.Get(), IID_IOleObject, site.ClientSite(),
                       reinterpret_cast<void**>(pObject.Put())),
             S_OK);
    if (!pObject) {
        return;
    }
    SIZEL sizeLoaded{};
    CHECK_EQ(pObject->GetExtent(DVASPECT_CONTENT, &sizeLoaded), S_OK);
    // The committed 4233 x 2117 must come back, not the 4234 that was set last before the Save As.
    CHECK(sizeLoaded.cx == sizeSaved.cx && sizeLoaded.cy == sizeSaved.cy);
    {
        check::CScope caseScope("OleDraw at an offset");
        CTargetDC target(240, 160);
        // 160 x 80 pixels, the saved size at 96 dots per inch, away from the origin.
        const RECT rcBounds{40, 30, 200, 110};
        CHECK_EQ(::OleDraw(pObject.Get(), DVASPECT_CONTENT, target.Get(), &rcBounds), S_OK);
        CheckStretched(target.Picture(), bitmap, rcBounds);
    }
    {
        check::CScope caseScope("OleDraw in MM_HIMETRIC");
        CTargetDC target(240, 160);
        ::SetMapMode(target.Get(), MM_HIMETRIC);
        const RECT rcBounds{500, -500, 500 + sizeSaved.cx, -500 - sizeSaved.cy};
        CHECK_EQ(::OleDraw(pObject.Get(), DVASPECT_CONTENT, target.Get(), &rcBounds), S_OK);
        // Worked out before the mode is set back. DeviceRect takes a RECTL, a type of its own
        // beside RECT, so the four values are passed on one by one.
        const RECT rcDevice = DeviceRect(
            target.Get(), RECTL{rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom});
        ::SetMapMode(target.Get(), MM_TEXT);
        CheckStretched(target.Picture(), bitmap, rcDevice);
    }
    const CComPtr<IDataObject> pData = Query<IDataObject>(pObject.Get());
    CHECK(pData);
    if (!pData) {
        return;
    }
    {
        check::CScope caseScope("formats");
        CComPtr<IEnumFORMATETC> pFormats;
        CHECK_EQ(pData->EnumFormatEtc(DATADIR_GET, pFormats.Put()), S_OK);
        std::vector<CLIPFORMAT> formats;
        FORMATETC format{};
        ULONG nFetched = 0;
        while (pFormats && pFormats->Next(1, &format, &nFetched) == S_OK) {
            formats.push_back(format.cfFormat);
            CHECK_EQ(format.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
        }
        // The order counts as well: a container that takes the first format it can handle gets the
        // enhanced metafile.
        CHECK(formats == (std::vector<CLIPFORMAT>{CF_ENHMETAFILE, CF_METAFILEPICT}));
        FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // The three refusals are told apart: an unknown format, an aspect that is not offered, and
        // a known format in the wrong medium.
        CHECK_EQ(pData->QueryGetData(&text), DV_E_FORMATETC);
        FORMATETC icon{CF_METAFILEPICT, nullptr, DVASPECT_ICON, -1, TYMED_MFPICT};
        CHECK_EQ(pData->QueryGetData(&icon), DV_E_DVASPECT);
        FORMATETC wrongMedium{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        CHECK_EQ(pData->QueryGetData(&wrongMedium), DV_E_TYMED);
    }
    {
        check::CScope caseScope("metafile picture");
        FORMATETC format{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
        CHECK_EQ(pData->QueryGetData(&format), S_OK);
        STGMEDIUM medium{};
        CHECK_EQ(pData->GetData(&format, &medium), S_OK);
        CHECK_EQ(medium.tymed, static_cast<DWORD>(TYMED_MFPICT));
        if (medium.tymed == TYMED_MFPICT && medium.hMetaFilePict != nullptr) {
            // The handle refers to a memory block that holds the METAFILEPICT, which has to be
            // locked to be read and unlocked before the medium is released.
            const auto* pPict =
                static_cast<const METAFILEPICT*>(::GlobalLock(medium.hMetaFilePict));
            CHECK(pPict != nullptr);
            if (pPict != nullptr) {
                CHECK_EQ(pPict->mm, MM_ANISOTROPIC);
                // In MM_ANISOTROPIC the picture's extents are in HIMETRIC units, so they must
                // equal the object's extent.
                CHECK(pPict->xExt == sizeSaved.cx && pPict->yExt == sizeSaved.cy);
                CTargetDC target(120, 80);
                const RECT rcPlay{20, 10, 84, 40};
                CheckStretched(PlayMetafilePict(*pPict, rcPlay, target), bitmap, rcPlay);
                ::GlobalUnlock(medium.hMetaFilePict);
            }
        }
        ::ReleaseStgMedium(&medium);
    }
    {
        check::CScope caseScope("enhanced metafile");
        FORMATETC format{CF_ENHMETAFILE, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF};
        STGMEDIUM medium{};
        CHECK_EQ(pData->GetData(&format, &medium), S_OK);
        CHECK_EQ(medium.tymed, static_cast<DWORD>(TYMED_ENHMF));
        if (medium.tymed == TYMED_ENHMF && medium.hEnhMetaFile != nullptr) {
            ENHMETAHEADER header{};
            ::GetEnhMetaFileHeader(medium.hEnhMetaFile, sizeof(header), &header);
            // The frame is given in hundredths of a millimetre, the same unit as the extent. One
            // unit less is allowed for rounding.
            CHECK(header.rclFrame.right - header.rclFrame.left >= sizeSaved.cx - 1 &&
                  header.rclFrame.bottom - header.rclFrame.top >= sizeSaved.cy - 1);
            CTargetDC target(120, 80);
            const RECT rcPlay{30, 20, 94, 50};
            CHECK(::PlayEnhMetaFile(target.Get(), medium.hEnhMetaFile, &rcPlay));
            CheckStretched(target.Picture(), bitmap, rcPlay);
        }
        ::ReleaseStgMedium(&medium);
    }
    {
        // A container that keeps its own copy of the picture hears when it changes.
        check::CScope caseScope("data advise");
        FORMATETC format{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
        DWORD dwConnection = 0;
        // ADVF_NODATA asks for the notification without the data. A container that gets it fetches
        // the picture when it needs it.
        CHECK_EQ(pData->DAdvise(&format, ADVF_NODATA, &site, &dwConnection), S_OK);
        CHECK(dwConnection != 0);
        const int nBefore = site.Calls().nOnDataChange;
        SIZEL size{2000, 1000};
        CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        CHECK_EQ(site.Calls().nOnDataChange, nBefore + 1);
        // A view sink that asks to be primed is told alone: the data has not changed.
        if (const CComPtr<IViewObject> pView = Query<IViewObject>(pObject.Get())) {
            const int nViewBefore = site.Calls().nOnViewChange;
            CHECK_EQ(pView->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST, &site), S_OK);
            // ADVF_PRIMEFIRST makes the control notify as soon as the sink is set, although
            // nothing has changed. The data sink's count must not follow.
            CHECK_EQ(site.Calls().nOnViewChange, nViewBefore + 1);
            CHECK_EQ(site.Calls().nOnDataChange, nBefore + 1);
            CHECK_EQ(pView->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
        }
        CComPtr<IEnumSTATDATA> pAdvises;
        CHECK_EQ(pData->EnumDAdvise(pAdvises.Put()), S_OK);
        CHECK_EQ(pData->DUnadvise(dwConnection), S_OK);
        CHECK_EQ(pData->DUnadvise(dwConnection), OLE_E_NOCONNECTION);
        // This is the extent the object already has. The other size after it is a real change, but
        // the connection is gone, so in both cases the count stays where it was.
        pObject->SetExtent(DVASPECT_CONTENT, &size);
        SIZEL sizeOther{2100, 1000};
        pObject->SetExtent(DVASPECT_CONTENT, &sizeOther);
        CHECK_EQ(site.Calls().nOnDataChange, nBefore + 1);
    }
    {
        check::CScope caseScope("cache");
        const CComPtr<IOleCache> pCache = Query<IOleCache>(pObject.Get());
        CHECK(pCache);
        if (pCache) {
            // No clipboard format and TYMED_NULL: the container leaves it to the control which
            // picture it caches for drawing.
            FORMATETC draw{0, nullptr, DVASPECT_CONTENT, -1, TYMED_NULL};
            DWORD dwConnection = 0;
            CHECK_EQ(pCache->Cache(&draw, ADVF_PRIMEFIRST, &dwConnection), S_OK);
            FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            DWORD dwText = 0;
            // A format that the control cannot supply is still entered, with a success code that
            // says so. Its connection number is valid, as the Uncache after it shows, and is
            // unknown once it has been used.
            CHECK_EQ(pCache->Cache(&text, 0, &dwText), CACHE_S_FORMATETC_NOTSUPPORTED);
            CHECK_EQ(pCache->Uncache(dwText), S_OK);
            CHECK_EQ(pCache->Uncache(dwText), OLE_E_NOCONNECTION);
            FORMATETC icon{CF_METAFILEPICT, nullptr, DVASPECT_ICON, -1, TYMED_MFPICT};
            CHECK_EQ(pCache->Cache(&icon, 0, &dwText), DV_E_DVASPECT);
        }
    }
    pObject->Close(OLECLOSE_NOSAVE);
    pObject->SetClientSite(nullptr);
    pObject.Reset();
    // Object, object storage and root are released in this order before the file is deleted,
    // because an open file cannot be removed.
    pObjectStorage.Reset();
    pRoot.Reset();
    ::DeleteFileW(path.c_str());
}

// ---- property page and verb ------------------------------------------------------------------

void TestPropertyPage(const Test& test) {
    // Plays the property frame's part for the control's one page: finds the page's class, creates
    // it, sets its site, gives it the control, shows it in the form and takes everything back in
    // the reverse order.
    check::CScope scope("property page");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    CAUUID pages{};
    CHECK_EQ(control.As<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
    CHECK_EQ(pages.cElems, 1u);
    if (pages.cElems != 1) {
        ::CoTaskMemFree(pages.pElems);
        return;
    }
    // The class is copied out before the array is freed. The array was allocated by the control
    // and belongs to the caller.
    const CLSID pageClsid = pages.pElems[0];
    ::CoTaskMemFree(pages.pElems);
    // The module's own page, registered without a ProgID.
    const std::wstring pageKey = L"CLSID\\" + GuidText(pageClsid);
    const std::optional<std::wstring> server =
        ReadRegistryString(pageKey + L"\\InprocServer32", nullptr);
    // The page must be served by the same module as the control. The paths are compared without
    // regard to case, as file names are on Windows.
    CHECK(server && ::_wcsicmp(server->c_str(), test.ocxPath.c_str()) == 0);
    CHECK(!RegistryKeyExists(pageKey + L"\\ProgID"));

    CComPtr<IPropertyPage> pPage;
    CHECK_EQ(::CoCreateInstance(pageClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                reinterpret_cast<void**>(pPage.Put())),
             S_OK);
    if (!pPage) {
        return;
    }
    CPageSite pageSite;
    CHECK_EQ(pPage->SetPageSite(&pageSite), S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    CHECK_EQ(pPage->GetPageInfo(&info), S_OK);
    CHECK_EQ(std::wstring(info.pszTitle != nullptr ? info.pszTitle : L""), L"General");
    // Dialog 200 is 199 x 188 dialog units: more pixels than units in both directions.
    CHECK(info.size.cx > 199 && info.size.cy > 188);
    ::CoTaskMemFree(info.pszTitle);
    ::CoTaskMemFree(info.pszDocString);
    ::CoTaskMemFree(info.pszHelpFile);

    IUnknown* pObjects[] = {control.As<IUnknown>().Get()};
    CHECK_EQ(pPage->SetObjects(1, pObjects), S_OK);
    // The page is given the size that it asked for itself, as a property frame does.
    const RECT rcPage{0, 0, info.size.cx, info.size.cy};
    CHECK_EQ(pPage->Activate(test.hWndForm, &rcPage, FALSE), S_OK);
    // #32770 is the system's class for dialogs. The page has to have created its dialog as a child
    // of the window that Activate was given.
    const HWND hDialog = ::FindWindowExW(test.hWndForm, nullptr, L"#32770", nullptr);
    CHECK(hDialog != nullptr);
    if (hDialog != nullptr) {
        const HWND hList = ::GetDlgItem(hDialog, IDC_INOUT_LIST);
        // The list is looked up twice, by its identifier and by identifier and class together, so
        // a control of another kind with the same number does not pass.
        CHECK(hList != nullptr && FindDescendant(hDialog, IDC_INOUT_LIST, L"ListBox") == hList);
        CHECK_EQ(::SendMessageW(hList, LB_GETCOUNT, 0, 0), 0);
        CHECK(ShowsText(hDialog, L"Information for In/Out"));
        CHECK_EQ(pPage->Show(SW_SHOW), S_OK);
        CHECK(::IsWindowVisible(hDialog));
    }
    CHECK_EQ(pPage->IsPageDirty(), S_FALSE);
    CHECK_EQ(pPage->Apply(), S_OK);
    CHECK_EQ(pPage->Deactivate(), S_OK);
    CHECK(hDialog == nullptr || !::IsWindow(hDialog));
    CHECK_EQ(pPage->SetObjects(0, nullptr), S_OK);
    // The page has to let go of its site here. Locals are destroyed in reverse order, so pageSite
    // goes before pPage does.
    CHECK_EQ(pPage->SetPageSite(nullptr), S_OK);
}

void TestPropertiesVerb(const Test& test) {
    // The Properties verb first offers the container the chance to show its own frame. The two
    // cases set the site's answer to that and check what follows from it.
    check::CScope scope("Properties verb");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    IOleClientSite* pSite = control.Site().ClientSite();
    {
        check::CScope caseScope("the container's own frame");
        // With success from the site the matter is settled. No window is watched for in this case,
        // and DoVerb must return by itself.
        control.Site().SetShowPropertyFrameResult(S_OK);
        CHECK_EQ(
            control.Object().DoVerb(OLEIVERB_PROPERTIES, nullptr, pSite, 0, test.hWndForm, &rcPos),
            S_OK);
        CHECK_EQ(control.Site().Calls().nShowPropertyFrame, 1);
    }
    {
        check::CScope caseScope("the system's frame");
        // The container declines, so the control has to bring up the system's frame. That frame is
        // modal, and DoVerb returns only once it has been closed.
        control.Site().SetShowPropertyFrameResult(E_NOTIMPL);
        std::wstring caption;
        LRESULT nItems = -1;
        // The watch has to exist before DoVerb, which blocks this function while the frame is
        // open. The first function recognises the window and the second one closes it.
        CModalWatch watch(
            [&](HWND hWnd) {
                // The frame is recognised by the page's list box somewhere inside it, not by its
                // caption, which is checked separately.
                const HWND hList = FindDescendant(hWnd, IDC_INOUT_LIST, L"ListBox");
                if (hList == nullptr) {
                    return false;
                }
                // Caption and count are read while the frame is open; after DoVerb the window no
                // longer exists.
                caption = WindowText(hWnd);
                nItems = ::SendMessageW(hList, LB_GETCOUNT, 0, 0);
                return true;
            },
            [](HWND hWnd) { ::PostMessageW(hWnd, PSM_PRESSBUTTON, PSBTN_CANCEL, 0); });
        CHECK_EQ(
            control.Object().DoVerb(OLEIVERB_PROPERTIES, nullptr, pSite, 0, test.hWndForm, &rcPos),
            S_OK);
        // The second request to the site, after the one in the case before: the control must ask
        // each time.
        CHECK_EQ(control.Site().Calls().nShowPropertyFrame, 2);
        CHECK(watch.Found());
        CHECK_EQ(watch.Unclaimed(), 0);
        CHECK_EQ(nItems, 0);
        CHECK(caption.find(L"Velmarik Control") != std::wstring::npos);
    }
}

// ---- about box and message box ---------------------------------------------------------------

void TestBoxes(const Test& test) {
    // Checks the two modal boxes that the control shows by itself, and above all which window owns
    // them. Both calls return only after the watch has closed the box.
    check::CScope scope("about box and message box");
    const RECT rcPos{0, 0, 100, 50};
    CEmbedding control(test.clsid, test.hWndForm, rcPos);
    if (!control.Ok()) {
        CHECK(!"created");
        return;
    }
    {
        // Owned by the form, the host's active window, which stays disabled while the box is
        // open: the user can neither open a second box nor close the form beneath it.
        check::CScope caseScope("AboutBox");
        ::SetActiveWindow(test.hWndForm);
        CHECK(::GetActiveWindow() == test.hWndForm);
        // Starts as true, so the check below fails if the box was never seen, not only if the form
        // stayed enabled.
        bool bFormEnabledMeanwhile = true;
        CModalWatch watch(
            [&](HWND hWnd) {
                // The caption, the version text, an OK button and the owner all have to be right
                // before the window counts as the about box.
                if (WindowText(hWnd) != L"About Velmarik Control" ||
                    !ShowsText(hWnd, L"Velmarik Control, Version 1.0") ||
                    FindDescendant(hWnd, IDOK, L"Button") == nullptr ||
                    ::GetWindow(hWnd, GW_OWNER) != test.hWndForm) {
                    return false;
                }
                // This can be seen only while the box is open, so it is recorded here and checked
                // after the call.
                bFormEnabledMeanwhile = ::IsWindowEnabled(test.hWndForm) != FALSE;
                return true;
            },
            [](HWND hWnd) { ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
        CVariant result;
        CHECK_EQ(CallMethod(control.Dispatch(), DISPID_ABOUT_BOX, {}, &result), S_OK);
        CHECK(watch.Found());
        CHECK_EQ(watch.Unclaimed(), 0);
        CHECK(!bFormEnabledMeanwhile);
        // The form must be usable again once the box has gone.
        CHECK(::IsWindowEnabled(test.hWndForm));
        CHECK_EQ(V_VT(result.Get()), VT_EMPTY);
    }
    {
        // Flash on a line that is on hook refuses with the control's own box, owned by the window
        // the user sees the control in.
        check::CScope caseScope("Flash refused");
        IOleClientSite* pSite = control.Site().ClientSite();
        // The control is activated first so that it is seen in the form, which then has to own the
        // box.
        CHECK_EQ(control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm,
                                         &rcPos),
                 S_OK);
        CModalWatch watch(
            [&test](HWND hWnd) {
                // The message says that Flash can be used only while the line is off hook.
                return ShowsText(hWnd, L"Flash只有在摘机状态下可用!") &&
                       ::GetWindow(hWnd, GW_OWNER) == test.hWndForm;
            },
            [](HWND hWnd) { ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
        CVariant result;
        CHECK_EQ(CallMethod(control.Dispatch(), DISPID_FLASH, {I4(0), I2(10)}, &result), S_OK);
        CHECK(watch.Found());
        CHECK_EQ(watch.Unclaimed(), 0);
        // The refusal is an ordinary result, 0 as VT_I2. The call itself succeeds, so a script
        // goes on without an error.
        CHECK(V_VT(result.Get()) == VT_I2 && V_I2(result.Get()) == 0);
    }
}

// ---- Wine's ATL host -------------------------------------------------------------------------

void TestWineAtlHost(const Test& test) {
    // Lets atl.dll create, site and activate the control in a window, without the test's own site.
    // It shows that the control gets along with a container whose behaviour the test does not
    // determine.
    check::CScope scope("Wine's ATL host");
    const HMODULE hAtl = ::LoadLibraryW(L"atl.dll");
    CHECK(hAtl != nullptr);
    if (hAtl == nullptr) {
        return;
    }
    using AtlAxWinInitFunction = BOOL(WINAPI*)();
    using AtlAxCreateControlExFunction =
        HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**, IUnknown**, REFIID, IUnknown*);
    // GetProcAddress returns a general function pointer. It is converted by way of void (*)() and
    // not directly into a function type with other parameters.
    const auto pfnInit = reinterpret_cast<AtlAxWinInitFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(hAtl, "AtlAxWinInit")));
    const auto pfnCreate = reinterpret_cast<AtlAxCreateControlExFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(hAtl, "AtlAxCreateControlEx")));
    CHECK(pfnInit != nullptr && pfnCreate != nullptr);
    if (pfnInit == nullptr || pfnCreate == nullptr) {
        return;
    }
    pfnInit();
    // The client area of this child is 120 x 60, as its class and styles give it no border. The
    // control is expected to fill it exactly.
    const HWND hHost = ::CreateWindowExW(0, FORM_CLASS, L"", WS_CHILD | WS_VISIBLE, 20, 20, 120, 60,
                                         test.hWndForm, nullptr, nullptr, nullptr);
    CHECK(hHost != nullptr);
    const int nControlWindows = CountControlWindows();
    {
        CComPtr<IUnknown> pContainer;
        CComPtr<IUnknown> pControl;
        // No event interface and no sink are passed: IID_NULL leaves the connecting of events to
        // the steps below.
        CHECK_EQ(pfnCreate(test.progId.c_str(), hHost, nullptr, pContainer.Put(), pControl.Put(),
                           IID_NULL, nullptr),
                 S_OK);
        CHECK_EQ(CountControlWindows(), nControlWindows + 1);
        HWND hWnd = nullptr;
        if (const CComPtr<IOleInPlaceObject> pInPlace = Query<IOleInPlaceObject>(pControl.Get())) {
            CHECK_EQ(pInPlace->GetWindow(&hWnd), S_OK);
        }
        CHECK(hWnd != nullptr && ::GetParent(hWnd) == hHost);
        if (hWnd != nullptr) {
            RECT rcClient{};
            ::GetClientRect(hWnd, &rcClient);
            CHECK_EQ(Describe(rcClient), Describe(RECT{0, 0, 120, 60}));
        }
        // Events the way such hosts connect them.
        IID iidEvents = IID_NULL;
        if (const CComPtr<IProvideClassInfo2> pInfo = Query<IProvideClassInfo2>(pControl.Get())) {
            pInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iidEvents);
        }
        CRecordingSink sink(iidEvents);
        // The reference is formed only when there is a control. A cookie of 0 stands for a failed
        // connection and skips the rest.
        const DWORD dwCookie = pControl ? ConnectLikeHosts(*pControl.Get(), sink) : 0;
        CHECK(dwCookie != 0);
        if (dwCookie != 0) {
            CComPtr<IConnectionPoint> pPoint;
            Query<IConnectionPointContainer>(pControl.Get())
                ->FindConnectionPoint(iidEvents, pPoint.Put());
            // The sink lives only in this block, so it is disconnected before the block ends. The
            // pointers to the control and its container are released there as well, which leaves
            // the host window as the control's holder.
            CHECK_EQ(pPoint->Unadvise(dwCookie), S_OK);
        }
    }
    // The host closes and lets go of the control with its window.
    ::DestroyWindow(hHost);
    CHECK_EQ(CountControlWindows(), nControlWindows);
}

// ---- a stranger's posts ----------------------------------------------------------------------

// The second process: posts messages of every notification code, 0x1400 to 0x1406, that no
// reader sent to every control window of process dwTarget, as any program on the desktop can:
// parameters that a text pointer, a small number or an odd value would be, then random ones.
int ForgeNotifications(DWORD dwTarget) {
    // One message's parameters. The same pair is later sent with each of the notification codes.
    struct Forged {
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Forged> forged = {
        {3, 0}, {0, 0}, {0, 0x00400000}, {0, static_cast<LPARAM>(0x7FFFFFFF)}, {0, -1}, {0, -2},
        {1, 1}, {7, 2}, {8, 1},          {static_cast<WPARAM>(-1), 1}};
    // A different start in each run, so the random part of the messages varies from run to run.
    std::uint32_t nSeed = ::GetTickCount();
    // Each value follows from the one before by multiplying and adding, and the unsigned 32-bit
    // arithmetic wraps around.
    const auto random = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return nSeed;
    };
    for (int i = 0; i < 40; ++i) {
        // Lines and values in range half of the time, so that they would be taken for real.
        const bool bPlausible = random() % 2 == 0;
        // A plausible pair is a number from 0 to 7 with a value from 0 to 255; the others use the
        // full 32 bits. The lowest bit of this generator flips with each draw and a round takes
        // three draws, so plausible and arbitrary pairs alternate, 20 of each.
        forged.push_back({bPlausible ? random() % 8 : random(),
                          static_cast<LPARAM>(bPlausible ? random() % 256 : random())});
    }
    int nWindows = 0;
    // Message-only windows are not found among the top-level ones. HWND_MESSAGE as the parent
    // searches them, and passing the last window found continues the search after it.
    for (HWND hWnd = ::FindWindowExW(HWND_MESSAGE, nullptr, L"VelmarikControlWindow", nullptr);
         hWnd != nullptr;
         hWnd = ::FindWindowExW(HWND_MESSAGE, hWnd, L"VelmarikControlWindow", nullptr)) {
        DWORD dwOwner = 0;
        ::GetWindowThreadProcessId(hWnd, &dwOwner);
        // Other programs may have windows of the same class. Only those of the process that was
        // named are sent anything.
        if (dwOwner != dwTarget) {
            continue;
        }
        ++nWindows;
        for (const Forged& post : forged) {
            // 7 codes for each of the 50 pairs, 10 fixed and 40 generated, make 350 messages for a
            // window.
            for (UINT nCode = 0x1400; nCode <= 0x1406; ++nCode) {
                ::PostMessageW(hWnd, nCode, post.wParam, post.lParam);
            }
        }
    }
    std::printf("form_container -forge: posted to %d window(s)\n", nWindows);
    // Finding no window counts as a failure. Otherwise the test would pass without a single
    // message having been sent.
    return nWindows > 0 ? 0 : 1;
}

// Runs this program again as the stranger of ForgeNotifications, and waits for it.
bool RunForger() {
    wchar_t szPath[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    // The path is quoted because it may contain blanks. The process id tells the second process
    // whose windows it is to find.
    std::wstring commandLine =
        L"\"" + std::wstring(szPath) + L"\" -forge " + std::to_wstring(::GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!::CreateProcessW(szPath, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return false;
    }
    // Its posts queue up meanwhile; this thread handles them once it pumps again.
    const bool bEnded = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    // Stays 1 unless the process ended in time and its exit code was read, so a process that had
    // to be terminated is never taken for a success.
    DWORD dwExit = 1;
    if (bEnded) {
        ::GetExitCodeProcess(process.hProcess, &dwExit);
    } else {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return bEnded && dwExit == 0;
}

// ---- events of a simulated adapter -----------------------------------------------------------

bool Inject(IDispatch& bench, const wchar_t* pszReport) {
    // True only if the call worked and the bench answered VARIANT_TRUE. A report that the bench
    // did not accept thus fails at once, instead of as an event that never arrives.
    CVariant result;
    const HRESULT hr = CallByName(bench, L"InjectReport", {Str(ADAPTER), Str(pszReport)}, &result);
    return SUCCEEDED(hr) && V_VT(result.Get()) == VT_BOOL && V_BOOL(result.Get()) != VARIANT_FALSE;
}

// Connects three kinds of sinks to one control, feeds adapter reports in through the bench and
// compares the events that come out. After the plain sequence it repeats the exercise under harder
// conditions: messages from another process, a re-created window, and frozen events.
void TestEvents(const Test& test, const std::wstring& benchProgId) {
    check::CScope scope("events of a simulated adapter");
    CLSID benchClsid{};
    CHECK_EQ(::CLSIDFromProgID(benchProgId.c_str(), &benchClsid), S_OK);
    const CComPtr<IDispatch> pBench = CreateControl(benchClsid);
    CHECK(pBench);
    if (!pBench) {
        return;
    }
    IDispatch& bench = *pBench.Get();
    // The adapter is plugged in before the control exists, so Init finds it there. That is what
    // the first event of the sequence reports.
    CHECK_EQ(CallByName(bench, L"PlugAdapter", {Str(ADAPTER)}), S_OK);
    {
        const RECT rcPos{0, 0, 100, 50};
        CEmbedding control(test.clsid, test.hWndForm, rcPos, false);
        if (!control.Ok()) {
            CHECK(!"created");
            return;
        }
        const IID iidEvents = EventsIid(control);
        // One sink for each way of connecting: this one through QuickActivate, the next through
        // the connection point by the events' own interface, and the last through IDispatch alone.
        CRecordingSink quickSink(iidEvents);
        CRecordingSink hostSink(iidEvents);
        // A sink that knows the events by their DISPIDs alone, as script engines' sinks do.
        CRecordingSink dispatchOnlySink(IID_IDispatch);
        QACONTAINER container{};
        container.cbSize = sizeof(container);
        container.pClientSite = control.Site().ClientSite();
        container.pUnkEventSink = &quickSink;
        container.dwAmbientFlags = QACONTAINER_USERMODE;
        QACONTROL quick{};
        quick.cbSize = sizeof(quick);
        CHECK_EQ(control.As<IQuickActivate>()->QuickActivate(&container, &quick), S_OK);
        // Connected while the quick sink is there already. The new connections must not replace
        // it, as the comparison of the three recordings shows.
        const DWORD dwHostCookie = ConnectLikeHosts(control.Object(), hostSink);
        CHECK(dwHostCookie != 0);
        const DWORD dwDispatchOnlyCookie = ConnectLikeHosts(control.Object(), dispatchOnlySink);
        CHECK(dwDispatchOnlyCookie != 0);
        control.As<IPersistStreamInit>()->InitNew();
        IOleClientSite* pSite = control.Site().ClientSite();
        CHECK_EQ(control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0, test.hWndForm,
                                         &rcPos),
                 S_OK);

        CVariant result;
        CHECK_EQ(CallMethod(control.Dispatch(), DISPID_INIT, {}, &result), S_OK);
        CHECK(V_VT(result.Get()) == VT_I4 && V_I4(result.Get()) == 0);
        // Takes the total number of events since the start, not the number of new ones. The first
        // part therefore waits for 1, 3, 4 and 5.
        const auto waitFor = [&quickSink](std::size_t nCalls) {
            return PumpUntil([&] { return quickSink.Calls().size() >= nCalls; });
        };
        CHECK(waitFor(1));
        CHECK(Inject(bench, L"00 02 11 00 00 00 00 00 00"));
        // This report leads to two events, 4 and 5, so the total goes from 1 to 3.
        CHECK(waitFor(3));
        CHECK(Inject(bench, L"00 03 12 34 5A BC DE F0 FF"));
        CHECK(waitFor(4));
        CHECK(Inject(bench, L"00 01 3B 00 00 00 00 00 00"));
        CHECK(waitFor(5));
        // The quick sink's record is compared with a literal and the other sinks' records with the
        // quick sink's, so the expected text is stated once.
        CHECK_EQ(DescribeCalls(quickSink),
                 std::string("3(I2 1, I4 0); 4(I4 0, I2 1); 5(I4 0, I2 1); "
                             "1(I4 0, BSTR 12345:*#0); 2(I4 0, I4 42, I4 0)"));
        // Every sink hears every event.
        CHECK_EQ(DescribeCalls(hostSink), DescribeCalls(quickSink));
        CHECK_EQ(DescribeCalls(dispatchOnlySink), DescribeCalls(quickSink));

        {
            // Another process posts notifications of every code, of its own making, to the
            // control's window while a real caller number waits to be handled: nothing of the
            // stranger's reaches the host, which lives on, the waiting number comes through
            // whole, and so does the next one.
            check::CScope caseScope("notifications forged by another process");
            // From here on each case notes how many events there were and looks only at what came
            // after.
            const std::size_t nFrom = quickSink.Calls().size();
            CHECK(Inject(bench, L"00 03 98 76 FF FF FF FF FF"));
            // The reader posts the number 100 ms after it has read it; this thread does not
            // pump meanwhile, so the number waits.
            ::Sleep(500);
            CHECK(RunForger());
            CHECK(waitFor(nFrom + 1));
            CHECK(Inject(bench, L"00 03 54 32 FF FF FF FF FF"));
            CHECK(waitFor(nFrom + 2));
            // Whatever else the stranger's messages would have fired has been handled by now.
            PumpMessagesFor(200);
            // Exactly these two and nothing between them: a forged message that was taken for real
            // would appear as one more event.
            CHECK_EQ(DescribeCalls(quickSink, nFrom),
                     std::string("1(I4 0, BSTR 9876); 1(I4 0, BSTR 5432)"));
        }
        {
            // A container that re-creates the in-place window does not cut the control off.
            check::CScope caseScope("after the in-place window was re-created");
            // The old handle is kept so that the check can tell a new window from the same one
            // shown again.
            const HWND hOld = control.InPlaceWindow();
            control.As<IOleInPlaceObject>()->InPlaceDeactivate();
            CHECK_EQ(control.Object().DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, pSite, 0,
                                             test.hWndForm, &rcPos),
                     S_OK);
            CHECK(control.InPlaceWindow() != nullptr && !::IsWindow(hOld));
            const std::size_t nFrom = quickSink.Calls().size();
            CHECK(Inject(bench, L"00 02 00 00 00 00 00 00 00"));
            CHECK(waitFor(nFrom + 2));
            // The events arrive although the window is another one, so they do not depend on the
            // in-place window that was there when the sinks were connected.
            CHECK_EQ(DescribeCalls(quickSink, nFrom), std::string("4(I4 0, I2 0); 5(I4 0, I2 0)"));
        }
        {
            // Frozen, the control's state moves on and its events wait for the thaw.
            check::CScope caseScope("frozen events");
            const CComPtr<IOleControl> pOleControl = control.As<IOleControl>();
            const std::size_t nFrom = quickSink.Calls().size();
            CHECK_EQ(pOleControl->FreezeEvents(TRUE), S_OK);
            CHECK(Inject(bench, L"00 02 01 00 00 00 00 00 00"));
            // Waiting for the state and not for an event shows that the report has been handled
            // while the events were frozen. Only then does the unchanged count below mean
            // anything.
            CHECK(PumpUntil([&] { return GetPhoneState(control.Dispatch(), 0) == 1; }));
            CHECK_EQ(quickSink.Calls().size(), nFrom);
            CHECK_EQ(pOleControl->FreezeEvents(FALSE), S_OK);
            // There is no pumping between the thaw and this check, so the held event has to be
            // delivered before FreezeEvents(FALSE) returns.
            CHECK_EQ(DescribeCalls(quickSink, nFrom), std::string("4(I4 0, I2 1)"));
        }
        CComPtr<IConnectionPoint> pPoint;
        control.As<IConnectionPointContainer>()->FindConnectionPoint(iidEvents, pPoint.Put());
        // The sinks were declared after the control and are destroyed before it, so all three have
        // to be disconnected while they still exist.
        CHECK_EQ(pPoint->Unadvise(dwHostCookie), S_OK);
        CHECK_EQ(pPoint->Unadvise(dwDispatchOnlyCookie), S_OK);
        CHECK_EQ(dispatchOnlySink.References(), 0);
        CHECK_EQ(pPoint->Unadvise(quick.dwEventCookie), S_OK);
    }
    // The control has gone, and its reader with it.
    CVariant readers;
    // The block above has ended and the control has been released with it. Only now can the number
    // of reader threads be expected to be 0.
    CHECK_EQ(CallByName(bench, L"ReaderThreads", {}, &readers), S_OK);
    CHECK(V_VT(readers.Get()) == VT_I4 && V_I4(readers.Get()) == 0);
    CallByName(bench, L"Unplug", {Str(ADAPTER)});
}

// ---- Wine's ATL host window, with events -------------------------------------------------------

// A window of Wine's own AtlAxWin class creates the control from its ProgID, AtlAxGetControl hands
// it out, and ATL's AtlAdvise connects a sink that answers for IDispatch alone; the events of a
// simulated adapter reach that sink.
void TestAtlHostEvents(const Test& test, const std::wstring& benchProgId) {
    check::CScope scope("Wine's AtlAxWin window with events");
    const HMODULE hAtl = ::LoadLibraryW(L"atl.dll");
    CHECK(hAtl != nullptr);
    if (hAtl == nullptr) {
        return;
    }
    using AtlAxWinInitFunction = BOOL(WINAPI*)();
    using AtlAxGetControlFunction = HRESULT(WINAPI*)(HWND, IUnknown**);
    using AtlGetObjectSourceInterfaceFunction =
        HRESULT(WINAPI*)(IUnknown*, GUID*, IID*, unsigned short*, unsigned short*);
    using AtlAdviseFunction = HRESULT(WINAPI*)(IUnknown*, IUnknown*, const IID&, DWORD*);
    using AtlUnadviseFunction = HRESULT(WINAPI*)(IUnknown*, const IID&, DWORD);
    // Looks up one exported function in atl.dll and returns it in a general form, which each line
    // below converts to its own type.
    const auto proc = [hAtl](const char* pszName) {
        return reinterpret_cast<void (*)()>(::GetProcAddress(hAtl, pszName));
    };
    const auto pfnInit = reinterpret_cast<AtlAxWinInitFunction>(proc("AtlAxWinInit"));
    const auto pfnGetControl = reinterpret_cast<AtlAxGetControlFunction>(proc("AtlAxGetControl"));
    const auto pfnSource =
        reinterpret_cast<AtlGetObjectSourceInterfaceFunction>(proc("AtlGetObjectSourceInterface"));
    const auto pfnAdvise = reinterpret_cast<AtlAdviseFunction>(proc("AtlAdvise"));
    const auto pfnUnadvise = reinterpret_cast<AtlUnadviseFunction>(proc("AtlUnadvise"));
    CHECK(pfnInit != nullptr && pfnGetControl != nullptr && pfnSource != nullptr &&
          pfnAdvise != nullptr && pfnUnadvise != nullptr);
    if (pfnInit == nullptr || pfnGetControl == nullptr || pfnSource == nullptr ||
        pfnAdvise == nullptr || pfnUnadvise == nullptr) {
        return;
    }
    // Registers AtlAxWin; FALSE once it is registered already.
    pfnInit();
    CLSID benchClsid{};
    CHECK_EQ(::CLSIDFromProgID(benchProgId.c_str(), &benchClsid), S_OK);
    const CComPtr<IDispatch> pBench = CreateControl(benchClsid);
    CHECK(pBench);
    if (!pBench) {
        return;
    }
    CHECK_EQ(CallByName(*pBench.Get(), L"PlugAdapter", {Str(ADAPTER)}), S_OK);
    // Counted before the host window exists. Creating that window has to add one control window,
    // and destroying it has to take it away again.
    const int nControlWindows = CountControlWindows();
    // The window's text names the control, as a dialog template's AtlAxWin control does.
    const HWND hHost =
        ::CreateWindowExW(0, L"AtlAxWin", test.progId.c_str(), WS_CHILD | WS_VISIBLE, 10, 10, 120,
                          60, test.hWndForm, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    CHECK(hHost != nullptr);
    if (hHost != nullptr) {
        CComPtr<IUnknown> pControl;
        // The host created the control, so this is the only way for the test to reach it. The
        // pointer is a reference of the test's own.
        CHECK_EQ(pfnGetControl(hHost, pControl.Put()), S_OK);
        CHECK(pControl);
        CHECK_EQ(CountControlWindows(), nControlWindows + 1);
        GUID libid{};
        IID iidEvents = IID_NULL;
        unsigned short nMajor = 0;
        unsigned short nMinor = 0;
        if (pControl) {
            // ATL finds the event interface by way of the control's type library, whose version
            // 1.0 is checked along with it.
            CHECK_EQ(pfnSource(pControl.Get(), &libid, &iidEvents, &nMajor, &nMinor), S_OK);
            CHECK_EQ(nMajor, 1);
            CHECK_EQ(nMinor, 0);
        }
        // Answers for IDispatch and not for the events' own interface. The connection point must
        // accept that as well.
        CRecordingSink sink(IID_IDispatch);
        DWORD dwCookie = 0;
        if (pControl) {
            CHECK_EQ(pfnAdvise(pControl.Get(), &sink, iidEvents, &dwCookie), S_OK);
        }
        const CComPtr<IDispatch> pDispatch = Query<IDispatch>(pControl.Get());
        if (dwCookie != 0 && pDispatch) {
            CVariant result;
            CHECK_EQ(CallMethod(*pDispatch.Get(), DISPID_INIT, {}, &result), S_OK);
            CHECK(V_VT(result.Get()) == VT_I4 && V_I4(result.Get()) == 0);
            // The first event comes from Init. Waiting for it before the report is injected keeps
            // the order of the two events certain.
            CHECK(PumpUntil([&] { return sink.Calls().size() >= 1; }));
            CHECK(Inject(*pBench.Get(), L"00 03 55 51 FF FF FF FF FF"));
            CHECK(PumpUntil([&] { return sink.Calls().size() >= 2; }));
            CHECK_EQ(DescribeCalls(sink), std::string("3(I2 1, I4 0); 1(I4 0, BSTR 5551)"));
            CHECK_EQ(pfnUnadvise(pControl.Get(), iidEvents, dwCookie), S_OK);
            CHECK_EQ(sink.References(), 0);
        }
    }
    // The test's own references to the control went with the block above, so destroying the host
    // must be what ends the control.
    if (hHost != nullptr) {
        ::DestroyWindow(hHost);
    }
    CHECK_EQ(CountControlWindows(), nControlWindows);
    CallByName(*pBench.Get(), L"Unplug", {Str(ADAPTER)});
}

// Registers the class and creates the form that contains the controls. It is a plain window with
// the system's default handling, so nothing in it helps the control along.
HWND CreateForm() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = &DefWindowProcW;
    info.hInstance = ::GetModuleHandleW(nullptr);
    info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    info.lpszClassName = FORM_CLASS;
    ::RegisterClassExW(&info);
    const HWND hWnd = ::CreateWindowExW(0, FORM_CLASS, L"Velmarik test form",
                                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 400, 300,
                                        nullptr, nullptr, info.hInstance, nullptr);
    // IsWindowVisible is true only if all the parents are visible too, so the form has to be shown
    // for the checks on the in-place windows to work.
    if (hWnd != nullptr) {
        ::ShowWindow(hWnd, SW_SHOWNORMAL);
    }
    return hWnd;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Has to come before the check of the argument count, since the normal call can have three
    // arguments as well. The second process needs no OLE and leaves here.
    if (argc == 3 && std::wstring(argv[1]) == L"-forge") {
        return ForgeNotifications(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    }
    if (argc != 3 && argc != 4) {
        std::printf("usage: form_container OCX_PATH PROGID [BENCH_PROGID]\n");
        return 2;
    }
    // OleInitialize makes this thread a single-threaded apartment and starts the parts of OLE that
    // in-place activation needs. All the tests run on this thread.
    if (FAILED(::OleInitialize(nullptr))) {
        std::printf("form_container: OLE does not start\n");
        return 2;
    }
    Test test{};
    test.ocxPath = argv[1];
    test.progId = argv[2];
    {
        check::CScope scope(Narrow(test.progId));
        CHECK_EQ(::CLSIDFromProgID(test.progId.c_str(), &test.clsid), S_OK);
        test.hWndForm = CreateForm();
        CHECK(test.hWndForm != nullptr);
        if (test.hWndForm != nullptr) {
            // The number before any control was created. After the last test it has to be the same
            // again.
            const int nControlWindows = CountControlWindows();
            TestIdentity(test);
            // GetModuleHandleW only finds a module that is already loaded and does not load it
            // itself. It comes after TestIdentity for that reason, since creating the first
            // control there loads the module.
            test.hOcx = ::GetModuleHandleW(test.ocxPath.c_str());
            CHECK(test.hOcx != nullptr);
            TestQuickActivate(test);
            TestInPlaceActivation(test);
            TestRecreatedWindow(test);
            TestFocus(test);
            TestOpenActivation(test);
            TestReleaseFromWorker(test);
            TestPainting(test);
            TestPersistence(test);
            TestFrameworkAnswers(test);
            TestCompoundDocument(test);
            TestSavedPicture(test);
            TestPropertyPage(test);
            TestPropertiesVerb(test);
            TestBoxes(test);
            TestWineAtlHost(test);
            // These two tests need the bench, which supplies the simulated adapter, and run only
            // when its ProgID was given.
            if (argc == 4) {
                TestEvents(test, argv[3]);
                TestAtlHostEvents(test, argv[3]);
            }
            // Every control has gone with its last reference, its message window with it.
            CHECK_EQ(CountControlWindows(), nControlWindows);
            ::DestroyWindow(test.hWndForm);
        }
    }
    ::OleUninitialize();
    return check::Finish("form_container");
}
