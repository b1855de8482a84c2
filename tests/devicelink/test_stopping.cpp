// A device link whose clock is stopping (the host ends at once): a Dial sends no more reports
// after the pause the stop cut short, a serial-number query stops waiting, and nothing is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/stoppable_clock.h"
#include "device_link_fixture.h"

namespace velmarik::devicelink_tests {
namespace {

class StoppingFixture : public ::testing::Test, protected DeviceLinkFixture {
  protected:
    void SetUp() override {
        pManager = std::make_unique<CHidDeviceManager>(platform, stoppable);
        platform.PlugAdapter("A");
        ASSERT_EQ(StartManager(), 1);
    }
    void TearDown() override { pManager.reset(); }

    CStoppableClock stoppable{clock};
};

TEST_F(StoppingFixture, ADialEndsAtTheStopWithNoReportAfterIt) {
    const Millis mark = Mark();
    // 64 digits: five reports, a second before each.
    const auto pStopper = After(Millis{2500}, [this] { stoppable.Stop(); });
    EXPECT_EQ(pManager->SendDial(0, std::string(64, '1')), 1);
    EXPECT_EQ(MsSince(mark), 2500);
    const std::vector<std::string> written = WritesSince(mark);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].substr(0, 8), "1000 A 0");
    EXPECT_EQ(written[1].substr(0, 8), "2000 A 0");
}

TEST_F(StoppingFixture, ASerialQueryStopsWaitingForItsReply) {
    const Millis mark = Mark();
    const auto pStopper = After(Millis{700}, [this] { stoppable.Stop(); });
    char text[8] = "zzzzzzz";
    EXPECT_EQ(pManager->ReadSerialNo(0, text), 0);
    EXPECT_EQ(MsSince(mark), 700);
    EXPECT_STREQ(text, "zzzzzzz");
}

TEST_F(StoppingFixture, NothingIsWrittenOnceStopping) {
    stoppable.Stop();
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendOffHook(0), 0);
    EXPECT_EQ(pManager->SendDial(0, "123"), 1);
    EXPECT_EQ(pManager->SendHeartbeatAll(), 1);
    char text[8] = "zzzzzzz";
    EXPECT_EQ(pManager->ReadSerialNo(0, text), 0);
    EXPECT_EQ(MsSince(mark), 0);
    EXPECT_EQ(WritesSince(mark), std::vector<std::string>{});
}

TEST_F(StoppingFixture, TheCommandsThatPutAnAdapterToRestStillGoOutOnce) {
    stoppable.Stop();
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendOnHook(0), 1);
    EXPECT_EQ(pManager->SendRouteOff(0), 1);
    // The same route-off as a host's own command is left out like every other.
    EXPECT_EQ(pManager->SendTalkRecRoute(0, 0), 0);
    EXPECT_EQ(pManager->SendOnHook(3), 0) << "no adapter";
    EXPECT_EQ(pManager->SendRouteOff(8), 0);
    EXPECT_EQ(WritesSince(mark), (std::vector<std::string>{"0 A 00 04 00 FF FF FF FF FF FF",
                                                           "0 A 00 03 00 FF FF FF FF FF FF"}));
}

TEST_F(StoppingFixture, AStalledRestCommandStillEndsWithinTheWritesBound) {
    FakeDeviceFaults faults;
    faults.bStallWrites = true;
    platform.SetFaults("A", faults);
    stoppable.Stop();
    const Millis mark = Mark();
    EXPECT_EQ(pManager->SendOnHook(0), 1);
    EXPECT_LE(MsSince(mark), 500);
    EXPECT_EQ(WritesSince(mark).size(), 1u);
}

}  // namespace
}  // namespace velmarik::devicelink_tests
