// The simulated adapters' model through the public API: what a plain adapter answers, how the
// far end's caller numbers, rings and handset reach the control, and how adapters are numbered.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmarik/velmarik.h"

namespace velmarik {
namespace {

using Events = std::vector<std::string>;

const std::vector<std::uint8_t> OFF_HOOK_MARKER = {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class CEventLog final : public IVelmarikEvents {
  public:
    void OnDeviceDetect(std::int16_t bState, std::int32_t line) override {
        Add("OnDeviceDetect(" + std::to_string(bState) + ", " + std::to_string(line) + ")");
    }
    void OnPhoneStateChange(std::int32_t line, std::int16_t bState) override {
        Add("OnPhoneStateChange(" + std::to_string(line) + ", " + std::to_string(bState) + ")");
    }
    void OnPhoneRing(std::int32_t line, std::int16_t bState) override {
        Add("OnPhoneRing(" + std::to_string(line) + ", " + std::to_string(bState) + ")");
    }
    void OnHoldKey(std::int32_t line, std::int16_t param) override {
        Add("OnHoldKey(" + std::to_string(line) + ", " + std::to_string(param) + ")");
    }
    void OnIncomingPhone(std::int32_t line, const std::string& number) override {
        Add("OnIncomingPhone(" + std::to_string(line) + ", \"" + number + "\")");
    }

    // Generous: a slow machine makes the test slow, never wrong.
    bool WaitFor(const std::string& strEvent) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(m_events.begin() + static_cast<std::ptrdiff_t>(m_nSeen),
                             m_events.end(), strEvent) != m_events.end();
        });
    }
    // The events since the last call, once strLast has come.
    Events TakeUntil(const std::string& strLast) {
        EXPECT_TRUE(WaitFor(strLast)) << strLast;
        std::lock_guard lock(m_mutex);
        const auto itLast = std::find(m_events.begin() + static_cast<std::ptrdiff_t>(m_nSeen),
                                      m_events.end(), strLast);
        Events taken(m_events.begin() + static_cast<std::ptrdiff_t>(m_nSeen),
                     itLast == m_events.end() ? itLast : itLast + 1);
        m_nSeen += taken.size();
        return taken;
    }

  private:
    void Add(std::string strEvent) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(strEvent));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Events m_events;
    std::size_t m_nSeen = 0;
};

struct SimulationFixture : ::testing::Test {
    std::unique_ptr<CVelmarikControl> pControl;
    ISimulatedAdapters* pAdapters = nullptr;
    CEventLog log;

    void Start(int nAdapters) {
        VelmarikOptions options;
        options.adapters = VelmarikOptions::Adapters::Simulated;
        options.nSimulatedAdapters = nAdapters;
        options.strAudioDevice = "sim";
        options.messageBoxHook = [](VelmarikMessageBox, const std::string&, bool) {};
        pControl = CVelmarikControl::Create(options);
        pAdapters = pControl->Simulation();
        pControl->Advise(&log);
        ASSERT_EQ(pControl->Init(), nAdapters > 0 ? 0 : -1);
    }
};

TEST_F(SimulationFixture, CallerNumbersArePackedAsTheAdapterPacksThem) {
    Start(1);
    log.TakeUntil("OnDeviceDetect(1, 0)");
    for (const std::string strNumber : {"", "0", "13800138000", "12345:*#0", "01234567890123"}) {
        ASSERT_TRUE(pAdapters->SendCallerId("/sim/hidraw0", strNumber)) << strNumber;
        const std::string strEvent = "OnIncomingPhone(0, \"" + strNumber + "\")";
        EXPECT_EQ(log.TakeUntil(strEvent), Events{strEvent});
    }
    EXPECT_FALSE(pAdapters->SendCallerId("/sim/hidraw0", "012345678901234"));
    EXPECT_FALSE(pAdapters->SendCallerId("/sim/hidraw0", "12p"));
    EXPECT_FALSE(pAdapters->SendCallerId("/sim/hidraw9", "12"));
}

TEST_F(SimulationFixture, HoldMeansNothingToALineOnHook) {
    Start(1);
    log.TakeUntil("OnDeviceDetect(1, 0)");
    EXPECT_EQ(pControl->Hold(0, 1), 1);
    EXPECT_EQ(pControl->Hold(0, 0), 1);
    // Reports reach the control in the order sent: had the holds been answered, their events
    // would come before the marker's.
    pAdapters->SendReport("/sim/hidraw0", OFF_HOOK_MARKER);
    EXPECT_EQ(log.TakeUntil("OnPhoneStateChange(0, 1)"), Events{"OnPhoneStateChange(0, 1)"});
}

TEST_F(SimulationFixture, LiftingTheHandsetSilencesTheRingsStillToCome) {
    Start(1);
    log.TakeUntil("OnDeviceDetect(1, 0)");
    ASSERT_TRUE(pAdapters->Ring("/sim/hidraw0", 3));
    log.TakeUntil("OnPhoneRing(0, 1)");
    ASSERT_TRUE(pAdapters->SetHandset("/sim/hidraw0", true));
    log.TakeUntil("OnPhoneStateChange(0, 1)");
    // Past the time of the two rings that were still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    pAdapters->SendReport("/sim/hidraw0", {0, 2, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const Events rest = log.TakeUntil("OnPhoneStateChange(0, 0)");
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "OnPhoneRing(0, 1)"), 0);
}

TEST_F(SimulationFixture, ANewAdapterTakesTheLowestFreeNumberAndItsSerial) {
    Start(3);
    log.TakeUntil("OnDeviceDetect(1, 2)");
    pAdapters->Unplug("/sim/hidraw1");
    EXPECT_EQ(log.TakeUntil("OnDeviceDetect(0, 1)"), Events{"OnDeviceDetect(0, 1)"});
    EXPECT_EQ(pAdapters->PlugNext(), "/sim/hidraw1");
    EXPECT_EQ(pAdapters->Plugged(),
              (std::vector<std::string>{"/sim/hidraw0", "/sim/hidraw2", "/sim/hidraw1"}));
    EXPECT_EQ(log.TakeUntil("OnDeviceDetect(1, 1)"), Events{"OnDeviceDetect(1, 1)"});
    std::string strSerial;
    EXPECT_EQ(pControl->GetSerialNo(1, strSerial), 1);
    EXPECT_EQ(strSerial, "SIM0001");
}

TEST_F(SimulationFixture, ASerialNumberWrittenIsReadBackUpToItsEnd) {
    Start(1);
    std::string strSerial;
    EXPECT_EQ(pControl->SetSerialNo(0, "X7"), 1);
    EXPECT_EQ(pControl->GetSerialNo(0, strSerial), 1);
    EXPECT_EQ(strSerial, "X7");
    EXPECT_EQ(pControl->SetSerialNo(0, "1234567"), 1);
    EXPECT_EQ(pControl->GetSerialNo(0, strSerial), 1);
    EXPECT_EQ(strSerial, "1234567");
}

}  // namespace
}  // namespace velmarik
