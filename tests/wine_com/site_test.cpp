// The control object on its Windows site with simulated adapters, in process under Wine: events
// reach connected sinks with their arguments last first, host arguments reach the adapter as the
// control's types and texts, serial bytes come back widened with their sign, message boxes take the
// wide-character API with their owners and captions, and posted caller numbers travel intact.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "control/win32/wavein_recorder_platform.h"
#include "devicelink/fake_hid_platform.h"
#include "protocol/command_report.h"
#include "server/win32/com_module.h"
#include "server/win32/velmarik_guids.h"
#include "server/win32/velmarik_object.h"
#include "tests/wine_com/check.h"
#include "tests/wine_com/com_test_support.h"

// Takes its types from the Windows headers above.
#include <dbt.h>

using namespace velmarik;
using namespace velmarik::test;

namespace {

// In the form of a Windows device interface path. Each backslash is doubled for C++, so the text
// itself begins \\?\hid#. The same text serves as the adapter's key when it is plugged in, sends a
// report or is given a serial reply.
constexpr char ADAPTER[] = "\\\\?\\hid#vid_1267&pid_5aa5#simulated#0";

// Records every box and beep instead of showing them. The test's thread.
class CMessageBoxRecorder final : public IMessageBoxApi {
  public:
    // The texts are copied into strings, so a test can read them after the call's pointers have
    // gone. Both pointers must be non-null, since a std::wstring is built from each.
    struct Box {
        HWND hWndOwner;
        std::wstring text;
        std::wstring caption;
        UINT uType;
    };
    // Beeps and boxes share one list so that their order can be checked. A beep leaves the box
    // empty, and a box leaves uBeepType at 0.
    struct Step {
        bool bBeep;
        UINT uBeepType;
        Box box;
    };

    void Beep(UINT uType) override { m_steps.push_back({true, uType, {}}); }
    // Answers IDOK at once. A real box would run its own modal loop and hold the test until
    // somebody pressed the button.
    int ShowBox(HWND hWndOwner, const wchar_t* pszText, const wchar_t* pszCaption,
                UINT uType) override {
        m_steps.push_back({false, 0, {hWndOwner, pszText, pszCaption, uType}});
        return IDOK;
    }
    const std::vector<Step>& Steps() const { return m_steps; }
    void Clear() { m_steps.clear(); }

  private:
    std::vector<Step> m_steps;
};

// One control object on simulated adapters, with a sink connected and its boxes recorded. The
// test's thread, which is the object's apartment.
class CControlFixture {
  public:
    CControlFixture() : m_sink(DIID__DVelmarikEvents) {
        ControlPlatforms platforms;
        // The clock comes first because the fake HID platform is built on a reference to it.
        platforms.pClock = CreateSystemClock();
        auto pFake = std::make_unique<CFakeHidPlatform>(*platforms.pClock);
        // The plain pointer is taken before ownership moves into the platforms and on to the
        // control. The fixture drives the fake through it but does not own it.
        m_pFake = pFake.get();
        platforms.pHid = std::move(pFake);
        platforms.pRecorder = CreateWaveInRecorderPlatform();
        platforms.waveTranslator = TranslateWaveInMessage;
        // Plugged in before the control exists, so that Init in Start() finds the adapter already
        // there.
        m_pFake->PlugAdapter(ADAPTER);
        CHECK_EQ(CVelmarikObject::Create(std::move(platforms), IID_IDispatch,
                                         reinterpret_cast<void**>(m_pDispatch.Put())),
                 S_OK);
        // With no control, m_pPoint stays null. Ok() then reports false, and the destructor has
        // nothing to unadvise.
        if (!m_pDispatch) {
            return;
        }
        // Replaced before any method is invoked, so that a box raised by a test goes to the
        // recorder and does not block on the screen.
        Object().Site().SetMessageBoxApi(m_boxes);
        CComPtr<IConnectionPointContainer> pContainer;
        m_pDispatch->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(pContainer.Put()));
        pContainer->FindConnectionPoint(DIID__DVelmarikEvents, m_pPoint.Put());
        CHECK_EQ(m_pPoint->Advise(&m_sink, &m_dwCookie), S_OK);
    }
    ~CControlFixture() {
        // The sink is a plain member declared after m_pPoint and m_pDispatch, so it is destroyed
        // before either is released. Unadvising here ends the connection while the sink is still
        // alive.
        if (m_pPoint) {
            m_pPoint->Unadvise(m_dwCookie);
        }
    }
    CControlFixture(const CControlFixture&) = delete;
    CControlFixture& operator=(const CControlFixture&) = delete;

