// Notifications in, per-line state and events out: the event sequences and the hook/hold state
// machine run as tables through the control's window entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "devicelink/fake_hid_platform.h"
#include "test_site.h"

namespace velmarik {
namespace {

using testing::CTestSite;
using Events = std::vector<std::string>;

// The order of the members matters: ctrl holds on to site, platform and audio, so it is declared
// last, built after them and destroyed before them.
struct LineEventsFixture : ::testing::Test {
    CTestSite site;
    CFakeHidPlatform platform{site.clock};
    testing::CNoAudioPlatform audio;
    CVelmarikCtrl ctrl{site, platform, audio};

    // Calls the window entry directly instead of posting to the queue, so the events have been
    // recorded by the time it returns and no Dispatch is needed.
    void Notify(std::uint32_t nCode, std::intptr_t wParam, std::intptr_t lParam,
                std::string strText = {}) {
        ctrl.WindowProc(WindowMessage{nCode, wParam, lParam, std::move(strText)});
    }
    void Status(int line, std::uint8_t nStatus) { Notify(WM_PHONE_STATE, line, nStatus); }

    // A real adapter on line 0, so that OnHand and Hold reach it and succeed.
    void PlugLineZero() {
        platform.PlugAdapter("/dev/hidraw0");
        ASSERT_EQ(ctrl.Init(), 0);
        // Init leaves the arrival in the window's queue, and Dispatch delivers it. Taking the
        // event afterwards empties the record, so a test begins with no events of its own.
        site.Dispatch(ctrl);
        ASSERT_EQ(site.TakeEvents(), Events{"OnDeviceDetect(1, 0)"});
    }

