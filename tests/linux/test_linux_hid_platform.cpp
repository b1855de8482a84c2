// The Linux platform on an emulated USB bus: listing and identity, report lengths, reads and
// writes through the hidraw nodes, unplugging, and the semantics of its events and waits.
#include "devicelink/linux/linux_hid_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/umockdev_bed.h"

namespace velmarik {
namespace {

using test::BedHidDevice;
using test::CUmockdevBed;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Upper bound for waits that are expected to succeed. Such a wait ends as soon as its event is set
// or its report arrives, so a passing run does not spend the five seconds. Waits that are meant to
// run out use short bounds of their own, 30 or 100 ms.
constexpr Millis TIMEOUT(5000);

// The parts a reader of one slot holds, as the device link keeps them.
struct ReaderParts {
    // Destroyed last: members go in reverse order, so the transfer goes before the event it was
    // created on, and both go before the handle.
    std::unique_ptr<IHidIoHandle> pHandle;
    std::unique_ptr<IEvent> pReadEvent;
    std::unique_ptr<IEvent> pStopEvent;
    std::unique_ptr<IHidTransfer> pTransfer;
    // Part of the struct itself, unlike the parts held by pointer, so the struct must stay where
    // it is while a read started with buffer.data() is pending.
    std::array<std::uint8_t, 256> buffer{};
};

// Has no buffer, because each test passes its own report to StartWrite, and no stop event, because
// the tests end a write by cancelling it or closing its handle.
struct WriterParts {
    std::unique_ptr<IHidIoHandle> pHandle;
    std::unique_ptr<IEvent> pWriteEvent;
    std::unique_ptr<IHidTransfer> pTransfer;
};

// gtest builds a new fixture for each test, so each one starts with a bed without devices and a
// platform of its own.
class LinuxHidPlatformTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without the emulated bus.
    void SetUp() override { ASSERT_TRUE(m_bed.IsActive()) << "run under umockdev-wrapper"; }

    // Asks for a new list on each call, so a call after an unplug can show that the node is gone.
    std::vector<std::string> ListedPaths() {
        std::vector<std::string> paths;
        const auto pList = m_platform.ListInterfaces();
        if (!pList) {
            // The ASSERT macros return without a value and cannot be used in a function that
            // returns a vector; this records the failure and gives an empty list instead.
            ADD_FAILURE() << "no interface list";
            return paths;
        }
        std::string strPath;
        // No bound on the index: the End result is the only way out of the loop.
        for (std::uint32_t nIndex = 0;; ++nIndex) {
            const auto eResult = pList->GetInterfacePath(nIndex, strPath);
            if (eResult == IHidInterfaceList::EntryResult::End) {
                return paths;
            }
            // A result that is neither End nor Path is passed over, and the walk goes on with the
            // next index.
            if (eResult == IHidInterfaceList::EntryResult::Path) {
                paths.push_back(strPath);
            }
        }
    }

    // The checks in here do not stop the test, since the function returns a value. Callers assert
    // pTransfer before they use the parts.
    ReaderParts OpenReader(const std::string& strNode) {
        ReaderParts parts;
        parts.pHandle = m_platform.OpenForRead(strNode);
        parts.pReadEvent = m_platform.CreateEvent();
        parts.pStopEvent = m_platform.CreateEvent();
        EXPECT_TRUE(parts.pHandle && parts.pReadEvent && parts.pStopEvent);
        // CreateTransfer takes the event by reference, so a missing event leaves the transfer null
        // rather than being dereferenced.
        if (parts.pReadEvent) {
            parts.pTransfer = m_platform.CreateTransfer(*parts.pReadEvent);
        }
        return parts;
    }

    // Same pattern as OpenReader: pTransfer stays null when the event could not be made, and the
    // caller asserts it.
    WriterParts OpenWriter(const std::string& strNode) {
        WriterParts parts;
        parts.pHandle = m_platform.OpenForWrite(strNode);
        parts.pWriteEvent = m_platform.CreateEvent();
        EXPECT_TRUE(parts.pHandle && parts.pWriteEvent);
        if (parts.pWriteEvent) {
            parts.pTransfer = m_platform.CreateTransfer(*parts.pWriteEvent);
        }
        return parts;
    }

