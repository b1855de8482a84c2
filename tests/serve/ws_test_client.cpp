// The test client's connection thread: handshake, a read loop that files every message, and
// writes queued one after the other, as Beast allows one of each at a time.
#include "tests/serve/ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

namespace velmarik::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

namespace {

// The WebSocket protocol reserves this code for a connection that ended without a close frame and
// forbids sending it, so it cannot be confused with a code the service chose.
constexpr int CLOSE_ABNORMAL = 1006;

std::string HostHeader(const std::string& strAddress, int nPort) {
    const bool bV6 = strAddress.find(':') != std::string::npos;
    return (bV6 ? "[" + strAddress + "]" : strAddress) + ":" + std::to_string(nPort);
}

// Takes numeric addresses only. No name is looked up, and make_address throws on anything else, so
// a name such as localhost belongs in the Host header.
tcp::endpoint Endpoint(const std::string& strAddress, int nPort) {
    return {net::ip::make_address(strAddress), static_cast<unsigned short>(nPort)};
}

}  // namespace

class CWsClient::CImpl {
  public:
    // The work guard keeps run() from returning while nothing is pending, as is the case between
    // construction and Connect.
    CImpl() : m_work(net::make_work_guard(m_ioc)), m_ws(m_ioc), m_thread([this] { m_ioc.run(); }) {}

    ~CImpl() {
        // Stopped rather than run dry: the stream's own timers would keep it running for as
        // long as their time-outs.
        net::post(m_ioc, [this] {
            ErrorCode ec;
            beast::get_lowest_layer(m_ws).socket().close(ec);
            m_ioc.stop();
        });
        m_thread.join();
    }

    HandshakeResult Connect(const WsTarget& target) {
        std::promise<HandshakeResult> done;
        net::post(m_ioc, [&] {
            beast::get_lowest_layer(m_ws).expires_after(ANSWER_DEADLINE);
            beast::get_lowest_layer(m_ws).async_connect(
                Endpoint(target.strAddress, target.nPort), [&](ErrorCode ec) {
                    if (ec) {
                        done.set_value({false, 0, "connect: " + ec.message(), {}});
                        return;
                    }
                    beast::get_lowest_layer(m_ws).expires_never();
                    m_ws.set_option(
                        websocket::stream_base::timeout::suggested(beast::role_type::client));
                    const std::optional<std::string> origin = target.origin;
                    m_ws.set_option(websocket::stream_base::decorator(
                        [origin](websocket::request_type& request) {
                            if (origin) {
                                request.set(http::field::origin, *origin);
                            }
                        }));
                    m_ws.read_message_max(0);  // the service's limits are what is tested
                    const std::string strHost = target.strHost.empty()
                                                    ? HostHeader(target.strAddress, target.nPort)
                                                    : target.strHost;
                    m_ws.async_handshake(m_response, strHost, target.strTarget, [&](ErrorCode ec2) {
                        HandshakeResult result{!ec2, static_cast<int>(m_response.result_int()),
                                               ec2 ? ec2.message() : "",
                                               std::string(m_response.reason())};
                        if (!ec2) {
                            DoRead();
                        }
                        done.set_value(result);
                    });
                });
        });
        return done.get_future().get();
    }

    // Returns at once. A size of 1 after the push means that no write is under way, because a
    // message stays at the front until it is written; otherwise the completion handler of the
    // running write goes on to this one.
    void Send(const std::string& strText) {
        net::post(m_ioc, [this, strText] {
            m_outbox.push_back(strText);
            if (m_outbox.size() == 1) {
                DoWrite();
            }
        });
    }

