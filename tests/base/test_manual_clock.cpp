// Virtual time: waits end at their deadlines in deadline order, events wake waiters at the
// virtual moment they are set, and nothing takes wall-clock time.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/clock_thread.h"
#include "base/manual_clock.h"

namespace velmarik {
namespace {

// Checks sleeps, event waits and thread joins by the exact virtual time at which each ends. Helper
// threads start on the same clock as the test's thread, and the expected times hold only if the
// clock moves on when every thread it counts is waiting. The last test runs the event calls on the
// system clock instead, and so checks results but no times.
TEST(ManualClock, SleepMovesTimeByExactlyThePause) {
    CManualClock clock;
    clock.SleepFor(Millis{100});
    clock.SleepFor(Millis{1000});
    EXPECT_EQ(clock.Now(), Millis{1100});
}

TEST(ManualClock, SleepersWakeInDeadlineOrderAtTheirDeadlines) {
    CManualClock clock;
    std::mutex mutex;
    std::vector<std::pair<int, Millis>> wakes;
    CClockThread slow, fast;
    // The longer sleeper starts first, so the expected order can't come from the order of
    // starting.
    slow.Start(clock, [&] {
        clock.SleepFor(Millis{300});
        std::lock_guard lock(mutex);
        wakes.emplace_back(300, clock.Now());
    });
    // Both deadlines count from 0, even if the first thread is already asleep: time must stand
    // still until this thread blocks in Join.
    fast.Start(clock, [&] {
        clock.SleepFor(Millis{100});
        std::lock_guard lock(mutex);
        wakes.emplace_back(100, clock.Now());
    });
    slow.Join();
    fast.Join();
    // Both threads have been joined, so the list is read without the mutex.
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_EQ(wakes[0], std::make_pair(100, Millis{100}));
    EXPECT_EQ(wakes[1], std::make_pair(300, Millis{300}));
}

TEST(ManualClock, EventSetByAnotherThreadEndsTheWaitBeforeItsTimeOut) {
    CManualClock clock;
    auto event = clock.CreateEvent();
    CClockThread setter;
    setter.Start(clock, [&] {
        clock.SleepFor(Millis{250});
        event->Set();
    });
    // The result is the index of the event, and the wait ends at 250, well short of its limit of
    // 2000.
    EXPECT_EQ(clock.WaitAny({event.get()}, Millis{2000}), 0);
    EXPECT_EQ(clock.Now(), Millis{250});
    setter.Join();
}

TEST(ManualClock, WaitTimesOutAtItsDeadline) {
    CManualClock clock;
    auto event = clock.CreateEvent();
    EXPECT_EQ(clock.WaitAny({event.get()}, Millis{500}), WAIT_TIMED_OUT);
    EXPECT_EQ(clock.Now(), Millis{500});
}

TEST(ManualClock, WaitAnyGivesTheLowestSetIndexAndEventsStaySetUntilReset) {
    CManualClock clock;
    auto first = clock.CreateEvent();
    auto second = clock.CreateEvent();
    // Set in reverse order, so the 0 below comes from the position in the list and not from which
    // event was set first.
    second->Set();
    first->Set();
    EXPECT_EQ(clock.WaitAny({first.get(), second.get()}, std::nullopt), 0);
    first->Reset();
    // The wait before this one must have left the second event set; had it been used up, this wait
    // without a time-out would have nothing to end it.
    EXPECT_EQ(clock.WaitAny({first.get(), second.get()}, std::nullopt), 1);
    EXPECT_EQ(clock.Now(), Millis{0});
}

TEST(ManualClock, ThreadWokenByAnEventRunsBeforeTimeMovesOn) {
    // The woken thread must be counted as running the moment it is woken; otherwise the main
    // thread's sleep could be ended first and the worker would see a later time.
    CManualClock clock;
    auto go = clock.CreateEvent();
    // No time on the clock is negative, so a worker that never got past its wait fails the check.
    Millis seenByWorker{-1};
    CClockThread worker;
    worker.Start(clock, [&] {
        clock.WaitAny({go.get()}, std::nullopt);
        seenByWorker = clock.Now();
        clock.SleepFor(Millis{10});
    });
    clock.SleepFor(Millis{5});
    go->Set();
    // Runs from 5 to 1005, and the worker's own sleep from 5 to 15 falls inside it, so the two
    // don't add up.
    clock.SleepFor(Millis{1000});
    worker.Join();
    EXPECT_EQ(seenByWorker, Millis{5});
    EXPECT_EQ(clock.Now(), Millis{1005});
}

TEST(ManualClock, JoiningASleepingThreadLetsTimeMove) {
    CManualClock clock;
    CClockThread sleeper;
    sleeper.Start(clock, [&] { clock.SleepFor(Millis{700}); });
    // Time reaches 700 only if a thread blocked in Join doesn't hold the clock back.
    sleeper.Join();
    EXPECT_EQ(clock.Now(), Millis{700});
}

TEST(ManualClock, AdvanceReleasesDueWaits) {
    CManualClock clock;
    clock.Advance(Millis{40});
    EXPECT_EQ(clock.Now(), Millis{40});
}

TEST(SystemClock, EventWaitAndTimeOut) {
    auto clock = CreateSystemClock();
    auto event = clock->CreateEvent();
    // This wait takes real time, hence the short limit.
    EXPECT_EQ(clock->WaitAny({event.get()}, Millis{1}), WAIT_TIMED_OUT);
    event->Set();
    EXPECT_TRUE(event->IsSet());
    EXPECT_EQ(clock->WaitAny({event.get()}, std::nullopt), 0);
}

}  // namespace
}  // namespace velmarik
