// Benchmarks of recordings through the C++ API as a host makes them: a minute of the simulated
// tone paced in real time while the control's thread is held up for ten seconds (samples lost,
// CPU, peak memory); a minute through ALSA from a device paced like a sound card, with arecord
// reading the same device at the same time (CPU and wake-ups, each as a ratio to arecord's); and
// an hour through ALSA as fast as the input goes, beside arecord reading the same device in the
// same run. Everything they write goes into one private folder, removed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmarik/velmarik.h"

extern char** environ;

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

// The run's own folder under the temporary directory, gone again when the run ends.
class CScratchFolder {
  public:
    CScratchFolder() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "velmarik-bench-XXXXXX").string();
        if (::mkdtemp(strTemplate.data()) != nullptr) {
            m_strPath = strTemplate;
        }
    }
    ~CScratchFolder() {
        std::error_code error;
        if (!m_strPath.empty()) {
            std::filesystem::remove_all(m_strPath, error);
        }
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

std::string ScratchPath(const std::string& strName) {
    static const CScratchFolder folder;
    return folder.Path() + "/" + strName;
}

struct ProcessCost {
    double dCpu = 0;
    long long nVoluntary = 0;    // sleeps, so wake-ups
    long long nInvoluntary = 0;  // preemptions, which the machine's load adds
};

ProcessCost CostOf(const rusage& usage) {
    return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
}

// What every thread of this process but the calling one has cost so far.
ProcessCost OtherThreadsCost() {
    rusage self{};
    rusage thread{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_THREAD, &thread);
    const ProcessCost all = CostOf(self);
    const ProcessCost mine = CostOf(thread);
    return {all.dCpu - mine.dCpu, all.nVoluntary - mine.nVoluntary,
            all.nInvoluntary - mine.nInvoluntary};
}

ProcessCost operator-(const ProcessCost& a, const ProcessCost& b) {
    return {a.dCpu - b.dCpu, a.nVoluntary - b.nVoluntary, a.nInvoluntary - b.nInvoluntary};
}

// Both recorders' devices: the configuration beside the benchmark in the build tree.
void UseBenchAlsaConfig() {
    ::setenv("ALSA_CONFIG_PATH", VELMARIK_BENCH_ALSA_CONF, 1);
}

// arecord on strDevice for nSeconds of 8-bit mono 16 kHz into strPath; -1 when it cannot start.
pid_t StartArecord(const std::string& strDevice, int nSeconds, const std::string& strPath) {
    std::vector<std::string> args = {"arecord", "-q",  "-D",   strDevice,
                                     "-f",      "U8",  "-r",   "16000",
                                     "-c",      "1",   "-d",   std::to_string(nSeconds),
                                     "-t",      "wav", strPath};
    std::vector<char*> argv;
    for (std::string& strArg : args) {
        argv.push_back(strArg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, "arecord", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Waits for the child; its cost, or nothing when it failed.
std::optional<ProcessCost> WaitForChild(pid_t pid) {
    int nStatus = 0;
    rusage usage{};
    if (::wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
        return std::nullopt;
    }
    return CostOf(usage);
}

std::uint64_t DataBytes(const std::string& strPath) {
    const std::vector<std::uint8_t> file = ReadBytes(strPath);
    return file.size() < 46 ? 0 : file.size() - 46;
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

// A minute (VELMARIK_BENCH_RECORD_SECONDS) through ALSA from the paced device, with arecord
// recording the same device over the same minute: CPU time and wake-ups of every thread of the
// control (capture, the control's own, its timer) against arecord's whole process. Voluntary
// switches are the wake-ups; involuntary ones are what the machine's load adds, to both.
void BM_RecordRealTimeThroughAlsaBesideArecord(benchmark::State& state) {
    const char* szSeconds = std::getenv("VELMARIK_BENCH_RECORD_SECONDS");
    const int nSeconds = szSeconds != nullptr ? std::max(1, std::atoi(szSeconds)) : 60;
    const std::string strPath = ScratchPath("paced.wav");
    const std::string strArecordPath = ScratchPath("paced-arecord.wav");
    UseBenchAlsaConfig();

    ProcessCost ours;
    std::optional<ProcessCost> arecord;
    for (auto _ : state) {
        VelmarikOptions options;
        options.adapters = VelmarikOptions::Adapters::Simulated;
        options.strAudioDevice = "velmarik_paced";
        auto pControl = CVelmarikControl::Create(options);
        const pid_t pid = StartArecord("velmarik_paced", nSeconds, strArecordPath);
        const ProcessCost before = OtherThreadsCost();
        if (pid < 0 || pControl->StartRecordFile(0, strPath, 3) != 1) {
            state.SkipWithError("a recording did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
        pControl->StopRecord(0);
        pControl.reset();
        ours = OtherThreadsCost() - before;
        arecord = WaitForChild(pid);
    }
    const double dAudio = static_cast<double>(DataBytes(strPath)) / SAMPLES_PER_SECOND;
    const double dArecordAudio =
        static_cast<double>(DataBytes(strArecordPath)) / SAMPLES_PER_SECOND;
    std::error_code error;
    std::filesystem::remove(strPath, error);
    std::filesystem::remove(strArecordPath, error);
    if (!arecord || dAudio <= 0 || dArecordAudio <= 0) {
        state.SkipWithError("arecord or the recording failed on the paced device");
        return;
    }
    state.counters["audio_s"] = dAudio;
    state.counters["arecord_audio_s"] = dArecordAudio;
    state.counters["cpu_s"] = ours.dCpu;
    state.counters["arecord_cpu_s"] = arecord->dCpu;
    state.counters["wakeups"] = static_cast<double>(ours.nVoluntary);
    state.counters["arecord_wakeups"] = static_cast<double>(arecord->nVoluntary);
    state.counters["preempted"] = static_cast<double>(ours.nInvoluntary);
    state.counters["arecord_preempted"] = static_cast<double>(arecord->nInvoluntary);
    // Per second of audio each, so that a start a few milliseconds apart does not count.
    if (arecord->dCpu > 0 && arecord->nVoluntary > 0) {
        state.counters["cpu_vs_arecord"] = (ours.dCpu / dAudio) / (arecord->dCpu / dArecordAudio);
        state.counters["wakeups_vs_arecord"] =
            (static_cast<double>(ours.nVoluntary) / dAudio) /
            (static_cast<double>(arecord->nVoluntary) / dArecordAudio);
    }
}

BENCHMARK(BM_RecordRealTimeThroughAlsaBesideArecord)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One hour through ALSA as fast as it goes, then the same hour by arecord from the same device.
void BM_RecordHourThroughAlsaBesideArecord(benchmark::State& state) {
    const std::string strPath = ScratchPath("hour.wav");
    const std::string strArecordPath = ScratchPath("arecord.wav");
    constexpr std::uint64_t HOUR_BYTES = 3600 * SAMPLES_PER_SECOND;
    UseBenchAlsaConfig();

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
