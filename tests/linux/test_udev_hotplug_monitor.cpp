// The hot-plug monitor on an emulated USB bus: it calls back when an adapter is plugged in or
// unplugged, and never after Stop.
#include "devicelink/linux/udev_hotplug_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/linux/umockdev_bed.h"

namespace velmarik {
namespace {

using test::CUmockdevBed;

// Counts the monitor's calls, which come on its own thread.
class CCallCounter {
  public:
    void Call() {
        std::lock_guard lock(m_mutex);
        ++m_nCalls;
        m_changed.notify_all();
    }
    // True when the count has passed nCalls within the time-out.
    bool WaitBeyond(int nCalls, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_nCalls > nCalls; });
    }
    int Calls() {
        std::lock_guard lock(m_mutex);
        return m_nCalls;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nCalls = 0;
};

class UdevHotplugMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_bed.IsActive()) << "run under umockdev-wrapper"; }

    CUmockdevBed m_bed;  // before the monitor: umockdev's netlink stand-in must exist first
    CCallCounter m_counter;
};

TEST_F(UdevHotplugMonitorTest, CallsBackForAddAndForRemove) {
    CUdevHotplugMonitor monitor([this] { m_counter.Call(); });
    ASSERT_TRUE(monitor.Start());

    const std::string strNode = m_bed.Plug();
    ASSERT_TRUE(m_counter.WaitBeyond(0, std::chrono::seconds(5))) << "no call for the add";

    const int nAfterAdd = m_counter.Calls();
    m_bed.Unplug(strNode);
    EXPECT_TRUE(m_counter.WaitBeyond(nAfterAdd, std::chrono::seconds(5)))
        << "no call for the remove";
    monitor.Stop();
}

TEST_F(UdevHotplugMonitorTest, StartsAgainAfterStopAndOnlyOnceAtATime) {
    CUdevHotplugMonitor monitor([this] { m_counter.Call(); });
    ASSERT_TRUE(monitor.Start());
    EXPECT_FALSE(monitor.Start());
    monitor.Stop();
    monitor.Stop();

    ASSERT_TRUE(monitor.Start());
    m_bed.Plug();
    EXPECT_TRUE(m_counter.WaitBeyond(0, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace velmarik
