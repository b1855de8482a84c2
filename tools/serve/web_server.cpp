// The listeners, the HTTP connections that serve the page or turn into WebSocket clients, and
// the clients themselves, all on one network thread so that none of their state needs a lock.
#include "tools/serve/web_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <map>
#include <vector>

#include "tools/serve/web_assets.h"

namespace velmarik::serve {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

namespace {

// For a request's header, and for a WebSocket's opening and closing handshakes: a connection that
// has not shown the token holds nothing for long.
constexpr std::chrono::seconds HTTP_READ_TIMEOUT{10};
constexpr std::chrono::seconds WS_HANDSHAKE_TIMEOUT{5};
// The clients' moment to answer the close; the whole stop must stay within a second.
constexpr std::chrono::milliseconds STOP_GRACE{400};
// Before accepting again after a failure that nothing here can mend.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

// A header as it may appear in the log: printable, and short.
std::string Printable(std::string_view text) {
    std::string strShown;
    for (const char c : text.substr(0, 100)) {
        strShown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text.size() > 100 ? strShown + "..." : strShown;
}

std::string ToString(beast::string_view text) {
    return std::string(text.data(), text.size());
}

// 16 bytes in base64: 21 characters, one whose low four bits are zero, and the padding.
bool IsWebSocketKey(std::string_view key) {
    const auto IsBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    if (key.size() != 24 || !key.ends_with("==")) {
        return false;
    }
    for (std::size_t i = 0; i < 21; ++i) {
        if (!IsBase64(key[i])) {
            return false;
        }
    }
    return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

}  // namespace

class CSession : public std::enable_shared_from_this<CSession> {
  public:
    virtual ~CSession() = default;
    // Something of a request has come (a part of its header, or a whole one before): such a
    // connection is displaced only after every one that has sent nothing.
    virtual bool HasSentAnything() const = 0;
    // Ends the connection because the service stops.
    virtual void Shutdown() = 0;
    // Ends the connection at once, to make room for a newer one.
    virtual void Evict() = 0;
};

class CWsSession;

// Everything the sessions share; the network thread only, apart from the atomic count. The
// io_context is the last member, so that the sessions its handlers still hold are destroyed
// while the rest is alive.
class CWebServer::CCore {
  public:
    CCore(WebServerLimits limits, std::function<void(const std::string&)> log)
        : m_limits(limits), m_log(std::move(log)) {}
    // The acceptors belong to the io_context's socket service, which goes with the io_context:
    // they must go first, also when the service never started.
    ~CCore() { m_acceptors.clear(); }

    void Log(const std::string& strLine) const {
        if (m_log) {
            m_log(strLine);
        }
    }

    void Refuse(const std::string& strWhy) {
        const std::uint64_t nRefused = ++m_nRefused;
        Log("refused (" + std::to_string(nRefused) + " so far): " + strWhy);
    }

    void StartAccepting();
    void Accept(tcp::acceptor& acceptor);
    // Ends the oldest connection without the token, one that has sent nothing first; false
    // when there is none.
    bool EvictOldest(const std::string& strWhy);
    // Ends the oldest client waiting for its token, one not from the service's page first.
    void EvictAwaitingToken();
    void Broadcast(const std::shared_ptr<const std::string>& pJson);
    void ShutdownAll();

    const WebServerLimits m_limits;
    const std::function<void(const std::string&)> m_log;
    std::optional<CAccessPolicy> m_policy;
    IBridgeHost* m_pHost = nullptr;
    std::atomic<std::uint64_t> m_nRefused{0};
    std::uint64_t m_nNextId = 1;
    bool m_bStopping = false;
    // Connections that have not shown the token (HTTP ones, WebSocket ones waiting for it or
    // opening), oldest first; and the clients that have, which none of the others can displace.
    std::map<std::uint64_t, std::weak_ptr<CSession>> m_sessions;
    std::map<std::uint64_t, std::weak_ptr<CWsSession>> m_awaitingToken;
    std::map<std::uint64_t, std::weak_ptr<CWsSession>> m_clients;
    // With the token, their handshake still under way. They count as clients and are sent what
    // is broadcast from the start, so that a client sees every event that follows the answer to
    // its handshake; it is written to them once the handshake is over.
    std::map<std::uint64_t, std::weak_ptr<CWsSession>> m_openingClients;
    std::vector<std::unique_ptr<tcp::acceptor>> m_acceptors;
    net::io_context m_ioc{1};
};

namespace {

using Response = http::response<http::string_body>;

// Headers of every answer: nothing may be cached (the page holds the token), framed, sniffed
// into another type, or told where it came from.
Response MakeResponse(http::status eStatus, std::string_view contentType, std::string strBody) {
    Response response{eStatus, 11};
    response.set(http::field::server, "velmarik");
    response.set(http::field::content_type,
                 beast::string_view(contentType.data(), contentType.size()));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    response.body() = std::move(strBody);
    return response;
}

// A refusal says why in its status line too ("403 Forbidden: an Origin is wanted"), where a
// program's WebSocket or HTTP library reports it, and not only in the body that few of them read.
Response PlainResponse(http::status eStatus, std::string strText) {
    std::string strReason;
    if (static_cast<unsigned>(eStatus) >= 400) {
        strReason = std::string(http::obsolete_reason(eStatus)) + ": " + strText;
        for (char& c : strReason) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                c = '?';
            }
        }
    }
    Response response =
        MakeResponse(eStatus, "text/plain; charset=utf-8", std::move(strText) + "\n");
    if (!strReason.empty()) {
        response.reason(strReason);
    }
    response.keep_alive(false);
    return response;
}

}  // namespace

class CWsSession final : public CSession {
  public:
    CWsSession(tcp::socket socket, CWebServer::CCore& core, bool bAuthorized, std::string strPeer,
               bool bOwnPage)
        : m_ws(std::move(socket)),
          m_core(core),
          m_nClient(core.m_nNextId++),
          m_bAuthorized(bAuthorized),
          m_bOwnPage(bOwnPage),
          m_strPeer(std::move(strPeer)),
          m_tokenTimer(core.m_ioc),
          m_closeTimer(core.m_ioc),
          m_limiter(core.m_limits.dRequestsPerSecond, core.m_limits.dRequestBurst) {}

