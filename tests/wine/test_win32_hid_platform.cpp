// The Windows HID platform against Wine's own services: listing and identity of Wine's virtual
// devices, overlapped transfers on one of them, and the semantics of events, waits and threads.
#include "devicelink/win32/win32_hid_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/win32/win32_hid_io.h"
#include "tests/wine/wine_hid.h"

namespace velmarik {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// Long enough for any transfer that has ended to have signalled; nothing waits this long when the
// platform is right.
constexpr Millis BOUND(5000);

// Exercises the Windows HID platform through its IHidPlatform interface, using the devices, events
// and threads that Wine really provides. The transfer tests follow one path: find the mouse, open
// it, create an event, bind a transfer record to that event, start the transfer, then cancel it
// and ask for its result. WaitAny ties these together, giving the position of a set event in the
// list passed to it, or WAIT_TIMED_OUT. An event stays set until Reset, so the order of setting,
// waiting and resetting decides what a later wait sees.
class Win32HidPlatformTest : public ::testing::Test {
  protected:
    // The path of Wine's virtual device with that product identifier; empty when none is listed.
    std::string WineDevicePath(std::uint16_t nProductId) {
        for (const std::string& strPath : test::ListedPaths(*m_pPlatform)) {
            const auto pAttributes = m_pPlatform->OpenForAttributes(strPath);
            std::uint16_t nVendorId = 0;
            std::uint16_t nProduct = 0;
            // The identifiers mean something only after GetAttributes has succeeded, so the
            // comparison comes last. A device that cannot be opened or queried is passed over and
            // the search goes on.
            if (pAttributes && pAttributes->GetAttributes(nVendorId, nProduct) &&
                nVendorId == test::WINE_BUS_VENDOR_ID && nProduct == nProductId) {
                return strPath;
            }
        }
        return {};
    }