    bool Ok() const { return static_cast<bool>(m_pDispatch); }
    // Needs a created control: a test asks Ok() before it calls this or Object().
    IDispatch& Dispatch() { return *m_pDispatch.Get(); }
    // IDispatch is the object's first base.
    CVelmarikObject& Object() { return *static_cast<CVelmarikObject*>(m_pDispatch.Get()); }
    CFakeHidPlatform& Fake() { return *m_pFake; }
    CRecordingSink& Sink() { return m_sink; }
    CMessageBoxRecorder& Boxes() { return m_boxes; }

    // Init with the adapter plugged in: 0, and its arrival announced once handled.
    bool Start() {
        // The invocation must succeed and the returned VT_I4 must be 0; either failure ends the
        // start without waiting. The sink is not cleared afterwards, so the arrival stays its
        // first recorded call and TestEventsReachTheSink can examine it.
        CInvocation call({});
        if (FAILED(call.Invoke(Dispatch(), 4, nullptr)) || V_I4(call.Result()) != 0) {
            return false;
        }
        return PumpUntil([this] { return !m_sink.Calls().empty(); });
    }

    // nFrom is a number of writes taken earlier from Writes().size(), so it must not exceed the
    // present number. With 5 writes before and 7 now, the result is the last two. The list is held
    // in a local so that both iterators belong to the same vector.
    std::vector<FakeWrite> WritesSince(std::size_t nFrom) const {
        const std::vector<FakeWrite> writes = m_pFake->Writes();
        return std::vector<FakeWrite>(writes.begin() + static_cast<std::ptrdiff_t>(nFrom),
                                      writes.end());
    }
    // The reports written to the adapter since nFrom, heartbeats left out.
    std::vector<CommandReport> CommandsSince(std::size_t nFrom) const {
        std::vector<CommandReport> reports;
        for (const FakeWrite& write : WritesSince(nFrom)) {
            // Zero-filled first, so a short write compares as if padded with zeros, and byte 1 can
            // be read even when the write had fewer than two bytes. A longer write is cut to the
            // size of a report.
            CommandReport report{};
            std::copy_n(write.bytes.begin(), std::min(write.bytes.size(), report.size()),
                        report.begin());
            // Byte 1 holds the command. Heartbeats are sent from the timer and could fall between
            // two commands at any moment, which would make an exact comparison depend on timing.
            if (report[1] != PHONE_CMD_HEARTBEAT) {
                reports.push_back(report);
            }
        }
        return reports;
    }

  private:
    CFakeHidPlatform* m_pFake = nullptr;
    CComPtr<IDispatch> m_pDispatch;
    CComPtr<IConnectionPoint> m_pPoint;
    CRecordingSink m_sink;
    DWORD m_dwCookie = 0;
    CMessageBoxRecorder m_boxes;
};

// vt selects which of the other two members is compared; the unused one is given as 0 or nullptr.
struct ExpectedArg {
    VARTYPE vt;
    LONG nValue;             // VT_I2, VT_I4
    const wchar_t* pszText;  // VT_BSTR
};

