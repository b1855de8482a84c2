// The simulated adapters' model through the public API: what a plain adapter answers, how the
// far end's caller numbers, rings and handset reach the control, and how adapters are numbered.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/common/api_event_log.h"
#include "velmarik/velmarik.h"

namespace velmarik {
namespace {

using Events = std::vector<std::string>;

// The tests' own report of a lifted handset: OnPhoneStateChange(0, 1) follows it, and the same
// bytes with 0x00 in third place bring OnPhoneStateChange(0, 0).
const std::vector<std::uint8_t> OFF_HOOK_MARKER = {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using CEventLog = test::CApiEventLog;

// A test calls Start first; until then both pointers are null. pAdapters is borrowed from the
// control and must not be used once pControl is reset.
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
        // Advised before Init, so that the OnDeviceDetect events the tests wait for cannot come
        // before the log listens.
        pControl->Advise(&log);
        ASSERT_EQ(pControl->Init(), nAdapters > 0 ? 0 : -1);
    }
};

TEST_F(SimulationFixture, CallerNumbersArePackedAsTheAdapterPacksThem) {
    Start(1);
    log.TakeUntil("OnDeviceDetect(1, 0)");
    // Lengths from none to fourteen, odd and even, with the signs : * and # among the digits.
    for (const std::string strNumber : {"", "0", "13800138000", "12345:*#0", "01234567890123"}) {
        ASSERT_TRUE(pAdapters->SendCallerId("/sim/hidraw0", strNumber)) << strNumber;
        const std::string strEvent = "OnIncomingPhone(0, \"" + strNumber + "\")";
        // Equality with a list of one also shows that nothing else was logged since the previous
        // number.
        EXPECT_EQ(log.TakeUntil(strEvent), Events{strEvent});
    }
    // Fifteen digits are one more than the longest number accepted above; p is no character of a
    // caller number; and Start(1) plugged in no hidraw9.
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
    // Waits for the first of the three rings, so that the handset is lifted with two still due.
    log.TakeUntil("OnPhoneRing(0, 1)");
    ASSERT_TRUE(pAdapters->SetHandset("/sim/hidraw0", true));
    log.TakeUntil("OnPhoneStateChange(0, 1)");
    // Past the time of the two rings that were still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // An on-hook report sent as an end marker: whatever was logged since the lift stands before
    // its event.
    pAdapters->SendReport("/sim/hidraw0", {0, 2, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const Events rest = log.TakeUntil("OnPhoneStateChange(0, 0)");
    // Counts ring starts instead of comparing the whole list, so a ring's end logged in between
    // does no harm.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "OnPhoneRing(0, 1)"), 0);
}

TEST_F(SimulationFixture, ANewAdapterTakesTheLowestFreeNumberAndItsSerial) {
    Start(3);
    log.TakeUntil("OnDeviceDetect(1, 2)");
    pAdapters->Unplug("/sim/hidraw1");
    EXPECT_EQ(log.TakeUntil("OnDeviceDetect(0, 1)"), Events{"OnDeviceDetect(0, 1)"});
    EXPECT_EQ(pAdapters->PlugNext(), "/sim/hidraw1");
    // Plugged lists in the order of plugging, not by number: the adapter that came back as hidraw1
    // stands last.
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
    // Shorter than the simulated serial SIM0000 that it replaces: leftovers would read back as
    // X7M0000.
    EXPECT_EQ(pControl->SetSerialNo(0, "X7"), 1);
    EXPECT_EQ(pControl->GetSerialNo(0, strSerial), 1);
    EXPECT_EQ(strSerial, "X7");
    EXPECT_EQ(pControl->SetSerialNo(0, "1234567"), 1);
    EXPECT_EQ(pControl->GetSerialNo(0, strSerial), 1);
    EXPECT_EQ(strSerial, "1234567");
}

}  // namespace
}  // namespace velmarik