    ~CWsSession() override {
        Forget();
        Leave();
    }

    std::shared_ptr<CWsSession> Self() {
        return std::static_pointer_cast<CWsSession>(shared_from_this());
    }

    void Accept(http::request<http::empty_body> request) {
        m_request = std::move(request);
        m_core.m_sessions[m_nClient] = Self();
        m_bHandshaking = true;
        if (m_bAuthorized) {
            m_core.m_openingClients[m_nClient] = Self();
        } else {
            m_core.m_awaitingToken[m_nClient] = Self();
        }
        beast::get_lowest_layer(m_ws).expires_never();
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = WS_HANDSHAKE_TIMEOUT;
        m_ws.set_option(timeouts);
        m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "velmarik");
        }));
        m_ws.read_message_max(m_core.m_limits.nMaxMessageBytes);
        // Called from within this stream's reads, while the session lives.
        m_ws.control_callback([this](websocket::frame_type eKind, beast::string_view) {
            if (eKind == websocket::frame_type::close) {
                PeerClosed();
            }
        });
        m_ws.async_accept(m_request, [self = Self()](ErrorCode ec) { self->OnAccept(ec); });
    }

    void Send(const std::shared_ptr<const std::string>& pJson) {
        if (m_bClosing) {
            return;
        }
        if (m_outbox.size() >= m_core.m_limits.nMaxQueued) {
            m_core.Log("client " + std::to_string(m_nClient) + " reads too slowly; dropped");
            // Its write is stuck, and Beast sends no close frame while one runs: the connection
            // just ends, and its place is free at once.
            Drop();
            return;
        }
        m_outbox.push_back(pJson);
        // Beast writes nothing else while the handshake's answer is written; what came meanwhile
        // follows it.
        if (!m_bWriting && !m_bHandshaking) {
            DoWrite();
        }
    }

    bool IsAuthorized() const { return m_bAuthorized; }
    // Its handshake came from the service's own page.
    bool IsFromOwnPage() const { return m_bOwnPage; }
    bool HasSentAnything() const override { return false; }

    void Shutdown() override {
        // Beast takes no close while the handshake's answer is being written; and one that was
        // refused has had its close already.
        if (m_bHandshaking || m_bClosing) {
            Drop();
            return;
        }
        Close({websocket::close_code::going_away, "service stopping"});
    }
    void Evict() override {
        m_core.Refuse("client " + std::to_string(m_nClient) +
                      ", still without the token, for a newer connection");
        Drop();
    }

    // The calls of this client that the control has not answered yet; see WebServerLimits.
    int m_nCallsWaiting = 0;

  private:
    void OnAccept(ErrorCode ec) {
        m_bHandshaking = false;
        m_core.m_openingClients.erase(m_nClient);
        if (ec) {
            m_core.Log("client " + std::to_string(m_nClient) +
                       ": handshake failed: " + ec.message());
            Forget();
            return;
        }
        if (m_bClosing) {
            return;  // dropped during the handshake
        }
        if (m_bAuthorized) {
            m_core.m_sessions.erase(m_nClient);
            m_core.m_clients[m_nClient] = Self();
            if (!m_outbox.empty()) {
                DoWrite();
            }
        }
        m_core.Log("client " + std::to_string(m_nClient) + " connected from " + m_strPeer +
                   ", origin " + Printable(ToString(m_request[http::field::origin])) +
                   (m_bAuthorized ? "" : ", token to come"));
        if (!m_bAuthorized) {
            m_tokenTimer.expires_after(std::chrono::milliseconds(m_core.m_limits.nTokenWaitMs));
            m_tokenTimer.async_wait([self = Self()](ErrorCode ecTimer) {
                if (!ecTimer && !self->m_bAuthorized && !self->m_bClosing) {
                    self->m_core.Refuse("client " + std::to_string(self->m_nClient) +
                                        " sent no token");
                    self->Close({websocket::close_code::policy_error, "token wanted"});
                }
            });
        }
        DoRead();
    }

    void DoRead() {
        m_ws.async_read(m_buffer, [self = Self()](ErrorCode ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(ErrorCode ec) {
        if (ec) {
            if (ec == websocket::error::message_too_big) {
                m_core.Refuse("client " + std::to_string(m_nClient) + ": a message over " +
                              std::to_string(m_core.m_limits.nMaxMessageBytes) + " bytes");
            }
            m_tokenTimer.cancel();
            m_closeTimer.cancel();
            Forget();
            Leave();
            m_core.Log("client " + std::to_string(m_nClient) + " gone");
            return;
        }
        const std::string strText = beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        if (!m_bClosing) {
            Handle(strText, m_ws.got_text());
        }
        DoRead();
    }

    void Handle(const std::string& strText, bool bText) {
        BridgeMessage message =
            bText ? ParseMessage(strText) : BridgeError{nullptr, "messages are JSON text"};
        if (!m_bAuthorized) {
            const auto* pToken = std::get_if<BridgeToken>(&message);
            if (pToken != nullptr && m_core.m_policy->IsToken(pToken->strToken)) {
                m_tokenTimer.cancel();
                if (m_core.m_clients.size() + m_core.m_openingClients.size() >=
                    m_core.m_limits.nMaxClients) {
                    m_core.Refuse("client " + std::to_string(m_nClient) + " over the limit of " +
                                  std::to_string(m_core.m_limits.nMaxClients) + " clients");
                    Close({websocket::close_code::try_again_later, "too many clients"});
                    return;
                }
                m_bAuthorized = true;
                m_core.m_awaitingToken.erase(m_nClient);
                m_core.m_sessions.erase(m_nClient);
                m_core.m_clients[m_nClient] = Self();
                m_core.Log("client " + std::to_string(m_nClient) + ": token accepted");
                return;
            }
            m_core.Refuse("client " + std::to_string(m_nClient) +
                          ": the first message is not the right token");
            Close({websocket::close_code::policy_error, "token wanted"});
            return;
        }
        if (!m_limiter.Take(CRateLimiter::Clock::now())) {
            const Json id = std::visit(
                [](const auto& m) -> Json {
                    if constexpr (requires { m.id; }) {
                        return m.id;
                    }
                    return nullptr;
                },
                message);
            SendText(ErrorJson(
                id, "over the rate limit of " +
                        std::to_string(static_cast<int>(m_core.m_limits.dRequestsPerSecond)) +
                        " requests a second"));
            return;
        }
        if (const auto* pError = std::get_if<BridgeError>(&message)) {
            SendText(ErrorJson(pError->id, pError->strError));
            return;
        }
        if (std::holds_alternative<BridgeToken>(message)) {
            SendText(ErrorJson(nullptr, "the token is given once, before any request"));
            return;
        }
        BridgeCall& call = std::get<BridgeCall>(message);
        if (m_nCallsWaiting >= m_core.m_limits.nMaxCallsWaiting) {
            SendText(ErrorJson(call.id, "too many calls waiting for the control (at most " +
                                            std::to_string(m_core.m_limits.nMaxCallsWaiting) +
                                            ")"));
            return;
        }
        ++m_nCallsWaiting;
        net::io_context& ioc = m_core.m_ioc;
        m_core.m_pHost->Submit(
            m_nClient, std::move(call),
            [&ioc, pSelf = std::weak_ptr<CWsSession>(Self())](std::string strJson) {
                net::post(ioc,
                          [pSelf, pJson = std::make_shared<const std::string>(std::move(strJson))] {
                              if (const auto pSession = pSelf.lock()) {
                                  --pSession->m_nCallsWaiting;
                                  pSession->Send(pJson);
                              }
                          });
            });
    }

    void SendText(std::string strJson) {
        Send(std::make_shared<const std::string>(std::move(strJson)));
    }

    void DoWrite() {
        m_bWriting = true;
        m_ws.text(true);
        m_ws.async_write(net::buffer(*m_outbox.front()),
                         [self = Self()](ErrorCode ec, std::size_t) { self->OnWrite(ec); });
    }

    void OnWrite(ErrorCode ec) {
        m_bWriting = false;
        if (ec) {
            m_outbox.clear();
            return;
        }
        m_outbox.pop_front();
        if (m_pendingClose) {
            DoClose();
        } else if (!m_outbox.empty()) {
            DoWrite();
        }
    }

    // The peer has sent its close. Beast answers it and then waits for the peer to end the
    // connection, which a peer that goes silent never does (the socket sits in FIN-WAIT-2 for
    // minutes): the client counts no longer from now on, and its connection is ended within the
    // close handshake's time whatever the peer does.
    void PeerClosed() {
        if (m_bClosing) {
            return;
        }
        m_bClosing = true;
        Forget();
        Leave();
        m_tokenTimer.cancel();
        m_closeTimer.expires_after(WS_HANDSHAKE_TIMEOUT);
        m_closeTimer.async_wait([self = Self()](ErrorCode ec) {
            if (!ec) {
                self->Drop();
            }
        });
    }

    // A client with the token is gone, or going: the calls it still has waiting are not run.
    void Leave() {
        if (m_bAuthorized && !m_bLeft && m_core.m_pHost != nullptr) {
            m_bLeft = true;
            m_core.m_pHost->ClientGone(m_nClient);
        }
    }

    // Its places in the core's lists, so that they count it no longer.
    void Forget() {
        m_core.m_sessions.erase(m_nClient);
        m_core.m_awaitingToken.erase(m_nClient);
        m_core.m_openingClients.erase(m_nClient);
        m_core.m_clients.erase(m_nClient);
    }

    // Shut and closed at once, whatever is under way; the handlers then see an error and end.
    void Drop() {
        if (m_bDropped) {
            return;
        }
        m_bClosing = true;
        m_bDropped = true;
        Forget();
        Leave();
        m_tokenTimer.cancel();
        // The write under way keeps its buffer until its handler has run.
        m_outbox.resize(m_bWriting ? 1 : 0);
        ErrorCode ec;
        beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(m_ws).close();
    }

    // What is still queued is dropped; a write under way finishes first, since Beast allows no
    // close while one runs. A client with the token no longer counts from now on. One without
    // it stays among the connections that a newer one displaces until its socket is gone: the
    // closing handshake waits for the peer's answer, and a peer that never gives one would
    // otherwise hold a descriptor outside every limit.
    void Close(websocket::close_reason reason) {
        if (m_bClosing) {
            return;
        }
        m_bClosing = true;
        if (m_bAuthorized) {
            Forget();
        } else {
            m_core.m_awaitingToken.erase(m_nClient);
        }
        m_pendingClose = std::move(reason);
        if (m_bWriting) {
            m_outbox.resize(1);
        } else {
            m_outbox.clear();
            DoClose();
        }
    }

    void DoClose() {
        m_ws.async_close(*m_pendingClose, [self = Self()](ErrorCode) {});
    }

    websocket::stream<beast::tcp_stream> m_ws;
    CWebServer::CCore& m_core;
    const std::uint64_t m_nClient;
    bool m_bAuthorized;
    const bool m_bOwnPage;
    const std::string m_strPeer;
    http::request<http::empty_body> m_request;
    beast::flat_buffer m_buffer;
    net::steady_timer m_tokenTimer;
    net::steady_timer m_closeTimer;  // from the peer's close to the end of its connection
    CRateLimiter m_limiter;
    std::deque<std::shared_ptr<const std::string>> m_outbox;
    bool m_bWriting = false;
    bool m_bClosing = false;
    bool m_bDropped = false;
    bool m_bLeft = false;  // its waiting calls dropped
    bool m_bHandshaking = false;
    std::optional<websocket::close_reason> m_pendingClose;
};

class CHttpSession final : public CSession {
  public:
    CHttpSession(tcp::socket socket, CWebServer::CCore& core)
        : m_stream(std::move(socket)), m_core(core), m_nId(core.m_nNextId++) {
        ErrorCode ec;
        const tcp::endpoint peer = beast::get_lowest_layer(m_stream).socket().remote_endpoint(ec);
        m_strPeer = ec ? "?" : peer.address().to_string() + " port " + std::to_string(peer.port());
    }

    ~CHttpSession() override { m_core.m_sessions.erase(m_nId); }

    void Run() {
        m_core.m_sessions[m_nId] = shared_from_this();
        DoRead();
    }

    void Shutdown() override { m_stream.close(); }
    void Evict() override { m_stream.close(); }
    bool HasSentAnything() const override { return m_bAnswered || m_buffer.size() > 0; }

  private:
    std::shared_ptr<CHttpSession> Self() {
        return std::static_pointer_cast<CHttpSession>(shared_from_this());
    }

    void DoRead() {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_core.m_limits.nMaxHeaderBytes));
        m_parser->body_limit(0);
        m_stream.expires_after(HTTP_READ_TIMEOUT);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = Self()](ErrorCode ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(ErrorCode ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted) {
            EndConnection();
            return;
        }
        if (ec) {
            const bool bTooLarge = ec == http::error::header_limit;
            if (bTooLarge) {
                m_core.Refuse("a request header over " +
                              std::to_string(m_core.m_limits.nMaxHeaderBytes) + " bytes from " +
                              m_strPeer);
            }
            Respond(PlainResponse(bTooLarge ? http::status::request_header_fields_too_large
                                            : http::status::bad_request,
                                  "a GET request without a body is wanted"));
            return;
        }
        Route(m_parser->release());
    }

    void Route(http::request<http::empty_body> request) {
        const CAccessPolicy& policy = *m_core.m_policy;
        const std::string strTarget = ToString(request.target());
        const std::string strShown = Printable(strTarget.substr(0, strTarget.find('?')));
        const std::string strHost = ToString(request[http::field::host]);
        // Two of them could be read differently by a proxy or a browser and by us.
        if (request.count(http::field::host) > 1) {
            m_core.Refuse("a request with " + std::to_string(request.count(http::field::host)) +
                          " Host headers, from " + m_strPeer);
            Respond(PlainResponse(http::status::bad_request, "one Host header is wanted"));
            return;
        }
        if (!policy.IsAllowedHost(strHost)) {
            m_core.Refuse("Host \"" + Printable(strHost) + "\" for " + strShown);
            Respond(PlainResponse(http::status::forbidden,
                                  "velmarik serve answers to 127.0.0.1, localhost and [::1] "
                                  "with its port only"));
            return;
        }
        if (request.method() != http::verb::get) {
            Response response =
                PlainResponse(http::status::method_not_allowed, "GET is the only method");
            response.set(http::field::allow, "GET");
            Respond(std::move(response));
            return;
        }
        const std::string_view path = TargetPath(strTarget);
        const std::optional<std::string> token = QueryParam(strTarget, "token");
        if (path == "/control") {
            RouteControl(std::move(request), token);
            return;
        }
        if (path == "/calls" || path == "/recording") {
            if (!token || !policy.IsToken(*token)) {
                m_core.Refuse(std::string(path) + " " + (token ? "with a wrong" : "without the") +
                              " token, from " + m_strPeer);
                Respond(PlainResponse(http::status::forbidden, "the token is wanted"));
                return;
            }
            Response response = path == "/calls"
                                    ? MakeResponse(http::status::ok, "application/json",
                                                   m_core.m_pHost->RecentCalls())
                                    : RecordingResponse(QueryParam(strTarget, "id").value_or(""));
            response.keep_alive(request.keep_alive() && response.result() == http::status::ok);
            Respond(std::move(response));
            return;
        }
        if (path == "/" || path == "/index.html") {
            if (!token || !policy.IsToken(*token)) {
                m_core.Refuse("the page " + std::string(token ? "with a wrong" : "without the") +
                              " token, from " + m_strPeer);
                Respond(PlainResponse(http::status::forbidden,
                                      "Open the address that velmarik serve printed: it holds "
                                      "the token of this start."));
                return;
            }
            const WebAsset* pPage = FindWebAsset("/index.html");
            std::string strPage(pPage->content);
            for (std::size_t nAt;
                 (nAt = strPage.find(WEB_TOKEN_PLACEHOLDER)) != std::string::npos;) {
                strPage.replace(nAt, WEB_TOKEN_PLACEHOLDER.size(), policy.Token());
            }
            Response response =
                MakeResponse(http::status::ok, pPage->contentType, std::move(strPage));
            // The Host was checked above, so it is safe to name in the policy.
            response.set("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; img-src "
                         "'self'; connect-src 'self' ws://" +
                             strHost +
                             "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
            response.keep_alive(request.keep_alive());
            Respond(std::move(response));
            return;
        }
        if (const WebAsset* pAsset = FindWebAsset(path)) {
            Response response =
                MakeResponse(http::status::ok, pAsset->contentType, std::string(pAsset->content));
            response.keep_alive(request.keep_alive());
            Respond(std::move(response));
            return;
        }
        Respond(PlainResponse(http::status::not_found, "no such file"));
    }

    Response RecordingResponse(const std::string& strUniqueId) {
        std::string strWav;
        if (!m_core.m_pHost->Recording(strUniqueId, strWav)) {
            return PlainResponse(http::status::not_found, "no recording of that call");
        }
        Response response = MakeResponse(http::status::ok, "audio/wav", std::move(strWav));
        response.set(http::field::content_disposition, "inline");
        return response;
    }

    void RouteControl(http::request<http::empty_body> request,
                      const std::optional<std::string>& token) {
        const CAccessPolicy& policy = *m_core.m_policy;
        if (!websocket::is_upgrade(request)) {
            Respond(PlainResponse(http::status::upgrade_required, "/control is a WebSocket"));
            return;
        }
        for (const http::field eField : {http::field::origin, http::field::sec_websocket_key}) {
            if (request.count(eField) > 1) {
                m_core.Refuse("a WebSocket with " + std::to_string(request.count(eField)) + " " +
                              ToString(http::to_string(eField)) + " headers, from " + m_strPeer);
                Respond(PlainResponse(
                    http::status::bad_request,
                    "one " + ToString(http::to_string(eField)) + " header is wanted"));
                return;
            }
        }
        if (!IsWebSocketKey(ToString(request[http::field::sec_websocket_key]))) {
            m_core.Refuse("a WebSocket with a malformed Sec-WebSocket-Key, from " + m_strPeer);
            Respond(PlainResponse(http::status::bad_request,
                                  "Sec-WebSocket-Key is 16 bytes in base64"));
            return;
        }
        const std::string strOrigin = ToString(request[http::field::origin]);
        if (strOrigin.empty()) {
            m_core.Refuse("a WebSocket without an Origin, from " + m_strPeer);
            Respond(PlainResponse(http::status::forbidden,
                                  "an Origin is wanted; a program outside a browser sends the "
                                  "console's own, Origin: http://127.0.0.1:" +
                                      std::to_string(policy.Port())));
            return;
        }
        if (!policy.IsAllowedOrigin(strOrigin)) {
            m_core.Refuse("the origin \"" + Printable(strOrigin) + "\", from " + m_strPeer);
            Respond(PlainResponse(http::status::forbidden, "this origin is not allowed"));
            return;
        }
        if (token && !policy.IsToken(*token)) {
            m_core.Refuse("a WebSocket with a wrong token, from " + m_strPeer);
            Respond(PlainResponse(http::status::forbidden, "wrong token"));
            return;
        }
        // A client without the token waits for it in a small pool of its own, so that those
        // who have none cannot keep out those who have. The service's own page, which sends
        // the token as soon as its socket opens, takes the place of the oldest waiting one
        // (one from elsewhere first): a program that keeps the pool full keeps it from no page.
        const bool bOwnPage = policy.IsOwnOrigin(strOrigin);
        if (!token && bOwnPage && m_core.m_awaitingToken.size() >= m_core.m_limits.nMaxAwaitingToken) {
            m_core.EvictAwaitingToken();
        }
        if (!token && m_core.m_awaitingToken.size() >= m_core.m_limits.nMaxAwaitingToken) {
            m_core.Refuse("a WebSocket without the token over the limit of " +
                          std::to_string(m_core.m_limits.nMaxAwaitingToken) +
                          " waiting for it, from " + m_strPeer);
            Respond(PlainResponse(http::status::service_unavailable,
                                  "too many connections waiting for their token"));
            return;
        }
        if (token && m_core.m_clients.size() + m_core.m_openingClients.size() >=
                         m_core.m_limits.nMaxClients) {
            m_core.Refuse("a WebSocket over the limit of " +
                          std::to_string(m_core.m_limits.nMaxClients) + " clients");
            Respond(PlainResponse(http::status::service_unavailable, "too many clients"));
            return;
        }
        // Without the token in the address the client must send it as its first message.
        auto pSession =
            std::make_shared<CWsSession>(beast::get_lowest_layer(m_stream).release_socket(), m_core,
                                         token.has_value(), m_strPeer, bOwnPage);
        pSession->Accept(std::move(request));
    }

    void Respond(Response response) {
        m_response = std::move(response);
        m_response.prepare_payload();
        m_bAnswered = true;
        http::async_write(m_stream, m_response, [self = Self()](ErrorCode ec, std::size_t) {
            if (ec || !self->m_response.keep_alive()) {
                self->EndConnection();
                return;
            }
            self->DoRead();
        });
    }

    void EndConnection() {
        ErrorCode ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream m_stream;
    CWebServer::CCore& m_core;
    const std::uint64_t m_nId;
    std::string m_strPeer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
    Response m_response;
    bool m_bAnswered = false;  // a request of it has been read whole
};

void CWebServer::CCore::StartAccepting() {
    for (const auto& pAcceptor : m_acceptors) {
        Accept(*pAcceptor);
    }
}

bool CWebServer::CCore::EvictOldest(const std::string& strWhy) {
    // A page whose request comes in two parts is not pushed out by connections that send
    // nothing at all, however many come.
    for (const bool bIdleOnly : {true, false}) {
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const std::shared_ptr<CSession> pSession = it->second.lock();
            if (!pSession) {
                it = m_sessions.erase(it);
                continue;
            }
            if (bIdleOnly && pSession->HasSentAnything()) {
                ++it;
                continue;
            }
            m_sessions.erase(it);
            Refuse("the oldest connection without the token, " + strWhy);
            pSession->Evict();
            return true;
        }
    }
    return false;
}

void CWebServer::CCore::EvictAwaitingToken() {
    for (const bool bElsewhereOnly : {true, false}) {
        for (const auto& entry : m_awaitingToken) {
            const std::shared_ptr<CWsSession> pSession = entry.second.lock();
            if (pSession && (!bElsewhereOnly || !pSession->IsFromOwnPage())) {
                pSession->Evict();  // which takes it out of the pool; the loop ends here
                return;
            }
        }
    }
}

void CWebServer::CCore::Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(m_ioc, [this, &acceptor](ErrorCode ec, tcp::socket socket) {
        if (m_bStopping) {
            return;
        }
        if (!ec) {
            // The oldest connection without the token makes room: one that waits, or never
            // sends a request, cannot keep the page from connecting.
            while (m_sessions.size() >= m_limits.nMaxConnections) {
                EvictOldest("over the limit of " + std::to_string(m_limits.nMaxConnections));
            }
            std::make_shared<CHttpSession>(std::move(socket), *this)->Run();
        } else if ((ec == net::error::no_descriptors ||
                    ec == boost::system::errc::too_many_files_open_in_system) &&
                   EvictOldest("for want of file descriptors")) {
            // Its descriptor is free now, for the connection still waiting to be accepted.
        } else {
            // The connection that failed is still queued: at once, the next try would fail the
            // same way, and the thread would spin and flood the log for as long as it lasts.
            Log("accepting failed: " + ec.message());
            auto pPause = std::make_shared<net::steady_timer>(m_ioc, ACCEPT_PAUSE);
            pPause->async_wait([this, &acceptor, pPause](ErrorCode) {
                if (!m_bStopping) {
                    Accept(acceptor);
                }
            });
            return;
        }
        Accept(acceptor);
    });
}

