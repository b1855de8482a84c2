// The device link over the Linux platform on an emulated USB bus: what the manager does to real
// descriptors when a device holds on to a write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/hid_device_manager.h"
#include "devicelink/linux/linux_hid_platform.h"
#include "devicelink/notify_target.h"
#include "protocol/command_report.h"
#include "protocol/notifications.h"
#include "tests/linux/umockdev_bed.h"

namespace velmarik {
namespace {

using test::CUmockdevBed;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr Millis PATIENCE(30000);  // a slow machine makes a test slow, never wrong

// Any thread: the readers post from theirs.
class CCountingTarget final : public INotifyTarget {
  public:
    bool PostNotification(PhoneNotification notification) override {
        std::lock_guard lock(m_mutex);
        m_codes.push_back(notification.nCode);
        return true;
    }
    std::vector<std::uint32_t> Codes() {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_codes;
};

class LinuxDeviceLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_bed.IsActive()) << "run under umockdev-wrapper"; }

    std::int32_t Start() {
        return m_manager.Start(&m_target, WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY,
                               WM_PHONE_STATE, WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN,
                               WM_PHONE_MUTE_KEY);
    }

    CUmockdevBed m_bed;  // first in, last out
    CLinuxHidPlatform m_platform;
    std::unique_ptr<IClock> m_pClock = CreateSystemClock();
    CCountingTarget m_target;
    CHidDeviceManager m_manager{m_platform, *m_pClock};
};

// hidraw cannot cancel a write the kernel has taken; closing the slot must not wait for it.
TEST_F(LinuxDeviceLinkTest, CloseSlotLeavesAStalledWriteBehindAndItsLateEndIsDropped) {
    const std::string strNode = m_bed.Plug();
    ASSERT_EQ(Start(), 1);
    ASSERT_EQ(m_target.Codes(), std::vector<std::uint32_t>{WM_PHONE_ARRIVED});
    m_bed.StallOutput(strNode);
    const CommandReport heartbeat = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    // Waits its bounded time and gives 1; the kernel still holds the report.
    EXPECT_EQ(m_manager.WriteReport(0, heartbeat), 1);

    const SteadyClock::time_point start = SteadyClock::now();
    m_manager.CloseSlot(0);
    // The stall lasts until resumed: waiting for the kernel would never come back at all.
    EXPECT_LT(SteadyClock::now() - start, Millis(2000));
    EXPECT_FALSE(m_manager.IsSlotOccupied(0));

    m_bed.ResumeOutput(strNode);
    EXPECT_EQ(m_bed.ReceiveOutputReport(strNode, heartbeat.size(), PATIENCE),
              Bytes(heartbeat.begin(), heartbeat.end()));
    EXPECT_EQ(m_target.Codes(), std::vector<std::uint32_t>{WM_PHONE_ARRIVED});
}

}  // namespace
}  // namespace velmarik