    // Steps: "S<hex>" a status byte on line 0, "OnHand", "Hold<n>".
    void Run(const std::string& script) {
        // Steps are separated by spaces, and an empty script does nothing, which the rows without
        // a setup rely on. A failed ASSERT in here leaves Run but not the test that called it.
        std::istringstream steps(script);
        for (std::string step; steps >> step;) {
            if (step[0] == 'S') {
                // The digits are hexadecimal: "SE0" sends 0xE0.
                Status(0, static_cast<std::uint8_t>(std::stoi(step.substr(1), nullptr, 16)));
            } else if (step == "OnHand") {
                ASSERT_EQ(ctrl.OnHand(0), 1);
            } else if (step.rfind("Hold", 0) == 0) {
                // The rest after "Hold" is read with its sign, so "Hold-1" passes -1.
                ASSERT_EQ(ctrl.Hold(0, static_cast<std::int16_t>(std::stoi(step.substr(4)))), 1);
            } else {
                FAIL() << "unknown step " << step;
            }
        }
    }
};

struct SequenceCase {
    const char* name;
    const char* script;
    Events events;
};

// Takes the table's rows as parameters on top of the shared fixture, so table tests and the plain
// tests further down use the same helpers.
class EventSequence : public LineEventsFixture,
                      public ::testing::WithParamInterface<SequenceCase> {};

// The adapter is plugged in first because Run insists that OnHand and Hold return 1.
TEST_P(EventSequence, FiresTheseEventsInThisOrder) {
    PlugLineZero();
    Run(GetParam().script);
    EXPECT_EQ(site.TakeEvents(), GetParam().events);
}

// The low four bits carry the hook code (0 on hook, 1 off hook, 8 held) and 0x10 is the ring bit.
// 0x11 thus gives a hook event and a ring event, and 0x21 counts as 1. In "S01 S08 S00 S00" the
// first 00 ends the hold and reports 2, and the second one reports 0. A 00 on a line already on
// hook is silent unless OnHand asked for it, and the first 00 uses that request up.
const SequenceCase SEQUENCES[] = {
    {"OffHook", "S01", {"OnPhoneStateChange(0, 1)"}},
    {"OffHookThreeTimes",
     "S01 S01 S01",
     {"OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 1)"}},
    {"OffThenOnHook", "S01 S00", {"OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 0)"}},
    {"OnHookTwiceWithoutHangUp", "S00 S00", {}},
    {"HangUpRequestedThenOnHook", "OnHand S00", {"OnPhoneStateChange(0, 0)"}},
    {"HangUpClearedByTheFirstOnHook", "OnHand S00 S00", {"OnPhoneStateChange(0, 0)"}},
    {"HeldThenOffHook",
     "S01 S08 S01",
     {"OnPhoneStateChange(0, 1)", "OnHoldKey(0, 1)", "OnHoldKey(0, 0)"}},
    {"HeldTwice",
     "S01 S08 S08",
     {"OnPhoneStateChange(0, 1)", "OnHoldKey(0, 1)", "OnHoldKey(0, 1)"}},
    {"HeldThenOnHookTwice",
     "S01 S08 S00 S00",
     {"OnPhoneStateChange(0, 1)", "OnHoldKey(0, 1)", "OnPhoneStateChange(0, 2)",
      "OnPhoneStateChange(0, 0)"}},
    {"RingsThreeTimesThenStops",
     "S10 S10 S10 S00",
     {"OnPhoneRing(0, 1)", "OnPhoneRing(0, 1)", "OnPhoneRing(0, 1)", "OnPhoneRing(0, 0)"}},
    {"OffHookWhileRingingHookEventFirst", "S11", {"OnPhoneStateChange(0, 1)", "OnPhoneRing(0, 1)"}},
    {"RingEndsWithTheAnswer",
     "S10 S01",
     {"OnPhoneRing(0, 1)", "OnPhoneStateChange(0, 1)", "OnPhoneRing(0, 0)"}},
    {"HoldCodeWhileOnHookIgnored", "S08", {}},
    {"UpperBitsIgnored", "S21 SE0", {"OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 0)"}},
    {"OtherCodesChangeNothing",
     "S01 S02 S07 S09 S0F S00",
     {"OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 0)"}},
};

INSTANTIATE_TEST_SUITE_P(LineEvents, EventSequence, ::testing::ValuesIn(SEQUENCES),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row reaches a state by its setup, then sends one status code.
struct TransitionCase {
    const char* name;
    const char* setup;
    std::uint8_t nStatus;
    Events events;
    // What GetPhoneState returns afterwards, which may differ from the value in the event: a held
    // line that goes on hook fires 2 but still counts as off hook, 1.
    std::int16_t nPhoneStateAfter;
};

class StateTransition : public LineEventsFixture,
                        public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(StateTransition, GoesToTheNextStateWithItsEvent) {
    PlugLineZero();
    Run(GetParam().setup);
    // Drops the events of the setup, so that what follows comes from the one status byte under
    // test.
    site.TakeEvents();
    Status(0, GetParam().nStatus);
    EXPECT_EQ(site.TakeEvents(), GetParam().events);
    EXPECT_EQ(ctrl.GetPhoneState(0), GetParam().nPhoneStateAfter);
}

// The outcome depends on three things: the hook state, the hold flag and a pending hang-up. Hold1
// sets the flag even on hook, so a following 01 reports the end of a hold instead of a new
// off-hook. With Hold1 and OnHand, the first 00 clears the hold and reports 2 while the hang-up
// request stays, and the second 00 then reports 0. Hold-1 and Hold0 both leave no flag, so the
// next 01 is an ordinary off-hook.
const TransitionCase TRANSITIONS[] = {
    {"OnHookGoesOffHook", "", 0x01, {"OnPhoneStateChange(0, 1)"}, 1},
    {"OnHookStaysOnHook", "", 0x00, {}, 0},
    {"OnHookWithHangUpRequested", "OnHand", 0x00, {"OnPhoneStateChange(0, 0)"}, 0},
    {"OffHookAgain", "S01", 0x01, {"OnPhoneStateChange(0, 1)"}, 1},
    {"OffHookGoesOnHook", "S01", 0x00, {"OnPhoneStateChange(0, 0)"}, 0},
    {"OffHookGetsHeld", "S01", 0x08, {"OnHoldKey(0, 1)"}, 1},
    {"HeldIsTakenBack", "S01 S08", 0x01, {"OnHoldKey(0, 0)"}, 1},
    {"HeldGoesOnHookButStaysOffHook", "S01 S08", 0x00, {"OnPhoneStateChange(0, 2)"}, 1},
    {"HeldAgain", "S01 S08", 0x08, {"OnHoldKey(0, 1)"}, 1},
    {"HoldMethodOnHookThenOffHook", "Hold1", 0x01, {"OnHoldKey(0, 0)"}, 1},
    {"HoldMethodOnHookThenOnHook", "Hold1", 0x00, {}, 0},
    {"HoldMethodOnHookWithHangUp", "Hold1 OnHand", 0x00, {"OnPhoneStateChange(0, 2)"}, 0},
    {"HoldMethodWithHangUpSecondOnHook", "Hold1 OnHand S00", 0x00, {"OnPhoneStateChange(0, 0)"}, 0},
    {"HoldCodeOnHookIgnored", "", 0x08, {}, 0},
    {"HoldCodeOnHookHeldIgnored", "Hold1", 0x08, {}, 0},
    {"HoldMinusOneLeavesNoHoldFlag", "S01 Hold-1", 0x01, {"OnPhoneStateChange(0, 1)"}, 1},
    {"HoldZeroClearsTheHoldFlag", "S01 S08 Hold0", 0x01, {"OnPhoneStateChange(0, 1)"}, 1},
    {"UnknownCodeOffHook", "S01", 0x05, {}, 1},
    {"UnknownCodeHeld", "S01 S08", 0x0C, {}, 1},
};

// gtest puts the row's name into the test's name, so names must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(LineEvents, StateTransition, ::testing::ValuesIn(TRANSITIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// An arrival carries its line in wParam. A removal has 1 in wParam and the line in lParam.
// Repeating either one changes nothing and stays silent.
TEST_F(LineEventsFixture, ArrivalAndRemovalFireOncePerChange) {
    Notify(WM_PHONE_ARRIVED, 3, 0);
    Notify(WM_PHONE_ARRIVED, 3, 0);
    Notify(WM_PHONE_REMOVED, 1, 3);
    Notify(WM_PHONE_REMOVED, 1, 3);
    EXPECT_EQ(site.TakeEvents(), (Events{"OnDeviceDetect(1, 3)", "OnDeviceDetect(0, 3)"}));
}

TEST_F(LineEventsFixture, RemovalOfEveryAdapterReportsEachPresentLineInOrder) {
    Notify(WM_PHONE_REMOVED, 0, 0);
    EXPECT_EQ(site.TakeEvents(), Events{});
    Notify(WM_PHONE_ARRIVED, 5, 0);
    Notify(WM_PHONE_ARRIVED, 2, 0);
    site.TakeEvents();
    Notify(WM_PHONE_REMOVED, 0, 0);
    EXPECT_EQ(site.TakeEvents(), (Events{"OnDeviceDetect(0, 2)", "OnDeviceDetect(0, 5)"}));
    // 2 is the answer for a line without an adapter.
    EXPECT_EQ(ctrl.GetPhoneState(2), 2);
    EXPECT_EQ(ctrl.GetPhoneState(5), 2);
}

// Being present and being off hook are kept apart. While the adapter is gone the state reads 2,
// and when it comes back the state is 1 again without a new status byte, until the adapter itself
// reports on hook.
TEST_F(LineEventsFixture, RemovalKeepsTheHookStateUntilTheAdapterReportsOnHook) {
    Notify(WM_PHONE_ARRIVED, 1, 0);
    Status(1, 0x01);
    Notify(WM_PHONE_REMOVED, 1, 1);
    EXPECT_EQ(ctrl.GetPhoneState(1), 2);
    Notify(WM_PHONE_ARRIVED, 1, 0);
    EXPECT_EQ(ctrl.GetPhoneState(1), 1);
    Status(1, 0x00);
    EXPECT_EQ(ctrl.GetPhoneState(1), 0);
}

// The event carries the character's code: '7' is 55, '*' is 42 and 'p' is 112. A 0 is passed on as
// well and not filtered out.
TEST_F(LineEventsFixture, KeysCarryTheirCharacterAndPositionZero) {
    Notify(WM_PHONE_KEY, 4, '7');
    Notify(WM_PHONE_KEY, 4, '*');
    Notify(WM_PHONE_KEY, 4, 'p');
    Notify(WM_PHONE_KEY, 4, 0);
    EXPECT_EQ(site.TakeEvents(),
              (Events{"OnPhoneKBDPress(4, 55, 0)", "OnPhoneKBDPress(4, 42, 0)",
                      "OnPhoneKBDPress(4, 112, 0)", "OnPhoneKBDPress(4, 0, 0)"}));
}

// An empty caller number still fires its event. The mute key's byte comes through unsigned, 0xC8
// as 200 and 0xFF as 255, not -1. The value sent along with the stop notification does not appear
// in its event.
TEST_F(LineEventsFixture, CallerNumberStopAndMuteKeyPassTheirValues) {
    Notify(WM_PHONE_CALLER_ID, 6, 0, "12345:*#0");
    Notify(WM_PHONE_CALLER_ID, 6, 0, "");
    Notify(WM_PHONE_STOP_LIUYAN, 6, 0xFF);
    Notify(WM_PHONE_MUTE_KEY, 6, 0xC8);
    Notify(WM_PHONE_MUTE_KEY, 6, 0xFF);
    EXPECT_EQ(site.TakeEvents(),
              (Events{"OnIncomingPhone(6, \"12345:*#0\")", "OnIncomingPhone(6, \"\")",
                      "OnStopLiuyan(6)", "OnMuteKey(6, 200)", "OnMuteKey(6, 255)"}));
}

TEST_F(LineEventsFixture, NotificationsForLinesOutsideTheTableAreIgnored) {
    for (std::intptr_t line : {-1, 8, 1000}) {
        Notify(WM_PHONE_ARRIVED, line, 0);
        Notify(WM_PHONE_REMOVED, 1, line);
        Notify(WM_PHONE_STATE, line, 0x11);
        Notify(WM_PHONE_KEY, line, '1');
        Notify(WM_PHONE_CALLER_ID, line, 0, "1");
        Notify(WM_PHONE_STOP_LIUYAN, line, 0);
        Notify(WM_PHONE_MUTE_KEY, line, 1);
    }
    EXPECT_EQ(site.TakeEvents(), Events{});
    // Nothing may have been marked present by the calls above, so each line in the table still
    // reads 2.
    for (int line = 0; line < LINE_COUNT; ++line) {
        EXPECT_EQ(ctrl.GetPhoneState(line), 2);
    }
}

// State is updated before the event is fired, so a handler that calls back into the control sees
// the new value. The first 00 after the hold fires with 2, yet the handler reads 1, because the
// line still counts as off hook.
TEST_F(LineEventsFixture, HandlersSeeTheNewStateThroughGetPhoneState) {
    std::vector<std::string> seen;
    site.onEvent = [&](const EventInfo& event) {
        seen.push_back(std::string(event.pszName) + " sees " +
                       std::to_string(ctrl.GetPhoneState(0)));
    };
    PlugLineZero();
    // Drops the entry that plugging in the adapter has just made through the same handler.
    seen.clear();
    Run("S01 S08 S00 S00");
    Notify(WM_PHONE_REMOVED, 1, 0);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"OnPhoneStateChange sees 1", "OnHoldKey sees 1",
                                        "OnPhoneStateChange sees 1", "OnPhoneStateChange sees 0",
                                        "OnDeviceDetect sees 2"}));
}

