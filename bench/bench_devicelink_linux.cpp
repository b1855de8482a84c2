// Benchmarks of the device link on Linux, on an emulated USB bus of 8 adapters and 8 other HID
// devices: discovery passes, the delay from a report at the device to its notification (alone,
// and to the host's event with every line busy), the heartbeat to every adapter, closing a slot,
// and the idle tool's wake-ups. Each figure that has a floor runs it side by side, in the same
// iterations: a floor does the same work as its figure with nothing of the device link's, and is
// named for what it does; the counters give its time and the ratio (vs_...). Run under
// umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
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
    // The adapter's node goes from the bus; Replug brings a new one in its place.
    void Unplug(int nIndex) { m_bed.Unplug(m_adapters[nIndex]); }
    void Replug(int nIndex) { m_adapters[nIndex] = m_bed.Plug(); }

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

double TimeOf(const std::function<void()>& work) {
    const SteadyClock::time_point start = SteadyClock::now();
    work();
    return Seconds(SteadyClock::now() - start);
}

// The floors that a figure's iterations ran beside it: each one's mean, and the figure's ratio to
// it, as counters.
class CFloors {
  public:
    void Add(const std::string& strName, double dSeconds) {
        m_totals[strName] += dSeconds;
        ++m_counts[strName];
    }
    void Report(benchmark::State& state, double dFigureMeanSeconds) const {
        for (const auto& [strName, dTotal] : m_totals) {
            const double dMean = dTotal / m_counts.at(strName);
            state.counters[strName + "_us"] = dMean * 1e6;
            if (dMean > 0) {
                state.counters["vs_" + strName] = dFigureMeanSeconds / dMean;
            }
        }
    }

  private:
    std::map<std::string, double> m_totals;
    std::map<std::string, int> m_counts;
};

// The wall clock, with the time its pauses really took counted, so that what a pause overshoots
// is not taken for work.
class CPauseCountingClock final : public IClock {
  public:
    Millis Now() const override { return m_pClock->Now(); }
    void SleepFor(Millis duration) override {
        const SteadyClock::time_point start = SteadyClock::now();
        m_pClock->SleepFor(duration);
        m_paused += SteadyClock::now() - start;
    }
    std::unique_ptr<IEvent> CreateEvent() override { return m_pClock->CreateEvent(); }
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override {
        return m_pClock->WaitAny(events, timeout);
    }
    void ThreadStarting() override { m_pClock->ThreadStarting(); }
    void ThreadStarted() override { m_pClock->ThreadStarted(); }
    void ThreadExiting() override { m_pClock->ThreadExiting(); }

    // Paused on the calling thread since the last call.
    SteadyClock::duration TakePaused() { return std::exchange(m_paused, {}); }

  private:
    const std::unique_ptr<IClock> m_pClock = CreateSystemClock();
    SteadyClock::duration m_paused{};
};

// The kernel's list of hidraw nodes, as a steady pass reads it.
std::vector<std::string> ReadHidrawDirectory() {
    std::vector<std::string> nodes;
    if (DIR* pDir = ::opendir("/sys/class/hidraw")) {
        while (const dirent* pEntry = ::readdir(pDir)) {
            if (std::string_view(pEntry->d_name).starts_with("hidraw")) {
                nodes.push_back(std::string("/dev/") + pEntry->d_name);
            }
        }
        ::closedir(pDir);
    }
    return nodes;
}

// What udev holds of one node's HID device: its HID_ID and syspath; empty when nothing.
std::string UdevHidIdentity(udev* pUdev, const std::string& strNode) {
    udev_device* pNode = udev_device_new_from_subsystem_sysname(
        pUdev, "hidraw", strNode.substr(std::string_view("/dev/").size()).c_str());
    if (pNode == nullptr) {
        return {};
    }
    udev_device* pHid = udev_device_get_parent_with_subsystem_devtype(pNode, "hid", nullptr);
    const char* szId = pHid != nullptr ? udev_device_get_property_value(pHid, "HID_ID") : nullptr;
    std::string strIdentity = szId != nullptr ? szId : "";
    if (pHid != nullptr && udev_device_get_syspath(pHid) != nullptr) {
        strIdentity += std::string(" ") + udev_device_get_syspath(pHid);
    }
    udev_device_unref(pNode);
    return strIdentity;
}