// Compares one recorded event with its expected id and arguments. Both lists follow COM's order
// for rgvarg, the last declared argument first.
void CheckCall(const CRecordingSink::Call& call, DISPID dispid,
               const std::vector<ExpectedArg>& rgvarg) {
    CHECK_EQ(call.dispid, dispid);
    CHECK_EQ(call.rgvarg.size(), rgvarg.size());
    // Bounded by the shorter list, so a wrong argument count is reported above without reading
    // past the end of either.
    for (std::size_t i = 0; i < rgvarg.size() && i < call.rgvarg.size(); ++i) {
        check::CScope argScope("rgvarg[" + std::to_string(i) + "]");
        const VARIANT* pArg = call.rgvarg[i]->Get();
        CHECK_EQ(V_VT(pArg), rgvarg[i].vt);
        // A VARIANT keeps its values in a union. Reading a VT_I4 as a VT_BSTR would use the number
        // as a pointer, so the value is left alone once the type is wrong.
        if (V_VT(pArg) != rgvarg[i].vt) {
            continue;
        }
        if (rgvarg[i].vt == VT_I2) {
            CHECK_EQ(V_I2(pArg), rgvarg[i].nValue);
        } else if (rgvarg[i].vt == VT_I4) {
            CHECK_EQ(V_I4(pArg), rgvarg[i].nValue);
        } else {
            CHECK_EQ(Text(V_BSTR(pArg)), rgvarg[i].pszText);
        }
    }
}

