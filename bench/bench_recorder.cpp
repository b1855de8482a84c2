// Benchmarks of the call recorder: recordings of ten minutes and of an hour pushed through the fake
// sound input as fast as the control takes them, into real files. Reports the process's CPU time
// and its peak resident memory, which must not grow with the recording's length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/fake_recorder_platform.h"
#include "control/linux/posix_record_files.h"
#include "devicelink/fake_hid_platform.h"
#include "tests/control/test_site.h"

namespace velmarik {
namespace {

constexpr std::size_t SAMPLES_PER_SECOND = 16000;
constexpr std::size_t CAPTURE_BUFFER_SIZE = 512;

// VmHWM and VmRSS of /proc/self/status, in bytes; 0 when they cannot be read.
std::uint64_t ReadStatusBytes(const std::string& strField) {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind(strField + ":", 0) == 0) {
            return std::stoull(strLine.substr(strField.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Starts the peak anew from the present resident size (Linux 4.0 on), so that each run's peak is
// its own; false when the kernel does not allow it.
bool ResetPeakRss() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    return static_cast<bool>(clearRefs.flush());
}

void BM_RecordThroughFakeInput(benchmark::State& state) {
    const auto nSeconds = static_cast<std::size_t>(state.range(0));
    const std::size_t nBuffers = nSeconds * SAMPLES_PER_SECOND / CAPTURE_BUFFER_SIZE;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string strPath = (dir / ("velmarik-bench-" + std::to_string(::getpid()) + ".wav"));

    testing::CTestSite site;
    CFakeHidPlatform hid{site.clock};
    CFakeRecorderPlatform audio{std::make_unique<CPosixRecordFiles>()};
    CVelmarikCtrl ctrl{site, hid, audio};
    ctrl.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}});
    auto dispatchAll = [&] {
        for (auto messages = site.window.Take(); !messages.empty(); messages = site.window.Take()) {
            for (const WindowMessage& message : messages) {
                ctrl.WindowProc(message);
            }
        }
    };

    const bool bPeakReset = ResetPeakRss();
    const std::uint64_t nRssBefore = ReadStatusBytes("VmRSS");
    for (auto _ : state) {
        if (ctrl.StartRecordFile(0, strPath, 3) != 1) {
            state.SkipWithError("the recording did not start");
            break;
        }
        for (std::size_t i = 0; i < nBuffers; ++i) {
            audio.Deliver(CAPTURE_BUFFER_SIZE);
            dispatchAll();
        }
        ctrl.StopRecord(0);
        dispatchAll();
    }
    const std::uint64_t nPeak = ReadStatusBytes("VmHWM");

    std::error_code error;
    const std::uintmax_t nFileSize = std::filesystem::file_size(strPath, error);
    std::filesystem::remove(strPath, error);
    ctrl.WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}});
    if (nFileSize != 46 + nSeconds * SAMPLES_PER_SECOND) {
        state.SkipWithError("the file does not hold every sample");
        return;
    }

    constexpr double MB = 1e6;
    state.counters["audio_s"] = static_cast<double>(nSeconds);
    state.counters["file_MB"] = static_cast<double>(nFileSize) / MB;
    state.counters["peak_rss_MB"] = static_cast<double>(nPeak) / MB;
    if (bPeakReset) {
        state.counters["peak_growth_MB"] =
            static_cast<double>(nPeak > nRssBefore ? nPeak - nRssBefore : 0) / MB;
    }
    // What the design that kept every sample in memory until the stop would have held.
    state.counters["in_memory_design_MB"] = static_cast<double>(nSeconds * SAMPLES_PER_SECOND) / MB;
}

BENCHMARK(BM_RecordThroughFakeInput)
    ->Arg(600)
    ->Arg(3600)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