    // Messages that do not match are removed from the inbox for good, though Received keeps them.
    // One deadline covers the whole search, and skipped messages do not extend it. The predicate
    // runs with the mutex held, so it must not call back into this client. An empty predicate
    // takes the first message.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& predicate,
                                       Millis timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait_until(lock, deadline, [&] { return !m_inbox.empty() || m_closeCode; });
            // Reached empty either by time-out or by a close. Messages that came before a close
            // are still handed out first.
            if (m_inbox.empty()) {
                return std::nullopt;
            }
            std::string strMessage = std::move(m_inbox.front());
            m_inbox.pop_front();
            if (!predicate || predicate(strMessage)) {
                return strMessage;
            }
        }
    }

    // Gives nothing if the connection is still open when the time is up. The inbox is not touched,
    // so unread messages can still be taken afterwards.
    std::optional<int> WaitClosed(Millis timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_closeCode.has_value(); });
        return m_closeCode;
    }

    std::vector<std::string> Received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

  private:
    void DoRead() {
        m_ws.async_read(m_buffer, [this](ErrorCode ec, std::size_t) {
            if (ec) {
                std::lock_guard lock(m_mutex);
                // "closed" means that a close handshake took place, so the peer's code is
                // available. Any other error counts as an abnormal end, and either way no further
                // read is started.
                m_closeCode = ec == websocket::error::closed ? static_cast<int>(m_ws.reason().code)
                                                             : CLOSE_ABNORMAL;
                m_changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_inbox.push_back(beast::buffers_to_string(m_buffer.data()));
                m_received.push_back(m_inbox.back());
                m_changed.notify_all();
            }
            // The next read appends to the buffer, so without this each message would begin with
            // the ones before it.
            m_buffer.consume(m_buffer.size());
            DoRead();
        });
    }

    void DoWrite() {
        m_ws.text(true);
        // The buffer only refers to the string, which therefore stays in the queue until the write
        // completes. Adding to the end of a deque does not move the elements already in it.
        m_ws.async_write(net::buffer(m_outbox.front()), [this](ErrorCode ec, std::size_t) {
            m_outbox.pop_front();
            if (!ec && !m_outbox.empty()) {
                DoWrite();
            }
        });
    }

    net::io_context m_ioc;
    net::executor_work_guard<net::io_context::executor_type> m_work;
    websocket::stream<beast::tcp_stream> m_ws;
    websocket::response_type m_response;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_outbox;  // connection thread

    // Guards the inbox, the received list and the close code, and is mutable so that the const
    // Received can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_inbox;
    std::vector<std::string> m_received;
    std::optional<int> m_closeCode;

    std::thread m_thread;  // last, so that it starts once everything else exists
};

CWsClient::CWsClient() : m_pImpl(std::make_unique<CImpl>()) {}
CWsClient::~CWsClient() = default;

HandshakeResult CWsClient::Connect(const WsTarget& target) {
    return m_pImpl->Connect(target);
}

void CWsClient::Send(const std::string& strText) {
    m_pImpl->Send(strText);
}

std::optional<std::string> CWsClient::Next(Millis timeout) {
    // A null predicate makes WaitFor return the first message, whatever it is.
    return m_pImpl->WaitFor(nullptr, timeout);
}

std::optional<std::string> CWsClient::WaitFor(
    const std::function<bool(const std::string&)>& predicate, Millis timeout) {
    return m_pImpl->WaitFor(predicate, timeout);
}

std::optional<int> CWsClient::WaitClosed(Millis timeout) {
    return m_pImpl->WaitClosed(timeout);
}

std::vector<std::string> CWsClient::Received() const {
    return m_pImpl->Received();
}

// Works without a thread: run() executes the handlers on the caller's thread and returns when none
// is left. If a step fails, the chain ends there and the answer keeps its initial values.
HttpAnswer HttpRequest(int nPort, const std::string& strMethod, const std::string& strTarget,
                       const std::map<std::string, std::string>& headers,
                       const std::string& strAddress) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    http::request<http::string_body> request{http::string_to_verb(strMethod), strTarget, 11};
    request.set(http::field::host, HostHeader(strAddress, nPort));
    request.prepare_payload();
    // After the payload, so that a row can claim a body that is not there.
    for (const auto& [strName, strValue] : headers) {
        // set replaces a field of the same name, so a caller can override Host and Content-Length
        // as well.
        request.set(strName, strValue);
    }
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    HttpAnswer answer;
    // Set once, this limits connecting, writing and reading together.
    stream.expires_after(ANSWER_DEADLINE);
    stream.async_connect(Endpoint(strAddress, nPort), [&](ErrorCode ec) {
        if (ec) {
            return;
        }
        http::async_write(stream, request, [&](ErrorCode ecWrite, std::size_t) {
            if (ecWrite) {
                return;
            }
            http::async_read(stream, buffer, response, [&](ErrorCode ecRead, std::size_t) {
                if (ecRead) {
                    return;
                }
                answer.nStatus = static_cast<int>(response.result_int());
                for (const auto& field : response) {
                    std::string strName(field.name_string());
                    for (char& c : strName) {
                        // Header names are case-insensitive, so they are stored in lower case and
                        // tests look them up that way. If a field is repeated, its last value
                        // remains.
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                    answer.headers[strName] = std::string(field.value());
                }
                answer.strBody = response.body();
            });
        });
    });
    ioc.run();
    return answer;
}

}  // namespace velmarik::test