    // The reader's steps 2 to 6 for one report.
    std::vector<std::uint8_t> ReadOneReport(ReaderParts& reader, std::size_t nLength) {
        // Pending is expected even when the report was sent before the read started: data that is
        // already there is still announced through the event.
        EXPECT_EQ(reader.pHandle->StartRead(reader.buffer.data(), nLength, *reader.pTransfer),
                  TransferStart::Pending);
        // The result is the position in the list, so 0 means the read event and 1 would mean the
        // stop event.
        EXPECT_EQ(m_platform.WaitAny({reader.pReadEvent.get(), reader.pStopEvent.get()}, TIMEOUT),
                  0);
        // Events stay set until they are reset. Without this, the wait for the next report would
        // return at once on the old signal.
        reader.pReadEvent->Reset();
        const std::size_t nCount = reader.pHandle->GetTransferResult(*reader.pTransfer);
        // Copies only the bytes the read gave: the three-byte report 02 E9 00 comes back as three
        // bytes although nine were asked for, and a count of 0 gives an empty vector.
        return {reader.buffer.begin(), reader.buffer.begin() + nCount};
    }

    CUmockdevBed m_bed;  // first in, last out: the platform's handles close before the nodes go
    CLinuxHidPlatform m_platform;
};

// Listing does not filter: the keyboard and the maker's other product must appear beside the
// adapters. Telling them apart is left to the attributes.
TEST_F(LinuxHidPlatformTest, ListsEveryHidrawNodeAndTellsEachOnesIdentity) {
    struct Row {
        std::uint16_t nVendorId;
        std::uint16_t nProductId;
    };
    // The first and last rows carry the same ids on purpose: two equal devices must give two
    // nodes.
    const std::vector<Row> rows = {
        {0x1267, 0x5AA5},  // adapter
        {0x046D, 0xC31C},  // keyboard
        {0x1267, 0x0001},  // the adapter's maker, another product
        {0x1267, 0x5AA5},  // second adapter
    };
    // Filled in row order, so nodes[i] is the node of rows[i] in the identity check below.
    std::vector<std::string> nodes;
    for (const Row& row : rows) {
        BedHidDevice device;
        device.nVendorId = row.nVendorId;
        device.nProductId = row.nProductId;
        nodes.push_back(m_bed.Plug(device));
    }

    // The order of the list is left open; a missing, extra or repeated path fails.
    EXPECT_THAT(ListedPaths(), UnorderedElementsAreArray(nodes));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto pAttributes = m_platform.OpenForAttributes(nodes[i]);
        ASSERT_TRUE(pAttributes) << nodes[i];
        // No row has a vendor or product id of 0, so a call that reports success without filling
        // these in is noticed.
        std::uint16_t nVendorId = 0;
        std::uint16_t nProductId = 0;
        ASSERT_TRUE(pAttributes->GetAttributes(nVendorId, nProductId)) << nodes[i];
        EXPECT_EQ(nVendorId, rows[i].nVendorId) << nodes[i];
        EXPECT_EQ(nProductId, rows[i].nProductId) << nodes[i];
    }
}

TEST_F(LinuxHidPlatformTest, IdentityComesFromUdevWhenTheNodeRefusesRawInfo) {
    BedHidDevice device;
    // Only this answer is switched off. The ids keep the device's defaults, which are the two
    // values expected at the end, and they have to be found without the node's help.
    device.bAnswersRawInfo = false;
    const std::string strNode = m_bed.Plug(device);

    const auto pAttributes = m_platform.OpenForAttributes(strNode);
    ASSERT_TRUE(pAttributes);
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    ASSERT_TRUE(pAttributes->GetAttributes(nVendorId, nProductId));
    EXPECT_EQ(nVendorId, 0x1267);
    EXPECT_EQ(nProductId, 0x5AA5);
}

// Nothing is plugged in during this test, so the node does not exist. All three ways of opening
// report that with a null handle.
TEST_F(LinuxHidPlatformTest, OpeningAMissingNodeFails) {
    EXPECT_FALSE(m_platform.OpenForAttributes("/dev/hidraw7"));
    EXPECT_FALSE(m_platform.OpenForRead("/dev/hidraw7"));
    EXPECT_FALSE(m_platform.OpenForWrite("/dev/hidraw7"));
}