// One adapter opened by hand as a slot holds it: a node for reading, one for writing, a stop
// eventfd, and a thread waiting in poll() on the first and the last.
class CBareSlot {
  public:
    explicit CBareSlot(const std::string& strNode)
        : m_fdRead(::open(strNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          m_fdWrite(::open(strNode.c_str(), O_WRONLY | O_CLOEXEC)),
          m_fdStop(::eventfd(0, EFD_CLOEXEC)),
          m_reader([this] {
              pollfd entries[2] = {{m_fdRead, POLLIN, 0}, {m_fdStop, POLLIN, 0}};
              while (::poll(entries, 2, -1) >= 0 && (entries[1].revents & POLLIN) == 0) {
                  std::uint8_t report[64];
                  [[maybe_unused]] const ssize_t nRead = ::read(m_fdRead, report, sizeof report);
              }
          }) {}
    // The bare teardown: the stop rung, the thread joined, every descriptor closed.
    ~CBareSlot() {
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t nWritten = ::write(m_fdStop, &nOne, sizeof nOne);
        m_reader.join();
        ::close(m_fdRead);
        ::close(m_fdWrite);
        ::close(m_fdStop);
    }
    CBareSlot(const CBareSlot&) = delete;
    CBareSlot& operator=(const CBareSlot&) = delete;

  private:
    const int m_fdRead;
    const int m_fdWrite;
    const int m_fdStop;
    std::thread m_reader;
};

// The report descriptor's bytes from sysfs, as a cold pass reads each adapter's.
std::size_t ReadReportDescriptor(const std::string& strHidSyspath) {
    std::ifstream file(strHidSyspath + "/report_descriptor", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {}).size();
}

// A pass over the bus with every adapter in its slot already, which is what every second timer
// tick costs: the kernel's node list and the path comparisons. Its floor is that list alone.
void BM_DiscoveryPassAllPresent(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.DiscoverDevices();
    CFloors floors;
    double dTotal = 0;
    for (auto _ : state) {
        const double dPass = TimeOf([&] { benchmark::DoNotOptimize(manager.DiscoverDevices()); });
        state.SetIterationTime(dPass);
        dTotal += dPass;
        floors.Add("read_hidraw_directory",
                   TimeOf([] { benchmark::DoNotOptimize(ReadHidrawDirectory()); }));
    }
    floors.Report(state, dTotal / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DiscoveryPassAllPresent)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A steady pass with one line free, seven adapters in their slots: every other node is looked up
// in udev each time, since any of them could be an adapter now. Its floor: the node list with
// udev's identity of every node not in a slot.
void BM_DiscoveryPassOneLineFree(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CBus::Get().Unplug(ADAPTER_COUNT - 1);
    {
        CHidDeviceManager manager(*pPlatform, *pClock);
        manager.DiscoverDevices();
        std::vector<std::string> slotNodes;
        for (int nSlot = 0; nSlot < ADAPTER_COUNT - 1; ++nSlot) {
            slotNodes.push_back(manager.DevicePath(nSlot));
        }
        udev* pUdev = udev_new();
        CFloors floors;
        double dTotal = 0;
        for (auto _ : state) {
            const double dPass =
                TimeOf([&] { benchmark::DoNotOptimize(manager.DiscoverDevices()); });
            state.SetIterationTime(dPass);
            dTotal += dPass;
            floors.Add("udev_identity_of_nodes_not_in_a_slot", TimeOf([&] {
                           for (const std::string& strNode : ReadHidrawDirectory()) {
                               if (std::find(slotNodes.begin(), slotNodes.end(), strNode) ==
                                   slotNodes.end()) {
                                   benchmark::DoNotOptimize(UdevHidIdentity(pUdev, strNode));
                               }
                           }
                       }));
        }
        udev_unref(pUdev);
        floors.Report(state, dTotal / static_cast<double>(state.iterations()));
    }
    CBus::Get().Replug(ADAPTER_COUNT - 1);
}
BENCHMARK(BM_DiscoveryPassOneLineFree)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The first pass of a new manager: every adapter looked up, opened and its reader started, less
// the pauses after each reader start as they really lasted. Its floor is the bare cold open of
// the same adapters: the node list, each adapter's udev identity and report descriptor, its two
// descriptors and its stop eventfd opened and a thread started waiting on them.
void BM_DiscoveryPassOpeningAll(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    CPauseCountingClock clock;
    CFloors floors;
    double dTotal = 0;
    for (auto _ : state) {
        double dPass = 0;
        {
            CHidDeviceManager manager(*pPlatform, clock);
            clock.TakePaused();
            dPass = TimeOf([&] { benchmark::DoNotOptimize(manager.DiscoverDevices()); }) -
                    Seconds(clock.TakePaused());
        }
        state.SetIterationTime(dPass);
        dTotal += dPass;
        std::vector<std::unique_ptr<CBareSlot>> slots;
        floors.Add("bare_cold_open", TimeOf([&] {
                       udev* pUdev = udev_new();
                       for (const std::string& strNode : ReadHidrawDirectory()) {
                           const std::string strIdentity = UdevHidIdentity(pUdev, strNode);
                           if (strIdentity.find("00001267:00005AA5") == std::string::npos) {
                               continue;
                           }
                           benchmark::DoNotOptimize(
                               ReadReportDescriptor(strIdentity.substr(strIdentity.find(' ') + 1)));
                           slots.push_back(std::make_unique<CBareSlot>(strNode));
                       }
                       udev_unref(pUdev);
                   }));
        if (slots.size() != ADAPTER_COUNT) {
            state.SkipWithError("the bare open did not find every adapter");
            return;
        }
    }
    floors.Report(state, dTotal / static_cast<double>(state.iterations()));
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
// handle closed. Its floor is the bare teardown of the same: a thread waiting in poll() on the
// node and a stop eventfd, stopped and joined, and the three descriptors closed.
void BM_CloseSlotWithWaitingReader(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    CFloors floors;
    double dTotal = 0;
    for (auto _ : state) {
        {
            auto pBare = std::make_unique<CBareSlot>(CBus::Get().Adapter(0));
            // As long as the slot's reader has had to be waiting.
            std::this_thread::sleep_for(READER_START_PAUSE);
            floors.Add("bare_teardown", TimeOf([&] { pBare.reset(); }));
        }
        // Reopens slot 0; its reader is waiting by the end of the pass's 100 ms pause.
        manager.DiscoverDevices();
        if (!manager.IsSlotOccupied(0)) {
            state.SkipWithError("slot 0 was not opened");
            return;
        }
        const double dClose = TimeOf([&] { manager.CloseSlot(0); });
        state.SetIterationTime(dClose);
        dTotal += dClose;
    }
    floors.Report(state, dTotal / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CloseSlotWithWaitingReader)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

// CloseSlot for a slot whose last write the device still holds (hidraw cannot cancel it): the
// slot is freed without waiting for the kernel. Its floor is the same bare teardown as above.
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
    CFloors floors;
    double dTotal = 0;
    for (auto _ : state) {
        {
            auto pBare = std::make_unique<CBareSlot>(strNode);
            std::this_thread::sleep_for(READER_START_PAUSE);
            floors.Add("bare_teardown", TimeOf([&] { pBare.reset(); }));
        }
        manager.DiscoverDevices();
        if (manager.DevicePath(0) != strNode) {
            state.SkipWithError("slot 0 was not opened");
            return;
        }
        bed.StallOutput(strNode);
        // Waits its 500 ms and leaves the report inside the kernel.
        manager.WriteReport(0, heartbeat);
        const double dClose = TimeOf([&] { manager.CloseSlot(0); });
        state.SetIterationTime(dClose);
        dTotal += dClose;
        bed.ResumeOutput(strNode);
        bed.ReceiveOutputReport(strNode, heartbeat.size(), Millis(2000));
    }
    floors.Report(state, dTotal / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CloseSlotWithStalledWrite)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond);

// The heartbeat of a timer tick to eight adapters that take their reports, or with three of them
// holding on to theirs (each such write waits out its 500 ms bound, which together cost one
// bound). The floor of the first: the eight reports written one after the other by the calling
// thread itself, to descriptors of the same nodes.
void Heartbeat(benchmark::State& state, int nStalled) {
    if (!CheckBus(state)) {
        return;
    }
    const auto pPlatform = CreateLinuxHidPlatform();
    const auto pClock = CreateSystemClock();
    CHidDeviceManager manager(*pPlatform, *pClock);
    manager.DiscoverDevices();
    CUmockdevBed& bed = CBus::Get().Bed();
    const CommandReport heartbeat = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    const std::size_t nLength = heartbeat.size();
    std::vector<int> bareFds;
    for (int nLine = 0; nLine < ADAPTER_COUNT && nStalled == 0; ++nLine) {
        bareFds.push_back(::open(manager.DevicePath(nLine).c_str(), O_WRONLY | O_CLOEXEC));
    }
    CFloors floors;
    double dTotal = 0;
    for (auto _ : state) {
        for (int nLine = 0; nLine < nStalled; ++nLine) {
            bed.StallOutput(manager.DevicePath(nLine));
        }
        const double dTick = TimeOf([&] { manager.SendHeartbeatAll(); });
        state.SetIterationTime(dTick);
        dTotal += dTick;
        for (int nLine = 0; nLine < ADAPTER_COUNT; ++nLine) {
            if (nLine < nStalled) {
                bed.ResumeOutput(manager.DevicePath(nLine));
            }
            if (!bed.ReceiveOutputReport(manager.DevicePath(nLine), nLength, Millis(2000))) {
                state.SkipWithError("a heartbeat did not reach its adapter");
                return;
            }
        }
        if (!bareFds.empty()) {
            floors.Add("bare_writes_one_thread", TimeOf([&] {
                           for (const int fd : bareFds) {
                               benchmark::DoNotOptimize(::write(fd, heartbeat.data(), nLength));
                           }
                       }));
            for (int nLine = 0; nLine < ADAPTER_COUNT; ++nLine) {
                bed.ReceiveOutputReport(manager.DevicePath(nLine), nLength, Millis(2000));
            }
        }
    }
    for (const int fd : bareFds) {
        ::close(fd);
    }
    floors.Report(state, dTotal / static_cast<double>(state.iterations()));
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

// A program started on the bed with its standard output on a pipe; killed and reaped when it goes.
class CSpawned {
  public:
    explicit CSpawned(std::vector<std::string> args) {
        int stdoutPipe[2];
        if (::pipe2(stdoutPipe, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& strArg : args) {
            argv.push_back(strArg.data());
        }
        argv.push_back(nullptr);
        // SIGINT as it should be, even when this run's shell ignores it (a background job).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // The bed's environment goes along, so the program sees the same bus.
        if (::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(stdoutPipe[1]);
        m_fdStdout = stdoutPipe[0];
    }
    ~CSpawned() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGINT);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fdStdout >= 0) {
            ::close(m_fdStdout);
        }
    }
    CSpawned(const CSpawned&) = delete;
    CSpawned& operator=(const CSpawned&) = delete;

    pid_t Pid() const { return m_pid; }
    // Reads until nLines lines have come; the number that came before the output ended.
    int ReadLines(int nLines) {
        int nSeen = 0;
        char ch = 0;
        while (m_pid > 0 && nSeen < nLines && ::read(m_fdStdout, &ch, 1) == 1) {
            nSeen += ch == '\n';
        }
        return nSeen;
    }

  private:
    pid_t m_pid = -1;
    int m_fdStdout = -1;
};

// velmarik monitor on the bus, idle once its eight arrivals are out, beside the floor of the same
// work (bench/idle_floor.cpp) on the same eight adapters at the same time: one reader blocked on
// each adapter, one writer thread for all the heartbeats, the kernel's node list read every two
// seconds. The wake-ups of all of each one's threads per adapter and second, and their ratio.
void BM_MonitorIdleWakeupsPerAdapter(benchmark::State& state) {
    if (!CheckBus(state)) {
        return;
    }
    for (auto _ : state) {
        CSpawned tool({VELMARIK_TOOL_PATH, "--json", "monitor"});
        // Init's result and the eight arrivals, a line each.
        const int nLines = tool.ReadLines(1 + ADAPTER_COUNT);
        std::vector<std::string> floorArgs = {VELMARIK_IDLE_FLOOR_PATH};
        for (int i = 0; i < ADAPTER_COUNT; ++i) {
            floorArgs.push_back(CBus::Get().Adapter(i));
        }
        CSpawned floor(floorArgs);
        if (tool.Pid() < 0 || floor.Pid() < 0 || floor.ReadLines(1) != 1) {
            state.SkipWithError("the tool or the floor cannot be started");
            return;
        }
        // Past the pauses of the arrivals' readers.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long nBefore = VoluntarySwitches(tool.Pid());
        const long long nFloorBefore = VoluntarySwitches(floor.Pid());
        const SteadyClock::time_point start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
        const long long nWakeups = VoluntarySwitches(tool.Pid()) - nBefore;
        const long long nFloorWakeups = VoluntarySwitches(floor.Pid()) - nFloorBefore;
        const double dSeconds = Seconds(SteadyClock::now() - start);
        state.SetIterationTime(dSeconds);
        state.counters["lines_seen"] = nLines;
        state.counters["wakeups_per_adapter_per_s"] =
            static_cast<double>(nWakeups) / ADAPTER_COUNT / dSeconds;
        state.counters["floor_wakeups_per_adapter_per_s"] =
            static_cast<double>(nFloorWakeups) / ADAPTER_COUNT / dSeconds;
        if (nFloorWakeups > 0) {
            state.counters["vs_floor"] =
                static_cast<double>(nWakeups) / static_cast<double>(nFloorWakeups);
        }
    }
}
BENCHMARK(BM_MonitorIdleWakeupsPerAdapter)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
