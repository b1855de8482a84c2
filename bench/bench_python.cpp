// The Python module: events per second to a Python callback and to `async for`, beside a bare
// pybind11 loop calling the same callback from a C++ thread (floor), and a blocking call's cost
// from Python beside the same call on the C++ API.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "velmarik/velmarik.h"

namespace py = pybind11;

namespace {

py::object Run(const char* szCode) {
    py::dict scope;
    py::exec(szCode, scope);
    return scope["result"];
}

// N made-up events through the module's queue and dispatcher to one callback; seconds per event.
void BM_EventsToPythonCallback(benchmark::State& state) {
    for (auto _ : state) {
        const double dSeconds = Run(R"(
import threading, time, velmarik
control = velmarik.Control(simulate=0)
n = 200000
done = threading.Event()
count = [0]
def callback(event):
    count[0] += 1
    if count[0] == n:
        done.set()
control.on("OnMuteKey", callback)
start = time.perf_counter()
control._core._inject_for_benchmark(n)
done.wait()
result = (time.perf_counter() - start) / n
control.close()
)")
                                    .cast<double>();
        state.SetIterationTime(dSeconds);
        state.counters["events_per_s"] = 1.0 / dSeconds;
    }
}
BENCHMARK(BM_EventsToPythonCallback)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EventsToAsyncFor(benchmark::State& state) {
    for (auto _ : state) {
        const double dSeconds = Run(R"(
import asyncio, time, velmarik
control = velmarik.Control(simulate=0)
n = 100000
async def main():
    seen = 0
    agen = control.events()
    first = asyncio.ensure_future(agen.__anext__())
    await asyncio.sleep(0)
    start = time.perf_counter()
    control._core._inject_for_benchmark(n)
    await first
    seen = 1
    async for event in agen:
        seen += 1
        if seen == n:
            break
    return (time.perf_counter() - start) / n
result = asyncio.run(main())
control.close()
)")
                                    .cast<double>();
        state.SetIterationTime(dSeconds);
        state.counters["events_per_s"] = 1.0 / dSeconds;
    }
}
BENCHMARK(BM_EventsToAsyncFor)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Floor: a C++ thread taking the GIL for every call of the same kind of callback with the same
// kind of event object, as the dispatcher does, without the queue.
void BM_BarePybindCallbackFloor(benchmark::State& state) {
    py::object callback = Run(R"(
import velmarik
count = [0]
def callback(name, args):
    event = velmarik.EVENT_TYPES[name](*args)
    count[0] += 1
result = callback
)");
    for (auto _ : state) {
        constexpr int N = 200000;
        double dSeconds = 0;
        {
            py::gil_scoped_release release;
            std::thread thread([&] {
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < N; ++i) {
                    py::gil_scoped_acquire acquire;
                    callback("OnMuteKey", py::make_tuple(0, i & 0x7FFF));
                }
                dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count() /
                           N;
            });
            thread.join();
        }
        state.SetIterationTime(dSeconds);
        state.counters["events_per_s"] = 1.0 / dSeconds;
    }
}
BENCHMARK(BM_BarePybindCallbackFloor)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A call that waits on the control's thread (GetSerialNo of a simulated adapter), from Python.
void BM_BlockingCallFromPython(benchmark::State& state) {
    py::object control = Run(R"(
import velmarik
result = velmarik.Control(simulate=1)
result.Init()
)");
    py::object getSerial = control.attr("GetSerialNo");
    for (auto _ : state) {
        getSerial(0);
    }
    control.attr("close")();
}
BENCHMARK(BM_BlockingCallFromPython)->Unit(benchmark::kMicrosecond);

// The same call on the C++ API.
void BM_BlockingCallFromCpp(benchmark::State& state) {
    std::unique_ptr<velmarik::CVelmarikControl> pControl;
    {
        py::gil_scoped_release release;
        velmarik::VelmarikOptions options;
        options.adapters = velmarik::VelmarikOptions::Adapters::Simulated;
        options.nSimulatedAdapters = 1;
        pControl = velmarik::CVelmarikControl::Create(options);
        pControl->Init();
    }
    std::string strSerial;
    for (auto _ : state) {
        pControl->GetSerialNo(0, strSerial);
    }
    py::gil_scoped_release release;
    pControl.reset();
}
BENCHMARK(BM_BlockingCallFromCpp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, VELMARIK_PYTHON_PACKAGE_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