// The lengths include one byte for the identifier even when the descriptor has none: the adapter's
// 8 bytes give 9, and a keyboard's single output byte gives 2.
TEST_F(LinuxHidPlatformTest, ReportLengthsCountTheIdentifierByteAsWindowsDoes) {
    struct Row {
        const char* szName;
        std::vector<std::uint8_t> descriptor;
        std::uint16_t nInputLength;
        std::uint16_t nOutputLength;
    };
    // The numbered keyboard has input reports of different sizes. With the identifier, the two
    // used in the read test take 3 and 9 bytes, and the length given is the longest, 9.
    const std::vector<Row> rows = {
        {"adapter", test::AdapterReportDescriptor(), 9, 9},
        {"boot keyboard", test::KeyboardReportDescriptor(), 9, 2},
        {"numbered keyboard", test::NumberedKeyboardReportDescriptor(), 9, 2},
    };
    for (const Row& row : rows) {
        BedHidDevice device;
        device.reportDescriptor = row.descriptor;
        // Each row adds another device to the same bed. The earlier ones stay plugged in, and the
        // path from Plug selects the right one.
        const auto pAttributes = m_platform.OpenForAttributes(m_bed.Plug(device));
        ASSERT_TRUE(pAttributes) << row.szName;
        std::uint16_t nInputLength = 0;
        std::uint16_t nOutputLength = 0;
        ASSERT_TRUE(pAttributes->GetReportLengths(nInputLength, nOutputLength)) << row.szName;
        EXPECT_EQ(nInputLength, row.nInputLength) << row.szName;
        EXPECT_EQ(nOutputLength, row.nOutputLength) << row.szName;
    }
}

