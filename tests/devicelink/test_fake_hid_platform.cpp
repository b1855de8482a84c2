// The fake HID platform on its own, as the simulation uses it: listing, report delivery, unplugging
// and the bookkeeping that the device-link tests rely on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "device_link_fixture.h"
#include "devicelink/fake_hid_platform.h"

namespace velmarik::devicelink_tests {
namespace {

// Walks the indices from 0 until the list answers End, which is the loop's only way out. A
// platform that gives no list yields "(no list)", so a failed listing can't be mistaken for an
// empty one. An entry that can't be read keeps its place as "(unreadable)".
std::vector<std::string> Listing(CFakeHidPlatform& platform) {
    std::vector<std::string> entries;
    std::unique_ptr<IHidInterfaceList> pList = platform.ListInterfaces();
    if (!pList) {
        return {"(no list)"};
    }
    for (std::uint32_t nIndex = 0;; ++nIndex) {
        std::string strPath;
        const IHidInterfaceList::EntryResult eEntry = pList->GetInterfacePath(nIndex, strPath);
        if (eEntry == IHidInterfaceList::EntryResult::End) {
            return entries;
        }
        entries.push_back(eEntry == IHidInterfaceList::EntryResult::Path ? strPath
                                                                         : "(unreadable)");
    }
}

// One read handle with its event and record, as a slot holds them.
struct Reader {
    // Members are initialised in the order they are declared, so hEvent must stay above ovRead,
    // which is made from it. Destruction runs the other way, so the transfer goes before its
    // event.
    Reader(CFakeHidPlatform& platform, const std::string& strPath)
        : hRead(platform.OpenForRead(strPath)),
          hEvent(platform.CreateEvent()),
          ovRead(platform.CreateTransfer(*hEvent)) {}

    std::unique_ptr<IHidIoHandle> hRead;
    std::unique_ptr<IEvent> hEvent;
    std::unique_ptr<IHidTransfer> ovRead;
    // Zero-filled and longer than the 9-byte reads, so a test can look past the bytes a read
    // delivered and see that they were left alone.
    std::array<std::uint8_t, 16> buffer{};
};

class FakeHidPlatformTest : public ::testing::Test {
  protected:
    // Must stay above platform, which is constructed from it and destroyed before it.
    CManualClock clock;
    CFakeHidPlatform platform{clock};
};

TEST_F(FakeHidPlatformTest, ListingFollowsPlugsUnplugsAndFaults) {
    EXPECT_EQ(Listing(platform), std::vector<std::string>{});
    platform.PlugAdapter("A");
    platform.PlugDevice("M", 0x046D, 0xC077);
    platform.PlugAdapter("B");
    EXPECT_EQ(Listing(platform), (std::vector<std::string>{"A", "M", "B"}));
    platform.Unplug("A");
    platform.PlugAdapter("A");
    // This fault adds an entry rather than hiding one. After A is plugged again the devices stand
    // as M, B, A, and the bad entry at index 1 moves B to 2 and A to 3.
    platform.SetUnreadableIndex(1);
    EXPECT_EQ(Listing(platform), (std::vector<std::string>{"M", "(unreadable)", "B", "A"}));
    platform.SetListFails(true);
    EXPECT_EQ(Listing(platform), std::vector<std::string>{"(no list)"});
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
}

TEST_F(FakeHidPlatformTest, ReportsAreReadOnePerReadOldestFirstAndCutToTheReadLength) {
    platform.PlugAdapter("A");
    Reader reader(platform, "A");
    platform.InjectReport("A", {0x00, 0x02, 0x01});
    platform.InjectReport("A", {0x00, 0x01, 0x05, 0x06, 0x07});
    ASSERT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Completed);
    EXPECT_TRUE(reader.hEvent->IsSet());
    EXPECT_EQ(reader.hRead->GetTransferResult(*reader.ovRead), 3u);
    EXPECT_EQ(Hex({reader.buffer.begin(), reader.buffer.begin() + 3}), "00 02 01");
    reader.hEvent->Reset();
    // The report holds five bytes and the read asks for four, so the result is 4 and buffer[4]
    // keeps its initial 00 instead of becoming 07.
    ASSERT_EQ(reader.hRead->StartRead(reader.buffer.data(), 4, *reader.ovRead),
              TransferStart::Completed);
    EXPECT_EQ(reader.hRead->GetTransferResult(*reader.ovRead), 4u);
    EXPECT_EQ(Hex({reader.buffer.begin(), reader.buffer.begin() + 5}), "00 01 05 06 00");
    // With no time to wait, this holds only if the queue is already empty: the cut-off 07 went
    // with its report and isn't kept for a later read.
    EXPECT_TRUE(platform.WaitUntilReportsTaken("A", Millis{0}));
}

TEST_F(FakeHidPlatformTest, PendingReadEndsWhenAReportComesOrTheDeviceGoes) {
    platform.PlugAdapter("A");
    Reader reader(platform, "A");
    ASSERT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Pending);
    EXPECT_FALSE(reader.hEvent->IsSet());
    platform.InjectReport("A", {0x00, 0x05, 0x01});
    EXPECT_TRUE(reader.hEvent->IsSet());
    EXPECT_EQ(reader.hRead->GetTransferResult(*reader.ovRead), 3u);