    // GoogleTest builds a new fixture for each test, so no platform is shared. The events,
    // transfers and handles are locals of the test body and are destroyed before it.
    std::unique_ptr<IHidPlatform> m_pPlatform = CreateWin32HidPlatform();
};

TEST_F(Win32HidPlatformTest, ListsWinesVirtualDevicesWithTheirIdentityAndReportLengths) {
    const std::vector<std::string> paths = test::ListedPaths(*m_pPlatform);
    // Stops here on an empty listing, for which the loop below would check nothing.
    ASSERT_THAT(paths, Not(IsEmpty()));

    std::vector<std::pair<std::uint16_t, std::uint16_t>> identities;
    for (const std::string& strPath : paths) {
        const auto pAttributes = m_pPlatform->OpenForAttributes(strPath);
        // Holds for every listed path, not just for the two devices looked for at the end.
        ASSERT_TRUE(pAttributes) << strPath;
        std::uint16_t nVendorId = 0;
        std::uint16_t nProductId = 0;
        ASSERT_TRUE(pAttributes->GetAttributes(nVendorId, nProductId)) << strPath;
        identities.emplace_back(nVendorId, nProductId);
        std::uint16_t nInputLength = 0;
        std::uint16_t nOutputLength = 0;
        ASSERT_TRUE(pAttributes->GetReportLengths(nInputLength, nOutputLength)) << strPath;
        // Both devices only send, and every report they send has at least its identifier byte
        // and one byte of data.
        EXPECT_GE(nInputLength, 2) << strPath;
    }
    // Contains leaves room for other HID devices in the listing.
    EXPECT_THAT(identities, Contains(Pair(test::WINE_BUS_VENDOR_ID, test::WINE_MOUSE_PRODUCT_ID)));
    EXPECT_THAT(identities,
                Contains(Pair(test::WINE_BUS_VENDOR_ID, test::WINE_KEYBOARD_PRODUCT_ID)));
}

TEST_F(Win32HidPlatformTest, AnInterfaceKeepsItsPathFromOneListingToTheNext) {
    // The device table knows its adapters by path alone.
    const std::vector<std::string> first = test::ListedPaths(*m_pPlatform);
    // The comparison includes the order, so the same paths in another sequence would fail.
    EXPECT_THAT(test::ListedPaths(*m_pPlatform), ElementsAreArray(first));
}

TEST_F(Win32HidPlatformTest, AListingStaysEndedPastItsLastInterface) {
    const auto pList = m_pPlatform->ListInterfaces();
    ASSERT_TRUE(pList);
    std::string strPath;
    std::uint32_t nCount = 0;
    // Any result other than End counts as an entry, so nCount finishes as the first index that
    // gives End. With two interfaces that is 2, and the checks below then ask for 3 and 102.
    while (pList->GetInterfacePath(nCount, strPath) != IHidInterfaceList::EntryResult::End) {
        ++nCount;
    }
    EXPECT_GE(nCount, 2u);
    EXPECT_EQ(pList->GetInterfacePath(nCount + 1, strPath), IHidInterfaceList::EntryResult::End);
    EXPECT_EQ(pList->GetInterfacePath(nCount + 100, strPath), IHidInterfaceList::EntryResult::End);
}

TEST_F(Win32HidPlatformTest, APathThatIsNotPresentOpensInNoWay) {
    // Well formed and with the HID interface class at its end, so it fails to open because no such
    // device is present, not because of its syntax.
    const std::string strGone =
        R"(\\?\hid#vid_1267&pid_5aa5#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    EXPECT_FALSE(m_pPlatform->OpenForAttributes(strGone));
    EXPECT_FALSE(m_pPlatform->OpenForRead(strGone));
    EXPECT_FALSE(m_pPlatform->OpenForWrite(strGone));
}

TEST_F(Win32HidPlatformTest, APendingReadEndsWhenCancelledWithNoBytesAndSetsItsEvent) {
    // Nothing moves Wine's mouse without a display, so a read of it stays pending.
    const std::string strMouse = WineDevicePath(test::WINE_MOUSE_PRODUCT_ID);
    ASSERT_FALSE(strMouse.empty());
    std::uint16_t nInputLength = 0;
    std::uint16_t nOutputLength = 0;
    // The read below needs the device's own report length, since the driver turns a shorter one
    // down.
    ASSERT_TRUE(
        m_pPlatform->OpenForAttributes(strMouse)->GetReportLengths(nInputLength, nOutputLength));
    const auto pRead = m_pPlatform->OpenForRead(strMouse);
    const auto pReadEvent = m_pPlatform->CreateEvent();
    const auto pStopEvent = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pRead && pReadEvent && pStopEvent);
    // Ties the transfer to pReadEvent: its completion is what sets that event.
    const auto pTransfer = m_pPlatform->CreateTransfer(*pReadEvent);
    ASSERT_TRUE(pTransfer);
    std::array<std::uint8_t, 256> buffer{};
    // A recognisable filling: if the cancelled read had stored something in the first byte, the
    // check on buffer[0] would show it.
    buffer.fill(0xA5);

    ASSERT_EQ(pRead->StartRead(buffer.data(), nInputLength, *pTransfer), TransferStart::Pending);
    // Neither event is set, so the time-out confirms that the read is really pending and has not
    // just been reported so.
    EXPECT_EQ(m_pPlatform->WaitAny({pStopEvent.get(), pReadEvent.get()}, Millis(100)),
              WAIT_TIMED_OUT);
    pRead->CancelTransfer();
    // Cancelling only asks for the end; the event tells when it has come. The answer is 1 because
    // pReadEvent is second in the list, after the stop event at 0.
    EXPECT_EQ(m_pPlatform->WaitAny({pStopEvent.get(), pReadEvent.get()}, BOUND), 1);
    EXPECT_EQ(pRead->GetTransferResult(*pTransfer), 0u);
    EXPECT_EQ(buffer[0], 0xA5);

    // The record serves the next read as the reader's loop reuses it.
    pReadEvent->Reset();
    ASSERT_EQ(pRead->StartRead(buffer.data(), nInputLength, *pTransfer), TransferStart::Pending);
    EXPECT_FALSE(pReadEvent->IsSet());
    pRead->CancelTransfer();
    // No wait comes between the cancel and this call, so GetTransferResult itself has to wait for
    // the read to end. That is why the event must be set on the next line.
    EXPECT_EQ(pRead->GetTransferResult(*pTransfer), 0u);
    EXPECT_TRUE(pReadEvent->IsSet());
}

