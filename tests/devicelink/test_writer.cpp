// The writer: what reaches the adapter for each output report length, which lines are refused,
// and the bounded wait for a write that does not complete.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device_link_fixture.h"
#include "protocol/command_report.h"

namespace velmarik::devicelink_tests {
namespace {

const CommandReport OFF_HOOK = {0x00, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Its nine bytes all differ, so a cut at the wrong end or a shifted byte would show, which the run
// of FF in the other report could hide.
const CommandReport SERIAL_1234567 = {0x00, 0x10, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};

struct LengthRow {
    std::string strName;
    // The output report length the fake adapter is plugged in with; the report handed to the
    // writer has nine bytes whatever this is.
    std::uint16_t nOutputLength;
    CommandReport report;
    std::string strWritten;
    friend void PrintTo(const LengthRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

class WriteLengthTest : public ::testing::TestWithParam<LengthRow>, protected DeviceLinkFixture {};

TEST_P(WriteLengthTest, ReportIsPaddedWithZerosOrCutToTheOutputLength) {
    platform.PlugAdapter("A", 9, GetParam().nOutputLength);
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    // The result is 1 even when the adapter takes no more than the first byte.
    EXPECT_EQ(pManager->WriteReport(0, GetParam().report), 1);
    EXPECT_EQ(MsSince(mark), 0);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{"0 A " + GetParam().strWritten});
}

// Lengths equal to, above and below nine. The filling is 00 and not the FF that ends the command
// itself: 12 adds three zeros, 16 adds seven.
INSTANTIATE_TEST_SUITE_P(
    OutputLengths, WriteLengthTest,
    ::testing::Values(LengthRow{"NineBytesAsTheyAre", 9, OFF_HOOK, "00 04 01 FF FF FF FF FF FF"},
                      LengthRow{"TwelveBytesEndInZeros", 12, OFF_HOOK,
                                "00 04 01 FF FF FF FF FF FF 00 00 00"},
                      LengthRow{"SixteenBytesAfterASerialReport", 16, SERIAL_1234567,
                                "00 10 31 32 33 34 35 36 37 00 00 00 00 00 00 00"},
                      LengthRow{"FiveBytesAreTheLeadingFive", 5, SERIAL_1234567, "00 10 31 32 33"},
                      LengthRow{"OneByteIsTheReportIdentifier", 1, OFF_HOOK, "00"}),
    RowName<LengthRow>);

class WriterTest : public ::testing::Test, protected DeviceLinkFixture {};

TEST_F(WriterTest, LineWithoutAnAdapterIsRefusedWithNothingWritten) {
    platform.PlugAdapter("A");
    platform.PlugAdapter("B");
    ASSERT_EQ(StartManager(), 1);
    platform.Unplug("B");
    // Frees slot 1, while A stays in slot 0.
    ASSERT_EQ(pManager->Rescan(), 1);
    const Millis mark = Mark();
    // -1 and 8 lie just outside the table, 1 has lost its adapter, and 2 and 7 have had none. -256
    // has zero low bits, so a line cut to 8 bits would become 0 and reach A.
    for (const std::int32_t nLine : {-1, 8, 1, 2, 7, 255, -256}) {
        EXPECT_EQ(pManager->WriteReport(nLine, OFF_HOOK), 0) << "line " << nLine;
    }
    EXPECT_EQ(MsSince(mark), 0);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{});
}

TEST_F(WriterTest, StalledWriteGivesOneAfter500msAndTheNextStartsAfresh) {
    platform.PlugAdapter("A");
    ASSERT_EQ(StartManager(), 1);
    const Millis mark = Mark();
    platform.SetFaults("A", {.bStallWrites = true});
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 1);
    // The result is 1 although the write did not complete: it tells that the line was accepted,
    // not that the bytes arrived.
    EXPECT_EQ(MsSince(mark), 500);
    EXPECT_EQ(pManager->WriteReport(0, SERIAL_1234567), 1);
    EXPECT_EQ(MsSince(mark), 1000);
    platform.SetFaults("A", {});
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 1);
    // With the fault gone the write completes without a wait, so the clock stands still.
    EXPECT_EQ(MsSince(mark), 1000);
    // The write that completed at once set its event, and this platform leaves an event as it is
    // when the next transfer starts.
    platform.SetFaults("A", {.bStallWrites = true});
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 1);
    // If the event were still set from the write before, this wait would end at once and the time
    // would stay at 1000.
    EXPECT_EQ(MsSince(mark), 1500);
    EXPECT_EQ(WritesSince(mark), (std::vector<std::string>{
                                     "0 A 00 04 01 FF FF FF FF FF FF",
                                     "500 A 00 10 31 32 33 34 35 36 37",
                                     "1000 A 00 04 01 FF FF FF FF FF FF",
                                     "1000 A 00 04 01 FF FF FF FF FF FF",
                                 }));
    // Four writes, three of them stalled, leave the adapter with the same two transfers.
    EXPECT_EQ(platform.OpenHandles().nTransfers, 2);
}

TEST_F(WriterTest, UnplugDuringAStalledWriteEndsItsWait) {
    platform.PlugAdapter("A");
    ASSERT_EQ(StartManager(), 1);
    platform.SetFaults("A", {.bStallWrites = true});
    const Millis mark = Mark();
    const std::unique_ptr<IHidThread> pUnplugger =
        After(Millis{200}, [this] { platform.Unplug("A"); });
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 1);
    // The unplug ends the wait at 200 ms, well before the 500 ms limit.
    EXPECT_EQ(MsSince(mark), 200);
    pUnplugger->Join();
    // The vanished adapter refuses the next write at once; the writer still waits its time.
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 1);
    // 200 from the first write plus a full wait of 500. No pass has run since the unplug, so the
    // slot is still occupied and the result is still 1.
    EXPECT_EQ(MsSince(mark), 700);
    // The refused write is not recorded; the one entry is the stalled write.
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{"0 A 00 04 01 FF FF FF FF FF FF"});
}

TEST_F(WriterTest, ClosedSlotIsRefused) {
    platform.PlugAdapter("A");
    ASSERT_EQ(StartManager(), 1);
    // The adapter stays plugged in, so the refusal below comes from the state of the slot and not
    // from the device.
    pManager->CloseSlot(0);
    const Millis mark = Mark();
    EXPECT_EQ(pManager->WriteReport(0, OFF_HOOK), 0);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmarik::devicelink_tests