void CWebServer::CCore::Broadcast(const std::shared_ptr<const std::string>& pJson) {
    // Copied first: a client dropped for reading too slowly leaves the map meanwhile.
    std::vector<std::shared_ptr<CWsSession>> clients;
    for (const auto* pClients : {&m_clients, &m_openingClients}) {
        for (const auto& [nClient, pClient] : *pClients) {
            if (auto pSession = pClient.lock(); pSession && pSession->IsAuthorized()) {
                clients.push_back(std::move(pSession));
            }
        }
    }
    for (const auto& pSession : clients) {
        pSession->Send(pJson);
    }
}

void CWebServer::CCore::ShutdownAll() {
    m_bStopping = true;
    for (const auto& pAcceptor : m_acceptors) {
        ErrorCode ec;
        pAcceptor->close(ec);
    }
    std::vector<std::shared_ptr<CSession>> sessions;
    for (const auto& [nId, pSession] : m_sessions) {
        if (auto pLocked = pSession.lock()) {
            sessions.push_back(std::move(pLocked));
        }
    }
    for (const auto& [nId, pClient] : m_clients) {
        if (auto pLocked = pClient.lock()) {
            sessions.push_back(std::move(pLocked));
        }
    }
    for (const auto& pSession : sessions) {
        pSession->Shutdown();
    }
}

