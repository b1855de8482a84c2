// The test client's callbacks and waits.
#include "tests/mqtt/mqtt_test_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

#include "tests/tool/tool_process.h"

namespace velmarik::test {

// Turns libmosquitto's asynchronous callbacks into calls that block the test's thread. The
// constructor starts the library's network thread, which runs these callbacks; each stores what
// came under m_mutex and wakes m_changed. ConnectResult, Subscribe, Publish, WaitFor and Received
// read that shared state from the test's side. The waits test stored state and not the wake-up
// itself, so an answer that comes before the wait begins still counts.
struct CMqttTestClientCallbacks {
    static CMqttTestClient& Self(void* p) { return *static_cast<CMqttTestClient*>(p); }

    static void OnConnect(mosquitto*, void* p, int nRc, int, const mosquitto_property*) {
        CMqttTestClient& self = Self(p);
        std::lock_guard lock(self.m_mutex);
        self.m_nConnack = nRc;
        self.m_changed.notify_all();
    }
    static void OnPublish(mosquitto*, void* p, int nMid, int nReason, const mosquitto_property*) {
        CMqttTestClient& self = Self(p);
        std::lock_guard lock(self.m_mutex);
        // Kept by message id, so that the thread that sent this message can pick out its own
        // acknowledgement; Subscribe and Publish share the map because the library numbers both
        // from one counter.
        self.m_acks[nMid] = nReason;
        self.m_changed.notify_all();
    }
    static void OnSubscribe(mosquitto*, void* p, int nMid, int nCount, const int* pGranted,
                            const mosquitto_property*) {
        CMqttTestClient& self = Self(p);
        std::lock_guard lock(self.m_mutex);
        // One topic per request, so the first code is the answer: 1 for QoS 1 granted, 128 or more
        // for a refusal, -1 when the broker sent none.
        self.m_acks[nMid] = nCount > 0 ? pGranted[0] : -1;
        self.m_changed.notify_all();
    }
    static void OnMessage(mosquitto*, void* p, const mosquitto_message* pMessage,
                          const mosquitto_property* pProps) {
        CMqttTestClient& self = Self(p);
        MqttMessage message;
        message.arrived = std::chrono::steady_clock::now();
        message.strTopic = pMessage->topic;
        // A payload of length zero may come with a null pointer; the string then stays empty,
        // which is how a cleared retained topic looks to a test.
        if (pMessage->payloadlen > 0) {
            message.strPayload.assign(static_cast<const char*>(pMessage->payload),
                                      static_cast<std::size_t>(pMessage->payloadlen));
        }
        message.bRetain = pMessage->retain;
        void* pValue = nullptr;
        std::uint16_t nLength = 0;
        // The library allocates a copy that has to be freed here. The length is passed on
        // explicitly, so zero bytes in the data survive; without the property correlationData
        // stays nullopt.
        if (mosquitto_property_read_binary(pProps, MQTT_PROP_CORRELATION_DATA, &pValue, &nLength,
                                           false) != nullptr) {
            message.correlationData = std::string(static_cast<const char*>(pValue), nLength);
            std::free(pValue);
        }
        std::lock_guard lock(self.m_mutex);
        self.m_received.push_back(std::move(message));
        self.m_changed.notify_all();
    }
};

namespace {
using Callbacks = CMqttTestClientCallbacks;
}

CMqttTestClient::CMqttTestClient(const MqttClientOptions& options) {
    mosquitto_lib_init();
    // With a null id the library makes one up, but only for a clean session: bCleanSession false
    // needs a strClientId.
    m_pMosq = mosquitto_new(options.strClientId.empty() ? nullptr : options.strClientId.c_str(),
                            options.nVersion == 5 || options.bCleanSession, this);
    mosquitto_int_option(m_pMosq, MOSQ_OPT_PROTOCOL_VERSION,
                         options.nVersion == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(m_pMosq, options.strUser.c_str(), options.strPassword.c_str());
    mosquitto_connect_v5_callback_set(m_pMosq, &Callbacks::OnConnect);
    mosquitto_publish_v5_callback_set(m_pMosq, &Callbacks::OnPublish);
    mosquitto_subscribe_v5_callback_set(m_pMosq, &Callbacks::OnSubscribe);
    mosquitto_message_v5_callback_set(m_pMosq, &Callbacks::OnMessage);
    // After a broker restart the library reconnects on its own, soon.
    mosquitto_reconnect_delay_set(m_pMosq, 1, 1, false);
    mosquitto_connect(m_pMosq, "127.0.0.1", options.nPort, 30);
    mosquitto_loop_start(m_pMosq);
    std::unique_lock lock(m_mutex);
    // A refusal ends the wait as well as an acceptance does, so the caller has to look at the code
    // in ConnectResult.
    m_changed.wait_for(lock, PROCESS_DEADLINE, [this] { return m_nConnack.has_value(); });
}

CMqttTestClient::~CMqttTestClient() {
    // The order matters: the disconnect lets the network thread finish, loop_stop without force
    // joins it, and only then can the handle and this object go, since callbacks use both.
    mosquitto_disconnect(m_pMosq);
    mosquitto_loop_stop(m_pMosq, false);
    mosquitto_destroy(m_pMosq);
    mosquitto_lib_cleanup();
}

std::optional<int> CMqttTestClient::ConnectResult() const {
    std::lock_guard lock(m_mutex);
    return m_nConnack;
}

std::optional<int> CMqttTestClient::Subscribe(const std::string& strTopic) {
    int nMid = 0;
    if (mosquitto_subscribe_v5(m_pMosq, &nMid, strTopic.c_str(), 1, 0, nullptr) !=
        MOSQ_ERR_SUCCESS) {
        return std::nullopt;
    }
    std::unique_lock lock(m_mutex);
    // nMid was filled in by the call above; the lock is taken only now, so OnSubscribe may already
    // have stored the answer. A time-out gives nullopt, a refusal its code.
    if (!m_changed.wait_for(lock, PROCESS_DEADLINE, [&] { return m_acks.count(nMid) != 0; })) {
        return std::nullopt;
    }
    return m_acks[nMid];
}

std::optional<int> CMqttTestClient::Publish(const std::string& strTopic,
                                            const std::string& strPayload,
                                            const std::optional<std::string>& responseTopic,
                                            const std::optional<std::string>& correlationData,
                                            bool bRetain) {
    mosquitto_property* pProps = nullptr;
    if (responseTopic) {
        mosquitto_property_add_string(&pProps, MQTT_PROP_RESPONSE_TOPIC, responseTopic->c_str());
    }
    if (correlationData) {
        mosquitto_property_add_binary(&pProps, MQTT_PROP_CORRELATION_DATA, correlationData->data(),
                                      static_cast<std::uint16_t>(correlationData->size()));
    }
    int nMid = 0;
    const int nRc =
        mosquitto_publish_v5(m_pMosq, &nMid, strTopic.c_str(), static_cast<int>(strPayload.size()),
                             strPayload.data(), 1, bRetain, pProps);
    // The library copies the properties when it takes the message, so the list is freed here
    // whether the publish succeeded or not.
    mosquitto_property_free_all(&pProps);
    if (nRc != MOSQ_ERR_SUCCESS) {
        return std::nullopt;
    }
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, PROCESS_DEADLINE, [&] { return m_acks.count(nMid) != 0; })) {
        return std::nullopt;
    }
    return m_acks[nMid];
}

std::optional<MqttMessage> CMqttTestClient::WaitFor(
    const std::function<bool(const MqttMessage&)>& predicate, std::chrono::milliseconds timeout,
    std::size_t nCount) {
    std::unique_lock lock(m_mutex);
    std::optional<MqttMessage> found;
    // Each wake-up counts again from the first message ever received, so those from before the
    // call count too. With nCount 2 and offline, online, offline received, a predicate for offline
    // returns the third message. The predicate runs with m_mutex held and must not call back into
    // this client.
    m_changed.wait_for(lock, timeout, [&] {
        std::size_t nFound = 0;
        for (const MqttMessage& message : m_received) {
            if (predicate(message) && ++nFound == nCount) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A copy, so that the test can walk through it while the network thread goes on appending.
std::vector<MqttMessage> CMqttTestClient::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::string LineTopic(const std::string& strNode, int nLine) {
    return "velmarik/" + strNode + "/line/" + std::to_string(nLine) + "/state";
}

}  // namespace velmarik::test