TEST_F(Win32HidPlatformTest, AWriteTheDeviceRefusesAtOnceIsRefusedAndEndsWithNoBytes) {
    // The mouse has no output report, so its driver turns a 9-byte write down before it starts.
    const std::string strMouse = WineDevicePath(test::WINE_MOUSE_PRODUCT_ID);
    ASSERT_FALSE(strMouse.empty());
    const auto pWrite = m_pPlatform->OpenForWrite(strMouse);
    const auto pWriteEvent = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pWrite && pWriteEvent);
    const auto pTransfer = m_pPlatform->CreateTransfer(*pWriteEvent);
    ASSERT_TRUE(pTransfer);
    const std::array<std::uint8_t, 9> report = {0x00, 0x0A, 0x01, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF};

    EXPECT_EQ(pWrite->StartWrite(report.data(), report.size(), *pTransfer), TransferStart::Refused);
    // A refused write never started, so nothing will set its event. Code that waited for it
    // without a time-out would hang.
    EXPECT_EQ(m_pPlatform->WaitAny({pWriteEvent.get()}, Millis(100)), WAIT_TIMED_OUT);
    // Cancelling with nothing under way must do no harm and leave the result at zero bytes.
    pWrite->CancelTransfer();
    // Had it been waited for, this would never return.
    EXPECT_EQ(pWrite->GetTransferResult(*pTransfer), 0u);
}

TEST_F(Win32HidPlatformTest, AReadTheDriverTurnsDownForItsLengthIsRefusedNotGone) {
    // A buffer shorter than the device's input report: the driver refuses the read at once, and
    // the device is as present as before.
    const std::string strMouse = WineDevicePath(test::WINE_MOUSE_PRODUCT_ID);
    ASSERT_FALSE(strMouse.empty());
    const auto pRead = m_pPlatform->OpenForRead(strMouse);
    const auto pReadEvent = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pRead && pReadEvent);
    const auto pTransfer = m_pPlatform->CreateTransfer(*pReadEvent);
    ASSERT_TRUE(pTransfer);
    std::array<std::uint8_t, 256> buffer{};
    // The buffer has room for 256 bytes; only the length passed is short. One byte is too few for
    // any input report here, as each has an identifier and at least one byte of data.
    EXPECT_EQ(pRead->StartRead(buffer.data(), 1, *pTransfer), TransferStart::Refused);
    EXPECT_EQ(pRead->GetTransferResult(*pTransfer), 0u);
    // Opening the path again shows that the refusal said nothing about the device's presence.
    EXPECT_TRUE(m_pPlatform->OpenForAttributes(strMouse));
}

// Checks the mapping from error code to outcome by itself, with no device and so without the
// fixture.
TEST(Win32TransferStart, OnlyTheErrorsOfADeviceThatHasGoneCountAsGone) {
    struct Row {
        DWORD dwError;
        TransferStart eStart;
    };
    // ERROR_IO_PENDING is the ordinary start of an overlapped transfer, hence Pending. An aborted
    // operation counts as Gone along with the errors that name a missing device. Shortage of
    // memory, a bad argument, a busy device and a general failure are Refused, as none of them
    // shows that the device has left.
    for (const Row& row : {
             Row{ERROR_IO_PENDING, TransferStart::Pending},
             Row{ERROR_DEVICE_NOT_CONNECTED, TransferStart::Gone},
             Row{ERROR_DEV_NOT_EXIST, TransferStart::Gone},
             Row{433, TransferStart::Gone},  // ERROR_NO_SUCH_DEVICE
             Row{ERROR_DEVICE_REMOVED, TransferStart::Gone},
             Row{ERROR_OPERATION_ABORTED, TransferStart::Gone},
             Row{ERROR_NO_SYSTEM_RESOURCES, TransferStart::Refused},
             Row{ERROR_NOT_ENOUGH_MEMORY, TransferStart::Refused},
             Row{ERROR_INVALID_USER_BUFFER, TransferStart::Refused},
             Row{ERROR_INVALID_PARAMETER, TransferStart::Refused},
             Row{ERROR_BUSY, TransferStart::Refused},
             Row{ERROR_GEN_FAILURE, TransferStart::Refused},
         }) {
        // The error number goes into the message because all rows share this one check.
        EXPECT_EQ(TransferStartFromError(row.dwError), row.eStart) << "error " << row.dwError;
    }
}

