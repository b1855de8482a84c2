// The line methods: results, the exact reports on the wire, refusals that send nothing and
// pause nowhere, the protocol's pauses and their order, and the flags that methods set.
#include <functional>

#include "control_fixture.h"

namespace velmarik {
namespace {

using testing::ControlFixture;
using testing::LINE0_PATH;
using Lines = std::vector<std::string>;

constexpr const char* HOOK_OFF = "00 04 01 FF FF FF FF FF FF";
// Both texts are copied into the METHODS rows while the file's globals are initialised, which
// happens in order of definition, so they must stay above that table.
const std::string FLASH_BOX = "control: Flash只有在摘机状态下可用!";
const std::string TRANSFER_BOX = "control: 转拨只有在摘机状态下可用!";

// Line 0 has an adapter and is on hook; line 1 has none.
struct MethodCase {
    const char* name;
    std::function<int(CVelmarikCtrl&)> call;
    int nResult;
    // A report is nine bytes: 00, a command code, then the arguments padded with FF. SetSerialNo
    // is the exception and fills up with 00.
    Lines written;  // to line 0's adapter, in order
    Lines boxes;
    long long nElapsedMs;
};

class MethodTable : public ControlFixture, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodTable, GivesItsResultAndSendsExactlyTheseReports) {
    StartWithLineZero();
    // Set for every row, though only the GetSerialNo rows use it. The text ends at the first zero
    // byte, so these seven bytes read as "A1B2".
    platform.SetSerialReply(LINE0_PATH, {'A', '1', 'B', '2', 0, 0, 0});
    const Millis start = site.clock.Now();
    EXPECT_EQ(GetParam().call(ctrl), GetParam().nResult);
    EXPECT_EQ(WrittenTo(LINE0_PATH), GetParam().written);
    EXPECT_EQ(platform.Writes().size(), GetParam().written.size()) << "written to another line";
    EXPECT_EQ(site.messageBoxes, GetParam().boxes);
    EXPECT_EQ((site.clock.Now() - start).count(), GetParam().nElapsedMs);
}

// Wraps the call so that a row can also check the output string. It starts as "stale" to prove
// that a refused call empties it too. Both arguments are captured by value, since the row outlives
// this function.
std::function<int(CVelmarikCtrl&)> GetSerial(std::int32_t line, std::string expected) {
    return [line, expected](CVelmarikCtrl& ctrl) {
        std::string number = "stale";
        const int nResult = ctrl.GetSerialNo(line, number);
        EXPECT_EQ(number, expected);
        return nResult;
    };
}

// Dial packs two digits to a byte, high half first, and fills with F: "123" becomes 12 3F. On hook
// it takes 100 ms to settle plus 1000 ms before the digits. The switches treat any non-zero value
// as on, including -1, 300 and -32768, and RingSet sends the opposite: 0 gives 01. SetFlashTime
// sends the low byte only, so 300 (0x12C) goes out as 2C and -32768 as 00. SetOutcode uses one
// byte per digit, with 0A in each unused one of its three places.
const MethodCase METHODS[] = {
    {"DialOnHook",
     [](auto& c) { return c.Dial(0, "123"); },
     1,
     {HOOK_OFF, "00 01 12 3F FF FF FF FF FF"},
     {},
     1100},
    {"DialEmptyNumberOnHook", [](auto& c) { return c.Dial(0, ""); }, 1, {HOOK_OFF}, {}, 100},
    {"DialLineMinusOne", [](auto& c) { return c.Dial(-1, "1"); }, 0, {}, {}, 0},
    {"DialLineEight", [](auto& c) { return c.Dial(8, "1"); }, 0, {}, {}, 0},
    {"DialNoAdapter", [](auto& c) { return c.Dial(1, "1"); }, 0, {}, {}, 0},
    {"OnHand", [](auto& c) { return c.OnHand(0); }, 1, {"00 04 00 FF FF FF FF FF FF"}, {}, 0},
    {"OnHandLineMinusOne", [](auto& c) { return c.OnHand(-1); }, 0, {}, {}, 0},
    {"OnHandNoAdapter", [](auto& c) { return c.OnHand(1); }, 0, {}, {}, 0},
    {"OffHand", [](auto& c) { return c.OffHand(0); }, 1, {HOOK_OFF}, {}, 0},
    {"OffHandLineEight", [](auto& c) { return c.OffHand(8); }, 0, {}, {}, 0},
    {"FlashOnHook", [](auto& c) { return c.Flash(0, 300); }, 0, {}, {FLASH_BOX}, 0},
    {"FlashNoAdapterOnHook", [](auto& c) { return c.Flash(1, 300); }, 0, {}, {FLASH_BOX}, 0},
    {"FlashLineMinusOne", [](auto& c) { return c.Flash(-1, 300); }, 0, {}, {}, 0},
    {"FlashLineEight", [](auto& c) { return c.Flash(8, 300); }, 0, {}, {}, 0},
    {"ZhuanBoOnHook", [](auto& c) { return c.ZhuanBo(0, 10); }, 0, {}, {TRANSFER_BOX}, 0},
    {"ZhuanBoLineEight", [](auto& c) { return c.ZhuanBo(8, 10); }, 0, {}, {}, 0},
    {"RingSetZero",
     [](auto& c) { return c.RingSet(0, 0); },
     1,
     {"00 09 01 FF FF FF FF FF FF"},
     {},
     0},
    {"RingSetMinusOne",
     [](auto& c) { return c.RingSet(0, -1); },
     1,
     {"00 09 00 FF FF FF FF FF FF"},
     {},
     0},
    {"RingSetMostNegative",
     [](auto& c) { return c.RingSet(0, -32768); },
     1,
     {"00 09 00 FF FF FF FF FF FF"},
     {},
     0},
    {"RingSetNoAdapter", [](auto& c) { return c.RingSet(1, 0); }, 0, {}, {}, 0},
    {"VoipOnMostNegative",
     [](auto& c) { return c.SetVOIPIO(0, -32768); },
     1,
     {"00 03 01 FF FF FF FF FF FF"},
     {},
     0},
    {"VoipOff",
     [](auto& c) { return c.SetVOIPIO(0, 0); },
     1,
     {"00 03 00 FF FF FF FF FF FF"},
     {},
     0},
    {"TalkRecOnMinusOne",
     [](auto& c) { return c.SetTalkRecIO(0, -1); },
     1,
     {"00 03 40 FF FF FF FF FF FF"},
     {},
     0},
    {"TalkRecOff",
     [](auto& c) { return c.SetTalkRecIO(0, 0); },
     1,
     {"00 03 00 FF FF FF FF FF FF"},
     {},
     0},
    {"LiuyanRecOn300",
     [](auto& c) { return c.SetLiuyanRecIO(0, 300); },
     1,
     {"00 03 10 FF FF FF FF FF FF"},
     {},
     0},
    {"LiuyanRecLineMinusOne", [](auto& c) { return c.SetLiuyanRecIO(-1, 1); }, 0, {}, {}, 0},
    {"SerialNoSevenCharacters",
     [](auto& c) { return c.SetSerialNo(0, "1234567"); },
     1,
     {"00 10 31 32 33 34 35 36 37"},
     {},
     0},
    {"SerialNoShort",
     [](auto& c) { return c.SetSerialNo(0, "AB12"); },
     1,
     {"00 10 41 42 31 32 00 00 00"},
     {},
     0},
    {"SerialNoEmpty", [](auto& c) { return c.SetSerialNo(0, ""); }, 0, {}, {}, 0},
    {"SerialNoEightCharacters", [](auto& c) { return c.SetSerialNo(0, "12345678"); }, 0, {}, {}, 0},
    {"SerialNoNoAdapter", [](auto& c) { return c.SetSerialNo(1, "1"); }, 0, {}, {}, 0},
    {"GetSerialNoAnswered", GetSerial(0, "A1B2"), 1, {"00 0F 00 FF FF FF FF FF FF"}, {}, 0},
    {"GetSerialNoNoAdapter", GetSerial(1, ""), 0, {}, {}, 0},
    {"GetSerialNoLineEight", GetSerial(8, ""), 0, {}, {}, 0},
    {"MuteOnMinusOne",
     [](auto& c) { return c.Mute(0, -1); },
     1,
     {"00 07 01 FF FF FF FF FF FF"},
     {},
     0},
    {"MuteOff", [](auto& c) { return c.Mute(0, 0); }, 1, {"00 07 00 FF FF FF FF FF FF"}, {}, 0},
    {"HoldOnMostNegative",
     [](auto& c) { return c.Hold(0, -32768); },
     1,
     {"00 08 01 FF FF FF FF FF FF"},
     {},
     0},
    {"HoldNoAdapter", [](auto& c) { return c.Hold(1, 1); }, 0, {}, {}, 0},
    {"DialTone300",
     [](auto& c) { return c.SetDialTone(0, 300); },
     1,
     {"00 0C 01 FF FF FF FF FF FF"},
     {},
     0},
    {"AutoAnswerMinusOne",
     [](auto& c) { return c.SetAutoAnswer(0, -1); },
     1,
     {"00 0B 01 FF FF FF FF FF FF"},
     {},
     0},
    {"AutoAnswerLineEight", [](auto& c) { return c.SetAutoAnswer(8, 1); }, 0, {}, {}, 0},
    {"FlashTime300",
     [](auto& c) { return c.SetFlashTime(0, 300); },
     1,
     {"00 0A 2C FF FF FF FF FF FF"},
     {},
     0},
    {"FlashTimeMinusOne",
     [](auto& c) { return c.SetFlashTime(0, -1); },
     1,
     {"00 0A FF FF FF FF FF FF FF"},
     {},
     0},
    {"FlashTimeMostNegative",
     [](auto& c) { return c.SetFlashTime(0, -32768); },
     1,
     {"00 0A 00 FF FF FF FF FF FF"},
     {},
     0},
    {"OutcodeThreeDigits",
     [](auto& c) { return c.SetOutcode(0, "123"); },
     1,
     {"00 0E 01 02 03 FF FF FF FF"},
     {},
     0},
    {"OutcodeEmpty",
     [](auto& c) { return c.SetOutcode(0, ""); },
     1,
     {"00 0E 0A 0A 0A FF FF FF FF"},
     {},
     0},
    {"OutcodeFourDigits", [](auto& c) { return c.SetOutcode(0, "1234"); }, 0, {}, {}, 0},
    {"OutcodeNoAdapter", [](auto& c) { return c.SetOutcode(1, "9"); }, 0, {}, {}, 0},
    {"PhoneStateOnHook", [](auto& c) { return c.GetPhoneState(0); }, 0, {}, {}, 0},
    {"PhoneStateNoAdapter", [](auto& c) { return c.GetPhoneState(1); }, 2, {}, {}, 0},
    {"PhoneStateLineMinusOne", [](auto& c) { return c.GetPhoneState(-1); }, 2, {}, {}, 0},
    {"PhoneStateLineEight", [](auto& c) { return c.GetPhoneState(8); }, 2, {}, {}, 0},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique, which binds the name field of every row.
INSTANTIATE_TEST_SUITE_P(LineCommands, MethodTable, ::testing::ValuesIn(METHODS),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineCommandsFixture : ControlFixture {
    void SetUp() override { StartWithLineZero(); }
    // Goes straight to the control, past the platform, so a line without an adapter can be made to
    // count as off hook.
    void ReportStatus(int line, std::uint8_t nStatus) { Notify(WM_PHONE_STATE, line, nStatus); }
    Millis Elapsed(Millis start) const { return site.clock.Now() - start; }
};

TEST_F(LineCommandsFixture, DialOnHookGoesOffHookSettlesThenDialsAfterASecond) {
    EXPECT_EQ(ctrl.Dial(0, "123"), 1);
    // 0 is the hook command; the digits follow 100 ms of settling and the 1000 ms pause that
    // precedes every digit report.
    EXPECT_EQ(TimedWrites(),
              (Lines{"0 00 04 01 FF FF FF FF FF FF", "1100 00 01 12 3F FF FF FF FF FF"}));
}

TEST_F(LineCommandsFixture, DialOffHookSendsNoHookCommandAndNoSettlingPause) {
    ReportStatus(0, 0x01);
    EXPECT_EQ(ctrl.Dial(0, "5"), 1);
    EXPECT_EQ(TimedWrites(), Lines{"1000 00 01 5F FF FF FF FF FF FF"});
}

TEST_F(LineCommandsFixture, DialFifteenDigitsSendsTwoReportsASecondApart) {
    ReportStatus(0, 0x01);
    EXPECT_EQ(ctrl.Dial(0, "123456789012345"), 1);
    // Seven argument bytes hold 14 digits, so the fifteenth goes alone into a second report as 5F,
    // after another full second.
    EXPECT_EQ(TimedWrites(),
              (Lines{"1000 00 01 12 34 56 78 90 12 34", "2000 00 01 5F FF FF FF FF FF FF"}));
}

TEST_F(LineCommandsFixture, DialEmptyNumberOffHookSendsNothing) {
    ReportStatus(0, 0x01);
    const Millis start = site.clock.Now();
    EXPECT_EQ(ctrl.Dial(0, ""), 1);
    EXPECT_EQ(TimedWrites(), Lines{});
    // The one-second pause belongs to a digit report; with no digits there is neither.
    EXPECT_EQ(Elapsed(start), Millis{0});
}

TEST_F(LineCommandsFixture, DialOnALineOffHookWhoseAdapterWentAwayStillSucceeds) {
    ReportStatus(1, 0x01);  // off hook was reported for line 1, which has no adapter now
    const Millis start = site.clock.Now();
    // On hook, Dial would fail at the hook command, as in the row DialNoAdapter. Off hook that
    // command is skipped, and a digit report that cannot be delivered changes neither the result
    // nor the pause before it.
    EXPECT_EQ(ctrl.Dial(1, "1"), 1);
    EXPECT_EQ(TimedWrites(), Lines{});
    EXPECT_EQ(Elapsed(start), Millis{1000});
}

TEST_F(LineCommandsFixture, FlashAndTransferSendTimeThenExecuteFiftyMillisecondsLater) {
    ReportStatus(0, 0x01);
    EXPECT_EQ(ctrl.Flash(0, 300), 1);
    EXPECT_EQ(ctrl.ZhuanBo(0, 20), 1);
    // The first command carries the time, 300 as its low byte 2C and 20 as 14; the second, 06,
    // executes with 01 for Flash and 00 for ZhuanBo. Nothing waits after the execute command, so
    // ZhuanBo starts at the same 50 ms at which Flash ended.
    EXPECT_EQ(TimedWrites(),
              (Lines{"0 00 0A 2C FF FF FF FF FF FF", "50 00 06 01 FF FF FF FF FF FF",
                     "50 00 0D 14 FF FF FF FF FF FF", "100 00 06 00 FF FF FF FF FF FF"}));
    EXPECT_EQ(site.messageBoxes, Lines{});
}

TEST_F(LineCommandsFixture, AFailingFirstCommandEndsTheSequenceWithoutAPause) {
    ReportStatus(1, 0x01);  // line 1 counts as off hook but has no adapter
    const Millis start = site.clock.Now();
    // The hook check passes, hence no box. The time command then fails, and the method returns 0
    // before the 50 ms pause and without trying the execute command.
    EXPECT_EQ(ctrl.Flash(1, 10), 0);
    EXPECT_EQ(ctrl.ZhuanBo(1, 10), 0);
    EXPECT_EQ(TimedWrites(), Lines{});
    EXPECT_EQ(Elapsed(start), Millis{0});
    EXPECT_EQ(site.messageBoxes, Lines{});
}

TEST_F(LineCommandsFixture, HoldSetsTheFlagOnlyForExactlyOne) {
    ReportStatus(0, 0x01);
    // Drops the off-hook event of the setup, so that the list below holds only the answers to the
    // three later reports.
    site.TakeEvents();
    EXPECT_EQ(ctrl.Hold(0, 1), 1);
    ReportStatus(0, 0x01);  // taken back from hold
    // On the wire -1 is the same "on" as 1, but the flag stays clear, so the next off-hook report
    // reads as a plain state change and not as a return from hold.
    EXPECT_EQ(ctrl.Hold(0, -1), 1);
    ReportStatus(0, 0x01);  // not held as far as the control knows
    EXPECT_EQ(ctrl.Hold(0, 1), 1);
    // Clears the flag set one line earlier; otherwise the report that follows would fire
    // OnHoldKey(0, 0).
    EXPECT_EQ(ctrl.Hold(0, 0), 1);
    ReportStatus(0, 0x01);
    EXPECT_EQ(site.TakeEvents(),
              (Lines{"OnHoldKey(0, 0)", "OnPhoneStateChange(0, 1)", "OnPhoneStateChange(0, 1)"}));
    EXPECT_EQ(WrittenTo(LINE0_PATH),
              (Lines{"00 08 01 FF FF FF FF FF FF", "00 08 01 FF FF FF FF FF FF",
                     "00 08 01 FF FF FF FF FF FF", "00 08 00 FF FF FF FF FF FF"}));
}

TEST_F(LineCommandsFixture, HoldThatFailsLeavesTheFlag) {
    ReportStatus(1, 0x01);
    EXPECT_EQ(ctrl.Hold(1, 1), 0);
    site.TakeEvents();
    ReportStatus(1, 0x01);
    // Had the failed Hold set the flag, this report would have come out as OnHoldKey(1, 0).
    EXPECT_EQ(site.TakeEvents(), Lines{"OnPhoneStateChange(1, 1)"});
}

TEST_F(LineCommandsFixture, GetSerialNoWithoutAReplyGivesUpAfterTwoSeconds) {
    std::string number = "stale";
    const Millis start = site.clock.Now();
    EXPECT_EQ(ctrl.GetSerialNo(0, number), 0);
    EXPECT_EQ(number, "");
    EXPECT_EQ(Elapsed(start), Millis{2000});
}

TEST_F(LineCommandsFixture, GetSerialNoHandsHighBytesOnUnchanged) {
    platform.SetSerialReply(LINE0_PATH, {0x80, 0xFF, 'Z', 0, 0, 0, 0});
    std::string number;
    EXPECT_EQ(ctrl.GetSerialNo(0, number), 1);
    // A hex escape takes in every hex digit that follows it. Z is not one, so it ends the escape;
    // a letter from A to F in its place would be swallowed.
    EXPECT_EQ(number, "\x80\xFFZ");
}

TEST_F(LineCommandsFixture, MethodsFireNoEventsAndOffHandSetsNoFlag) {
    EXPECT_EQ(ctrl.OffHand(0), 1);
    // The command went out, but only a status report from the adapter moves the line off hook.
    // Until one comes the state stays 0, and the next Dial sends the hook command again.
    EXPECT_EQ(ctrl.GetPhoneState(0), 0);
    EXPECT_EQ(ctrl.Dial(0, "1"), 1);
    EXPECT_EQ(ctrl.GetPhoneState(0), 0);
    EXPECT_EQ(site.TakeEvents(), Lines{});
}

}  // namespace
}  // namespace velmarik
