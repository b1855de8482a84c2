// Caller names with 100,000 contacts: the lookup that every ring makes (p50, p99) beside a bare
// hash-map lookup of the normalised number, the memory the contacts take, and reading a folder of
// 100,000 vCard files (first reading, and again with one file changed).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "contacts/caller_names.h"
#include "contacts/contact_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace velmarik::contacts;

constexpr int CONTACT_COUNT = 100000;

// Hamburg numbers, as people write them: "+49 40 1000000" onwards.
std::string Written(int n) {
    return "+49 40 " + std::to_string(1000000 + n);
}
// The same number as a line sends it: national, with the trunk 0.
std::string AsSent(int n) {
    return "040" + std::to_string(1000000 + n);
}

// One card per file, as vdirsyncer and Evolution's folders keep them, 1000 files per folder.
class CVcardFolder {
  public:
    CVcardFolder() {
        std::string strTemplate = (fs::temp_directory_path() / "velmarik-bench-XXXXXX").string();
        m_path = mkdtemp(strTemplate.data());
        for (int n = 0; n < CONTACT_COUNT; ++n) {
            const fs::path dir = m_path / ("book" + std::to_string(n / 1000));
            if (n % 1000 == 0) {
                fs::create_directories(dir);
            }
            std::ofstream(dir / (std::to_string(n) + ".vcf"))
                << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << n << "\r\nN:Person;Number " << n
                << ";;;\r\nFN:Number " << n << " Person\r\nTEL;TYPE=work:" << Written(n)
                << "\r\nEMAIL:n" << n << "@example.com\r\nEND:VCARD\r\n";
        }
    }
    ~CVcardFolder() {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

CVcardFolder& Folder() {
    static CVcardFolder folder;
    return folder;
}

// The heap in use, which a run before this one may have grown without giving back to the system
// (so the resident size would not show what the contacts take).
std::size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Nine rings in ten from a contact, one from a stranger, in an order no cache predicts.
std::vector<std::string> Callers() {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, CONTACT_COUNT - 1);
    std::vector<std::string> callers;
    for (int i = 0; i < 4096; ++i) {
        const int n = pick(random);
        callers.push_back(i % 10 == 9 ? AsSent(CONTACT_COUNT + n) : AsSent(n));
    }
    return callers;
}

template <typename Lookup>
void TimeEach(benchmark::State& state, Lookup lookup) {
    const std::vector<std::string> callers = Callers();
    std::vector<double> nanos;
    nanos.reserve(1 << 20);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lookup(callers[i++ % callers.size()]));
        const auto end = std::chrono::steady_clock::now();
        if (nanos.size() < nanos.capacity()) {
            nanos.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    std::sort(nanos.begin(), nanos.end());
    if (!nanos.empty()) {
        state.counters["p50_ns"] = nanos[nanos.size() / 2];
        state.counters["p99_ns"] = nanos[nanos.size() * 99 / 100];
    }
}

// What a ring costs: the outside-line code, libphonenumber's normalisation, the index, the line's
// caller bookkeeping, under the tool's own CCallerNames.
void BM_LookupPerRing(benchmark::State& state) {
    CallerNameSettings settings;
    settings.contactPaths = {Folder().Path().string()};
    settings.strRegion = "DE";
    settings.bWatch = false;
    std::string strError;
    const std::size_t nBefore = HeapBytes();
    auto pNames = CCallerNames::Create(settings, {}, strError);
    const std::size_t nAfter = HeapBytes();
    if (!pNames || pNames->Directory()->Index()->NumberCount() != CONTACT_COUNT) {
        state.SkipWithError("the folder was not read whole");
        return;
    }
    std::int32_t nLine = 0;
    TimeEach(state, [&](const std::string& strNumber) {
        nLine = (nLine + 1) % 8;
        return pNames->Identify(nLine, strNumber).strName.size();
    });
    state.counters["contacts_MiB"] = static_cast<double>(nAfter - nBefore) / (1 << 20);
}
BENCHMARK(BM_LookupPerRing);

// The floor: the normalised number straight into a hash map of names, nothing else.
void BM_BareHashMapLookup(benchmark::State& state) {
    std::unordered_map<std::string, std::string> names;
    names.reserve(CONTACT_COUNT);
    for (int n = 0; n < CONTACT_COUNT; ++n) {
        names.emplace("+4940" + std::to_string(1000000 + n),
                      "Number " + std::to_string(n) + " Person");
    }
    TimeEach(state, [&](const std::string& strNumber) {
        // The caller's number already normalised, as the floor has no normaliser.
        const auto found = names.find("+49" + strNumber.substr(1));
        return found == names.end() ? 0 : found->second.size();
    });
}
BENCHMARK(BM_BareHashMapLookup);

// libphonenumber alone, to show where the ring's time goes.
void BM_NormaliseOnly(benchmark::State& state) {
    const CNumberNormalizer normalizer("DE");
    TimeEach(state, [&](const std::string& strNumber) {
        return normalizer.NormalizeCaller(strNumber, "").strE164.size();
    });
}
BENCHMARK(BM_NormaliseOnly);

void BM_ReadFolderFirstTime(benchmark::State& state) {
    for (auto _ : state) {
        CContactDirectory directory({Folder().Path().string()}, CNumberNormalizer("DE"), {});
        benchmark::DoNotOptimize(directory.Index()->NumberCount());
    }
    state.counters["files"] = CONTACT_COUNT;
}
BENCHMARK(BM_ReadFolderFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

// What inotify's reading costs once one card of the folder was saved: every file looked at,
// one read, the index built again.
void BM_ReadFolderAgainOneFileChanged(benchmark::State& state) {
    CContactDirectory directory({Folder().Path().string()}, CNumberNormalizer("DE"), {});
    const fs::path changed = Folder().Path() / "book7" / "7000.vcf";
    int nSave = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++nSave;
        std::ofstream(changed) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Saved " << nSave
                               << "\r\nNOTE:" << std::string(static_cast<std::size_t>(nSave), 'x')
                               << "\r\nTEL:" << Written(7000) << "\r\nEND:VCARD\r\n";
        state.ResumeTiming();
        directory.Reload();
    }
}
BENCHMARK(BM_ReadFolderAgainOneFileChanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a user sees: from the save of one card to the new index, through inotify, the 150 ms the
// watcher waits for the save to settle included. Only the saved file is read again.
void BM_SaveToNewIndexThroughInotify(benchmark::State& state) {
    CContactDirectory directory({Folder().Path().string()}, CNumberNormalizer("DE"), {});
    if (!directory.StartWatching()) {
        state.SkipWithError("no inotify");
        return;
    }
    const fs::path changed = Folder().Path() / "book9" / "9000.vcf";
    int nSave = 0;
    for (auto _ : state) {
        ++nSave;
        const std::uint64_t nGeneration = directory.Generation();
        std::ofstream(changed) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Saved " << nSave
                               << "\r\nTEL:" << Written(9000) << "\r\nEND:VCARD\r\n";
        if (!directory.WaitForGenerationAfter(nGeneration, std::chrono::seconds(30))) {
            state.SkipWithError("no reading after the save");
            return;
        }
    }
}
BENCHMARK(BM_SaveToNewIndexThroughInotify)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
