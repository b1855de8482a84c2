// The send operations: the report each one writes for its arguments, the lines they refuse, the
// dialling pauses and the heartbeat to every occupied slot.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "device_link_fixture.h"
#include "protocol/command_report.h"

namespace velmarik::devicelink_tests {
namespace {

using Operation = std::function<std::int32_t(CHidDeviceManager&, std::int32_t nLine)>;

// The operation has all its arguments bound except the line, so one test body can run member
// functions of different signatures.
struct SendRow {
    std::string strName;
    Operation operation;
    // Compared exactly. In these rows it is 0 for the refused serial number of eight characters
    // and 1 for the others, even the empty dial that writes nothing.
    std::int32_t nResult;
    // "<ms after the call> <bytes>" for each write to the adapter on line 0.
    std::vector<std::string> written;
    // Also compared exactly. An operation that pauses when it should not fails its row just as one
    // that skips its pause does.
    long long nTookMs;
    // GoogleTest finds this friend by argument-dependent lookup and prints the name; without it a
    // failing row would be shown as raw bytes.
    friend void PrintTo(const SendRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

class SendOperationTest : public ::testing::TestWithParam<SendRow>, protected DeviceLinkFixture {};

TEST_P(SendOperationTest, WritesItsReportToTheLine) {
    platform.PlugAdapter("A");
    ASSERT_EQ(StartManager(), 1);
    // Taken after the start, so the times in the rows count from the call itself.
    const Millis mark = Mark();
    EXPECT_EQ(GetParam().operation(*pManager, 0), GetParam().nResult);
    EXPECT_EQ(MsSince(mark), GetParam().nTookMs);
    std::vector<std::string> expected;
    for (const std::string& strWrite : GetParam().written) {
        // The recorded writes carry the path between the time and the bytes, and the rows leave it
        // out. The split falls at the first space, which stays with the second part: "1000 00 01
        // 12" becomes "1000 A 00 01 12".
        expected.push_back(strWrite.substr(0, strWrite.find(' ')) + " A" +
                           strWrite.substr(strWrite.find(' ')));
    }
    // For a row with no writes the expected list is empty, so this also checks that nothing went
    // out.
    EXPECT_EQ(WritesSince(mark), expected);
}

// Which overload applies follows from the type of the member pointer. The line stays open until
// the closure runs, so the same helpers serve the refusal rows, which pass lines of their own.
Operation Call(std::int32_t (CHidDeviceManager::*pSend)(std::int32_t)) {
    return
        [pSend](CHidDeviceManager& manager, std::int32_t nLine) { return (manager.*pSend)(nLine); };
}
Operation Call(std::int32_t (CHidDeviceManager::*pSend)(std::int32_t, std::int32_t),
               std::int32_t nArgument) {
    // Captured by value, because the closure is stored in a row and runs long after this function
    // has returned.
    return [pSend, nArgument](CHidDeviceManager& manager, std::int32_t nLine) {
        return (manager.*pSend)(nLine, nArgument);
    };
}
Operation Call(std::int32_t (CHidDeviceManager::*pSend)(std::int32_t, std::string_view),
               std::string strText) {
    // The closure keeps a std::string of its own. A string_view of the parameter would dangle as
    // soon as this function returned, while the view made for the call below lasts as long as the
    // call needs it.
    return [pSend, strText](CHidDeviceManager& manager, std::int32_t nLine) {
        return (manager.*pSend)(nLine, strText);
    };
}

using M = CHidDeviceManager;

// Unused bytes are FF, but 00 in a serial number. Times keep their low 8 bits: 300 is 0x12C and
// gives 2C, 256 gives 00, -1 gives FF. The three route operations share command 03 and differ in
// their on value. The ring value is inverted: zero sends 01, non-zero 00. An outcode takes one
// byte a digit and is filled to three with 0A. Dial packs two digits a byte, with *, # and P as B,
// C and D and F after an odd last digit, so "123" gives 12 3F. Fourteen digits fill a report, and
// a fifteenth starts another a second later.
INSTANTIATE_TEST_SUITE_P(
    Reports, SendOperationTest,
    ::testing::Values(
        SendRow{"OffHook", Call(&M::SendOffHook), 1, {"0 00 04 01 FF FF FF FF FF FF"}, 0},
        SendRow{"OnHook", Call(&M::SendOnHook), 1, {"0 00 04 00 FF FF FF FF FF FF"}, 0},
        SendRow{"VoipRouteOn", Call(&M::SendVoipRoute, 1), 1, {"0 00 03 01 FF FF FF FF FF FF"}, 0},
        SendRow{"VoipRouteOff", Call(&M::SendVoipRoute, 0), 1, {"0 00 03 00 FF FF FF FF FF FF"}, 0},
        SendRow{"TalkRecRouteOn",
                Call(&M::SendTalkRecRoute, 1),
                1,
                {"0 00 03 40 FF FF FF FF FF FF"},
                0},
        SendRow{"TalkRecRouteOff",
                Call(&M::SendTalkRecRoute, 0),
                1,
                {"0 00 03 00 FF FF FF FF FF FF"},
                0},
        SendRow{"LiuyanRecRouteOnWithAnyNonZero",
                Call(&M::SendLiuyanRecRoute, -5),
                1,
                {"0 00 03 10 FF FF FF FF FF FF"},
                0},
        SendRow{"LiuyanRecRouteOff",
                Call(&M::SendLiuyanRecRoute, 0),
                1,
                {"0 00 03 00 FF FF FF FF FF FF"},
                0},
        SendRow{"FlashExecute", Call(&M::SendFlashExecute), 1, {"0 00 06 01 FF FF FF FF FF FF"}, 0},
        SendRow{"TransferExecute",
                Call(&M::SendTransferExecute),
                1,
                {"0 00 06 00 FF FF FF FF FF FF"},
                0},
        SendRow{"MuteTwoIsOn", Call(&M::SendMute, 2), 1, {"0 00 07 01 FF FF FF FF FF FF"}, 0},
        SendRow{"MuteOff", Call(&M::SendMute, 0), 1, {"0 00 07 00 FF FF FF FF FF FF"}, 0},
        SendRow{"HoldOn", Call(&M::SendHold, 1), 1, {"0 00 08 01 FF FF FF FF FF FF"}, 0},
        SendRow{"HoldOff", Call(&M::SendHold, 0), 1, {"0 00 08 00 FF FF FF FF FF FF"}, 0},
        SendRow{
            "RingZeroSendsOne", Call(&M::SendRingSet, 0), 1, {"0 00 09 01 FF FF FF FF FF FF"}, 0},
        SendRow{
            "RingOneSendsZero", Call(&M::SendRingSet, 1), 1, {"0 00 09 00 FF FF FF FF FF FF"}, 0},
        SendRow{"RingMinusOneSendsZero",
                Call(&M::SendRingSet, -1),
                1,
                {"0 00 09 00 FF FF FF FF FF FF"},
                0},
        SendRow{"FlashTime300SendsLow8Bits",
                Call(&M::SendFlashTime, 300),
                1,
                {"0 00 0A 2C FF FF FF FF FF FF"},
                0},
        SendRow{"FlashTime256SendsZero",
                Call(&M::SendFlashTime, 256),
                1,
                {"0 00 0A 00 FF FF FF FF FF FF"},
                0},
        SendRow{"FlashTimeMinusOneSendsFF",
                Call(&M::SendFlashTime, -1),
                1,
                {"0 00 0A FF FF FF FF FF FF FF"},
                0},
        SendRow{
            "AutoAnswerOn", Call(&M::SendAutoAnswer, 1), 1, {"0 00 0B 01 FF FF FF FF FF FF"}, 0},
        SendRow{
            "AutoAnswerOff", Call(&M::SendAutoAnswer, 0), 1, {"0 00 0B 00 FF FF FF FF FF FF"}, 0},
        SendRow{"DialToneOnWithSeven",
                Call(&M::SendDialTone, 7),
                1,
                {"0 00 0C 01 FF FF FF FF FF FF"},
                0},
        SendRow{"DialToneOff", Call(&M::SendDialTone, 0), 1, {"0 00 0C 00 FF FF FF FF FF FF"}, 0},
        SendRow{"TransferTime300SendsLow8Bits",
                Call(&M::SendTransferTime, 300),
                1,
                {"0 00 0D 2C FF FF FF FF FF FF"},
                0},
        SendRow{"CommandSendsLow8BitsOfItsParameter",
                [](CHidDeviceManager& manager, std::int32_t nLine) {
                    // None of the Call overloads takes a command and a parameter, hence the
                    // lambda. 0x101 has a bit above the low eight, so the 01 in the report shows
                    // the cut.
                    return manager.SendCommand(nLine, PHONE_CMD_HEARTBEAT, 0x101);
                },
                1,
                {"0 00 02 01 FF FF FF FF FF FF"},
                0},
        SendRow{"OutcodeOfOneDigit",
                Call(&M::SendOutcode, "9"),
                1,
                {"0 00 0E 09 0A 0A FF FF FF FF"},
                0},
        SendRow{"OutcodeEmpty", Call(&M::SendOutcode, ""), 1, {"0 00 0E 0A 0A 0A FF FF FF FF"}, 0},
        SendRow{"OutcodeOfFourSendsThree",
                Call(&M::SendOutcode, "1234"),
                1,
                {"0 00 0E 01 02 03 FF FF FF FF"},
                0},
        SendRow{"SerialNoOfFour",
                Call(&M::SendSerialNo, "AB12"),
                1,
                {"0 00 10 41 42 31 32 00 00 00"},
                0},
        SendRow{"SerialNoOfSevenFillsEveryByte",
                Call(&M::SendSerialNo, "1234567"),
                1,
                {"0 00 10 31 32 33 34 35 36 37"},
                0},
        SendRow{"SerialNoOfEightIsRefused", Call(&M::SendSerialNo, "12345678"), 0, {}, 0},
        SendRow{"DialEmptyReturnsAtOnce", Call(&M::SendDial, ""), 1, {}, 0},
        SendRow{"DialThreeDigitsAfterASecond",
                Call(&M::SendDial, "123"),
                1,
                {"1000 00 01 12 3F FF FF FF FF FF"},
                1000},
        SendRow{"DialFourteenDigitsInOneReport",
                Call(&M::SendDial, "0123456789*#P1"),
                1,
                {"1000 00 01 01 23 45 67 89 BC D1"},
                1000},
        SendRow{"DialFifteenDigitsInTwoReportsASecondApart",
                Call(&M::SendDial, "123456789012345"),
                1,
                {"1000 00 01 12 34 56 78 90 12 34", "2000 00 01 5F FF FF FF FF FF FF"},
                2000}),
    RowName<SendRow>);

// There are no expected values here, because the rows share one outcome: result 0, no time taken,
// nothing written.
struct RefusalRow {
    std::string strName;
    // Run once for each bad line, so it must not bind a line of its own.
    Operation operation;
    friend void PrintTo(const RefusalRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

// Kept apart from SendOperationTest because the set-up differs: here the whole table is full.
class SendRefusalTest : public ::testing::TestWithParam<RefusalRow>, protected DeviceLinkFixture {};

TEST_P(SendRefusalTest, LineOutsideTheTableGivesZeroAtOnceWithNothingWritten) {
    // With an adapter in each slot, the lines below can be refused only for lying outside the
    // table, not for naming a free slot.
    for (int n = 0; n < HID_SLOT_COUNT; ++n) {
        platform.PlugAdapter("A" + std::to_string(n));
    }
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    for (const std::int32_t nLine : {-1, 8}) {
        EXPECT_EQ(GetParam().operation(*pManager, nLine), 0) << "line " << nLine;
    }
    // One mark covers both lines. The dial row has fifteen digits, which take 2000 ms on a valid
    // line, so a pause made before the line is checked would show here.
    EXPECT_EQ(MsSince(mark), 0);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{});
}

// The arguments are ones that would be accepted on an occupied line, so the zero can come from the
// line alone. An empty dial, for instance, would write nothing on a good line either and prove
// less.
INSTANTIATE_TEST_SUITE_P(
    Lines, SendRefusalTest,
    ::testing::Values(RefusalRow{"Command",
                                 [](CHidDeviceManager& manager, std::int32_t nLine) {
                                     return manager.SendCommand(nLine, PHONE_CMD_HEARTBEAT, 1);
                                 }},
                      RefusalRow{"OffHook", Call(&M::SendOffHook)},
                      RefusalRow{"OnHook", Call(&M::SendOnHook)},
                      RefusalRow{"VoipRoute", Call(&M::SendVoipRoute, 1)},
                      RefusalRow{"TalkRecRoute", Call(&M::SendTalkRecRoute, 1)},
                      RefusalRow{"LiuyanRecRoute", Call(&M::SendLiuyanRecRoute, 1)},
                      RefusalRow{"FlashExecute", Call(&M::SendFlashExecute)},
                      RefusalRow{"TransferExecute", Call(&M::SendTransferExecute)},
                      RefusalRow{"Mute", Call(&M::SendMute, 1)},
                      RefusalRow{"Hold", Call(&M::SendHold, 1)},
                      RefusalRow{"RingSet", Call(&M::SendRingSet, 0)},
                      RefusalRow{"FlashTime", Call(&M::SendFlashTime, 30)},
                      RefusalRow{"AutoAnswer", Call(&M::SendAutoAnswer, 1)},
                      RefusalRow{"DialTone", Call(&M::SendDialTone, 1)},
                      RefusalRow{"TransferTime", Call(&M::SendTransferTime, 30)},
                      RefusalRow{"Dial", Call(&M::SendDial, "123456789012345")},
                      RefusalRow{"Outcode", Call(&M::SendOutcode, "9")},
                      RefusalRow{"SerialNo", Call(&M::SendSerialNo, "AB12")}),
    RowName<RefusalRow>);

class SendTest : public ::testing::Test, protected DeviceLinkFixture {};

TEST_F(SendTest, FreeLineGivesZeroExceptDialWhichStillPausesAndGivesOne) {
    platform.PlugAdapter("A");
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendOffHook(3), 0);
    EXPECT_EQ(pManager->SendOutcode(3, "9"), 0);
    EXPECT_EQ(pManager->SendSerialNo(3, "AB"), 0);
    // Checked before the dial, whose pauses would otherwise hide a wait in one of these three.
    EXPECT_EQ(MsSince(mark), 0);
    // Dial refuses a line outside the table but not a free one. Fifteen digits make two reports
    // with a second before each, hence 2000 ms, and the result 1 does not mean that a report
    // reached an adapter.
    EXPECT_EQ(pManager->SendDial(3, "123456789012345"), 1);
    EXPECT_EQ(MsSince(mark), 2000);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{});
}

TEST_F(SendTest, HeartbeatReachesOnlyTheOccupiedSlots) {
    // Seven adapters fill slots 0 to 6 in the order they are plugged in, and slot 7 stays free.
    for (const char* szPath : {"A", "B", "C", "D", "E", "F", "G"}) {
        platform.PlugAdapter(szPath);
    }
    ASSERT_EQ(StartManager(), 1);
    // Leaves B in slot 1 and G in slot 6 with free slots before, between and after them, so a
    // heartbeat that stopped at the first gap would miss one.
    for (const char* szPath : {"A", "C", "D", "E", "F"}) {
        platform.Unplug(szPath);
    }
    // Unplugging alone does not free a slot; the pass does.
    ASSERT_EQ(pManager->Rescan(), 1);
    // The writes expected below hold for this layout alone, so the test stops here if it differs.
    ASSERT_EQ(Slots(), "- B - - - - G -");
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    // Both go out at 0 ms, in slot order.
    EXPECT_EQ(WritesSince(mark), (std::vector<std::string>{"0 B 00 02 01 FF FF FF FF FF FF",
                                                           "0 G 00 02 01 FF FF FF FF FF FF"}));
}

TEST_F(SendTest, StalledAdaptersShareOneTimeOutAndHoldBackNoOtherHeartbeat) {
    for (const char* szPath : {"A", "B", "C", "D", "E"}) {
        platform.PlugAdapter(szPath);
    }
    ASSERT_EQ(StartManager(), 1);
    // The stalled slots are 0, 2 and 3. B and E work in slots 1 and 4, behind stalled ones, so a
    // heartbeat that waited for each write in turn would reach them late.
    for (const char* szPath : {"A", "C", "D"}) {
        platform.SetFaults(szPath, {.bStallWrites = true});
    }
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    // Three waits in a row would add up to 1500 ms.
    EXPECT_EQ(MsSince(mark), 500);
    // Each stalled write was cancelled and its event reset: the next write on the slot gets its
    // own full wait, and one to a working adapter none.
    EXPECT_EQ(pManager->SendOffHook(2), 1);
    EXPECT_EQ(MsSince(mark), 1000);
    EXPECT_EQ(pManager->SendOffHook(1), 1);
    EXPECT_EQ(MsSince(mark), 1000);
    // The five heartbeats all start at 0 ms. A stalled write is recorded when it starts, so it
    // appears here although it did not complete.
    EXPECT_EQ(WritesSince(mark),
              (std::vector<std::string>{
                  "0 A 00 02 01 FF FF FF FF FF FF", "0 B 00 02 01 FF FF FF FF FF FF",
                  "0 C 00 02 01 FF FF FF FF FF FF", "0 D 00 02 01 FF FF FF FF FF FF",
                  "0 E 00 02 01 FF FF FF FF FF FF", "500 C 00 04 01 FF FF FF FF FF FF",
                  "1000 B 00 04 01 FF FF FF FF FF FF"}));
    // Two transfers for each of the five adapters, the same after the cancelled writes as before
    // them.
    EXPECT_EQ(platform.OpenHandles().nTransfers, 10);
}

TEST_F(SendTest, HeartbeatWaitsForTheSlowestWriteOnly) {
    for (const char* szPath : {"A", "B", "C"}) {
        platform.PlugAdapter(szPath);
    }
    // A and C stall while B works, so the heartbeat has two waits that can end at different times.
    platform.SetFaults("A", {.bStallWrites = true});
    platform.SetFaults("C", {.bStallWrites = true});
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    // Unplugging ends a stalled write at once: the heartbeat is over when the later one has ended.
    const std::unique_ptr<IHidThread> pUnplugA =
        After(Millis{100}, [this] { platform.Unplug("A"); });
    // Both unplugs fall before the 500 ms limit, so neither wait ends by its time-out.
    const std::unique_ptr<IHidThread> pUnplugC =
        After(Millis{300}, [this] { platform.Unplug("C"); });
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    // The later of 100 and 300. Waiting for the first alone would give 100, and a full time-out
    // 500.
    EXPECT_EQ(MsSince(mark), 300);
    // Both unplugs must be over before the second heartbeat, which relies on the two adapters
    // being gone.
    pUnplugA->Join();
    pUnplugC->Join();
    // Until the next pass the vanished adapters keep their slots and refuse every write at once;
    // the two refusals take one bound together.
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    // 300 from the first heartbeat plus one shared wait of 500; two separate waits would end at
    // 1300.
    EXPECT_EQ(MsSince(mark), 800);
    // The refused writes to A and C leave no record, so the second heartbeat shows up as B alone.
    EXPECT_EQ(WritesSince(mark),
              (std::vector<std::string>{
                  "0 A 00 02 01 FF FF FF FF FF FF", "0 B 00 02 01 FF FF FF FF FF FF",
                  "0 C 00 02 01 FF FF FF FF FF FF", "300 B 00 02 01 FF FF FF FF FF FF"}));
}

TEST_F(SendTest, HeartbeatWithNoAdapterStillGivesOne) {
    // The manager has not been started here, so no slot is occupied. The result is 1 all the same
    // and does not tell how many adapters were reached.
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    // Looks at the whole record, not at the part since a mark.
    EXPECT_EQ(platform.Writes(), std::vector<FakeWrite>{});
}

}  // namespace
}  // namespace velmarik::devicelink_tests
