// A broker's client as the tests use one, on libmosquitto: an account, MQTT 5 or 3.1.1, what it
// receives kept in order, and the broker's answer to each message it publishes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace velmarik::test {

struct MqttMessage {
    std::string strTopic;
    std::string strPayload;
    bool bRetain = false;
    std::optional<std::string> correlationData;
    std::chrono::steady_clock::time_point arrived;
};

struct MqttClientOptions {
    int nPort = 0;
    std::string strUser;
    std::string strPassword;
    int nVersion = 5;           // 5, or 4 for MQTT 3.1.1
    std::string strClientId;    // empty: one of the library's
    bool bCleanSession = true;  // 3.1.1 only: false keeps the session over a broker restart
};

// The test's thread; the library's thread delivers.
class CMqttTestClient {
  public:
    explicit CMqttTestClient(const MqttClientOptions& options);
    ~CMqttTestClient();
    CMqttTestClient(const CMqttTestClient&) = delete;
    CMqttTestClient& operator=(const CMqttTestClient&) = delete;

    // The broker's CONNACK code (0: accepted); nullopt when none came.
    std::optional<int> ConnectResult() const;
    // QoS 1; the granted code of the SUBACK.
    std::optional<int> Subscribe(const std::string& strTopic);
    // QoS 1; the PUBACK's reason code (MQTT 5; 0 for 3.1.1).
    std::optional<int> Publish(const std::string& strTopic, const std::string& strPayload,
                               const std::optional<std::string>& responseTopic = std::nullopt,
                               const std::optional<std::string>& correlationData = std::nullopt,
                               bool bRetain = false);

    // Blocks until nCount messages that satisfy the predicate have come, at most the time-out;
    // the last of them.
    std::optional<MqttMessage> WaitFor(const std::function<bool(const MqttMessage&)>& predicate,
                                       std::chrono::milliseconds timeout, std::size_t nCount = 1);
    std::vector<MqttMessage> Received() const;

  private:
    mosquitto* m_pMosq = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<int> m_nConnack;
    std::map<int, int> m_acks;  // mid → reason or granted code
    std::vector<MqttMessage> m_received;

    friend struct CMqttTestClientCallbacks;
};

// The retained state of a line, as the node publishes it.
std::string LineTopic(const std::string& strNode, int nLine);

}  // namespace velmarik::test