void TestEventsReachTheSink() {
    check::CScope scope("events");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    {
        check::CScope rowScope("arrival");
        // Here the adapter's number is rgvarg[0] and the VT_I2 follows it. In the other events
        // below the line number is the last element, that is, the first declared argument.
        CheckCall(fixture.Sink().Calls().front(), 3, {{VT_I4, 0, nullptr}, {VT_I2, 1, nullptr}});
    }
    struct Row {
        const char* pszCase;
        std::vector<std::uint8_t> report;
        DISPID dispid;
        std::vector<ExpectedArg> rgvarg;  // last argument first
    };
    // Byte 1 of a report selects the event and the bytes from 2 on carry its data, with 0xFF as
    // filler. A caller number has two digits to a byte, high half first, and ends at an F: 0x12,
    // 0x3F gives "123", and 0xFF at the start gives an empty text. Key 0xC8 must arrive as 200,
    // not as -56, and keypad value 5 as the character '5'.
    const std::vector<Row> rows = {
        {"off hook",
         {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         4,
         {{VT_I2, 1, nullptr}, {VT_I4, 0, nullptr}}},
        {"caller number",
         {0, 3, 0x12, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         1,
         {{VT_BSTR, 0, L"123"}, {VT_I4, 0, nullptr}}},
        {"empty caller number",
         {0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         1,
         {{VT_BSTR, 0, L""}, {VT_I4, 0, nullptr}}},
        {"keypad 5",
         {0, 1, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         2,
         {{VT_I4, 0, nullptr}, {VT_I4, '5', nullptr}, {VT_I4, 0, nullptr}}},
        {"mute key 200",
         {0, 5, 0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         7,
         {{VT_I2, 200, nullptr}, {VT_I4, 0, nullptr}}},
        {"stop of a message recording",
         {0, 4, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         6,
         {{VT_I4, 0, nullptr}}},
        {"on hook",
         {0, 2, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         4,
         {{VT_I2, 0, nullptr}, {VT_I4, 0, nullptr}}},
    };
    for (const Row& row : rows) {
        check::CScope rowScope(row.pszCase);
        // Emptied for each row, so that the wait below ends on the event of this report and not on
        // one left from the row before.
        fixture.Sink().Clear();
        CHECK(fixture.Fake().InjectReport(ADAPTER, row.report));
        // Events are delivered while the thread handles messages, so the sink can only be examined
        // after pumping.
        CHECK(PumpUntil([&] { return !fixture.Sink().Calls().empty(); }));
        if (!fixture.Sink().Calls().empty()) {
            CheckCall(fixture.Sink().Calls().front(), row.dispid, row.rgvarg);
        }
    }
}

void TestArgumentsReachTheAdapter() {
    check::CScope scope("arguments as the control's types");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    // args are in declared order, the line first. An empty sent means that the control must refuse
    // the call and write nothing.
    struct Row {
        const char* pszCase;
        DISPID dispid;
        std::vector<CallArg> args;
        std::vector<CommandReport> sent;
    };
    // The first seven rows pass the same value in different VARIANT types and must all end in this
    // one report.
    const CommandReport flash300 = EncodeCommand(PHONE_CMD_FLASH_TIME, 300);
    // 299.6 must become 300; cutting off the fraction would give 299. The text with a NUL is built
    // with an explicit length of 5, as the constructor without one would stop at the NUL and the
    // control would not see "CD". A null BSTR counts as empty in both methods, but 12 refuses an
    // empty serial number while 19 sends an empty code.
    const std::vector<Row> rows = {
        {"a short", 18, {I4(0), I2(300)}, {flash300}},
        {"a long that fits", 18, {I4(0), I4(300)}, {flash300}},
        {"a string of digits", 18, {I4(0), Str(L"300")}, {flash300}},
        {"a double, rounded", 18, {I4(0), R8(299.6)}, {flash300}},
        {"a long by reference", 18, {I4(0), I4Ref(300)}, {flash300}},
        {"a script's ByRef variable", 18, {I4(0), VariantRef(I4(300))}, {flash300}},
        {"the line as a string", 18, {Str(L"0"), I2(300)}, {flash300}},
        {"a serial number", 12, {I4(0), Str(L"AB12")}, {EncodeSerialNo("AB12")}},
        {"a serial number cut at its NUL",
         12,
         {I4(0), Str(std::wstring(L"AB\0CD", 5))},
         {EncodeSerialNo("AB")}},
        {"a null serial number is empty and refused", 12, {I4(0), NullStr()}, {}},
        {"an outside-line code", 19, {I4(0), Str(L"12")}, {EncodeOutcode("12")}},
        {"a null outside-line code is empty", 19, {I4(0), NullStr()}, {EncodeOutcode("")}},
    };
    for (const Row& row : rows) {
        check::CScope rowScope(row.pszCase);
        const std::size_t nBefore = fixture.Fake().Writes().size();
        CInvocation call(row.args);
        // A refusal is not a COM error: Invoke still returns S_OK, and the VT_I2 result is 0
        // instead of 1.
        CHECK_EQ(call.Invoke(fixture.Dispatch(), row.dispid, nullptr), S_OK);
        CHECK_EQ(V_VT(call.Result()), VT_I2);
        CHECK_EQ(V_I2(call.Result()), row.sent.empty() ? 0 : 1);
        // Compares the whole list, so an extra report fails the row just as a missing or altered
        // one does.
        CHECK(fixture.CommandsSince(nBefore) == row.sent);
    }
}

void TestSerialBytesComeBackSignExtended() {
    check::CScope scope("GetSerialNo with bytes from 0x80 up");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    // The reply is text up to its first zero: five characters come back and the two zeros do not.
    // 0x41 and 0x31 are below 0x80 and stay 'A' and '1', while 0x80 becomes U+FF80 and 0xC8
    // becomes U+FFC8.
    fixture.Fake().SetSerialReply(ADAPTER, {0x41, 0x80, 0xFF, 0xC8, 0x31, 0x00, 0x00});
    // Each byte widened with its sign: from 0x80 up the high byte is 0xFF.
    const std::wstring expected =
        L"A\uFF80\uFFFF\uFFC8"
        L"1";
    {
        check::CScope rowScope("VT_BYREF|VT_VARIANT");
        // The target starts with a text of its own, so the check shows that the call replaced it.
        CInvocation call({I4(0), VariantRef(Str(L"old"))});
        CHECK_EQ(call.Invoke(fixture.Dispatch(), 13, nullptr), S_OK);
        CHECK_EQ(V_I2(call.Result()), 1);
        CHECK_EQ(V_VT(call.Target(1)), VT_BSTR);
        if (V_VT(call.Target(1)) == VT_BSTR) {
            CHECK_EQ(Text(V_BSTR(call.Target(1))), expected);
        }
    }
    {
        check::CScope rowScope("VT_BYREF|VT_BSTR");
        // The caller may also pass a reference straight to a BSTR, with no VARIANT between. Both
        // forms must yield the same text.
        CInvocation call({I4(0), BstrRef(L"old")});
        CHECK_EQ(call.Invoke(fixture.Dispatch(), 13, nullptr), S_OK);
        CHECK_EQ(V_I2(call.Result()), 1);
        CHECK_EQ(Text(call.TargetBstr(1)), expected);
    }
}

void TestMessageBoxes() {
    check::CScope scope("message boxes");
    CControlFixture fixture;
    // Start() is left out: the refusals below need a line that is on hook, and the control gives
    // them without Init having been called.
    if (!fixture.Ok()) {
        CHECK(!"control created");
        return;
    }
    CWin32ControlSite& site = fixture.Object().Site();
    struct Row {
        const char* pszCase;
        DISPID dispid;
        const wchar_t* pszText;
    };
    // Both texts say that the function is available only while off hook. They are compared as wide
    // characters, so a conversion through the system's code page that lost characters would show.
    for (const Row& row : {Row{"Flash on hook", 5,
                               L"Flash\u53EA\u6709\u5728\u6458\u673A\u72B6"
                               L"\u6001\u4E0B\u53EF\u7528!"},
                           Row{"ZhuanBo on hook", 21,
                               L"\u8F6C\u62E8\u53EA\u6709\u5728\u6458"
                               L"\u673A\u72B6\u6001\u4E0B\u53EF\u7528!"}}) {
        check::CScope rowScope(row.pszCase);
        fixture.Boxes().Clear();
        CInvocation call({I4(1), I2(5)});
        CHECK_EQ(call.Invoke(fixture.Dispatch(), row.dispid, nullptr), S_OK);
        // The call itself succeeds; the refusal shows in the result of 0 and in the box.
        CHECK_EQ(V_I2(call.Result()), 0);
        const auto& steps = fixture.Boxes().Steps();
        CHECK_EQ(steps.size(), 1U);
        if (steps.size() == 1) {
            CHECK(!steps[0].bBeep);
            // No container window has been set at this point, so the control's own window is the
            // owner. The next check rules out that both handles are null and merely equal.
            CHECK(steps[0].box.hWndOwner == site.WindowHandle());
            CHECK(steps[0].box.hWndOwner != nullptr);
            CHECK_EQ(steps[0].box.text, row.pszText);
            CHECK_EQ(steps[0].box.caption, L"");
            CHECK_EQ(steps[0].box.uType, static_cast<UINT>(MB_OK));
        }
    }
    {
        check::CScope rowScope("the container's window owns the control's box once known");
        fixture.Boxes().Clear();
        // Not a real window. It will do because the recorder stores the handle without using it.
        const HWND hWndContainer = reinterpret_cast<HWND>(0x1234);
        site.SetContainerWindow(hWndContainer);
        site.ShowMessageBox(MessageBoxKind::Control, "text", false);
        // Put back to null so that the cases below do not run with the invented owner.
        site.SetContainerWindow(nullptr);
        const auto& steps = fixture.Boxes().Steps();
        CHECK_EQ(steps.size(), 1U);
        if (!steps.empty()) {
            CHECK(steps[0].box.hWndOwner == hWndContainer);
        }
    }
    {
        check::CScope rowScope("the module's box, after the warning sound");
        fixture.Boxes().Clear();
        // The narrow text is UTF-8: E5 BD 95 is U+5F55 and E9 9F B3 is U+97F3. The last argument
        // asks for the warning sound, which must come before the box, so two steps are expected.
        site.ShowMessageBox(MessageBoxKind::Module, "\xE5\xBD\x95\xE9\x9F\xB3", true);
        const auto& steps = fixture.Boxes().Steps();
        CHECK_EQ(steps.size(), 2U);
        if (steps.size() == 2) {
            CHECK(steps[0].bBeep);
            CHECK_EQ(steps[0].uBeepType, static_cast<UINT>(MB_ICONEXCLAMATION));
            CHECK(!steps[1].bBeep);
            CHECK_EQ(steps[1].box.text, L"\u5F55\u97F3");
            CHECK_EQ(steps[1].box.caption, ModuleTitle());
            CHECK_EQ(steps[1].box.uType, static_cast<UINT>(MB_OK));
        }
        // The caption was compared with ModuleTitle() itself, which would also match if the title
        // were wrong. This pins down the title's actual text.
        CHECK_EQ(ModuleTitle(), L"site_test");
    }
    {
        check::CScope rowScope("the module's box without the sound");
        fixture.Boxes().Clear();
        site.ShowMessageBox(MessageBoxKind::Module, "done", false);
        // With the sound turned off, the box must be the sole step.
        CHECK_EQ(fixture.Boxes().Steps().size(), 1U);
    }
}

void TestPostedNotifications() {
    check::CScope scope("posted notifications");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    CWin32ControlSite& site = fixture.Object().Site();
    INotifyTarget* pTarget = site.GetWindow();
    CHECK(pTarget != nullptr);
    if (pTarget == nullptr) {
        return;
    }
    fixture.Sink().Clear();
    // Two numbers in a row, each its own text, in posting order.
    CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 0, 0, "987"}));
    CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 0, 0, "6543210"}));
    CHECK(PumpUntil([&] { return fixture.Sink().Calls().size() >= 2; }));
    if (fixture.Sink().Calls().size() >= 2) {
        CheckCall(fixture.Sink().Calls()[0], 1, {{VT_BSTR, 0, L"987"}, {VT_I4, 0, nullptr}});
        CheckCall(fixture.Sink().Calls()[1], 1, {{VT_BSTR, 0, L"6543210"}, {VT_I4, 0, nullptr}});
    }

    {
        // Eight lines of twelve numbers each while the thread does not pump: every one, each
        // line's in order.
        check::CScope burstScope("96 caller numbers while the thread is held");
        fixture.Sink().Clear();
        std::vector<std::wstring> wanted;
        for (int nNumber = 0; nNumber < 12; ++nNumber) {
            for (int nLine = 0; nLine < 8; ++nLine) {
                const std::string strNumber = std::to_string(nLine) + "0" + std::to_string(nNumber);
                CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, nLine, 0, strNumber}));
                wanted.push_back(std::to_wstring(nLine) + L":" +
                                 std::wstring(strNumber.begin(), strNumber.end()));
            }
        }
        CHECK(PumpUntil([&] { return fixture.Sink().Calls().size() >= wanted.size(); }));
        std::vector<std::wstring> got;
        for (const CRecordingSink::Call& call : fixture.Sink().Calls()) {
            // Calls of another kind are skipped, as their arguments could not be read this way. If
            // one of them stood in for a number, the list would come out short and the comparison
            // would fail.
            if (call.dispid == 1 && call.rgvarg.size() == 2) {
                // rgvarg is reversed: the line is element 1 and the text element 0.
                got.push_back(std::to_wstring(V_I4(call.rgvarg[1]->Get())) + L":" +
                              Text(V_BSTR(call.rgvarg[0]->Get())));
            }
        }
        // Compares the full sequence across all eight lines, so a loss, a repeat or a swap of any
        // two entries fails.
        CHECK(got == wanted);
    }
    {
        // What any program on the desktop can do: messages of every notification code with
        // random parameters, among genuine notifications still waiting. The genuine ones come
        // through whole and in order; the stranger's fire nothing.
        check::CScope forgedScope("a stranger's messages of every code");
        fixture.Sink().Clear();
        const HWND hWnd = site.WindowHandle();
        CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 2, 0, "13800138000"}));
        // A fixed start gives the same parameters on every run, so a failure can be repeated. The
        // unsigned arithmetic wraps at 32 bits by definition.
        std::uint32_t nSeed = 2027;
        const auto random = [&nSeed] {
            nSeed = nSeed * 1664525u + 1013904223u;
            return nSeed;
        };
        // Seven codes in 50 rounds make 350 messages, queued between the first genuine
        // notification and the last two.
        for (int nRound = 0; nRound < 50; ++nRound) {
            for (UINT nCode = 0x1400; nCode <= 0x1406; ++nCode) {
                ::PostMessageW(hWnd, nCode, random(), static_cast<LPARAM>(random()));
            }
        }
        CHECK(pTarget->PostNotification({WM_PHONE_STATE, 2, 0x01, {}}));
        CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 2, 0, "6543210"}));
        // Pumps for a fixed time instead of until three calls have arrived. Stopping at the third
        // would miss a later event fired by one of the forged messages.
        PumpMessagesFor(300);
        const auto& calls = fixture.Sink().Calls();
        CHECK_EQ(calls.size(), 3U);
        if (calls.size() == 3) {
            CheckCall(calls[0], 1, {{VT_BSTR, 0, L"13800138000"}, {VT_I4, 2, nullptr}});
            CheckCall(calls[1], 4, {{VT_I2, 1, nullptr}, {VT_I4, 2, nullptr}});
            CheckCall(calls[2], 1, {{VT_BSTR, 0, L"6543210"}, {VT_I4, 2, nullptr}});
        }
    }

    // Queued when the window goes: dropped with their texts, not delivered.
    fixture.Sink().Clear();
    // There must be no pumping between this post and the destruction of the window, or the number
    // would be delivered in the ordinary way.
    CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 0, 0, "555"}));
    site.DestroyControlWindow();
    CHECK(site.GetWindow() == nullptr);
    CHECK(site.WindowHandle() == nullptr);
    // pTarget was obtained while the window existed. Posting through it afterwards must report
    // failure, with a text or without one.
    CHECK(!pTarget->PostNotification({WM_PHONE_CALLER_ID, 0, 0, "444"}));
    CHECK(!pTarget->PostNotification({WM_PHONE_STATE, 0, 1, {}}));
    // Gives anything still queued the chance to arrive before the sink is checked for silence.
    PumpMessagesFor(200);
    CHECK(fixture.Sink().Calls().empty());
}

