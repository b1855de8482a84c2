// The web bridge's round trip beside its floors: one client on one WebSocket, a call and its
// answer at a time, from this thread with a blocking client, so that the client costs every
// figure the same. The bridge takes 20 calls a second from a client, so the three take turns,
// one call each, 60 ms apart, and the floors wait as long between their calls as the bridge. The
// figure is velmarik serve --simulate=1 answering GetPhoneState; the floors are Beast WebSocket
// echo servers in this process, one that hands every message to a worker thread and back (the one
// thread hop a bridge needs so that a long call never holds its network thread) and one that
// answers on its network thread. The three run in turns in the same iterations; the counters give
// each one's p50 and p99 and the ratios of the figure's p50.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/tool_process.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using velmarik::test::CToolProcess;

constexpr int CALLS = 300;
constexpr int WARM_UP_CALLS = 5;
constexpr std::chrono::milliseconds GAP{60};

// A WebSocket echo server on 127.0.0.1 with a network thread of its own, and with bHop a worker
// thread that every message goes through before its echo is written.
class CEchoServer {
  public:
    explicit CEchoServer(bool bHop)
        : m_bHop(bHop), m_acceptor(m_ioc, {net::ip::address_v4::loopback(), 0}) {
        Accept();
        m_network = std::thread([this] { m_ioc.run(); });
        m_worker = std::thread([this] { m_workerIoc.run(); });
    }
    ~CEchoServer() {
        m_workerGuard.reset();
        m_ioc.stop();
        m_network.join();
        m_worker.join();
    }
    CEchoServer(const CEchoServer&) = delete;
    CEchoServer& operator=(const CEchoServer&) = delete;

    int Port() const { return m_acceptor.local_endpoint().port(); }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(CEchoServer& server, tcp::socket socket) : server(server), ws(std::move(socket)) {}
        void Read() {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    return;
                }
                auto pText =
                    std::make_shared<std::string>(beast::buffers_to_string(self->buffer.data()));
                self->buffer.consume(self->buffer.size());
                if (!self->server.m_bHop) {
                    self->Write(std::move(pText));
                    return;
                }
                net::post(self->server.m_workerIoc, [self, pText]() mutable {
                    net::post(self->ws.get_executor(),
                              [self, pText]() mutable { self->Write(std::move(pText)); });
                });
            });
        }
        void Write(std::shared_ptr<std::string> pText) {
            ws.text(true);
            ws.async_write(net::buffer(*pText),
                           [self = shared_from_this(), pText](beast::error_code ec, std::size_t) {
                               if (!ec) {
                                   self->Read();
                               }
                           });
        }
        CEchoServer& server;
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
    };

    void Accept() {
        m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                return;
            }
            auto pSession = std::make_shared<Session>(*this, std::move(socket));
            pSession->ws.async_accept([pSession](beast::error_code acceptError) {
                if (!acceptError) {
                    pSession->Read();
                }
            });
            Accept();
        });
    }

    const bool m_bHop;
    net::io_context m_ioc;
    net::io_context m_workerIoc;
    net::executor_work_guard<net::io_context::executor_type> m_workerGuard =
        net::make_work_guard(m_workerIoc);
    tcp::acceptor m_acceptor;
    std::thread m_network;
    std::thread m_worker;
};

// A blocking client on the benchmark's thread.
class CBlockingClient {
  public:
    bool Connect(int nPort, const std::string& strTarget, const std::string& strOrigin) {
        beast::error_code ec;
        m_ws.next_layer().connect(
            {net::ip::address_v4::loopback(), static_cast<unsigned short>(nPort)}, ec);
        if (ec) {
            return false;
        }
        m_ws.next_layer().set_option(tcp::no_delay(true));
        m_ws.set_option(
            websocket::stream_base::decorator([strOrigin](websocket::request_type& request) {
                if (!strOrigin.empty()) {
                    request.set(beast::http::field::origin, strOrigin);
                }
            }));
        m_ws.handshake("127.0.0.1:" + std::to_string(nPort), strTarget, ec);
        m_ws.text(true);
        return !ec;
    }
    // The next message after sending strText; nullopt when the connection failed.
    std::optional<std::string> Call(const std::string& strText) {
        beast::error_code ec;
        m_ws.write(net::buffer(strText), ec);
        if (ec) {
            return std::nullopt;
        }
        m_buffer.consume(m_buffer.size());
        m_ws.read(m_buffer, ec);
        if (ec) {
            return std::nullopt;
        }
        m_strLast = beast::buffers_to_string(m_buffer.data());
        return m_strLast;
    }
    const std::string& Last() const { return m_strLast; }

