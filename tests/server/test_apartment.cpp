// The apartment: one thread, tasks in posting order, marshalled calls that wait for their
// result, timer ticks queued behind earlier posts, and a stop that runs nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock_thread.h"
#include "base/manual_clock.h"
#include "server/apartment.h"

namespace velmarik {
namespace {

// Each test builds its own CApartment on a clock and drives it with Post, which queues a task, and
// Call, which blocks until its task has run and hands back an optional result. Where exact times
// matter the clock is a CManualClock; elsewhere the system clock runs. An empty Call serves as a
// barrier: once it returns, tasks queued ahead of it have run and the test's thread can read what
// they wrote.
TEST(Apartment, KeepsEachThreadsPostingOrderAndRunsEverythingOnItsOwnThread) {
    auto clock = CreateSystemClock();
    CApartment apartment(*clock);
    constexpr int POSTERS = 4;
    constexpr int POSTS = 500;
    std::vector<std::vector<int>> seen(POSTERS);  // touched on the apartment thread only
    std::atomic<int> offThread{0};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < POSTERS; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < POSTS; ++i) {
                apartment.Post([&, poster, i] {
                    if (!apartment.IsCurrentThread()) {
                        ++offThread;
                    }
                    // i rises within one poster, so its vector must end as 0, 1, ... 499 however
                    // the four posters interleave.
                    seen[poster].push_back(i);
                });
            }
        });
    }
    // The posters must be done before the barrier is queued, or a late post could land behind it
    // and be missing from the checks.
    for (auto& thread : posters) {
        thread.join();
    }
    apartment.Call([] {});  // everything posted before has run once this returns
    EXPECT_EQ(offThread.load(), 0);
    for (int poster = 0; poster < POSTERS; ++poster) {
        ASSERT_EQ(seen[poster].size(), static_cast<std::size_t>(POSTS));
        for (int i = 0; i < POSTS; ++i) {
            ASSERT_EQ(seen[poster][i], i) << "poster " << poster;
        }
    }
}

TEST(Apartment, CallRunsOnTheApartmentThreadAndReturnsTheResult) {
    auto clock = CreateSystemClock();
    CApartment apartment(*clock);
    std::thread::id callerThread = std::this_thread::get_id();
    std::thread::id ranOn;
    const auto result = apartment.Call([&] {
        ranOn = std::this_thread::get_id();
        return 42;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    EXPECT_NE(ranOn, callerThread);
}

TEST(Apartment, CallFromInsideTheApartmentRunsAtOnce) {
    auto clock = CreateSystemClock();
    CApartment apartment(*clock);
    std::vector<int> order;
    apartment.Call([&] {
        // Queued behind the outer call that is still running, so 2 comes last. The nested Call on
        // the next line must not queue: the thread would then wait for itself.
        apartment.Post([&] { order.push_back(2); });
        apartment.Call([&] { order.push_back(1); });
    });
    apartment.Call([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Apartment, PostsDuringAPauseWaitUntilTheCallHasReturned) {
    CManualClock clock;
    CApartment apartment(clock);
    std::vector<std::pair<std::string, Millis>> log;  // apartment thread only
    CClockThread poster;
    poster.Start(clock, [&] {
        // The post comes at 300 ms, while the apartment thread sleeps inside the call until 1000
        // ms. It has to wait, so both log entries carry 1000.
        clock.SleepFor(Millis{300});
        apartment.Post([&] { log.emplace_back("notification", clock.Now()); });
    });
    apartment.Call([&] {
        clock.SleepFor(Millis{1000});
        log.emplace_back("call returns", clock.Now());
    });
    poster.Join();
    apartment.Call([] {});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::make_pair(std::string("call returns"), Millis{1000}));
    EXPECT_EQ(log[1], std::make_pair(std::string("notification"), Millis{1000}));
}

TEST(Apartment, TimerTicksEveryPeriodUntilKilled) {
    CManualClock clock;
    CApartment apartment(clock);
    std::vector<Millis> ticks;
    apartment.Call(
        [&] { apartment.SetTimer(7, Millis{1000}, [&] { ticks.push_back(clock.Now()); }); });
    // 3500 lies half a period past the third tick. The sleep after KillTimer runs on to 6500 and
    // would expose ticks at 4000, 5000 and 6000 if the timer lived on.
    clock.SleepFor(Millis{3500});
    apartment.Call([&] { apartment.KillTimer(7); });
    clock.SleepFor(Millis{3000});
    apartment.Call([] {});
    EXPECT_EQ(ticks, (std::vector<Millis>{Millis{1000}, Millis{2000}, Millis{3000}}));
}

TEST(Apartment, ATickWaitsBehindTasksPostedBeforeItWasDue) {
    CManualClock clock;
    CApartment apartment(clock);
    std::vector<std::string> order;
    apartment.Call([&] {
        apartment.SetTimer(1, Millis{100}, [&] { order.push_back("tick"); });
        clock.SleepFor(Millis{150});  // the tick falls due during this pause
        apartment.Post([&] { order.push_back("posted after the tick was due"); });
    });
    // This brings the clock from 150 to 200, when a second tick falls due, so the check below asks
    // for at least two entries and compares the first two.
    clock.SleepFor(Millis{50});
    apartment.Call([&] { apartment.KillTimer(1); });
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "tick");
    EXPECT_EQ(order[1], "posted after the tick was due");
}

TEST(Apartment, StopDropsQueuedTasksAndReleasesWaitingCallers) {
    auto clock = CreateSystemClock();
    CApartment apartment(*clock);
    auto release = clock->CreateEvent();
    std::atomic<bool> ranAfterStop{false};
    // Keeps the apartment thread busy until release is set, so that the tasks behind it are still
    // queued when the stop comes.
    apartment.Post([&] { clock->WaitAny({release.get()}, std::nullopt); });
    apartment.Post([&] { ranAfterStop = true; });
    // Whether this call is queued before the stop or refused by it, it can never run.
    std::optional<std::optional<int>> callResult;
    std::thread caller([&] { callResult = apartment.Call([] { return 1; }); });
    std::thread stopper([&] { apartment.Stop(); });
    // Post returns false once the stop has taken hold. Setting release any earlier could let the
    // task that sets ranAfterStop run.
    while (apartment.Post([] {})) {
    }
    release->Set();
    stopper.join();
    caller.join();
    EXPECT_FALSE(ranAfterStop.load());
    // The outer optional tells that Call returned at all, the inner one whether it brought a
    // value.
    ASSERT_TRUE(callResult.has_value());
    EXPECT_FALSE(callResult->has_value());
    EXPECT_FALSE(apartment.Call([] { return 1; }).has_value());
}

TEST(Apartment, WhatACallThrowsReachesTheCallerAndThreadGoesOn) {
    auto clock = CreateSystemClock();
    CApartment apartment(*clock);
    EXPECT_THROW(apartment.Call([]() -> int { throw std::runtime_error("handler failed"); }),
                 std::runtime_error);
    // Nobody waits for a posted task, so its exception has no caller to reach; the Call after it
    // shows that the thread survived.
    apartment.Post([] { throw std::runtime_error("posted handler failed"); });
    const auto result = apartment.Call([] { return 7; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
}

}  // namespace
}  // namespace velmarik