TEST_F(Win32HidPlatformTest, ANewEventIsUnsetAndAWaitOnItTimesOut) {
    const auto pEvent = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pEvent);
    EXPECT_FALSE(pEvent->IsSet());
    // A time-out of zero only polls, while the next line really waits; both must report the
    // time-out in the same way.
    EXPECT_EQ(m_pPlatform->WaitAny({pEvent.get()}, Millis(0)), WAIT_TIMED_OUT);
    EXPECT_EQ(m_pPlatform->WaitAny({pEvent.get()}, Millis(30)), WAIT_TIMED_OUT);
}

TEST_F(Win32HidPlatformTest, AnEventStaysSetThroughWaitsUntilItIsReset) {
    const auto pEvent = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pEvent);
    pEvent->Set();
    EXPECT_TRUE(pEvent->IsSet());
    // Without a time-out this returns only because the event is already set. The second wait gives
    // 0 again, which shows that a wait does not use the event up.
    EXPECT_EQ(m_pPlatform->WaitAny({pEvent.get()}, std::nullopt), 0);
    EXPECT_EQ(m_pPlatform->WaitAny({pEvent.get()}, Millis(0)), 0);
    EXPECT_TRUE(pEvent->IsSet());
    pEvent->Reset();
    EXPECT_FALSE(pEvent->IsSet());
    EXPECT_EQ(m_pPlatform->WaitAny({pEvent.get()}, Millis(0)), WAIT_TIMED_OUT);
}

TEST_F(Win32HidPlatformTest, AWaitGivesTheLowestSetEvent) {
    const auto pFirst = m_pPlatform->CreateEvent();
    const auto pSecond = m_pPlatform->CreateEvent();
    const auto pThird = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pFirst && pSecond && pThird);
    pThird->Set();
    // Events are set from the last to the first, and none is reset. The answer goes from 2 to 1 to
    // 0 as a lower one joins those already set, so it follows the place in the list and not the
    // order of setting.
    EXPECT_EQ(m_pPlatform->WaitAny({pFirst.get(), pSecond.get(), pThird.get()}, Millis(0)), 2);
    pSecond->Set();
    EXPECT_EQ(m_pPlatform->WaitAny({pFirst.get(), pSecond.get(), pThird.get()}, std::nullopt), 1);
    pFirst->Set();
    EXPECT_EQ(m_pPlatform->WaitAny({pFirst.get(), pSecond.get(), pThird.get()}, BOUND), 0);
}

TEST_F(Win32HidPlatformTest, ASetOnAnotherThreadEndsAWaitWithoutTimeOut) {
    const auto pGo = m_pPlatform->CreateEvent();
    const auto pDone = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pGo && pDone);
    std::atomic<bool> bFinished{false};
    // The thread uses the locals by reference. They are declared before pThread and so are
    // destroyed after it.
    auto pThread = m_pPlatform->StartThread([&] {
        m_pPlatform->WaitAny({pGo.get()}, std::nullopt);
        pDone->Set();
        bFinished = true;
    });
    ASSERT_TRUE(pThread);
    // The thread cannot have got past its wait, since pGo is not set yet.
    EXPECT_FALSE(pDone->IsSet());
    pGo->Set();
    // pGo stays set after releasing the thread, so the answer is 0 whether or not pDone is set by
    // now.
    EXPECT_EQ(m_pPlatform->WaitAny({pGo.get(), pDone.get()}, std::nullopt), 0);
    EXPECT_EQ(m_pPlatform->WaitAny({pDone.get()}, std::nullopt), 0);
    // Needed before the check below: the thread sets pDone first and bFinished after it, so a set
    // pDone does not yet mean that the flag is true.
    pThread->Join();
    EXPECT_TRUE(bFinished);
}

TEST_F(Win32HidPlatformTest, AThreadIsJoinedByItsOwnersDestruction) {
    const auto pGo = m_pPlatform->CreateEvent();
    ASSERT_TRUE(pGo);
    std::atomic<bool> bFinished{false};
    auto pThread = m_pPlatform->StartThread([&] {
        m_pPlatform->WaitAny({pGo.get()}, std::nullopt);
        bFinished = true;
    });
    ASSERT_TRUE(pThread);
    // Has to come before the reset: the thread waits for pGo without a time-out, and joining it
    // earlier would never end.
    pGo->Set();
    // Destroys the thread object with no call to Join. The flag can be relied on afterwards only
    // if the destructor waits for the thread's function to return.
    pThread.reset();
    EXPECT_TRUE(bFinished);
}

}  // namespace
}  // namespace velmarik
