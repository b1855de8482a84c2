// Benchmarks of the device link on Linux, on an emulated USB bus of 8 adapters and 8 other HID
// devices: discovery passes beside a bare libudev enumeration and hidapi's, the delay from a
// report at the device to its notification (alone, and to the host's event with every line
// busy), the heartbeat to every adapter, closing a slot, and the idle tool's wake-ups. Run under
// umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <hidapi.h>
#include <libudev.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "devicelink/hid_device_manager.h"
#include "devicelink/linux/linux_hid_platform.h"
#include "devicelink/notify_target.h"
#include "protocol/command_report.h"
#include "protocol/notifications.h"
#include "tests/linux/umockdev_bed.h"
#include "velmarik/velmarik.h"

extern char** environ;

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

// The floor of every pass: libudev's listing of the same hidraw nodes with each one's device
// node, and nothing else.
void BM_BareLibudevEnumeration(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    int nNodes = 0;
    for (auto _ : state) {
        udev* pUdev = udev_new();
        udev_enumerate* pEnumerate = udev_enumerate_new(pUdev);
        udev_enumerate_add_match_subsystem(pEnumerate, "hidraw");
        udev_enumerate_scan_devices(pEnumerate);
        nNodes = 0;
        udev_list_entry* pEntry = nullptr;
        udev_list_entry_foreach(pEntry, udev_enumerate_get_list_entry(pEnumerate)) {
            udev_device* pDevice =
                udev_device_new_from_syspath(pUdev, udev_list_entry_get_name(pEntry));
            benchmark::DoNotOptimize(udev_device_get_devnode(pDevice));
            udev_device_unref(pDevice);
            ++nNodes;
        }
        udev_enumerate_unref(pEnumerate);
        udev_unref(pUdev);
    }
    state.counters["nodes"] = nNodes;
}
BENCHMARK(BM_BareLibudevEnumeration)->Unit(benchmark::kMicrosecond);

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

// CloseSlot for a slot whose last write the device still holds (hidraw cannot cancel it): the
// slot is freed without waiting for the kernel. The floor is CloseSlot with a waiting reader.
void BM_CloseSlotWithStalledWrite(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    CUmockdevBed& bed = CBus::Get().Bed();
    const std::string& strNode = CBus::Get().Adapter(0);
    const CommandReport heartbeat = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    for (auto _ : state) {
        manager.DiscoverDevices();
        if (manager.DevicePath(0) != strNode) {
            state.SkipWithError("slot 0 was not opened");
            return;
        }
        bed.StallOutput(strNode);
        // Waits its 500 ms and leaves the report inside the kernel.
        manager.WriteReport(0, heartbeat);
        const SteadyClock::time_point start = SteadyClock::now();
        manager.CloseSlot(0);
        state.SetIterationTime(Seconds(SteadyClock::now() - start));
        bed.ResumeOutput(strNode);
        bed.ReceiveOutputReport(strNode, heartbeat.size(), Millis(2000));
    }
}
BENCHMARK(BM_CloseSlotWithStalledWrite)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond);

// The heartbeat of a timer tick to eight adapters that take their reports, or with three of them
// holding on to theirs (each such write waits out its 500 ms bound). The floor is one write to one
// adapter.
void Heartbeat(benchmark::State& state, int nStalled) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.DiscoverDevices();
    CUmockdevBed& bed = CBus::Get().Bed();
    const std::size_t nLength = EncodeCommand(PHONE_CMD_HEARTBEAT, 1).size();
    for (auto _ : state) {
        for (int nLine = 0; nLine < nStalled; ++nLine) {
            bed.StallOutput(manager.DevicePath(nLine));
        }
        const SteadyClock::time_point start = SteadyClock::now();
        manager.SendHeartbeatAll();
        state.SetIterationTime(Seconds(SteadyClock::now() - start));
        for (int nLine = 0; nLine < ADAPTER_COUNT; ++nLine) {
            if (nLine < nStalled) {
                bed.ResumeOutput(manager.DevicePath(nLine));
            }
            if (!bed.ReceiveOutputReport(manager.DevicePath(nLine), nLength, Millis(2000))) {
                state.SkipWithError("a heartbeat did not reach its adapter");
                return;
            }
        }
    }
}
void BM_HeartbeatEightAdapters(benchmark::State& state) {
    Heartbeat(state, 0);
}
BENCHMARK(BM_HeartbeatEightAdapters)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
void BM_HeartbeatThreeOfEightStalled(benchmark::State& state) {
    Heartbeat(state, 3);
}
BENCHMARK(BM_HeartbeatThreeOfEightStalled)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WriteOneAdapter(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.DiscoverDevices();
    const CommandReport heartbeat = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    for (auto _ : state) {
        const SteadyClock::time_point start = SteadyClock::now();
        manager.WriteReport(0, heartbeat);
        state.SetIterationTime(Seconds(SteadyClock::now() - start));
        if (!CBus::Get().Bed().ReceiveOutputReport(manager.DevicePath(0), heartbeat.size(),
                                                   Millis(2000))) {
            state.SkipWithError("the write did not reach its adapter");
            return;
        }
    }
}
BENCHMARK(BM_WriteOneAdapter)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The host's events per line, with the time each line-state change arrived.
class CTimedEvents final : public IVelmarikEvents {
  public:
    void OnPhoneStateChange(std::int32_t line, std::int16_t) override {
        std::lock_guard lock(m_mutex);
        if (line >= 0 && line < ADAPTER_COUNT) {
            m_arrived[line].push_back(SteadyClock::now());
        }
        m_changed.notify_all();
    }
    // The time of the line's next change after the first nSeen; nullopt after 2 s without one.
    std::optional<SteadyClock::time_point> WaitForChange(int nLine, std::size_t nSeen) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(2),
                                [&] { return m_arrived[nLine].size() > nSeen; })) {
            return std::nullopt;
        }
        return m_arrived[nLine][nSeen];
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SteadyClock::time_point> m_arrived[ADAPTER_COUNT];
};

