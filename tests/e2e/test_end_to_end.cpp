// The whole Linux stack on an emulated USB bus: a host on the public API, the control on its
// apartment, the device link on hidraw, an adapter at the far end of a umockdev node.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/common/api_event_log.h"
#include "tests/linux/umockdev_bed.h"
#include "velmarik/velmarik.h"

namespace velmarik {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr Millis PATIENCE{30000};  // a slow machine makes the test slow, never wrong

using CEventLog = test::CApiEventLog;

const Bytes HEARTBEAT = {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct EndToEnd : ::testing::Test {
    test::CUmockdevBed bed;
    std::string strNode;
    std::unique_ptr<CVelmarikControl> pControl;
    CEventLog log;

    void SetUp() override {
        ASSERT_TRUE(bed.IsActive()) << "run under umockdev-wrapper";
        strNode = bed.Plug();
        pControl = CVelmarikControl::Create();
        pControl->Advise(&log);
    }
    void TearDown() override { pControl.reset(); }

    // The next report the adapter receives that is not a heartbeat.
    std::optional<Bytes> NextCommand() {
        for (;;) {
            auto report = bed.ReceiveOutputReport(strNode, 9, PATIENCE);
            if (!report || *report != HEARTBEAT) {
                return report;
            }
        }
    }
};

TEST_F(EndToEnd, AHostDrivesAnAdapterOnTheEmulatedBus) {
    ASSERT_EQ(pControl->Init(), 0);
    ASSERT_TRUE(log.WaitFor("OnDeviceDetect(1, 0)"));
    EXPECT_EQ(log.All().front(), "OnDeviceDetect(1, 0)");
    EXPECT_EQ(pControl->Lines()[0].strDevicePath, strNode);

    // The timer keeps the adapter alive once a second.
    EXPECT_EQ(bed.ReceiveOutputReport(strNode, 9, PATIENCE), HEARTBEAT);

    // The adapter's report comes without its identifier byte, as a real one does.
    ASSERT_TRUE(
        bed.SendInputReport(strNode, Bytes{0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(log.WaitFor("OnPhoneStateChange(0, 1)"));

    // Off hook by now, so Dial sends the number alone; from on hook it goes off hook first.
    ASSERT_TRUE(
        bed.SendInputReport(strNode, Bytes{0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(log.WaitFor("OnPhoneStateChange(0, 0)"));
    EXPECT_EQ(pControl->Dial(0, "123"), 1);
    EXPECT_EQ(NextCommand(), (Bytes{0x00, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(NextCommand(), (Bytes{0x00, 0x01, 0x12, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The adapter answers the serial-number query while the host's call waits for it.
    std::thread adapter([&] {
        if (NextCommand() == Bytes{0x00, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
            bed.SendInputReport(strNode, Bytes{0x06, 'A', '1', 'B', '2', 0, 0, 0});
        }
    });
    std::string number;
    EXPECT_EQ(pControl->GetSerialNo(0, number), 1);
    EXPECT_EQ(number, "A1B2");
    adapter.join();

    // Hotplug: the removal arrives through the udev monitor, not only the two-second pass.
    bed.Unplug(strNode);
    EXPECT_TRUE(log.WaitFor("OnDeviceDetect(0, 0)"));
    EXPECT_EQ(pControl->Lines()[0].strDevicePath, "");
}

TEST_F(EndToEnd, InitWithoutAnAdapterFailsAndOneThatArrivesLaterIsFound) {
    test::BedHidDevice keyboard;
    keyboard.nVendorId = 0x046D;
    keyboard.nProductId = 0xC31C;
    keyboard.reportDescriptor = test::KeyboardReportDescriptor();
    bed.Unplug(strNode);
    bed.Plug(keyboard);
    EXPECT_EQ(pControl->Init(), -1);
    strNode = bed.Plug();
    EXPECT_TRUE(log.WaitFor("OnDeviceDetect(1, 0)"));
}

// Holds the control's thread in the first line-state handler until released, so that what the
// test does meanwhile falls between two of the control's discovery passes.
class CHoldingSink final : public IVelmarikEvents {
  public:
    void OnPhoneStateChange(std::int32_t, std::int16_t) override {
        std::unique_lock lock(m_mutex);
        if (m_bHeld) {
            return;
        }
        m_bHeld = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bReleased; });
    }
    void WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bHeld; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_bReleased = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bHeld = false;
    bool m_bReleased = false;
};

// umockdev cannot make a node again in one bed, so the adapter comes back on a bed of its own:
// unplugged from the first bus, which then goes, and plugged into the second under the same node
// name.
TEST(EndToEndReplug, AnAdapterBackUnderItsNodeBetweenTwoPassesIsServedAgain) {
    auto pFirstBed = std::make_unique<test::CUmockdevBed>();
    ASSERT_TRUE(pFirstBed->IsActive()) << "run under umockdev-wrapper";
    const std::string strNode = pFirstBed->Plug();
    CEventLog log;
    CHoldingSink holding;
    auto pControl = CVelmarikControl::Create();
    pControl->Advise(&log);
    pControl->Advise(&holding);
    ASSERT_EQ(pControl->Init(), 0);
    ASSERT_TRUE(
        pFirstBed->SendInputReport(strNode, Bytes{0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    holding.WaitUntilHeld();
    pFirstBed->Unplug(strNode);
    pFirstBed.reset();
    test::CUmockdevBed secondBed;
    ASSERT_EQ(secondBed.Plug(), strNode);
    holding.Release();

    EXPECT_EQ(log.TakeUntil("OnDeviceDetect(1, 1)"),
              (CEventLog::Events{"OnDeviceDetect(1, 0)", "OnPhoneStateChange(0, 1)",
                                 "OnDeviceDetect(0, 0)", "OnDeviceDetect(1, 1)"}));
    pControl->Unadvise(&holding);
    EXPECT_EQ(pControl->Lines()[1].strDevicePath, strNode);

    // The new adapter's reports become events, and commands reach it.
    ASSERT_TRUE(
        secondBed.SendInputReport(strNode, Bytes{0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(log.TakeUntil("OnPhoneStateChange(1, 1)"),
              CEventLog::Events{"OnPhoneStateChange(1, 1)"});
    EXPECT_EQ(pControl->Mute(1, 1), 1);
    std::optional<Bytes> command;
    do {
        command = secondBed.ReceiveOutputReport(strNode, 9, PATIENCE);
    } while (command && *command == HEARTBEAT);
    EXPECT_EQ(command, (Bytes{0x00, 0x07, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    pControl.reset();
}

}  // namespace
}  // namespace velmarik