CWebServer::CWebServer(WebServerLimits limits, std::function<void(const std::string&)> log)
    : m_pCore(std::make_shared<CCore>(limits, std::move(log))) {}

CWebServer::~CWebServer() {
    Stop();
}

CWebServer::ListenResult CWebServer::Listen(int nPort) {
    const auto Open = [&](const tcp::endpoint& endpoint, ErrorCode& ec) {
        auto pAcceptor = std::make_unique<tcp::acceptor>(m_pCore->m_ioc);
        pAcceptor->open(endpoint.protocol(), ec);
        if (!ec && endpoint.address().is_v6()) {
            pAcceptor->set_option(net::ip::v6_only(true), ec);
        }
        if (!ec) {
            pAcceptor->set_option(net::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            pAcceptor->bind(endpoint, ec);
        }
        if (!ec) {
            pAcceptor->listen(net::socket_base::max_listen_connections, ec);
        }
        return pAcceptor;
    };
    const net::ip::address v4 = net::ip::make_address("127.0.0.1");
    const net::ip::address v6 = net::ip::make_address("::1");
    ListenResult result;
    // A free port of 127.0.0.1 may be taken on ::1; then another one is tried.
    for (int nAttempt = 0; nAttempt < 20; ++nAttempt) {
        m_pCore->m_acceptors.clear();
        ErrorCode ec;
        auto pV4 = Open(tcp::endpoint(v4, static_cast<unsigned short>(nPort)), ec);
        if (ec) {
            result.strError =
                "cannot listen on 127.0.0.1 port " + std::to_string(nPort) + ": " + ec.message();
            return result;
        }
        const unsigned short nBound = pV4->local_endpoint().port();
        m_pCore->m_acceptors.push_back(std::move(pV4));
        auto pV6 = Open(tcp::endpoint(v6, nBound), ec);
        if (ec == net::error::address_in_use && nPort == 0) {
            continue;
        }
        result.nPort = nBound;
        if (ec == boost::system::errc::address_not_available ||
            ec == boost::system::errc::address_family_not_supported) {
            result.strNote =
                "::1 is not available (" + ec.message() + "); serving on 127.0.0.1 only";
        } else if (ec) {
            result.strError =
                "cannot listen on ::1 port " + std::to_string(nBound) + ": " + ec.message();
            m_pCore->m_acceptors.clear();
        } else {
            m_pCore->m_acceptors.push_back(std::move(pV6));
        }
        return result;
    }
    result.strError = "no port free on both 127.0.0.1 and ::1";
    m_pCore->m_acceptors.clear();
    return result;
}

void CWebServer::Start(const CAccessPolicy& policy, IBridgeHost& host) {
    m_pCore->m_policy.emplace(policy);
    m_pCore->m_pHost = &host;
    m_pCore->StartAccepting();
    std::promise<void> ended;
    m_ended = ended.get_future();
    m_thread = std::thread([pCore = m_pCore.get(), ended = std::move(ended)]() mutable {
        for (;;) {
            try {
                pCore->m_ioc.run();
                break;
            } catch (const std::exception& error) {
                pCore->Log(std::string("network thread: ") + error.what());
            }
        }
        ended.set_value();
    });
}

void CWebServer::Broadcast(std::string strJson) {
    net::post(m_pCore->m_ioc, [pCore = m_pCore.get(),
                               pJson = std::make_shared<const std::string>(std::move(strJson))] {
        pCore->Broadcast(pJson);
    });
}

void CWebServer::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    net::post(m_pCore->m_ioc, [pCore = m_pCore.get()] { pCore->ShutdownAll(); });
    // The clients get a moment to answer the close; the thread ends once every connection has.
    if (m_ended.wait_for(STOP_GRACE) != std::future_status::ready) {
        m_pCore->m_ioc.stop();
    }
    m_thread.join();
    // The sessions that the io_context still holds go with it, after the host.
    m_pCore->m_pHost = nullptr;
}

std::uint64_t CWebServer::RefusedCount() const {
    return m_pCore->m_nRefused.load();
}

}  // namespace velmarik::serve
