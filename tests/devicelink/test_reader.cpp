// The slot readers: what each input report posts, 100 ms after it was read on virtual time, and
// how a reader ends when its slot is closed or its adapter vanishes.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device_link_fixture.h"

namespace velmarik::devicelink_tests {
namespace {

// Plugs emulated adapters into a fake platform, lets the manager open them, then injects raw
// reports and compares the notifications that reach a recording target, each with its virtual time
// since a mark. The order within a test matters: plug, start, take the mark, inject, advance the
// clock, compare. Taking the mark after the start keeps the arrival notice out of the compared
// list. The platform, clock, target and manager come from the shared device link fixture, and the
// open-handle counts show whether an ended reader left anything behind.
const std::string ADAPTER = "A";
// A line state report that follows every row's report, to show the reader goes on reading.
const std::vector<std::uint8_t> ON_HOOK = {0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Carries no gtest base of its own, so that both the parameterized and the plain test classes
// below can combine it with theirs.
class ReaderFixture : protected DeviceLinkFixture {
  protected:
    // The adapter in slot 0, announced, its reader waiting for a report.
    void StartWithAdapter() {
        // The adapter must be plugged before the start, because the start is what finds it and
        // posts the single notification checked below.
        platform.PlugAdapter(ADAPTER);
        ASSERT_EQ(StartManager(), 1);
        // A failed ASSERT here returns from this helper only; the calling test would still run on.
        ASSERT_EQ(target.Count(), 1u);
    }
};

struct ReportRow {
    std::string strName;
    std::vector<std::uint8_t> report;
    // Posted since the report was read, followed by the ON_HOOK report read at the same moment.
    std::vector<std::string> posted;
    // gtest finds this overload by argument lookup and shows the row's name in place of a dump of
    // its fields.
    friend void PrintTo(const ReportRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

class ReaderReportTest : public ::testing::TestWithParam<ReportRow>, protected ReaderFixture {};

TEST_P(ReaderReportTest, PostsWhatTheReportSays100msAfterReadingIt) {
    StartWithAdapter();
    const Millis mark = Mark();
    // Both reports are queued at the same virtual moment, so the second waits until the reader has
    // finished with the first. A handled report pushes ON_HOOK to 200 ms; an ignored one takes no
    // pause and leaves it at 100 ms.
    ASSERT_TRUE(platform.InjectReport(ADAPTER, GetParam().report));
    ASSERT_TRUE(platform.InjectReport(ADAPTER, ON_HOOK));
    // Two pauses end at 200 ms; the remaining 150 ms would expose a surplus notification.
    clock.SleepFor(Millis{350});
    EXPECT_EQ(target.PostedSince(mark), GetParam().posted);
}

// Keys are posted as character codes taken from the low four bits: 0x05 gives '5' (53) and 0x3B
// gives 0xB, '*' (42). Caller digits are packed two to a byte, high half first: 12 34 5A BC DE F0
// FF reads 1 2 3 4 5, then A as ':', B as '*', C as '#'. D, E and F yield no character, yet the 0
// behind them still counts, so F does not end the number. Status bytes stay unsigned: 0xFF is
// posted as 255, not -1.
INSTANTIATE_TEST_SUITE_P(
    StatusReports, ReaderReportTest,
    ::testing::Values(
        ReportRow{"KeyFive",
                  {0x00, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms KEY(0,53)", "200ms STATE(0,0)"}},
        ReportRow{"KeyHighBitsIgnored",
                  {0x00, 0x01, 0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms KEY(0,42)", "200ms STATE(0,0)"}},
        ReportRow{"KeyCode13IsLowerCaseP",
                  {0x00, 0x01, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms KEY(0,112)", "200ms STATE(0,0)"}},
        ReportRow{"KeyWithoutCharacterIsStillNotified",
                  {0x00, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms KEY(0,0)", "200ms STATE(0,0)"}},
        ReportRow{"OffHook",
                  {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,1)", "200ms STATE(0,0)"}},
        ReportRow{"RingingTravelsWithTheStateCode",
                  {0x00, 0x02, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,17)", "200ms STATE(0,0)"}},
        ReportRow{"StatusByteFFIsNotSignExtended",
                  {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,255)", "200ms STATE(0,0)"}},
        ReportRow{"ReportIdentifierIsNotExamined",
                  {0x07, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,1)", "200ms STATE(0,0)"}},
        ReportRow{"CallerNumberTravelsAsText",
                  {0x00, 0x03, 0x12, 0x34, 0x5A, 0xBC, 0xDE, 0xF0, 0xFF},
                  {"100ms CALLER_ID(0,0) \"12345:*#0\"", "200ms STATE(0,0)"}},
        ReportRow{"CallerNumberWithoutDigitsIsEmptyText",
                  {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms CALLER_ID(0,0) \"\"", "200ms STATE(0,0)"}},
        ReportRow{"StopLiuyanFFIsNotSignExtended",
                  {0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STOP_LIUYAN(0,255)", "200ms STATE(0,0)"}},
        ReportRow{"MuteKey",
                  {0x00, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms MUTE_KEY(0,1)", "200ms STATE(0,0)"}},
        ReportRow{"MuteKeyFFIsNotSignExtended",
                  {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms MUTE_KEY(0,255)", "200ms STATE(0,0)"}},
        ReportRow{"SerialReplyNobodyAskedForPostsNothingAndTakesNoPause",
                  {0x00, 0x06, 0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00},
                  {"100ms STATE(0,0)"}},
        ReportRow{"TypeZeroIsIgnored",
                  {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,0)"}},
        ReportRow{"TypeSevenIsIgnored",
                  {0x00, 0x07, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,0)"}},
        ReportRow{"TypeFFIsIgnored",
                  {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {"100ms STATE(0,0)"}},
        ReportRow{"OneByteHasNoType", {0x00}, {"100ms STATE(0,0)"}},
        ReportRow{"EmptyReadIsIgnored", {}, {"100ms STATE(0,0)"}},
        ReportRow{"CallerReportCutShortIsIgnored", {0x00, 0x03, 0x12, 0x34}, {"100ms STATE(0,0)"}},
        ReportRow{"StateReportWithoutDataIsIgnored", {0x00, 0x02}, {"100ms STATE(0,0)"}},
        ReportRow{"BytesBeyondTheInputLengthAreNotRead",
                  {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11},
                  {"100ms STATE(0,1)", "200ms STATE(0,0)"}}),
    RowName<ReportRow>);

class ReaderTest : public ::testing::Test, protected ReaderFixture {};

// Pauses run one after another, not in parallel: three reports queued at 0 ms are posted at 100,
// 200 and 300 ms.
TEST_F(ReaderTest, ReportsOfOneLineArePostedInOrderOneAfterAnother) {
    StartWithAdapter();
    const Millis mark = Mark();
    platform.InjectReport(ADAPTER, {0x00, 0x03, 0x01, 0x39, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport(ADAPTER, {0x00, 0x03, 0x55, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{150});
    // Arrives at 150 ms, during the second pause, but is not read until the third ends at 300 ms,
    // hence its post at 400 ms.
    platform.InjectReport(ADAPTER, {0x00, 0x01, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{400});
    EXPECT_EQ(
        target.PostedSince(mark),
        (std::vector<std::string>{"100ms CALLER_ID(0,0) \"0139\"", "200ms CALLER_ID(0,0) \"555\"",
                                  "300ms STATE(0,17)", "400ms KEY(0,42)"}));
}

// Slots follow the order of plugging here, so B is slot 1. Its second report waits for its first
// and is posted at 200 ms, while A's, read at 50 ms, comes out between them at 150 ms.
TEST_F(ReaderTest, EachLinePostsItsOwnSlotAtItsOwnPace) {
    platform.PlugAdapter("A");
    platform.PlugAdapter("B");
    // The result is 1 with two adapters as well, so it is not a count of them.
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    platform.InjectReport("B", {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport("B", {0x00, 0x01, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{50});
    platform.InjectReport("A", {0x00, 0x02, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{300});
    EXPECT_EQ(
        target.PostedSince(mark),
        (std::vector<std::string>{"100ms STATE(1,1)", "150ms STATE(0,8)", "200ms KEY(1,55)"}));
}

// The state report appears at 200 ms, not 100 ms, which proves that the silent key report before
// it held the reader for a full pause.
TEST_F(ReaderTest, CodeZeroPostsNothingButThePauseIsStillTaken) {
    platform.PlugAdapter(ADAPTER);
    // No key notifications wanted; every other code as the control gives them.
    ASSERT_EQ(pManager->Start(&target, WM_PHONE_ARRIVED, WM_PHONE_REMOVED, 0, WM_PHONE_STATE,
                              WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN, WM_PHONE_MUTE_KEY),
              1);
    const Millis mark = Mark();
    platform.InjectReport(ADAPTER, {0x00, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{350});
    EXPECT_EQ(target.PostedSince(mark), (std::vector<std::string>{"200ms STATE(0,1)"}));
}

// Discovery alone opens the adapter and sets its reader going; notifications need the target and
// codes that Start hands over.
TEST_F(ReaderTest, BeforeStartReportsAreReadAtTheirPaceAndNothingIsPosted) {
    platform.PlugAdapter(ADAPTER);
    ASSERT_EQ(pManager->DiscoverDevices(), 1);
    const Millis mark = Mark();
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport(ADAPTER, {0x00, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport(ADAPTER, {0x00, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The third report waits in the adapter's queue until two pauses have passed.
    ASSERT_TRUE(platform.WaitUntilReportsTaken(ADAPTER, std::nullopt));
    // Reads happen at 0, 100 and 200 ms, so the queue empties as the third report is taken.
    EXPECT_EQ(MsSince(mark), 200);
    clock.SleepFor(Millis{300});
    // Counts from the beginning rather than from the mark, so it also shows that discovery
    // announced no arrival.
    EXPECT_EQ(target.Count(), 0u);
}

TEST_F(ReaderTest, CloseSlotEndsAReaderThatWaitsForAReport) {
    StartWithAdapter();
    const Millis mark = Mark();
    pManager->CloseSlot(0);
    // No virtual time passes, so closing does not wait for a report or a timeout.
    EXPECT_EQ(MsSince(mark), 0);
    EXPECT_FALSE(pManager->IsSlotOccupied(0));
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
    // With the slot closed no reader is left to take this report, and the half second gives a
    // stray one time to show itself.
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{500});
    EXPECT_EQ(target.PostedSince(mark), std::vector<std::string>{});
}

// The report has been read by 50 ms but its post is due at 100 ms; closing in between drops it for
// good.
TEST_F(ReaderTest, CloseSlotDuringThePauseCutsItShortAndNothingIsPosted) {
    StartWithAdapter();
    const Millis mark = Mark();
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{50});
    pManager->CloseSlot(0);
    EXPECT_EQ(MsSince(mark), 50);
    clock.SleepFor(Millis{500});
    EXPECT_EQ(target.PostedSince(mark), std::vector<std::string>{});
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
}

// Contrast with closing a slot: an unplug during the pause does not cancel a report already read,
// which is still posted at 100 ms.
TEST_F(ReaderTest, VanishedAdapterPostsNothingUntilThePassRemovesIt) {
    StartWithAdapter();
    const Millis mark = Mark();
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{30});
    // Its reader's read fails, and every read after it is refused.
    platform.Unplug(ADAPTER);
    clock.SleepFor(Millis{1000});
    EXPECT_EQ(target.PostedSince(mark), (std::vector<std::string>{"100ms STATE(0,1)"}));
    // The thread handle outlives the failed reads; the slot's resources are released by the pass
    // below, not by the reader.
    EXPECT_EQ(platform.OpenHandles().nThreads, 1);
    // Runs at 30 + 1000 = 1030 ms and posts the removal at that same moment, without a reader's
    // pause.
    EXPECT_EQ(pManager->Rescan(), 0);
    EXPECT_EQ(target.PostedSince(mark),
              (std::vector<std::string>{"100ms STATE(0,1)", "1030ms REMOVED(0,0)"}));
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
}

TEST_F(ReaderTest, AReadRefusedForNowIsTriedAgainAndTheAdapterKeepsItsLine) {
    StartWithAdapter();
    const Millis mark = Mark();
    // The read under way takes the first report; the three after it are refused, a tenth of a
    // second apart, and the fourth takes the second report.
    FakeDeviceFaults faults;
    faults.nRefuseReads = 3;
    // Set while a read is already pending, so the refusals start with the next read. Those at 100,
    // 200 and 300 ms fail, the one at 400 ms takes the report queued since 150 ms, and its post
    // follows at 500 ms.
    platform.SetFaults(ADAPTER, faults);
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{150});
    platform.InjectReport(ADAPTER, {0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{500});
    EXPECT_EQ(target.PostedSince(mark),
              (std::vector<std::string>{"100ms STATE(0,1)", "500ms STATE(0,0)"}));
    // A pass at 650 ms finds the adapter still in place: temporary refusals must lead to neither a
    // removal nor a second arrival.
    EXPECT_EQ(pManager->Rescan(), 1);
    EXPECT_EQ(target.PostedSince(mark),
              (std::vector<std::string>{"100ms STATE(0,1)", "500ms STATE(0,0)"}));
    EXPECT_TRUE(pManager->IsSlotOccupied(0));
}

// Here the reader is blocked in a read, not in its pause, when the adapter goes at 200 ms.
TEST_F(ReaderTest, UnplugWhileAReadIsPendingEndsItWithNothingPosted) {
    StartWithAdapter();
    const Millis mark = Mark();
    const std::unique_ptr<IHidThread> pUnplugger =
        After(Millis{200}, [this] { platform.Unplug(ADAPTER); });
    clock.SleepFor(Millis{500});
    // The unplugging thread captures this test object, so it is joined before the results are
    // checked.
    pUnplugger->Join();
    EXPECT_EQ(target.PostedSince(mark), std::vector<std::string>{});
    // No pass has run since the unplug, and the reader does not free its slot by itself.
    EXPECT_TRUE(pManager->IsSlotOccupied(0));
}

TEST_F(ReaderTest, DestroyingTheManagerEndsEveryReaderClosesEverythingAndPostsNothing) {
    platform.PlugAdapter("A");
    platform.PlugAdapter("B");
    platform.PlugAdapter("C");
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    // A is in its pause, B has a report waiting behind one, C waits for a report.
    platform.InjectReport("A", {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport("B", {0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    platform.InjectReport("B", {0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    clock.SleepFor(Millis{60});
    // Destroys the manager while the fake platform and the target live on, so both can still be
    // inspected.
    pManager.reset();
    // The remaining 40 ms of the pauses of A and B are not waited out, and B's queued second
    // report is not handled either.
    EXPECT_EQ(MsSince(mark), 60);
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
    clock.SleepFor(Millis{500});
    EXPECT_EQ(target.PostedSince(mark), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmarik::devicelink_tests
