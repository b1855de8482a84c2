// The bridge's HTTP and WebSocket service on the loopback interfaces (Boost.Beast over Asio):
// the console page, and /control, where the requests of authorized clients are answered and
// events are pushed to all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/remote/bridge_protocol.h"
#include "tools/serve/access_policy.h"

namespace velmarik::serve {

using remote::BridgeCall;
using remote::BridgeError;
using remote::BridgeMessage;
using remote::BridgeToken;
using remote::ErrorJson;
using remote::Json;
using remote::ParseMessage;

// What the service asks of the rest of serve, on the network thread; neither may wait. After
// Submit, reply is called once, on any thread, before the server is destroyed, unless the client
// has gone meanwhile: ClientGone drops the calls it still had waiting.
class IBridgeHost {
  public:
    virtual ~IBridgeHost() = default;
    virtual void Submit(std::uint64_t nClient, BridgeCall call,
                        std::function<void(std::string strJson)> reply) = 0;
    virtual void ClientGone(std::uint64_t nClient) = 0;
    // The calls kept, newest last, for the console's history: a JSON object. On the network
    // thread; a quick read of the node's own file.
    virtual std::string RecentCalls() { return R"({"kept":false,"calls":[]})"; }
    // The recording of a call, by the call's id (never a path from the request): false when the
    // call has none or it cannot be read. On the network thread.
    virtual bool Recording(const std::string& strUniqueId, std::string& strWav) {
        (void)strUniqueId;
        (void)strWav;
        return false;
    }
};

struct WebServerLimits {
    std::size_t nMaxMessageBytes = 4096;  // a WebSocket message; longer ones close with 1009
    std::size_t nMaxHeaderBytes = 8192;   // an HTTP request's header; it has no body
    double dRequestsPerSecond = 20;       // per client, after a burst of nRequestBurst
    double dRequestBurst = 40;
    int nMaxCallsWaiting = 16;     // per client, sent to the control and not yet answered
    std::size_t nMaxClients = 16;  // WebSocket clients with the token, at once
    // Connections without the token yet: HTTP ones (the oldest is closed for a new one beyond
    // the limit, so that nobody can hold them all) and WebSocket ones waiting for the token as
    // their first message (refused beyond the limit). Neither takes a client's place.
    std::size_t nMaxConnections = 64;
    std::size_t nMaxAwaitingToken = 4;
    std::size_t nMaxQueued = 1024;  // messages waiting for a slow client before it is dropped
    // For the first message of a client without the token: a page sends it as soon as its
    // socket opens, so a short wait costs it nothing and frees the pool soon.
    int nTokenWaitMs = 1000;
};

// Listen and Start on the main thread, Broadcast from any, Stop on the main thread.
class CWebServer {
  public:
    // log: one line per refusal and per client come and gone; none when empty.
    CWebServer(WebServerLimits limits, std::function<void(const std::string&)> log);
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Binds 127.0.0.1 and ::1 on the port (0: a free one, the same on both). The address of a
    // system without IPv6 on its loopback interface is left out, and named in the result's
    // notes; an error when nothing can be bound.
    struct ListenResult {
        int nPort = 0;
        std::string strError;
        std::string strNote;
    };
    ListenResult Listen(int nPort);

    // Accepting begins; the network thread runs until Stop.
    void Start(const CAccessPolicy& policy, IBridgeHost& host);
    // To every authorized client.
    void Broadcast(std::string strJson);
    // Closes every connection and joins the network thread.
    void Stop();

    std::uint64_t RefusedCount() const;

    class CCore;

  private:
    std::shared_ptr<CCore> m_pCore;
    std::thread m_thread;
    std::future<void> m_ended;  // ready once the network thread has run out of work
};

}  // namespace velmarik::serve