TEST_F(LinuxHidPlatformTest, ReadsGiveTheReportWithItsIdentifierInFront) {
    struct Row {
        const char* szName;
        std::vector<std::uint8_t> descriptor;
        std::vector<std::vector<std::uint8_t>> sent;  // as the device puts them on the node
        std::vector<std::vector<std::uint8_t>> read;  // as the reader gets them
    };
    // Without identifiers the platform puts a 0 in front, so 8 bytes sent become 9 read. With
    // identifiers the first byte already is one, so the report must come through unchanged; a
    // second byte in front would shift every field.
    const std::vector<Row> rows = {
        {"adapter, no identifiers",
         test::AdapterReportDescriptor(),
         {{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
          {0x01, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0x1A, 0xFF}},
         {{0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
          {0x00, 0x01, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0x1A, 0xFF}}},
        {"numbered keyboard",
         test::NumberedKeyboardReportDescriptor(),
         {{0x02, 0xE9, 0x00}, {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
         {{0x02, 0xE9, 0x00}, {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}}},
    };
    for (const Row& row : rows) {
        BedHidDevice device;
        device.reportDescriptor = row.descriptor;
        const std::string strNode = m_bed.Plug(device);
        ReaderParts reader = OpenReader(strNode);
        ASSERT_TRUE(reader.pTransfer) << row.szName;
        // One handle, transfer and buffer serve all reports of a row, so this also checks that a
        // finished read can be followed by another.
        for (std::size_t i = 0; i < row.sent.size(); ++i) {
            // Sent while no read is pending: the report has to wait on the node until
            // ReadOneReport starts one.
            ASSERT_TRUE(m_bed.SendInputReport(strNode, row.sent[i])) << row.szName;
            EXPECT_THAT(ReadOneReport(reader, 9), ElementsAreArray(row.read[i]))
                << row.szName << ", report " << i;
        }
    }
}

// Unlike on the reading side, nothing is added or taken away here: the identifier 0 is part of
// what the caller gives and of what the device receives.
TEST_F(LinuxHidPlatformTest, WriteGoesOutAsTheNineBytesGiven) {
    const std::string strNode = m_bed.Plug();
    WriterParts writer = OpenWriter(strNode);
    ASSERT_TRUE(writer.pTransfer);
    const std::array<std::uint8_t, 9> report = {0x00, 0x04, 0x01, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF};

    ASSERT_EQ(writer.pHandle->StartWrite(report.data(), report.size(), *writer.pTransfer),
              TransferStart::Pending);
    // The event is set when the write has ended, and only then is the count asked for.
    EXPECT_EQ(m_platform.WaitAny({writer.pWriteEvent.get()}, Millis(500)), 0);
    EXPECT_EQ(writer.pHandle->GetTransferResult(*writer.pTransfer), 9u);

    const auto received = m_bed.ReceiveOutputReport(strNode, 9, TIMEOUT);
    // Stops here on a time-out, because the next line dereferences the optional.
    ASSERT_TRUE(received);
    EXPECT_THAT(*received, ElementsAreArray(report));
}

TEST_F(LinuxHidPlatformTest, CancelledWriteFreesTheCallerAtOnceAndNeverSetsItsEvent) {
    const std::string strNode = m_bed.Plug();
    WriterParts first = OpenWriter(strNode);
    ASSERT_TRUE(first.pTransfer);
    // The later writes need a transfer and an event of their own: the first pair belongs to the
    // write that is given up on, and its event is watched until the end.
    auto pSecondEvent = m_platform.CreateEvent();
    auto pSecondTransfer = m_platform.CreateTransfer(*pSecondEvent);
    std::array<std::uint8_t, 9> report = {0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Has to come before the write is started, or the device could take the report before the
    // stall begins.
    m_bed.StallOutput(strNode);

    // The writer's steps 3 to 6 against a device that takes nothing.
    ASSERT_EQ(first.pHandle->StartWrite(report.data(), report.size(), *first.pTransfer),
              TransferStart::Pending);
    // The wait must run out: with the output stalled, the write cannot end.
    EXPECT_EQ(m_platform.WaitAny({first.pWriteEvent.get()}, Millis(100)), WAIT_TIMED_OUT);
    first.pHandle->CancelTransfer();
    // A cancelled write counts as 0 bytes, and the result comes without waiting for the kernel,
    // which holds the report until the output is resumed further down.
    EXPECT_EQ(first.pHandle->GetTransferResult(*first.pTransfer), 0u);
    // Starts the event off cleared, so the last check of the test speaks only of what the late
    // return of the write did.
    first.pWriteEvent->Reset();
    // The caller's buffer is free: what the device gets later is the report as it was.
    const std::array<std::uint8_t, 9> abandoned = report;
    // Overwrites the caller's bytes while the write is still held. Had the platform kept a pointer
    // to them instead of a copy, the device could later receive 0x77 nine times.
    report.fill(0x77);
    // The kernel still holds the abandoned write.
    EXPECT_EQ(first.pHandle->StartWrite(report.data(), report.size(), *pSecondTransfer),
              TransferStart::Refused);

    m_bed.ResumeOutput(strNode);
    const auto received = m_bed.ReceiveOutputReport(strNode, 9, TIMEOUT);
    ASSERT_TRUE(received);
    EXPECT_THAT(*received, ElementsAreArray(abandoned));

    // Accepted once the abandoned write has returned; that return left the first event alone.
    TransferStart eStart = TransferStart::Refused;
    // The device having the report does not mean that the write has returned on the platform's
    // side, so the handle may refuse for a little longer. The loop tries up to 5000 times, 1 ms or
    // more apart, and stops at the first other answer.
    for (int nTry = 0; nTry < 5000 && eStart == TransferStart::Refused; ++nTry) {
        eStart = first.pHandle->StartWrite(report.data(), report.size(), *pSecondTransfer);
        if (eStart == TransferStart::Refused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(eStart, TransferStart::Pending);
    // Asked for without a WaitAny before it: for a write that is still running, GetTransferResult
    // itself waits for the end.
    EXPECT_EQ(first.pHandle->GetTransferResult(*pSecondTransfer), 9u);
    EXPECT_TRUE(pSecondEvent->IsSet());
    // The abandoned write has returned by now, since the handle accepted another, and it must not
    // have signalled a caller that had stopped waiting.
    EXPECT_FALSE(first.pWriteEvent->IsSet());
}

// Every adapter's writes share one writer thread; one that the kernel holds must not hold up the
// others, whether it was given up on before they started or while they waited behind it.
TEST_F(LinuxHidPlatformTest, AWriteTheKernelHoldsHoldsUpNoOtherAdaptersWrite) {
    const std::string strStalled = m_bed.Plug();
    const std::string strFirst = m_bed.Plug();
    const std::string strSecond = m_bed.Plug();
    WriterParts stalled = OpenWriter(strStalled);
    WriterParts first = OpenWriter(strFirst);
    WriterParts second = OpenWriter(strSecond);
    ASSERT_TRUE(stalled.pTransfer && first.pTransfer && second.pTransfer);
    const std::array<std::uint8_t, 9> report = {0x00, 0x02, 0x01, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF};
    m_bed.StallOutput(strStalled);

    // Queued behind the stalled write, and given up on with it: both callers are free at once,
    // and the waiting report still goes out.
    ASSERT_EQ(stalled.pHandle->StartWrite(report.data(), report.size(), *stalled.pTransfer),
              TransferStart::Pending);
    ASSERT_EQ(first.pHandle->StartWrite(report.data(), report.size(), *first.pTransfer),
              TransferStart::Pending);
    // Shows that the first write really is stuck before it is given up on.
    EXPECT_EQ(m_platform.WaitAny({stalled.pWriteEvent.get()}, Millis(100)), WAIT_TIMED_OUT);
    stalled.pHandle->CancelTransfer();
    EXPECT_EQ(stalled.pHandle->GetTransferResult(*stalled.pTransfer), 0u);
    // A time-out of 0 only looks. Whether this write has ended by now depends on timing, so it is
    // cancelled only when its event is not set yet.
    if (m_platform.WaitAny({first.pWriteEvent.get()}, Millis(0)) != 0) {
        first.pHandle->CancelTransfer();
    }
    // The count is left unchecked because both outcomes are allowed: the write may have ended
    // normally or been cancelled just above. What counts is that the call returns and the report
    // arrives.
    first.pHandle->GetTransferResult(*first.pTransfer);
    // An empty optional never equals a vector, so a time-out fails this comparison as well.
    EXPECT_EQ(m_bed.ReceiveOutputReport(strFirst, 9, TIMEOUT),
              std::vector<std::uint8_t>(report.begin(), report.end()));

    // Started while the kernel still holds the abandoned write: it goes out and ends as usual.
    ASSERT_EQ(second.pHandle->StartWrite(report.data(), report.size(), *second.pTransfer),
              TransferStart::Pending);
    // The stalled device is not resumed until further down, so this wait can succeed only if the
    // held write does not block the others.
    EXPECT_EQ(m_platform.WaitAny({second.pWriteEvent.get()}, TIMEOUT), 0);
    EXPECT_EQ(second.pHandle->GetTransferResult(*second.pTransfer), 9u);
    EXPECT_EQ(m_bed.ReceiveOutputReport(strSecond, 9, TIMEOUT),
              std::vector<std::uint8_t>(report.begin(), report.end()));

    m_bed.ResumeOutput(strStalled);
    // Giving up on the write freed its caller but did not take the report back: it still arrives
    // after the resume.
    EXPECT_EQ(m_bed.ReceiveOutputReport(strStalled, 9, TIMEOUT),
              std::vector<std::uint8_t>(report.begin(), report.end()));
}

// Closing a handle whose write still waits for the writer thread drops that write and never
// waits: the writer thread is busy inside the kernel with another adapter's.
TEST_F(LinuxHidPlatformTest, ClosingAHandleWhoseWriteWaitsBehindAStalledOneDropsIt) {
    const std::string strStalled = m_bed.Plug();
    const std::string strQueued = m_bed.Plug();
    WriterParts stalled = OpenWriter(strStalled);
    WriterParts queued = OpenWriter(strQueued);
    ASSERT_TRUE(stalled.pTransfer && queued.pTransfer);
    const std::array<std::uint8_t, 9> report = {0x00, 0x02, 0x01, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF};
    m_bed.StallOutput(strStalled);
    // The writes go out in the order they were started: the second waits behind the first.
    ASSERT_EQ(stalled.pHandle->StartWrite(report.data(), report.size(), *stalled.pTransfer),
              TransferStart::Pending);
    ASSERT_EQ(queued.pHandle->StartWrite(report.data(), report.size(), *queued.pTransfer),
              TransferStart::Pending);

    // Neither waits for the kernel: a wait would last until the stall is resumed below. (Should
    // the writer thread not have reached the stalled write yet, that write is dropped too.)
    queued.pHandle.reset();
    // Closed after the queued handle, so the queued write is dropped while the one in front of it
    // is still outstanding.
    stalled.pHandle.reset();
    // The event belongs to the test and outlives the handle. A write that was dropped must not
    // look finished.
    EXPECT_FALSE(queued.pWriteEvent->IsSet());

    // The queued report never reaches its adapter; a later write to it goes out at once, while
    // the kernel still holds the stalled one.
    WriterParts again = OpenWriter(strQueued);
    ASSERT_TRUE(again.pTransfer);
    // Differs from the first report in byte 1, 0x04 against 0x02. If the queued report had gone
    // out after all, it would be received first and the comparison would fail.
    const std::array<std::uint8_t, 9> next = {0x00, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(again.pHandle->StartWrite(next.data(), next.size(), *again.pTransfer),
              TransferStart::Pending);
    EXPECT_EQ(m_platform.WaitAny({again.pWriteEvent.get()}, TIMEOUT), 0);
    EXPECT_EQ(m_bed.ReceiveOutputReport(strQueued, 9, TIMEOUT),
              std::vector<std::uint8_t>(next.begin(), next.end()));
    // The stalled report is not received here, since it may or may not have reached the kernel
    // before its handle was closed.
    m_bed.ResumeOutput(strStalled);
}

TEST_F(LinuxHidPlatformTest, UnplugEndsTheReadWithNoBytesOnceAndRefusesTheNext) {
    // Both orders must look the same to a reader: one read that ends with no bytes, then a
    // refusal. Each turn plugs in a device of its own.
    for (const bool bReadPendingAtUnplug : {true, false}) {
        SCOPED_TRACE(bReadPendingAtUnplug ? "read pending at unplug" : "no read at unplug");
        const std::string strNode = m_bed.Plug();
        ReaderParts reader = OpenReader(strNode);
        ASSERT_TRUE(reader.pTransfer);

        if (bReadPendingAtUnplug) {
            ASSERT_EQ(reader.pHandle->StartRead(reader.buffer.data(), 9, *reader.pTransfer),
                      TransferStart::Pending);
            m_bed.Unplug(strNode);
        } else {
            m_bed.Unplug(strNode);
            // The node is already gone, yet this first read is still accepted, so the reader
            // learns of the removal from the read event as in the other case.
            ASSERT_EQ(reader.pHandle->StartRead(reader.buffer.data(), 9, *reader.pTransfer),
                      TransferStart::Pending);
        }
        EXPECT_EQ(m_platform.WaitAny({reader.pReadEvent.get(), reader.pStopEvent.get()}, TIMEOUT),
                  0);
        // Cleared so that the check after the refused read shows whether that read set the event
        // again.
        reader.pReadEvent->Reset();
        // A count of 0 is how the removal shows up in the result.
        EXPECT_EQ(reader.pHandle->GetTransferResult(*reader.pTransfer), 0u);

        // Gone is a different answer from Refused, which a handle also gives when it is merely
        // busy or was opened for the other direction.
        EXPECT_EQ(reader.pHandle->StartRead(reader.buffer.data(), 9, *reader.pTransfer),
                  TransferStart::Gone);
        EXPECT_FALSE(reader.pReadEvent->IsSet());
        EXPECT_THAT(ListedPaths(), ::testing::Not(::testing::Contains(strNode)));
    }
}

TEST_F(LinuxHidPlatformTest, StopEventWakesAReaderWaitingForAReport) {
    const std::string strNode = m_bed.Plug();
    ReaderParts reader = OpenReader(strNode);
    ASSERT_TRUE(reader.pTransfer);
    // A known pattern, so that a cancelled read that touched the buffer would show: a report from
    // this device would put 0x00 in the first byte.
    reader.buffer.fill(0xAA);
    // Start values that cannot pass for a result: -2 is the position of neither event, and 99 is
    // more than the 9 bytes asked for. They remain if the thread returns early, and the checks
    // then fail.
    int nWoken = -2;
    std::size_t nCount = 99;

    auto pThread = m_platform.StartThread([&] {
        if (reader.pHandle->StartRead(reader.buffer.data(), 9, *reader.pTransfer) !=
            TransferStart::Pending) {
            return;
        }
        // No time-out is given, so only one of the two events can end this wait.
        nWoken = m_platform.WaitAny({reader.pReadEvent.get(), reader.pStopEvent.get()}, {});
        // Must come before the result is asked for: no report is on its way, and the result of a
        // read still pending would be waited for.
        reader.pHandle->CancelTransfer();
        nCount = reader.pHandle->GetTransferResult(*reader.pTransfer);
    });
    ASSERT_TRUE(pThread);
    // May happen before the thread reaches its wait. The event stays set, so the wait then returns
    // at once and the signal is not lost.
    reader.pStopEvent->Set();
    // The thread writes nWoken and nCount without a lock; they may be read only after this.
    pThread->Join();

    EXPECT_EQ(nWoken, 1);
    EXPECT_EQ(nCount, 0u);
    EXPECT_EQ(reader.buffer[0], 0xAA);
    // Cancelled, the read takes nothing from the node: the next report goes to the next read.
    const std::vector<std::uint8_t> sent = {0x05, 0x01, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(m_bed.SendInputReport(strNode, sent));
    // If the cancelled read left the event set, the next wait would end before its report was
    // there.
    reader.pReadEvent->Reset();
    EXPECT_THAT(ReadOneReport(reader, 9),
                ElementsAreArray({0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// The position in the list is the priority: with both events set the wait gives 0, even though the
// second was set last.
TEST_F(LinuxHidPlatformTest, WaitGivesTheLowestSetEventAndLeavesEventsSet) {
    struct Row {
        const char* szName;
        bool bFirstSet;
        bool bSecondSet;
        int nExpected;
    };
    const std::vector<Row> rows = {
        {"both set", true, true, 0},
        {"second set", false, true, 1},
        {"first set", true, false, 0},
    };
    for (const Row& row : rows) {
        auto pFirst = m_platform.CreateEvent();
        auto pSecond = m_platform.CreateEvent();
        if (row.bFirstSet) {
            pFirst->Set();
        }
        if (row.bSecondSet) {
            pSecond->Set();
            // Set twice on purpose: sets are not counted, so the single Reset below must clear the
            // event.
            pSecond->Set();
        }
        EXPECT_EQ(m_platform.WaitAny({pFirst.get(), pSecond.get()}, {}), row.nExpected)
            << row.szName;
        // Manual reset: the wait takes nothing away.
        EXPECT_EQ(m_platform.WaitAny({pFirst.get(), pSecond.get()}, Millis(0)), row.nExpected)
            << row.szName;
        EXPECT_EQ(pFirst->IsSet(), row.bFirstSet) << row.szName;
        EXPECT_EQ(pSecond->IsSet(), row.bSecondSet) << row.szName;
        // In the row where the second event was never set, this also shows that resetting a clear
        // event leaves it clear.
        pSecond->Reset();
        EXPECT_FALSE(pSecond->IsSet()) << row.szName;
    }
}

TEST_F(LinuxHidPlatformTest, WaitTimesOutNotBeforeItsTimeWithAReadStillPending) {
    const std::string strNode = m_bed.Plug();
    ReaderParts reader = OpenReader(strNode);
    ASSERT_TRUE(reader.pTransfer);
    ASSERT_EQ(reader.pHandle->StartRead(reader.buffer.data(), 9, *reader.pTransfer),
              TransferStart::Pending);

    // Taken just before the wait, so the time measured covers the whole wait and cannot come out
    // shorter than it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_platform.WaitAny({reader.pReadEvent.get(), reader.pStopEvent.get()}, Millis(30)),
              WAIT_TIMED_OUT);
    // Only the lower bound is checked, so a slow machine cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Millis(30));

    // Still pending: a report sent now ends that same read.
    const std::vector<std::uint8_t> sent = {0x02, 0x00, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(m_bed.SendInputReport(strNode, sent));
    EXPECT_EQ(m_platform.WaitAny({reader.pReadEvent.get(), reader.pStopEvent.get()}, TIMEOUT), 0);
    // No second StartRead was made: the transfer from before the time-out delivers the identifier
    // 0 and the 8 bytes sent.
    EXPECT_EQ(reader.pHandle->GetTransferResult(*reader.pTransfer), 9u);
}

// Both handles are open on the same node at once; each one works in a single direction.
TEST_F(LinuxHidPlatformTest, HandlesRefuseTheDirectionTheyWereNotOpenedFor) {
    const std::string strNode = m_bed.Plug();
    ReaderParts reader = OpenReader(strNode);
    WriterParts writer = OpenWriter(strNode);
    ASSERT_TRUE(reader.pTransfer && writer.pTransfer);
    std::array<std::uint8_t, 9> buffer{};

    // The refusal is the direct return value, so the caller has nothing to wait for or cancel.
    EXPECT_EQ(reader.pHandle->StartWrite(buffer.data(), buffer.size(), *reader.pTransfer),
              TransferStart::Refused);
    EXPECT_EQ(writer.pHandle->StartRead(buffer.data(), buffer.size(), *writer.pTransfer),
              TransferStart::Refused);
}

}  // namespace
}  // namespace velmarik