    reader.hEvent->Reset();
    ASSERT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Pending);
    platform.Unplug("A");
    EXPECT_TRUE(reader.hEvent->IsSet());
    EXPECT_EQ(reader.hRead->GetTransferResult(*reader.ovRead), 0u);
    EXPECT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Gone);

    // A device plugged again under the path is a new one; the old handle does not reach it.
    platform.PlugAdapter("A");
    platform.InjectReport("A", {0x00, 0x05, 0x01});
    EXPECT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Gone);
    EXPECT_FALSE(platform.WaitUntilReportsTaken("A", Millis{10}));
}

TEST_F(FakeHidPlatformTest, CancelEndsOnlyTheHandlesOwnTransferWithNothing) {
    platform.PlugAdapter("A");
    Reader first(platform, "A");
    Reader second(platform, "A");
    ASSERT_EQ(first.hRead->StartRead(first.buffer.data(), 9, *first.ovRead),
              TransferStart::Pending);
    ASSERT_EQ(second.hRead->StartRead(second.buffer.data(), 9, *second.ovRead),
              TransferStart::Pending);
    first.hRead->CancelTransfer();
    EXPECT_EQ(first.hRead->GetTransferResult(*first.ovRead), 0u);
    EXPECT_FALSE(second.hEvent->IsSet());
    // The second read is the only one still waiting, so it gets the report. A cancelled transfer
    // that stayed registered could have swallowed it.
    platform.InjectReport("A", {0x00, 0x02, 0x00});
    EXPECT_EQ(second.hRead->GetTransferResult(*second.ovRead), 3u);
}

TEST_F(FakeHidPlatformTest, WritesAreRecordedAnsweredAndStalledOnRequest) {
    platform.PlugAdapter("A");
    platform.SetSerialReply("A", {'A', 'B', 0, 0, 0, 0, 0});
    Reader reader(platform, "A");
    std::unique_ptr<IHidIoHandle> hWrite = platform.OpenForWrite("A");
    std::unique_ptr<IEvent> hWriteEvent = platform.CreateEvent();
    std::unique_ptr<IHidTransfer> ovWrite = platform.CreateTransfer(*hWriteEvent);
    const std::vector<std::uint8_t> readSerial = {0x00, 0x0F, 0x00, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF};
    clock.SleepFor(Millis{40});
    ASSERT_EQ(hWrite->StartWrite(readSerial.data(), readSerial.size(), *ovWrite),
              TransferStart::Completed);
    EXPECT_EQ(hWrite->GetTransferResult(*ovWrite), 9u);
    // The write has already queued its answer, so this read completes at once. The report is 00 06
    // followed by the seven reply bytes, 'A' and 'B' being 41 and 42, nine bytes in total.
    ASSERT_EQ(reader.hRead->StartRead(reader.buffer.data(), 9, *reader.ovRead),
              TransferStart::Completed);
    EXPECT_EQ(Hex({reader.buffer.begin(), reader.buffer.begin() + 9}),
              "00 06 41 42 00 00 00 00 00");

    platform.SetFaults("A", {.bStallWrites = true});
    // Clears the signal of the first write, so that the next check can tell a stalled write from a
    // finished one.
    hWriteEvent->Reset();
    clock.SleepFor(Millis{60});
    ASSERT_EQ(hWrite->StartWrite(readSerial.data(), 3, *ovWrite), TransferStart::Pending);
    EXPECT_FALSE(hWriteEvent->IsSet());
    hWrite->CancelTransfer();
    EXPECT_TRUE(hWriteEvent->IsSet());
    EXPECT_EQ(hWrite->GetTransferResult(*ovWrite), 0u);
    // The stalled write is recorded too, although it was cancelled and transferred nothing. It
    // holds just the 3 bytes passed to it, and its time is 40 + 60 = 100 ms.
    EXPECT_EQ(platform.Writes(), (std::vector<FakeWrite>{{"A", readSerial, Millis{40}},
                                                         {"A", {0x00, 0x0F, 0x00}, Millis{100}}}));
}

TEST_F(FakeHidPlatformTest, EveryHandleIsCountedUntilItIsClosed) {
    platform.PlugAdapter("A");
    platform.PlugDevice("M", 0x046D, 0xC077);
    {
        std::unique_ptr<IHidAttributeHandle> hDevice = platform.OpenForAttributes("M");
        Reader reader(platform, "A");
        std::unique_ptr<IHidThread> hThread = platform.StartThread([] {});
        // The five ones stand for the attribute handle, the read handle, its event, its transfer
        // and the thread; no list or write handle is open. The thread counts for as long as its
        // object is held, whether or not its empty function has already returned.
        EXPECT_EQ(platform.OpenHandles(), (FakeHandleCounts{0, 1, 1, 0, 1, 1, 1}));
        EXPECT_EQ(platform.PathsWithOpenHandles(), (std::vector<std::string>{"A", "M"}));
        // Opening an unknown path gives null, so no handle is added, but the attempt is still
        // counted below.
        EXPECT_EQ(platform.OpenForAttributes("gone"), nullptr);
    }
    EXPECT_EQ(platform.OpenHandles(), FakeHandleCounts{});
    EXPECT_EQ(platform.PathsWithOpenHandles(), std::vector<std::string>{});
    // Attempts outlive the handles they produced. A is absent because it was opened for reading
    // only.
    EXPECT_EQ(platform.AttributeOpenAttempts(),
              (std::map<std::string, int>{{"M", 1}, {"gone", 1}}));
}

}  // namespace
}  // namespace velmarik::devicelink_tests
