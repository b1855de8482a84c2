// The caller number's way from a reader to the control's thread: sealed into the window's text
// table and opened again by its number, beside the floor of the notification moved by value
// through a queue, and with eight readers sealing at once.
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <string>

#include "control/notification_texts.h"

namespace velmarik {
namespace {

PhoneNotification CallerNumber() {
    return PhoneNotification{WM_PHONE_CALLER_ID, 3, 0, "13800138000"};
}

// The floor: what carrying the text by value costs, a locked queue and the move in and out.
void BM_CallerNumberByValue(benchmark::State& state) {
    std::mutex mutex;
    std::deque<PhoneNotification> queue;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(CallerNumber());
        }
        PhoneNotification message;
        {
            std::lock_guard lock(mutex);
            message = std::move(queue.front());
            queue.pop_front();
        }
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_CallerNumberByValue);

void BM_CallerNumberSealedAndOpened(benchmark::State& state) {
    CNotificationTexts texts;
    for (auto _ : state) {
        const PhoneNotification message = texts.Seal(CallerNumber());
        std::optional<PhoneNotification> opened = texts.Open(message);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_CallerNumberSealedAndOpened);

// A forged or stale number, as a stranger's flood of posts would bring them, with the table full.
void BM_ForgedNumberDropped(benchmark::State& state) {
    CNotificationTexts texts;
    for (std::size_t i = 0; i < CNotificationTexts::CAPACITY; ++i) {
        texts.Seal(CallerNumber());
    }
    const PhoneNotification forged{WM_PHONE_CALLER_ID, 3, 0x00400000, {}};
    for (auto _ : state) {
        std::optional<PhoneNotification> opened = texts.Open(forged);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_ForgedNumberDropped);

// Eight readers sealing while their numbers are opened, each thread its own pair.
void BM_EightReadersSealAndOpen(benchmark::State& state) {
    static CNotificationTexts texts;
    for (auto _ : state) {
        const PhoneNotification message = texts.Seal(CallerNumber());
        std::optional<PhoneNotification> opened = texts.Open(message);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_EightReadersSealAndOpen)->Threads(8);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
