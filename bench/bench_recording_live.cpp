// Benchmarks of recordings through the C++ API as a host makes them: a minute of the simulated
// tone paced in real time while the control's thread is held up for ten seconds (samples lost,
// CPU, peak memory), and an hour through ALSA as fast as the input goes, beside arecord reading
// the same device in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "velmarik/velmarik.h"

namespace velmarik {
namespace {

constexpr std::uint64_t SAMPLES_PER_SECOND = 16000;

// VmHWM of /proc/self/status, in bytes; 0 when it cannot be read.
std::uint64_t PeakRssBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind("VmHWM:", 0) == 0) {
            return std::stoull(strLine.substr(6)) * 1024;
        }
    }
    return 0;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double CpuSeconds(int nWho) {
    rusage usage{};
    ::getrusage(nWho, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

std::vector<std::uint8_t> ReadBytes(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t nAt) {
    return bytes[nAt] | bytes[nAt + 1] << 8 | bytes[nAt + 2] << 16 |
           static_cast<std::uint32_t>(bytes[nAt + 3]) << 24;
}

std::string ScratchPath(const std::string& strName) {
    return (std::filesystem::temp_directory_path() /
            ("velmarik-bench-" + std::to_string(::getpid()) + "-" + strName))
        .string();
}

// A minute of the 440 Hz tone, the control's thread dialling 140 digits (ten reports, a second
// before each) from the tenth second on. Every sample of the file must be the tone's own sample
// of that index: a lost buffer would shift all that follow.
void BM_RecordMinuteWhileHeldUp(benchmark::State& state) {
    const std::string strPath = ScratchPath("held.wav");
    VelmarikOptions options;
    options.adapters = VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 1;
    options.strAudioDevice = "sim";
    options.messageBoxHook = [](VelmarikMessageBox, const std::string&, bool) {};
    auto pControl = CVelmarikControl::Create(options);
    pControl->Init();
    pControl->OffHand(0);

    double dCpu = 0;
    for (auto _ : state) {
        const double dCpuBefore = CpuSeconds(RUSAGE_SELF);
        if (pControl->StartRecordFile(0, strPath, 1) != 1) {
            state.SkipWithError("the recording did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        pControl->Dial(0, std::string(140, '7'));
        std::this_thread::sleep_for(std::chrono::seconds(40));
        // Until the file is done: the first start after the close succeeds.
        pControl->StopRecord(0);
        while (pControl->StartRecordFile(0, ScratchPath("next.wav"), 3) != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pControl->StopRecord(0);
        dCpu = CpuSeconds(RUSAGE_SELF) - dCpuBefore;
    }
    const std::uint64_t nPeak = PeakRssBytes();
    pControl.reset();

    const std::vector<std::uint8_t> file = ReadBytes(strPath);
    std::error_code error;
    std::filesystem::remove(strPath, error);
    std::filesystem::remove(ScratchPath("next.wav"), error);
    if (file.size() < 46) {
        state.SkipWithError("no file");
        return;
    }
    const std::uint32_t nSamples = Le32At(file, 42);
    std::uint64_t nWrong = 0;
    for (std::uint32_t i = 0; i < nSamples; ++i) {
        const double dPhase = 2.0 * std::numbers::pi * 440.0 * i / SAMPLES_PER_SECOND;
        const auto nExpected =
            static_cast<std::uint8_t>(std::lround(128.0 + 64 * std::sin(dPhase)));
        nWrong += file[46 + i] != nExpected ? 1 : 0;
    }
    state.counters["audio_s"] = static_cast<double>(nSamples) / SAMPLES_PER_SECOND;
    // Samples that are not the tone's at their place: what a lost or repeated buffer leaves.
    state.counters["samples_lost"] = static_cast<double>(nWrong);
    state.counters["cpu_s"] = dCpu;
    state.counters["peak_rss_MB"] = static_cast<double>(nPeak) / 1e6;
}

BENCHMARK(BM_RecordMinuteWhileHeldUp)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// An ALSA capture device that reads zeros as fast as it is asked, for both recorders.
const std::string& BenchAlsaConfig() {
    static const std::string strPath = [] {
        const std::string strConf = ScratchPath("alsa.conf");
        std::ofstream(strConf) << "pcm.velmarik_bench {\n"
                                  "    type file\n"
                                  "    slave.pcm { type null }\n"
                                  "    file \"/dev/null\"\n"
                                  "    infile \"/dev/zero\"\n"
                                  "    format \"raw\"\n"
                                  "}\n";
        return strConf;
    }();
    return strPath;
}

// One hour through ALSA as fast as it goes, then the same hour by arecord from the same device.
void BM_RecordHourThroughAlsaBesideArecord(benchmark::State& state) {
    const std::string strPath = ScratchPath("hour.wav");
    const std::string strArecordPath = ScratchPath("arecord.wav");
    constexpr std::uint64_t HOUR_BYTES = 3600 * SAMPLES_PER_SECOND;
    ::setenv("ALSA_CONFIG_PATH", BenchAlsaConfig().c_str(), 1);

    double dCpu = 0;
    double dArecordCpu = 0;
    std::uint64_t nPeak = 0;
    for (auto _ : state) {
        VelmarikOptions options;
        options.adapters = VelmarikOptions::Adapters::Simulated;
        options.strAudioDevice = "velmarik_bench";
        auto pControl = CVelmarikControl::Create(options);
        // This thread only looks at the file's size meanwhile: its own CPU is not the recorder's.
        const double dCpuBefore = CpuSeconds(RUSAGE_SELF) - CpuSeconds(RUSAGE_THREAD);
        if (pControl->StartRecordFile(0, strPath, 3) != 1) {
            state.SkipWithError("the recording did not start");
            return;
        }
        std::error_code error;
        while (std::filesystem::file_size(strPath, error) < 46 + HOUR_BYTES && !error) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pControl->StopRecord(0);
        pControl.reset();
        dCpu = CpuSeconds(RUSAGE_SELF) - CpuSeconds(RUSAGE_THREAD) - dCpuBefore;
        nPeak = PeakRssBytes();

        const double dChildrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("arecord", "arecord", "-q", "-D", "velmarik_bench", "-f", "U8", "-r", "16000",
                     "-c", "1", "-d", "3600", "-t", "wav", strArecordPath.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int nStatus = 0;
        ::waitpid(pid, &nStatus, 0);
        dArecordCpu = CpuSeconds(RUSAGE_CHILDREN) - dChildrenBefore;
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
            dArecordCpu = 0;
        }
    }
    std::error_code error;
    const std::uintmax_t nSize = std::filesystem::file_size(strPath, error);
    std::filesystem::remove(strPath, error);
    std::filesystem::remove(strArecordPath, error);
    state.counters["audio_s"] = static_cast<double>(nSize - 46) / SAMPLES_PER_SECOND;
    // Per hour of audio: the recording runs on while the size is looked at, arecord stops at one.
    const double dCpuPerHour = dCpu * 3600 * SAMPLES_PER_SECOND / static_cast<double>(nSize - 46);
    state.counters["cpu_s"] = dCpuPerHour;
    state.counters["arecord_cpu_s"] = dArecordCpu;
    if (dArecordCpu > 0) {
        state.counters["cpu_vs_arecord"] = dCpuPerHour / dArecordCpu;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(nPeak) / 1e6;
}

BENCHMARK(BM_RecordHourThroughAlsaBesideArecord)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmarik

BENCHMARK_MAIN();