void TestDeviceNotices() {
    check::CScope scope("device-change notices");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    CWin32ControlSite& site = fixture.Object().Site();
    // What a container's window forwards when the system tells it of a device: the pass runs
    // inside the message, not on the next tick of the timer. The control asks for no notices of
    // its own (the module imports no RegisterDeviceNotification, see module_image.cpp).
    constexpr char SECOND[] = "\\\\?\\hid#vid_1267&pid_5aa5#simulated#1";
    // Plugged in before the notice is sent, since the pass that the notice starts has to find it.
    fixture.Fake().PlugAdapter(SECOND);
    fixture.Sink().Clear();
    // Carries no device name, so the control has to find the new adapter by looking through the
    // devices.
    DEV_BROADCAST_DEVICEINTERFACE_W arrival{};
    arrival.dbcc_size = sizeof arrival;
    arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::SendMessageW(site.WindowHandle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                   reinterpret_cast<LPARAM>(&arrival));
    // SendMessage returns after the window has handled the message, so the attempt is checked
    // without pumping. A pass put off to the timer would still show 0 here.
    CHECK_EQ(fixture.Fake().AttributeOpenAttempts(SECOND), 1);
    // Of any kind, with any parameters (DBT_DEVNODES_CHANGED carries none).
    constexpr char THIRD[] = "\\\\?\\hid#vid_1267&pid_5aa5#simulated#2";
    fixture.Fake().PlugAdapter(THIRD);
    ::SendMessageW(site.WindowHandle(), WM_DEVICECHANGE, 0x0007, 0);
    CHECK_EQ(fixture.Fake().AttributeOpenAttempts(THIRD), 1);
    // The open attempts are made inside the messages, but the arrival events reach the sink
    // through pumping.
    CHECK(PumpUntil([&] { return fixture.Sink().Calls().size() >= 2; }));
    if (fixture.Sink().Calls().size() >= 2) {
        // The adapter plugged in at the start is number 0; the later ones get 1 and 2 in the order
        // in which they were found.
        CheckCall(fixture.Sink().Calls()[0], 3, {{VT_I4, 1, nullptr}, {VT_I2, 1, nullptr}});
        CheckCall(fixture.Sink().Calls()[1], 3, {{VT_I4, 2, nullptr}, {VT_I2, 1, nullptr}});
    }
}

