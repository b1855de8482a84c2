// A fleet on one broker: N nodes, each velmarik mqtt --simulate=8 as a process of its own, against
// one local mosquitto. For each N: the time from a key report at a node's simulated adapter to a
// subscriber receiving its event, less the reader's fixed 100 ms pause (p50, p99); the messages a
// second the broker handled, from its own counters; CPU and memory per node; and the events a
// second the fleet delivers when every line of every node reports at once. Every event of both
// phases is counted: what did not arrive is lost. Beside the fleet, in the same run, as many bare
// libmosquitto nodes (bench/mqtt_bare_node.cpp) publish the same messages for the same rounds:
// their CPU and memory are the floor of a node's, and the counters give the ratios.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/mqtt_test_client.h"
#include "tests/tool/tool_process.h"

namespace {

using namespace velmarik::test;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr double READER_PAUSE_MS = 100;
constexpr int ROUNDS = 40;
constexpr std::chrono::milliseconds ROUND_GAP{150};
constexpr int BURST_PER_LINE = 5;
constexpr int LINES = 8;

// The CPU time of every live thread of a process, in seconds, to the nanosecond: the scheduler's
// own count (the first field of each thread's schedstat), since a bare node's share of a few
// rounds is far below the clock ticks of /proc/PID/stat.
double CpuSeconds(pid_t pid) {
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    double dNanoseconds = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(strTasks, error)) {
        std::ifstream schedstat(entry.path() / "schedstat");
        double dTask = 0;
        if (schedstat >> dTask) {
            dNanoseconds += dTask;
        }
    }
    return dNanoseconds / 1e9;
}

double RssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(status, strLine)) {
        if (strLine.rfind("VmRSS:", 0) == 0) {
            return std::stod(strLine.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double Percentile(std::vector<double> values, double dQuantile) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(dQuantile * static_cast<double>(values.size() - 1))];
}

// "n7/3/53": node, line and key of an OnPhoneKBDPress on a node's events topic.
std::optional<std::string> KeyEventOf(const MqttMessage& message) {
    if (message.strPayload.find("\"OnPhoneKBDPress\"") == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t nFirst = message.strTopic.find('/');
    const std::string strNode =
        message.strTopic.substr(nFirst + 1, message.strTopic.find('/', nFirst + 1) - nFirst - 1);
    const Json event = Json::parse(message.strPayload);
    return strNode + "/" + std::to_string(event["lAudioDeviceID"].get<int>()) + "/" +
           std::to_string(event["Key"].get<int>());
}

// Messages received plus sent by the broker a second, between the first and the last of its own
// counts published during the phase. It publishes received, then sent, once a second; a pair is
// one sample, taken at its second half.
double BrokerRate(const std::vector<MqttMessage>& received, Clock::time_point from,
                  Clock::time_point to) {
    std::optional<std::pair<Clock::time_point, double>> first, last;
    double dReceived = -1;
    for (const MqttMessage& message : received) {
        if (message.strTopic == "$SYS/broker/messages/received") {
            dReceived = std::stod(message.strPayload);
            continue;
        }
        if (message.strTopic != "$SYS/broker/messages/sent" || dReceived < 0 ||
            message.arrived < from || message.arrived > to) {
            continue;
        }
        const double dTotal = dReceived + std::stod(message.strPayload);
        if (!first) {
            first = {message.arrived, dTotal};
        }
        last = {message.arrived, dTotal};
    }
    if (!first || last->first - first->first < std::chrono::milliseconds(500)) {
        return -1;
    }
    return (last->second - first->second) /
           std::chrono::duration<double>(last->first - first->first).count();
}

// Waits until the reader holds nCount messages from nFrom on that match, or until the deadline;
// their number. Each message is looked at once, and never under the reader's lock, so that the
// count costs what the messages do and the reader's network thread is never held up by it.
std::size_t WaitForCount(const CMqttTestClient& reader, std::size_t nFrom,
                         const std::function<bool(const MqttMessage&)>& matches, std::size_t nCount,
                         std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t nSeen = nFrom;
    std::size_t nFound = 0;
    for (;;) {
        const std::vector<MqttMessage> received = reader.Received();
        for (; nSeen < received.size(); ++nSeen) {
            nFound += matches(received[nSeen]) ? 1 : 0;
        }
        if (nFound >= nCount || Clock::now() >= deadline) {
            return nFound;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BM_MqttFleet(benchmark::State& state) {
    const int nNodes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CMosquittoBroker broker;
        MqttClientOptions readerOptions;
        readerOptions.nPort = broker.Port();
        readerOptions.strUser = READER_USER;
        readerOptions.strPassword = PasswordOf(READER_USER);
        CMqttTestClient reader(readerOptions);
        reader.Subscribe("velmarik/+/status");
        reader.Subscribe("velmarik/+/events");
        reader.Subscribe("$SYS/broker/messages/+");

        const std::string strCredentials =
            WriteCredentials(broker.Dir(), NODE_USER, PasswordOf(NODE_USER));
        std::vector<std::unique_ptr<CToolProcess>> nodes;
        for (int i = 0; i < nNodes; ++i) {
            nodes.push_back(std::make_unique<CToolProcess>(std::vector<std::string>{
                VELMARIK_TOOL_PATH_FOR_FLEET, "mqtt", "--simulate=8", "--broker", broker.Url(),
                "--node", "n" + std::to_string(i), "--credentials", strCredentials}));
        }
        std::vector<std::unique_ptr<CToolProcess>> bareNodes;
        for (int i = 0; i < nNodes; ++i) {
            bareNodes.push_back(std::make_unique<CToolProcess>(std::vector<std::string>{
                VELMARIK_MQTT_BARE_NODE_PATH, "127.0.0.1", std::to_string(broker.Port()),
                "b" + std::to_string(i), NODE_USER, PasswordOf(NODE_USER)}));
        }
        const auto online = [](const MqttMessage& message) {
            return message.strPayload == "online";
        };
        if (!reader.WaitFor(online, PROCESS_DEADLINE, static_cast<std::size_t>(2 * nNodes))) {
            state.SkipWithError("not every node came online");
            return;
        }
        // Each node reads its eight serial numbers first; the fleet is idle after that.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::vector<double> cpuBefore;
        for (const auto& pNode : nodes) {
            cpuBefore.push_back(CpuSeconds(pNode->Pid()));
        }
        std::vector<double> bareCpuBefore;
        for (const auto& pNode : bareNodes) {
            bareCpuBefore.push_back(CpuSeconds(pNode->Pid()));
        }

        // Rounds of one key report at every node; each round's line and key tell it apart.
        const auto start = Clock::now();
        const std::size_t nBeforeRounds = reader.Received().size();
        std::map<std::string, Clock::time_point> sent;
        for (int nRound = 0; nRound < ROUNDS; ++nRound) {
            const int nLine = nRound % LINES;
            const int nKey = nRound / LINES % 10;
            for (int i = 0; i < nNodes; ++i) {
                sent["n" + std::to_string(i) + "/" + std::to_string(nLine) + "/" +
                     std::to_string('0' + nKey)] = Clock::now();
                const std::string strKey =
                    "sim key " + std::to_string(nLine) + " " + std::to_string(nKey) + "\n";
                nodes[static_cast<std::size_t>(i)]->Write(strKey);
                bareNodes[static_cast<std::size_t>(i)]->Write(strKey);
            }
            std::this_thread::sleep_for(ROUND_GAP);
        }
        // The fleet's nodes are n0, n1 …; the bare ones b0, b1 ….
        const auto isKey = [](const MqttMessage& message) {
            const std::optional<std::string> key = KeyEventOf(message);
            return key && key->starts_with('n');
        };
        WaitForCount(reader, nBeforeRounds, isKey, static_cast<std::size_t>(nNodes * ROUNDS),
                     PROCESS_DEADLINE);
        const auto end = Clock::now();
        const double dSeconds = std::chrono::duration<double>(end - start).count();

        std::vector<double> latencies;
        std::vector<MqttMessage> received = reader.Received();
        for (const MqttMessage& message : received) {
            const std::optional<std::string> key = KeyEventOf(message);
            if (key && sent.count(*key) != 0) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(message.arrived - sent[*key])
                        .count() -
                    READER_PAUSE_MS);
            }
        }
        double dCpu = 0;
        double dRss = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            dCpu += CpuSeconds(nodes[i]->Pid()) - cpuBefore[i];
            dRss += RssMiB(nodes[i]->Pid());
        }
        state.counters["events"] = static_cast<double>(latencies.size());
        state.counters["lost"] =
            static_cast<double>(nNodes * ROUNDS) - static_cast<double>(latencies.size());
        state.counters["p50_ms"] = Percentile(latencies, 0.5);
        state.counters["p99_ms"] = Percentile(latencies, 0.99);
        state.counters["broker_msgs_per_s"] = BrokerRate(received, start, end);
        state.counters["cpu_pct_per_node"] = 100.0 * dCpu / dSeconds / nNodes;
        state.counters["rss_MiB_per_node"] = dRss / nNodes;
        double dBareCpu = 0;
        double dBareRss = 0;
        for (std::size_t i = 0; i < bareNodes.size(); ++i) {
            dBareCpu += CpuSeconds(bareNodes[i]->Pid()) - bareCpuBefore[i];
            dBareRss += RssMiB(bareNodes[i]->Pid());
        }
        state.counters["bare_node_cpu_pct"] = 100.0 * dBareCpu / dSeconds / nNodes;
        state.counters["bare_node_rss_MiB"] = dBareRss / nNodes;
        if (dBareCpu > 0 && dBareRss > 0) {
            state.counters["cpu_vs_bare_node"] = dCpu / dBareCpu;
            state.counters["rss_vs_bare_node"] = dRss / dBareRss;
        }

        // Every line of every node at once: the reader's pause lets each line report ten a
        // second, so the fleet can deliver at most 80 a second per node.
        const std::size_t nBeforeBurst = reader.Received().size();
        const auto burstStart = Clock::now();
        std::string strBurst;
        for (int nLine = 0; nLine < LINES; ++nLine) {
            for (int n = 0; n < BURST_PER_LINE; ++n) {
                strBurst += "sim key " + std::to_string(nLine) + " 9\n";
            }
        }
        for (const auto& pNode : nodes) {
            pNode->Write(strBurst);
        }
        const std::size_t nBurst = static_cast<std::size_t>(nNodes * LINES * BURST_PER_LINE);
        // The key 9, whose code is '9': the rounds send 0 to 4 only.
        const auto isBurstKey = [](const MqttMessage& message) {
            const std::optional<std::string> key = KeyEventOf(message);
            return key && key->starts_with('n') && key->ends_with("/57");
        };
        const std::size_t nBurstSeen =
            WaitForCount(reader, nBeforeBurst, isBurstKey, nBurst, PROCESS_DEADLINE);
        state.counters["burst_lost"] =
            static_cast<double>(nBurst) - static_cast<double>(std::min(nBurstSeen, nBurst));
        if (nBurstSeen >= nBurst) {
            const std::vector<MqttMessage> burst = reader.Received();
            Clock::time_point last = burstStart;
            for (std::size_t i = nBeforeBurst; i < burst.size(); ++i) {
                if (isBurstKey(burst[i])) {
                    last = std::max(last, burst[i].arrived);
                }
            }
            state.counters["burst_events_per_s"] =
                static_cast<double>(nBurst) /
                std::chrono::duration<double>(last - burstStart).count();
        }

        for (const auto& pNode : nodes) {
            pNode->Signal(SIGTERM);
        }
        for (const auto& pNode : bareNodes) {
            pNode->Signal(SIGTERM);
        }
        for (const auto& pNode : nodes) {
            pNode->WaitExit();
        }
        for (const auto& pNode : bareNodes) {
            pNode->WaitExit();
        }
    }
}

BENCHMARK(BM_MqttFleet)
    ->ArgName("nodes")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
