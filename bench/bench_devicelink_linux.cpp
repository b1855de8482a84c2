// Benchmarks of the device link on Linux, on an emulated USB bus of 8 adapters and 8 other HID
// devices: discovery passes beside hidapi's enumeration, the delay from a report at the device to
// its notification, and closing a slot whose reader waits. Run under umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <hidapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "devicelink/hid_device_manager.h"
#include "devicelink/linux/linux_hid_platform.h"
#include "devicelink/notify_target.h"
#include "protocol/notifications.h"
#include "tests/linux/umockdev_bed.h"

namespace velmarik {
namespace {

using SteadyClock = std::chrono::steady_clock;
using test::BedHidDevice;
using test::CUmockdevBed;

constexpr int ADAPTER_COUNT = 8;
constexpr int OTHER_COUNT = 8;
// The fixed pauses the device link takes by design, taken out of the figures.
constexpr Millis READER_START_PAUSE(100);
constexpr Millis NOTIFY_PAUSE(100);

// One bus for the whole run, made on first use by the benchmarks' thread; adapters and other
// devices alternate, as on a real hub.
class CBus {
  public:
    static CBus& Get() {
        static CBus bus;
        return bus;
    }
    bool IsActive() const { return m_bed.IsActive(); }
    CUmockdevBed& Bed() { return m_bed; }
    const std::string& Adapter(int nIndex) const { return m_adapters[nIndex]; }

  private:
    CBus() {
        for (int i = 0; i < ADAPTER_COUNT + OTHER_COUNT; ++i) {
            if (i % 2 == 0) {
                m_adapters.push_back(m_bed.Plug());
            } else {
                BedHidDevice keyboard;
                keyboard.nVendorId = 0x046D;
                keyboard.nProductId = static_cast<std::uint16_t>(0xC310 + i);
                keyboard.reportDescriptor = test::KeyboardReportDescriptor();
                m_bed.Plug(keyboard);
            }
        }
    }

    CUmockdevBed m_bed;
    std::vector<std::string> m_adapters;
};

// Any thread (the readers post): keeps the time each line-state notification was posted.
class CTimedNotifyTarget final : public INotifyTarget {
  public:
    bool PostNotification(PhoneNotification notification) override {
        if (notification.nCode == WM_PHONE_STATE) {
            std::lock_guard lock(m_mutex);
            m_posted = SteadyClock::now();
            m_changed.notify_all();
        }
        return true;
    }
    // The time of the next line-state notification; nullopt when none comes within 2 s.
    std::optional<SteadyClock::time_point> WaitForState() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(2),
                                [this] { return m_posted.has_value(); })) {
            return std::nullopt;
        }
        return std::exchange(m_posted, std::nullopt);
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<SteadyClock::time_point> m_posted;
};

bool CheckBus(benchmark::State& state) {
    if (!CBus::Get().IsActive()) {
        state.SkipWithError("run under umockdev-wrapper");
        return false;
    }
    return true;
}

double Seconds(SteadyClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A pass over the bus with every adapter in its slot already: the listing and the path
// comparisons, which is what every second timer tick costs.
void BM_DiscoveryPassAllPresent(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.DiscoverDevices();
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.DiscoverDevices());
    }
}
BENCHMARK(BM_DiscoveryPassAllPresent)->Unit(benchmark::kMicrosecond);

// The first pass of a new manager: every adapter opened three times over, readers started,
// less the 100 ms the device link pauses after each reader start.
void BM_DiscoveryPassOpeningAll(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    for (auto _ : state) {
        CHidDeviceManager manager(*pPlatform, *pClock);
        const SteadyClock::time_point start = SteadyClock::now();
        benchmark::DoNotOptimize(manager.DiscoverDevices());
        const SteadyClock::duration elapsed = SteadyClock::now() - start;
        state.SetIterationTime(Seconds(elapsed - ADAPTER_COUNT * READER_START_PAUSE));
    }
}
BENCHMARK(BM_DiscoveryPassOpeningAll)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// hidapi's view of the same bus: every hidraw node, with the adapters' USB attributes and report
// descriptors read from sysfs.
void BM_HidapiEnumerate(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    hid_init();
    int nFound = 0;
    for (auto _ : state) {
        hid_device_info* pDevices =
            hid_enumerate(test::ADAPTER_VENDOR_ID, test::ADAPTER_PRODUCT_ID);
        nFound = 0;
        for (const hid_device_info* p = pDevices; p != nullptr; p = p->next) {
            ++nFound;
        }
        hid_free_enumeration(pDevices);
    }
    state.counters["adapters"] = nFound;
    hid_exit();
}
BENCHMARK(BM_HidapiEnumerate)->Unit(benchmark::kMicrosecond);

