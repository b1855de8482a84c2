// The stoppable clock on virtual time: a stop cuts pauses and bounded waits short at the moment
// it comes, an event set with it still wins, and waits without a time-out are left alone.
#include <gtest/gtest.h>

#include "base/clock_thread.h"
#include "base/manual_clock.h"
#include "base/stoppable_clock.h"

namespace velmarik {
namespace {

struct StoppableFixture : ::testing::Test {
    CManualClock clock;
    CStoppableClock stoppable{clock};
    CClockThread stopper;

    // The stop comes from another thread at the given virtual time.
    void StopAt(Millis at) {
        stopper.Start(clock, [this, at] {
            clock.SleepFor(at - clock.Now());
            stoppable.Stop();
        });
    }
};

TEST_F(StoppableFixture, PausesRunTheirTimeUntilTheStopThenEndAtOnce) {
    stoppable.SleepFor(Millis{1000});
    EXPECT_EQ(clock.Now(), Millis{1000});
    EXPECT_FALSE(stoppable.IsStopping());
    StopAt(Millis{1300});
    stoppable.SleepFor(Millis{1000});
    EXPECT_EQ(clock.Now(), Millis{1300});
    EXPECT_TRUE(stoppable.IsStopping());
    stoppable.SleepFor(Millis{1000});
    EXPECT_EQ(clock.Now(), Millis{1300});
}

TEST_F(StoppableFixture, ABoundedWaitEndsAsTimedOutUnlessItsEventIsSet) {
    auto pEvent = stoppable.CreateEvent();
    StopAt(Millis{500});
    EXPECT_EQ(stoppable.WaitAny({pEvent.get()}, Millis{2000}), WAIT_TIMED_OUT);
    EXPECT_EQ(clock.Now(), Millis{500});
    stopper.Join();
    pEvent->Set();
    EXPECT_EQ(stoppable.WaitAny({pEvent.get()}, Millis{2000}), 0);
    auto pOther = stoppable.CreateEvent();
    EXPECT_EQ(stoppable.WaitAny({pOther.get(), pEvent.get()}, Millis{2000}), 1);
    EXPECT_EQ(stoppable.WaitAny({pOther.get(), pOther.get(), pOther.get()}, Millis{2000}),
              WAIT_TIMED_OUT);
    EXPECT_EQ(clock.Now(), Millis{500});
}

TEST_F(StoppableFixture, AWaitWithoutATimeOutStillWaitsForItsEvent) {
    auto pDone = stoppable.CreateEvent();
    stoppable.Stop();
    CClockThread setter;
    setter.Start(clock, [&] {
        clock.SleepFor(Millis{700});
        pDone->Set();
    });
    EXPECT_EQ(stoppable.WaitAny({pDone.get()}, std::nullopt), 0);
    EXPECT_EQ(clock.Now(), Millis{700});
    setter.Join();
}

}  // namespace
}  // namespace velmarik
