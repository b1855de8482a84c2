// A WebSocket and HTTP client for the tests of velmarik serve, on Boost.Beast: each connection
// runs on a thread of its own, and the test waits for what it received with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarik::test {

using Millis = std::chrono::milliseconds;

// Long enough for a loaded machine under sanitizers; a test that passes waits far less.
inline constexpr Millis ANSWER_DEADLINE{20000};

struct WsTarget {
    std::string strAddress = "127.0.0.1";  // where to connect
    int nPort = 0;
    std::string strTarget = "/control";
    std::string strHost;                // the Host header; empty: address and port
    std::optional<std::string> origin;  // none: no Origin header at all
};

struct HandshakeResult {
    bool bOpen = false;
    int nStatus = 0;        // 101 when open, else the status of the refusal; 0 when nothing came
    std::string strError;
    std::string strReason;  // the status line's words after the code
};

// The test's thread; the connection's own thread reads everything the service sends.
class CWsClient {
  public:
    CWsClient();
    ~CWsClient();
    CWsClient(const CWsClient&) = delete;
    CWsClient& operator=(const CWsClient&) = delete;

    HandshakeResult Connect(const WsTarget& target);
    void Send(const std::string& strText);

    // The next message not taken yet, or nullopt once the deadline passed or the connection
    // has closed with nothing left.
    std::optional<std::string> Next(Millis timeout = ANSWER_DEADLINE);
    // Takes messages until one satisfies the predicate, and returns it.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& predicate,
                                       Millis timeout = ANSWER_DEADLINE);
    // The close code once the connection has closed: the service's, or 1006 when the
    // connection ended without a close frame.
    std::optional<int> WaitClosed(Millis timeout = ANSWER_DEADLINE);
    // Everything received so far, taken or not.
    std::vector<std::string> Received() const;

    class CImpl;

  private:
    std::unique_ptr<CImpl> m_pImpl;
};

struct HttpAnswer {
    int nStatus = 0;                             // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string strBody;
};

// One request on a connection of its own, within the deadline.
HttpAnswer HttpRequest(int nPort, const std::string& strMethod, const std::string& strTarget,
                       const std::map<std::string, std::string>& headers = {},
                       const std::string& strAddress = "127.0.0.1");

}  // namespace velmarik::test