double Percentile(std::vector<double> samples, int nPercent) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * nPercent / 100)];
}

// The whole host on the bus: from a line-state report at each of the eight adapters, every one
// sending the next as soon as its last event came, to the host's event, less the reader's 100 ms
// pause. The control's own heartbeats and two-second passes share its thread with the events.
void BM_ReportToEventEightLinesBusy(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    CTimedEvents events;
    auto pControl = CVelmarikControl::Create();
    pControl->Advise(&events);
    if (pControl->Init() != 0) {
        state.SkipWithError("no adapter found");
        return;
    }
    for (auto _ : state) {
        std::vector<double> samplesMs[ADAPTER_COUNT];
        std::atomic<bool> bFailed = false;
        const SteadyClock::time_point end = SteadyClock::now() + std::chrono::seconds(10);
        std::vector<std::thread> lines;
        for (int nLine = 0; nLine < ADAPTER_COUNT; ++nLine) {
            lines.emplace_back([&, nLine] {
                const std::string strNode = pControl->Lines()[nLine].strDevicePath;
                std::uint8_t nStatus = 0;
                for (std::size_t nSeen = 0; SteadyClock::now() < end && !bFailed; ++nSeen) {
                    nStatus ^= 1;
                    const std::vector<std::uint8_t> report = {0x02, nStatus, 0, 0, 0, 0, 0, 0};
                    const SteadyClock::time_point sent = SteadyClock::now();
                    const auto arrived = CBus::Get().Bed().SendInputReport(strNode, report)
                                             ? events.WaitForChange(nLine, nSeen)
                                             : std::nullopt;
                    if (!arrived) {
                        bFailed = true;
                        return;
                    }
                    samplesMs[nLine].push_back(
                        std::chrono::duration<double, std::milli>(*arrived - sent - NOTIFY_PAUSE)
                            .count());
                }
            });
        }
        for (std::thread& line : lines) {
            line.join();
        }
        if (bFailed) {
            state.SkipWithError("a report brought no event");
            break;
        }
        std::vector<double> all;
        for (const auto& line : samplesMs) {
            all.insert(all.end(), line.begin(), line.end());
        }
        state.SetIterationTime(Seconds(std::chrono::seconds(10)));
        state.counters["events"] = static_cast<double>(all.size());
        state.counters["p50_ms"] = Percentile(all, 50);
        state.counters["p99_ms"] = Percentile(all, 99);
        state.counters["max_ms"] = Percentile(all, 100);
    }
    pControl->Unadvise(&events);
}
BENCHMARK(BM_ReportToEventEightLinesBusy)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Voluntary context switches of every thread of a process so far: each is one sleep, and so one
// wake-up to come.
long long VoluntarySwitches(pid_t pid) {
    long long nTotal = 0;
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = ::opendir(strTasks.c_str());
    if (pDir == nullptr) {
        return 0;
    }
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (pEntry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(strTasks + "/" + pEntry->d_name + "/status");
        std::string strLine;
        while (std::getline(status, strLine)) {
            if (strLine.rfind("voluntary_ctxt_switches:", 0) == 0) {
                nTotal += std::stoll(strLine.substr(strLine.find(':') + 1));
            }
        }
    }
    ::closedir(pDir);
    return nTotal;
}

int IdleSeconds() {
    const char* szSeconds = std::getenv("VELMARIK_BENCH_IDLE_SECONDS");
    return szSeconds != nullptr ? std::max(1, std::atoi(szSeconds)) : 10;
}

// velmarik monitor on the bus, idle once its eight arrivals are out: the wake-ups of all its
// threads (heartbeats, timer, passes) per adapter and second.
void BM_MonitorIdleWakeupsPerAdapter(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    for (auto _ : state) {
        int stdoutPipe[2];
        if (::pipe2(stdoutPipe, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
        std::string strTool = VELMARIK_TOOL_PATH;
        std::string strJson = "--json";
        std::string strMonitor = "monitor";
        char* argv[] = {strTool.data(), strJson.data(), strMonitor.data(), nullptr};
        pid_t pid = -1;
        // The bed's environment goes along, so the tool sees the same bus.
        const int nSpawn = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(stdoutPipe[1]);
        if (nSpawn != 0) {
            ::close(stdoutPipe[0]);
            state.SkipWithError("the tool cannot be started");
            return;
        }
        // Init's result and the eight arrivals, a line each.
        int nLines = 0;
        char ch = 0;
        while (nLines < 1 + ADAPTER_COUNT && ::read(stdoutPipe[0], &ch, 1) == 1) {
            nLines += ch == '\n';
        }
        // Past the pauses of the arrivals' readers.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long nBefore = VoluntarySwitches(pid);
        const SteadyClock::time_point start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
        const long long nWakeups = VoluntarySwitches(pid) - nBefore;
        const double dSeconds = Seconds(SteadyClock::now() - start);
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        ::close(stdoutPipe[0]);
        state.SetIterationTime(dSeconds);
        state.counters["lines_seen"] = nLines;
        state.counters["wakeups_per_adapter_per_s"] =
            static_cast<double>(nWakeups) / ADAPTER_COUNT / dSeconds;
    }
}
BENCHMARK(BM_MonitorIdleWakeupsPerAdapter)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
