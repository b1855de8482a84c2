// What the benchmarks of the control's latency beside an observer share: percentiles as counters,
// and 8 simulated lines going off hook and on again at once, timed from the handsets' reports to
// the last line's state event.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "velmarik/velmarik.h"

namespace velmarik::bench {

inline void ReportPercentiles(benchmark::State& state, std::vector<double> samplesUs) {
    std::sort(samplesUs.begin(), samplesUs.end());
    if (samplesUs.empty()) {
        return;
    }
    state.counters["p50_us"] = samplesUs[samplesUs.size() / 2];
    state.counters["p99_us"] =
        samplesUs[std::min(samplesUs.size() - 1, samplesUs.size() * 99 / 100)];
}

// A sink noting when each line's state change arrived. Any thread.
class CStateTimes final : public IVelmarikEvents {
  public:
    void OnPhoneStateChange(std::int32_t, std::int16_t) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_nSeen;
            m_last = std::chrono::steady_clock::now();
        }
        m_changed.notify_all();
    }
    std::chrono::steady_clock::time_point WaitFor(int nCount) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_nSeen >= nCount; });
        return m_last;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nSeen = 0;
    std::chrono::steady_clock::time_point m_last;
};

// Every iteration turns each simulated adapter's handset over at once and waits for all their
// state events: the iteration's time, with p50 and p99 over the run. Blocks for the run.
inline void TimeHandsetsOnEveryLine(benchmark::State& state, CVelmarikControl& control) {
    CStateTimes times;
    control.Advise(&times);
    ISimulatedAdapters* pSimulation = control.Simulation();
    const std::vector<std::string> paths = pSimulation->Plugged();
    std::vector<double> samplesUs;
    int nSeen = 0;
    bool bOffHook = false;
    for (auto _ : state) {
        bOffHook = !bOffHook;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& strPath : paths) {
            pSimulation->SetHandset(strPath, bOffHook);
        }
        nSeen += static_cast<int>(paths.size());
        const double dUs =
            std::chrono::duration<double, std::micro>(times.WaitFor(nSeen) - start).count();
        state.SetIterationTime(dUs / 1e6);
        samplesUs.push_back(dUs);
    }
    ReportPercentiles(state, samplesUs);
    control.Unadvise(&times);
}

}  // namespace velmarik::bench