  private:
    net::io_context m_ioc;
    websocket::stream<tcp::socket> m_ws{m_ioc};
    beast::flat_buffer m_buffer;
    std::string m_strLast;
};

double Percentile(std::vector<double> values, double dQuantile) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0
                          : values[static_cast<std::size_t>(
                                dQuantile * static_cast<double>(values.size() - 1))];
}

// Times nCalls calls of strText, each answered before the next; false when one fails.
bool TimeCalls(CBlockingClient& client, const std::string& strText, int nCalls,
               std::vector<double>& samples) {
    for (int i = 0; i < nCalls; ++i) {
        const Clock::time_point start = Clock::now();
        if (!client.Call(strText)) {
            return false;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

void BM_ServeGetPhoneStateRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        CToolProcess serve(
            {VELMARIK_TOOL_PATH_FOR_SERVE, "serve", "--json", "--port", "0", "--simulate=1"});
        nlohmann::json address;
        const bool bServing = serve.WaitForStdout([&](const std::vector<std::string>& lines) {
            for (const std::string& strLine : lines) {
                const auto json = nlohmann::json::parse(strLine, nullptr, false);
                if (json.is_object() && json.contains("port") && json.contains("token")) {
                    address = json;
                    return true;
                }
            }
            return false;
        });
        if (!bServing) {
            state.SkipWithError("velmarik serve printed no address");
            return;
        }
        const int nPort = address["port"].get<int>();
        CBlockingClient bridge;
        if (!bridge.Connect(nPort, "/control?token=" + address["token"].get<std::string>(),
                            "http://127.0.0.1:" + std::to_string(nPort))) {
            state.SkipWithError("no WebSocket to velmarik serve");
            return;
        }
        CEchoServer hopEcho(true);
        CEchoServer bareEcho(false);
        CBlockingClient hopClient;
        CBlockingClient bareClient;
        if (!hopClient.Connect(hopEcho.Port(), "/", "") ||
            !bareClient.Connect(bareEcho.Port(), "/", "")) {
            state.SkipWithError("no WebSocket to an echo server");
            return;
        }
        const std::string strCall = R"({"id":1,"call":"GetPhoneState","args":[0]})";
        std::vector<double> bridgeUs;
        std::vector<double> hopUs;
        std::vector<double> bareUs;
        std::vector<double> warmUp;
        for (int nCall = 0; nCall < WARM_UP_CALLS + CALLS; ++nCall) {
            // The first few are not counted: connections, caches and the control's first call.
            const bool bCounted = nCall >= WARM_UP_CALLS;
            if (!TimeCalls(bridge, strCall, 1, bCounted ? bridgeUs : warmUp) ||
                !TimeCalls(hopClient, strCall, 1, bCounted ? hopUs : warmUp) ||
                !TimeCalls(bareClient, strCall, 1, bCounted ? bareUs : warmUp)) {
                state.SkipWithError("a call failed");
                return;
            }
            if (nCall == 0 && !bridge.Last().starts_with(R"({"id":1,"result")")) {
                state.SkipWithError(("velmarik serve answered " + bridge.Last()).c_str());
                return;
            }
            std::this_thread::sleep_for(GAP);
        }
        const double dBridge = Percentile(bridgeUs, 0.5);
        const double dHop = Percentile(hopUs, 0.5);
        const double dBare = Percentile(bareUs, 0.5);
        state.counters["p50_us"] = dBridge;
        state.counters["p99_us"] = Percentile(bridgeUs, 0.99);
        state.counters["echo_one_hop_p50_us"] = dHop;
        state.counters["echo_one_hop_p99_us"] = Percentile(hopUs, 0.99);
        state.counters["echo_bare_p50_us"] = dBare;
        state.counters["echo_bare_p99_us"] = Percentile(bareUs, 0.99);
        state.counters["vs_echo_one_hop"] = dHop > 0 ? dBridge / dHop : 0;
        state.counters["vs_echo_bare"] = dBare > 0 ? dBridge / dBare : 0;
        serve.Signal(SIGTERM);
        serve.WaitExit();
    }
}
BENCHMARK(BM_ServeGetPhoneStateRoundTrip)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
