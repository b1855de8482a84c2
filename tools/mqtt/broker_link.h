// The node's one connection to the broker (libmosquitto, MQTT 5): the session with its last will,
// reconnection with back-off, the retained state published whenever a session begins, and the
// messages that wait while there is none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/mqtt/mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace velmarik::mqtt {

struct LinkSettings {
    BrokerAddress address;
    std::optional<Credentials> credentials;
    std::string strCaFile;  // empty: the system's CAs (with TLS)
    std::string strCertFile;
    std::string strKeyFile;
    std::string strClientId;
    NodeTopics topics;
    bool bCalls = false;  // subscribe to the call topic
    // More topics (filters) to subscribe to, each without retained messages; what comes on them
    // goes to Hooks::messageArrived.
    std::vector<std::string> subscriptions;
    // The node's status (online, the last will offline): off for a client that only tidies up.
    bool bStatus = true;
    int nKeepAliveSeconds = 30;
    std::uint32_t nReconnectFirstMs = 1000;
    std::uint32_t nReconnectMaxMs = 60000;
    std::size_t nMaxQueued = 1000;  // messages kept while there is no session
};

// A message on the call topic, as the broker delivered it.
struct IncomingCall {
    std::string strPayload;
    std::optional<std::string> responseTopic;  // MQTT 5 callers
    std::optional<std::string> correlationData;
    bool bRetained = false;
};

struct Publication {
    std::string strTopic;
    std::string strPayload;
    std::optional<std::string> correlationData;
};

// Start and Stop on the main thread; Publish* from any. The hooks run on the network thread and
// are never called with the link's lock held, so they may publish.
class CBrokerLink {
  public:
    struct Hooks {
        std::function<void(const std::string& strLine)> log;
        // A session has begun: republish what is retained (PublishState), before the messages
        // that waited are delivered.
        std::function<void()> sessionStarted;
        std::function<void(IncomingCall call)> callArrived;
        // A message on one of LinkSettings::subscriptions.
        std::function<void(const std::string& strTopic, IncomingCall message)> messageArrived;
    };

    CBrokerLink(LinkSettings settings, Hooks hooks);
    ~CBrokerLink();
    CBrokerLink(const CBrokerLink&) = delete;
    CBrokerLink& operator=(const CBrokerLink&) = delete;

    // An error text when the client cannot be set up (a TLS file that cannot be read); else the
    // network thread begins, and with it the first attempt.
    std::string Start();
    // Blocks until the broker has acknowledged what was published so far, the session is gone
    // or the time-out has passed; false then.
    bool WaitDelivered(std::chrono::milliseconds timeout);
    // Publishes offline, ends the session and joins the network thread, within about a second
    // even when the broker does not answer.
    void Stop();

    // Retained, QoS 1; an empty payload clears the topic's retained message. Without a session
    // it is dropped: sessionStarted publishes the whole state again.
    void PublishState(const std::string& strTopic, const std::string& strPayload);
    // QoS 1, not retained; kept while there is no session, up to nMaxQueued, then dropped and
    // counted, the count published as {"dropped":N} on the events topic when the session begins.
    void Publish(Publication publication);
    // Messages the broker's Maximum Packet Size kept out so far; each is logged as it happens.
    std::uint64_t TooLargeCount() const;

  private:
    static void OnConnect(mosquitto* pMosq, void* pSelf, int nRc, int nFlags,
                          const mosquitto_property* pProps);
    static void OnDisconnect(mosquitto* pMosq, void* pSelf, int nRc,
                             const mosquitto_property* pProps);
    static void OnPublish(mosquitto* pMosq, void* pSelf, int nMid, int nReason,
                          const mosquitto_property* pProps);
    static void OnSubscribe(mosquitto* pMosq, void* pSelf, int nMid, int nCount,
                            const int* pGranted, const mosquitto_property* pProps);
    static void OnMessage(mosquitto* pMosq, void* pSelf, const mosquitto_message* pMessage,
                          const mosquitto_property* pProps);
    static void OnLog(mosquitto* pMosq, void* pSelf, int nLevel, const char* szText);

    // On the network thread (or before it starts), without the lock.
    std::string MakeClient();
    std::string SetUpClient(mosquitto* pMosq);
    // The library's connect, with our CONNECT properties; a MOSQ_ERR_ code.
    int Connect();
    // With the lock held.
    // The number of messages put back.
    std::size_t RequeueUndelivered();
    void Run();
    void SessionBegan();
    int PublishNow(const Publication& publication, bool bRetain);
    void Log(const std::string& strLine) const;
    // Without the lock: the notes PublishNow left.
    void LogNotes();
    std::string Where() const;

    const LinkSettings m_settings;
    const Hooks m_hooks;
    mosquitto* m_pMosq = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bStopping = false;
    bool m_bSessionUp = false;  // retained state may go out
    bool m_bFlowing = false;    // queued messages have gone out; new ones go straight on
    std::deque<Publication> m_queued;
    std::uint64_t m_nDropped = 0;
    bool m_bHadSession = false;  // the messages of the start are no news
    // Published and not yet acknowledged, by message id: to name the topic of a refusal, and to
    // send events again after a lost session.
    struct InFlight {
        Publication publication;
        bool bRetain = false;
        std::uint64_t nSequence = 0;
    };
    std::map<int, InFlight> m_inflight;
    std::uint64_t m_nSequence = 0;

    bool m_bTakenOver = false;  // the broker gave our session to another client
    // Messages the broker would not take for their size (its Maximum Packet Size), counted.
    std::uint64_t m_nTooLarge = 0;
    std::vector<std::string> m_notes;  // to log once the lock is released

    std::chrono::steady_clock::time_point m_sessionStart;

    // The network thread's own.
    bool m_bRefused = false;
    int m_nShortSessions = 0;  // in a row
    std::string m_strLastError;
    std::thread m_thread;
};

}  // namespace velmarik::mqtt
