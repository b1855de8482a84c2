// A caller number's way from a reader to the control's thread through the window's queue of
// notifications, alone and with eight readers posting at once.
#include <benchmark/benchmark.h>

#include <optional>

#include "control/notification_queue.h"

namespace velmarik {
namespace {

PhoneNotification CallerNumber() {
    return PhoneNotification{WM_PHONE_CALLER_ID, 3, 0, "13800138000"};
}

void BM_CallerNumberPostedAndTaken(benchmark::State& state) {
    CNotificationQueue queue;
    for (auto _ : state) {
        queue.Post(CallerNumber(), [](std::uint32_t) { return true; });
        std::optional<PhoneNotification> taken = queue.Take(WM_PHONE_CALLER_ID);
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_CallerNumberPostedAndTaken);

// A stranger's message, as a flood of forged posts brings them, with notifications waiting.
void BM_StrangersMessageFindsNothing(benchmark::State& state) {
    CNotificationQueue queue;
    for (int i = 0; i < 64; ++i) {
        queue.Post(CallerNumber(), [](std::uint32_t) { return true; });
    }
    for (auto _ : state) {
        std::optional<PhoneNotification> taken = queue.Take(WM_PHONE_KEY);
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_StrangersMessageFindsNothing);

// Eight readers posting while their notifications are taken, each thread its own pair.
void BM_EightReadersPostAndTake(benchmark::State& state) {
    static CNotificationQueue queue;
    for (auto _ : state) {
        queue.Post(CallerNumber(), [](std::uint32_t) { return true; });
        std::optional<PhoneNotification> taken = queue.Take(WM_PHONE_CALLER_ID);
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_EightReadersPostAndTake)->Threads(8);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