// From a report written at the device to the end of the platform's read of it: the share of the
// notification delay that is the node's and the platform's.
void BM_ReportToPlatformRead(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pRead = pPlatform->OpenForRead(CBus::Get().Adapter(0));
    const auto pReadEvent = pPlatform->CreateEvent();
    const auto pTransfer = pReadEvent ? pPlatform->CreateTransfer(*pReadEvent) : nullptr;
    if (!pRead || !pTransfer) {
        state.SkipWithError("the adapter cannot be opened");
        return;
    }
    std::uint8_t buffer[256] = {};
    const std::vector<std::uint8_t> report = {0x02, 0x01, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        pRead->StartRead(buffer, 9, *pTransfer);
        const SteadyClock::time_point sent = SteadyClock::now();
        CBus::Get().Bed().SendInputReport(CBus::Get().Adapter(0), report);
        if (pPlatform->WaitAny({pReadEvent.get()}, Millis(2000)) != 0) {
            state.SkipWithError("the report was not read");
            return;
        }
        const SteadyClock::time_point read = SteadyClock::now();
        pReadEvent->Reset();
        benchmark::DoNotOptimize(pRead->GetTransferResult(*pTransfer));
        state.SetIterationTime(Seconds(read - sent));
    }
}
BENCHMARK(BM_ReportToPlatformRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The overshoot of the 100 ms interruptible pause (a platform wait on the stop event), which the
// reader takes before every notification.
void BM_PauseOvershoot(benchmark::State& state) {
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pStopEvent = pPlatform->CreateEvent();
    for (auto _ : state) {
        const SteadyClock::time_point start = SteadyClock::now();
        benchmark::DoNotOptimize(pPlatform->WaitAny({pStopEvent.get()}, NOTIFY_PAUSE));
        state.SetIterationTime(Seconds(SteadyClock::now() - start - NOTIFY_PAUSE));
    }
}
BENCHMARK(BM_PauseOvershoot)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// From a state report written at the device to its notification, less the 100 ms pause the
// reader takes before posting.
void BM_ReportToNotification(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CTimedNotifyTarget target;
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.Start(&target, WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY, WM_PHONE_STATE,
                  WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN, WM_PHONE_MUTE_KEY);
    std::uint8_t nStatus = 0;
    for (auto _ : state) {
        nStatus ^= 1;
        const std::vector<std::uint8_t> report = {0x02, nStatus, 0, 0, 0, 0, 0, 0};
        const SteadyClock::time_point sent = SteadyClock::now();
        if (!CBus::Get().Bed().SendInputReport(CBus::Get().Adapter(0), report)) {
            state.SkipWithError("the report was not read");
            return;
        }
        const auto posted = target.WaitForState();
        if (!posted) {
            state.SkipWithError("no notification");
            return;
        }
        state.SetIterationTime(Seconds(*posted - sent - NOTIFY_PAUSE));
    }
}
BENCHMARK(BM_ReportToNotification)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

// CloseSlot for a slot whose reader waits for a report: stop, cancellation, join and every
// handle closed.
void BM_CloseSlotWithWaitingReader(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    for (auto _ : state) {
        // Reopens slot 0; its reader is waiting by the end of the pass's 100 ms pause.
        manager.DiscoverDevices();
        if (!manager.IsSlotOccupied(0)) {
            state.SkipWithError("slot 0 was not opened");
            return;
        }
        const SteadyClock::time_point start = SteadyClock::now();
        manager.CloseSlot(0);
        state.SetIterationTime(Seconds(SteadyClock::now() - start));
    }
}
BENCHMARK(BM_CloseSlotWithWaitingReader)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
