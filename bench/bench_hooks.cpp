// Webhooks: ring to webhook received at a local receiver beside a bare POST loop with the same
// client (floor), and the control's report-to-event latency with 8 lines busy while a receiver
// hangs, beside the same with no hooks at all.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/eight_line_latency.h"
#include "calls/call_model.h"
#include "hooks/call_event_feed.h"
#include "hooks/webhook_sender.h"
#include "velmarik/velmarik.h"

namespace {

using Clock = std::chrono::steady_clock;

// A receiver of one connection at a time that answers 200 to each request (or none, hanging),
// and notes when each request's body had come whole.
class CLocalReceiver {
  public:
    explicit CLocalReceiver(bool bHang) : m_bHang(bHang) {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int nOne = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t nLength = sizeof address;
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
        listen(m_nListen, 16);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CLocalReceiver() {
        m_bStop = true;
        shutdown(m_nListen, SHUT_RDWR);
        m_thread.join();
        close(m_nListen);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/"; }
    // Blocks until the nth request (counting from 1) has come; its arrival time.
    Clock::time_point WaitForRequest(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrivals.size() >= n; });
        return m_arrivals[n - 1];
    }

  private:
    void Serve() {
        while (!m_bStop) {
            const int nConnection = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (nConnection < 0) {
                continue;
            }
            std::string strBuffer;
            char buffer[8192];
            while (!m_bStop) {
                pollfd fd{nConnection, POLLIN, 0};
                if (poll(&fd, 1, 200) <= 0) {
                    continue;
                }
                const ssize_t nRead = read(nConnection, buffer, sizeof buffer);
                if (nRead <= 0) {
                    break;
                }
                strBuffer.append(buffer, static_cast<std::size_t>(nRead));
                for (;;) {
                    const std::size_t nHeaderEnd = strBuffer.find("\r\n\r\n");
                    if (nHeaderEnd == std::string::npos) {
                        break;
                    }
                    std::size_t nBody = 0;
                    const std::size_t nLength = strBuffer.find("Content-Length: ");
                    if (nLength != std::string::npos && nLength < nHeaderEnd) {
                        nBody = std::stoul(strBuffer.substr(nLength + 16));
                    }
                    if (strBuffer.size() < nHeaderEnd + 4 + nBody) {
                        break;
                    }
                    strBuffer.erase(0, nHeaderEnd + 4 + nBody);
                    {
                        std::lock_guard lock(m_mutex);
                        m_arrivals.push_back(Clock::now());
                    }
                    m_changed.notify_all();
                    if (!m_bHang) {
                        static constexpr char ANSWER[] =
                            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                        (void)!write(nConnection, ANSWER, sizeof ANSWER - 1);
                    }
                }
            }
            close(nConnection);
        }
    }

    bool m_bHang;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_arrivals;
    std::thread m_thread;
};

std::string SpoolDir(const char* szName) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmarik-bench-hooks-" + std::to_string(getpid()) + "-" + szName);
    std::filesystem::remove_all(dir);
    return dir.string();
}

// The first ring of a call whose number came first, to the webhook's request at the receiver.
void BM_RingToWebhookReceived(benchmark::State& state) {
    CLocalReceiver receiver(false);
    velmarik::hooks::WebhookSettings settings;
    settings.strUrl = receiver.Url();
    settings.strSecret = "bench";
    settings.events = {velmarik::hooks::HOOK_EVENT_RINGING};
    settings.strSpoolDir = SpoolDir("ring");
    velmarik::hooks::CWebhookSender sender(settings, [](const std::string&) {});
    std::string strError;
    sender.Start(strError);
    velmarik::calls::CCallModel model;
    velmarik::hooks::CCallEventFeed feed;
    feed.AddSink(&sender);
    model.AddObserver(&feed);
    std::vector<double> samplesUs;
    std::size_t nRequests = 0;
    for (auto _ : state) {
        model.OnIncomingPhone(0, "4940123456");
        const auto start = Clock::now();
        model.OnPhoneRing(0, 1);
        const auto arrived = receiver.WaitForRequest(++nRequests);
        const double dUs = std::chrono::duration<double, std::micro>(arrived - start).count();
        state.SetIterationTime(dUs / 1e6);
        samplesUs.push_back(dUs);
        model.OnPhoneStateChange(0, 1);
        model.OnPhoneStateChange(0, 0);
    }
    velmarik::bench::ReportPercentiles(state, samplesUs);
    sender.Stop();
    std::filesystem::remove_all(settings.strSpoolDir);
}
BENCHMARK(BM_RingToWebhookReceived)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Floor: the same libcurl POST of a body of the same size, one after another on one handle.
void BM_BarePostFloor(benchmark::State& state) {
    CLocalReceiver receiver(false);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* pEasy = curl_easy_init();
    const std::string strUrl = receiver.Url();
    const std::string strBody(900, 'x');
    curl_slist* pHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(pEasy, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pEasy, CURLOPT_POSTFIELDS, strBody.c_str());
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    std::vector<double> samplesUs;
    std::size_t nRequests = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        curl_easy_perform(pEasy);
        const auto arrived = receiver.WaitForRequest(++nRequests);
        const double dUs = std::chrono::duration<double, std::micro>(arrived - start).count();
        state.SetIterationTime(dUs / 1e6);
        samplesUs.push_back(dUs);
    }
    velmarik::bench::ReportPercentiles(state, samplesUs);
    curl_slist_free_all(pHeaders);
    curl_easy_cleanup(pEasy);
}
BENCHMARK(BM_BarePostFloor)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 8 simulated lines going off hook and on again at once (an outbound call each, whose end a
// webhook is told of), from the handset's report to the last line's state event; range(0) 1: the
// calls are kept by the model and sent to a receiver that never answers.
void BM_ReportToEventEightLines(benchmark::State& state) {
    const bool bHooks = state.range(0) != 0;
    velmarik::VelmarikOptions options;
    options.adapters = velmarik::VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 8;
    auto pControl = velmarik::CVelmarikControl::Create(options);
    pControl->Init();
    CLocalReceiver receiver(true);
    velmarik::calls::CCallModel model;
    velmarik::hooks::CCallEventFeed feed;
    velmarik::hooks::WebhookSettings settings;
    settings.strUrl = receiver.Url();
    settings.strSpoolDir = SpoolDir("hanging");
    velmarik::hooks::CWebhookSender sender(settings, [](const std::string&) {});
    if (bHooks) {
        std::string strError;
        sender.Start(strError);
        feed.AddSink(&sender);
        model.AddObserver(&feed);
        pControl->Advise(&model);
    }
    velmarik::bench::TimeHandsetsOnEveryLine(state, *pControl);
    if (bHooks) {
        pControl->Unadvise(&model);
    }
    pControl.reset();
    sender.Stop();
    std::filesystem::remove_all(settings.strSpoolDir);
}
BENCHMARK(BM_ReportToEventEightLines)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