void TestTimer() {
    check::CScope scope("timer");
    CControlFixture fixture;
    if (!fixture.Ok() || !fixture.Start()) {
        CHECK(!"control started on the simulated adapter");
        return;
    }
    const CommandReport heartbeat = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    const std::size_t nBefore = fixture.Fake().Writes().size();
    // Counts the writes since nBefore whose command byte is that of a heartbeat. The value passed
    // to EncodeCommand plays no part, as byte 1 alone is compared, and writes too short to have
    // that byte are passed over. Waiting for two shows that the timer goes on after its first
    // tick.
    const auto heartbeats = [&] {
        std::size_t nCount = 0;
        for (const FakeWrite& write : fixture.WritesSince(nBefore)) {
            nCount += write.bytes.size() >= 2 && write.bytes[1] == heartbeat[1] ? 1 : 0;
        }
        return nCount;
    };
    // WM_TIMER reaches the control: a heartbeat per tick.
    CHECK(PumpUntil([&] { return heartbeats() >= 2; }));
}

void TestReleaseInsideAnEvent() {
    check::CScope scope("the host lets go of the control inside an event handler");
    // The fixture is not used here: it holds references of its own, so the handler could not drop
    // the last one. The count is compared with this starting value to show that the object has
    // really gone.
    const long nBefore = ModuleObjectCount();
    // Declared outside the block so that it outlives the control, which still holds it as a
    // connected sink while being destroyed.
    CRecordingSink sink(DIID__DVelmarikEvents);
    {
        ControlPlatforms platforms;
        platforms.pClock = CreateSystemClock();
        platforms.pHid = std::make_unique<CFakeHidPlatform>(*platforms.pClock);
        platforms.pRecorder = CreateWaveInRecorderPlatform();
        CComPtr<IDispatch> pControl;
        CHECK_EQ(CVelmarikObject::Create(std::move(platforms), IID_IDispatch,
                                         reinterpret_cast<void**>(pControl.Put())),
                 S_OK);
        if (!pControl) {
            return;
        }
        CComPtr<IConnectionPointContainer> pContainer;
        pControl->QueryInterface(IID_IConnectionPointContainer,
                                 reinterpret_cast<void**>(pContainer.Put()));
        CComPtr<IConnectionPoint> pPoint;
        pContainer->FindConnectionPoint(DIID__DVelmarikEvents, pPoint.Put());
        DWORD dwCookie = 0;
        CHECK_EQ(pPoint->Advise(&sink, &dwCookie), S_OK);
        // Taken now because the handler empties pControl. The window exists although Init has not
        // been called.
        INotifyTarget* pTarget = static_cast<CVelmarikObject*>(pControl.Get())->Site().GetWindow();
        // With the connection point and its container released, pControl is the test's last hold
        // on the object.
        pPoint.Reset();
        pContainer.Reset();
        // The handler drops the last reference; the object must outlive the message.
        sink.SetOnCall([&pControl] { pControl.Reset(); });
        CHECK(pTarget->PostNotification({WM_PHONE_CALLER_ID, 0, 0, "123"}));
        // Both conditions matter: an empty pControl shows that the handler ran, and the count
        // shows that the object was destroyed once the message was finished.
        CHECK(PumpUntil([&] { return !pControl && ModuleObjectCount() == nBefore; }));
    }
    CHECK_EQ(sink.Calls().size(), 1U);
    // There was no Unadvise, so the control itself must have released the sink when it was
    // destroyed.
    CHECK_EQ(sink.References(), 0L);
    CHECK_EQ(ModuleObjectCount(), nBefore);
}

void TestObjectCounts() {
    check::CScope scope("object count");
    const long nBefore = ModuleObjectCount();
    {
        CControlFixture fixture;
        // A control counts as one object, even while its connection point is held and a sink is
        // connected.
        CHECK_EQ(ModuleObjectCount(), nBefore + 1);
    }
    CHECK_EQ(ModuleObjectCount(), nBefore);
}

}  // namespace

int main() {
    // Puts this thread in a single-threaded apartment, where the controls live and where the tests
    // pump messages. It must come before the first control is created.
    if (FAILED(::CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 2;
    }
    // Each test releases its control before it returns, so none is left when COM is shut down at
    // the end.
    TestEventsReachTheSink();
    TestArgumentsReachTheAdapter();
    TestSerialBytesComeBackSignExtended();
    TestMessageBoxes();
    TestPostedNotifications();
    TestDeviceNotices();
    TestTimer();
    TestReleaseInsideAnEvent();
    TestObjectCounts();
    ::CoUninitialize();
    return check::Finish("site_test");
}