TEST_F(LineEventsFixture, PhoneStateOfLinesWithoutAnAdapterOrOutsideTheTable) {
    // The off-hook report raises no error, but presence is checked first when the state is read,
    // so the answer is still 2.
    Status(0, 0x01);  // off hook reported while the line is not marked present
    EXPECT_EQ(ctrl.GetPhoneState(0), 2);
    EXPECT_EQ(ctrl.GetPhoneState(-1), 2);
    EXPECT_EQ(ctrl.GetPhoneState(8), 2);
}

}  // namespace
}  // namespace velmarik

namespace velmarik {
namespace {

// Eight lines sending twelve caller numbers each while a long Dial holds the control's thread:
// every number becomes its event once the thread is free, each line's in the order sent.
TEST_F(LineEventsFixture, CallerNumbersOfEightLinesWhileTheThreadIsHeldAllArriveInOrder) {
    for (int line = 0; line < 8; ++line) {
        platform.PlugAdapter("/dev/hidraw" + std::to_string(line));
    }
    ASSERT_EQ(ctrl.Init(), 0);
    site.Dispatch(ctrl);
    // One arrival event per line; taking them here leaves the caller numbers alone in the record.
    ASSERT_EQ(site.TakeEvents().size(), 8u);
    // The lines take turns, so the reports of different lines are mixed on their way in, as they
    // would be with eight busy lines.
    for (int nNumber = 0; nNumber < 12; ++nNumber) {
        for (int line = 0; line < 8; ++line) {
            // Digits line, 0, the number's index: a caller number of the line and its turn.
            const std::uint8_t nTurn = static_cast<std::uint8_t>(nNumber);
            ASSERT_TRUE(
                platform.InjectReport("/dev/hidraw" + std::to_string(line),
                                      {0, 3, static_cast<std::uint8_t>(line << 4),
                                       static_cast<std::uint8_t>(nTurn / 10 << 4 | nTurn % 10),
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        }
    }
    // 84 digits: six reports, a second before each, while the readers post.
    ASSERT_EQ(ctrl.Dial(0, std::string(84, '1')), 1);
    // The readers post from their own threads, so the test waits until all 8 times 12
    // notifications are queued. Dispatching earlier could leave some behind and make the result
    // depend on timing.
    ASSERT_TRUE(site.window.WaitForQueued(96, Millis{10000}));
    site.Dispatch(ctrl);
    // Events of different lines may be mixed in any way; the order is promised within a line, so
    // they are sorted by line before comparing.
    std::vector<Events> byLine(8);
    for (const std::string& event : site.TakeEvents()) {
        // Checks that the text begins with this event name, which also makes the fixed index in
        // the next step valid.
        ASSERT_EQ(event.rfind("OnIncomingPhone(", 0), 0u) << event;
        byLine[static_cast<std::size_t>(event[16] - '0')].push_back(event);
    }
    for (int line = 0; line < 8; ++line) {
        Events wanted;
        for (int nNumber = 0; nNumber < 12; ++nNumber) {
            char szNumber[8];
            std::snprintf(szNumber, sizeof szNumber, "%d0%02d", line, nNumber);
            wanted.push_back("OnIncomingPhone(" + std::to_string(line) + ", \"" + szNumber + "\")");
        }
        // Comparing whole lists catches a lost, doubled or swapped number alike.
        EXPECT_EQ(byLine[static_cast<std::size_t>(line)], wanted) << "line " << line;
    }
}

}  // namespace
}  // namespace velmarik
