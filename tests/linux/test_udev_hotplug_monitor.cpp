// The hot-plug monitor on an emulated USB bus: it calls back when an adapter is plugged in or
// unplugged, and never after Stop.
#include "devicelink/linux/udev_hotplug_monitor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The sockets this process has open, by descriptor.
std::set<int> OpenSockets() {
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string strTarget = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && strTarget.starts_with("socket:")) {
            sockets.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return sockets;
}

TEST_F(UdevHotplugMonitorTest, SocketThatHangsUpEndsTheMonitorWithOneLine) {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> lines;
    CUdevHotplugMonitor monitor([this] { m_counter.Call(); },
                                [&](std::string_view line) {
                                    std::lock_guard lock(mutex);
                                    lines.emplace_back(line);
                                    told.notify_all();
                                });
    const std::set<int> before = OpenSockets();
    ASSERT_TRUE(monitor.Start());
    std::vector<int> added;
    std::ranges::set_difference(OpenSockets(), before, std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << "the monitor's socket";
    ASSERT_EQ(::shutdown(added[0], SHUT_RDWR), 0) << std::strerror(errno);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(5), [&] { return !lines.empty(); }))
            << "no line: the monitor goes on polling its hung-up socket";
    }
    // Ended, not spinning: Stop finds the thread gone, and nothing more is said or called back.
    monitor.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "udev monitor: its socket hung up; adapters are found every 2 s from now on"}));
    EXPECT_EQ(m_counter.Calls(), 0);
}

}  // namespace
}  // namespace velmarik
