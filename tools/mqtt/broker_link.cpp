// The session with the broker on libmosquitto, driven by a thread of our own so that the waits
// between attempts are ours: doubling, capped, jittered, and longest after a refusal.
#include "tools/mqtt/broker_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tools/mqtt/node_info.h"
#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

namespace {

constexpr int QOS_AT_LEAST_ONCE = 1;
constexpr int LOOP_TIMEOUT_MS = 1000;
constexpr auto STOP_DEADLINE = std::chrono::milliseconds(1000);
constexpr const char* STATUS_ONLINE = "online";
constexpr const char* STATUS_OFFLINE = "offline";
constexpr const char* SYSTEM_CA_DIR = "/etc/ssl/certs";
// What the broker may send us: a request of 4096 bytes with its topic, a response topic and
// correlation data of a few KB each. A larger one (a 200 MB publish) the broker drops instead of
// making us read it.
constexpr std::uint32_t MAX_INCOMING_PACKET = 16384;
// For our own first connection to the broker.
constexpr auto CONNECT_DEADLINE = std::chrono::seconds(10);
// Sessions this short, so many times in a row, are taken to be another client's takeovers.
constexpr auto SHORT_SESSION = std::chrono::seconds(5);
constexpr int SHORT_SESSIONS_OF_A_TAKEOVER = 3;

// No key passphrase is asked for: a service has nobody to type it, and OpenSSL's own prompt
// would wait on a terminal for ever.
int NoKeyPassphrase(char*, int, int, void*) {
    // The result is the length of the passphrase. Nothing is written to the buffer, so a key that
    // is encrypted cannot be loaded.
    return 0;
}

// These refusals stay until someone changes the account or the broker's rules.
bool IsLastingRefusal(int nReason) {
    return nReason == MQTT_RC_CLIENTID_NOT_VALID || nReason == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
           nReason == MQTT_RC_NOT_AUTHORIZED || nReason == MQTT_RC_BANNED ||
           nReason == MQTT_RC_BAD_AUTHENTICATION_METHOD;
}

// libmosquitto's texts are sentences ("The connection was lost."); inside one of ours, the full
// stop goes.
std::string Clause(std::string strText) {
    while (!strText.empty() && strText.back() == '.') {
        strText.pop_back();
    }
    return strText;
}

// The library's codes in the words of the case: mosquitto_strerror has "Unknown error." for some
// of them and speaks of function arguments for others.
std::string LibraryError(int nRc, int nErrno, int nKeepAliveSeconds) {
    switch (nRc) {
        case MOSQ_ERR_ERRNO:
            return std::strerror(nErrno);
        case MOSQ_ERR_KEEPALIVE:
            return "the broker did not answer within the keepalive time (" +
                   std::to_string(nKeepAliveSeconds) + " s and half as much again)";
        case MOSQ_ERR_CONN_LOST:
            return "the connection was lost";
        case MOSQ_ERR_NO_CONN:
            return "no connection to the broker";
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_MALFORMED_PACKET:
        case MOSQ_ERR_DUPLICATE_PROPERTY:
            return "the broker sent what MQTT does not allow";
        case MOSQ_ERR_OVERSIZE_PACKET:
            return "a message larger than the broker takes";
        case MOSQ_ERR_EAI:
            return "the broker's host name cannot be resolved";
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_TLS_HANDSHAKE:
            return "the TLS session failed";
        case MOSQ_ERR_NOMEM:
            return "out of memory";
        case MOSQ_ERR_INVAL:
            return "the broker's address or a TLS file cannot be used";
        default:
            return Clause(mosquitto_strerror(nRc));
    }
}

// Dividing by 1000.0 keeps the fraction: 1500 gives "1.5 s", where an integer division would lose
// the half second.
std::string Seconds(std::uint32_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f s", nMs / 1000.0);
    return szText;
}

// Tells a property that is absent (nullopt) from one that is there but empty (an empty string).
// The library allocates the copy it returns, so it is freed here once the text is in a
// std::string.
std::optional<std::string> ReadStringProperty(const mosquitto_property* pProps, int nId) {
    char* szValue = nullptr;
    if (mosquitto_property_read_string(pProps, nId, &szValue, false) == nullptr) {
        return std::nullopt;
    }
    std::string strValue = szValue != nullptr ? szValue : "";
    std::free(szValue);
    return strValue;
}

std::optional<std::string> ReadBinaryProperty(const mosquitto_property* pProps, int nId) {
    void* pValue = nullptr;
    std::uint16_t nLength = 0;
    if (mosquitto_property_read_binary(pProps, nId, &pValue, &nLength, false) == nullptr) {
        return std::nullopt;
    }
    // Built from pointer and length, since correlation data is binary and may hold zero bytes that
    // would cut a C string short.
    std::string strValue(static_cast<const char*>(pValue), nLength);
    std::free(pValue);
    return strValue;
}

// pSelf is the `this` that MakeClient gave to mosquitto_new; the library passes it back to each
// callback.
CBrokerLink& Self(void* pSelf) {
    return *static_cast<CBrokerLink*>(pSelf);
}

}  // namespace

CBrokerLink::CBrokerLink(LinkSettings settings, Hooks hooks)
    : m_settings(std::move(settings)), m_hooks(std::move(hooks)) {}

CBrokerLink::~CBrokerLink() {
    // The thread must be joined before the client is destroyed, because Run uses m_pMosq without
    // the lock. After a Start that failed there is no thread, Stop returns at once, and the client
    // is still freed here.
    Stop();
    if (m_pMosq != nullptr) {
        mosquitto_destroy(m_pMosq);
    }
}

std::string CBrokerLink::Where() const {
    const BrokerAddress& address = m_settings.address;
    const bool bV6 = address.strHost.find(':') != std::string::npos;
    return std::string(address.bTls ? "mqtts://" : "mqtt://") + (bV6 ? "[" : "") + address.strHost +
           (bV6 ? "]" : "") + ":" + std::to_string(address.nPort);
}

void CBrokerLink::Log(const std::string& strLine) const {
    if (m_hooks.log) {
        m_hooks.log(strLine);
    }
}

// A client of its own for each attempt: libmosquitto would otherwise send the messages a lost
// session had not delivered after those of the new one, and an old retained state would
// overwrite the one just published. The messages it had not delivered are ours to send again.
// Made without the lock, which the library's callbacks take while holding its own; then put in
// place under it, so that a thread that publishes sees either client whole.
std::string CBrokerLink::MakeClient() {
    mosquitto* pMosq = mosquitto_new(m_settings.strClientId.c_str(), true, this);
    if (pMosq == nullptr) {
        return std::string("cannot make an MQTT client: ") + std::strerror(errno);
    }
    // A client whose setup failed is still put in place below, so that m_pMosq owns it and the
    // next MakeClient or the destructor frees it. The caller must look at the returned text before
    // connecting.
    std::string strError = SetUpClient(pMosq);
    mosquitto* pOld = nullptr;
    {
        std::lock_guard lock(m_mutex);
        pOld = m_pMosq;
        m_pMosq = pMosq;
    }
    if (pOld != nullptr) {
        mosquitto_destroy(pOld);
    }
    return strError;
}

std::string CBrokerLink::SetUpClient(mosquitto* pMosq) {
    mosquitto_int_option(pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(pMosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_threaded_set(pMosq, true);
    if (m_settings.bStatus) {
        const std::string strStatus = m_settings.topics.Status();
        mosquitto_will_set_v5(pMosq, strStatus.c_str(),
                              static_cast<int>(std::strlen(STATUS_OFFLINE)), STATUS_OFFLINE,
                              QOS_AT_LEAST_ONCE, true, nullptr);
    }
    if (m_settings.credentials) {
        const Credentials& credentials = *m_settings.credentials;
        mosquitto_username_pw_set(pMosq, credentials.strUsername.c_str(),
                                  credentials.strPassword.c_str());
    }
    if (m_settings.address.bTls) {
        if (m_settings.strCaFile.empty()) {
            mosquitto_int_option(pMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        const auto Or = [](const std::string& strPath) {
            return strPath.empty() ? nullptr : strPath.c_str();
        };
        // The library wants a CA file or directory even where it loads the system's CAs.
        const char* szCaDir = m_settings.strCaFile.empty() ? SYSTEM_CA_DIR : nullptr;
        const int nRc =
            mosquitto_tls_set(pMosq, Or(m_settings.strCaFile), szCaDir, Or(m_settings.strCertFile),
                              Or(m_settings.strKeyFile), NoKeyPassphrase);
        if (nRc != MOSQ_ERR_SUCCESS) {
            return std::string("cannot use the TLS files (--cafile, --cert, --key): ") +
                   (nRc == MOSQ_ERR_ERRNO ? std::strerror(errno)
                    : nRc == MOSQ_ERR_INVAL
                        ? "a file is missing, cannot be read or holds no certificate or key"
                        : LibraryError(nRc, errno, m_settings.nKeepAliveSeconds));
        }
    }
    mosquitto_connect_v5_callback_set(pMosq, &CBrokerLink::OnConnect);
    mosquitto_disconnect_v5_callback_set(pMosq, &CBrokerLink::OnDisconnect);
    mosquitto_publish_v5_callback_set(pMosq, &CBrokerLink::OnPublish);
    mosquitto_subscribe_v5_callback_set(pMosq, &CBrokerLink::OnSubscribe);
    mosquitto_message_v5_callback_set(pMosq, &CBrokerLink::OnMessage);
    mosquitto_log_callback_set(pMosq, &CBrokerLink::OnLog);
    return {};
}

std::string CBrokerLink::Start() {
    // The first client is made on the caller's thread, so a bad TLS setting comes back as an error
    // text before a thread exists. Run then uses this client for its first attempt instead of
    // making another.
    if (std::string strError = MakeClient(); !strError.empty()) {
        return strError;
    }
    m_thread = std::thread([this] { Run(); });
    return {};
}

bool CBrokerLink::WaitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] {
        return !m_bSessionUp || (m_queued.empty() && m_inflight.empty());
    });
}

void CBrokerLink::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() || m_bStopping) {
            return;
        }
        m_bStopping = true;
        if (m_bSessionUp && m_settings.bStatus) {
            // Said by ourselves, since a clean end of the session does not send the last will.
            PublishNow({m_settings.topics.Status(), STATUS_OFFLINE, std::nullopt}, true);
        }
        mosquitto_disconnect(m_pMosq);
    }
    m_changed.notify_all();
    m_thread.join();
}

void CBrokerLink::Run() {
    CBackoff backoff(m_settings.nReconnectFirstMs, m_settings.nReconnectMaxMs,
                     std::random_device{}());
    bool bFirst = true;
    for (;;) {
        m_bRefused = false;
        {
            std::lock_guard lock(m_mutex);
            m_strLastError.clear();
        }
        const std::string strSetupError = bFirst ? std::string() : MakeClient();
        bFirst = false;
        int nRc = MOSQ_ERR_INVAL;
        if (strSetupError.empty()) {
            nRc = Connect();
        } else {
            std::lock_guard lock(m_mutex);
            m_strLastError = strSetupError;
        }
        int nErrno = errno;
        std::optional<std::chrono::steady_clock::time_point> stopDeadline;
        bool bConnected = false;
        while (nRc == MOSQ_ERR_SUCCESS) {
            nRc = mosquitto_loop(m_pMosq, LOOP_TIMEOUT_MS, 1);
            nErrno = errno;
            std::lock_guard lock(m_mutex);
            bConnected = bConnected || m_bSessionUp;
            if (m_bStopping) {
                const auto now = std::chrono::steady_clock::now();
                if (!stopDeadline) {
                    stopDeadline = now + STOP_DEADLINE;
                } else if (now >= *stopDeadline) {
                    break;
                }
            }
        }
        std::string strReason;
        std::size_t nRequeued = 0;
        {
            std::lock_guard lock(m_mutex);
            m_bSessionUp = false;
            m_bFlowing = false;
            if (m_bStopping) {
                return;
            }
            nRequeued = RequeueUndelivered();
            strReason = m_strLastError;
        }
        if (strReason.empty()) {
            strReason = LibraryError(nRc, nErrno, m_settings.nKeepAliveSeconds);
        }
        if (bConnected) {
            backoff.Reset();
        }
        // A certificate that does not pass stays as it is until someone changes it; another
        // client with our client id would only be pushed off in turn, once a second for ever.
        bool bTakenOver = false;
        std::chrono::steady_clock::time_point sessionStart;
        {
            std::lock_guard lock(m_mutex);
            bTakenOver = m_bTakenOver;
            m_bTakenOver = false;
            sessionStart = m_sessionStart;
        }
        // A broker that does not say it (mosquitto just closes the old connection) shows it as
        // sessions that end, one after the other, as soon as they have begun.
        if (bConnected && !bTakenOver) {
            const bool bShort = std::chrono::steady_clock::now() - sessionStart < SHORT_SESSION;
            m_nShortSessions = bShort ? m_nShortSessions + 1 : 0;
            if (m_nShortSessions >= SHORT_SESSIONS_OF_A_TAKEOVER) {
                bTakenOver = true;
                strReason =
                    "the broker keeps ending the session as soon as it begins: another "
                    "client with this node's client id " +
                    m_settings.strClientId +
                    " probably took the session over (a second node of the same name? "
                    "give each its own --node)";
            }
        }
        if (m_bRefused || bTakenOver || nRc == MOSQ_ERR_TLS || nRc == MOSQ_ERR_TLS_HANDSHAKE) {
            backoff.Refused();
        }
        const std::uint32_t nWaitMs = backoff.Next();
        Log((bConnected ? "lost " : "cannot reach ") + Where() + ": " + strReason +
            (nRequeued > 0 ? "; " + std::to_string(nRequeued) +
                                 " messages the broker did not acknowledge are sent again"
                           : std::string()) +
            "; trying again in " + Seconds(nWaitMs));
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(nWaitMs),
                           [this] { return m_bStopping; });
        if (m_bStopping) {
            return;
        }
    }
}

// The library sends CONNECT properties (our Maximum Packet Size) only with its blocking connect,
// which a host that drops packets holds for minutes in connect(), where no stop reaches it. So
// the broker is first reached by a connection of our own, which a stop ends at once; then the
// library's connect finds it there and returns at once.
int CBrokerLink::Connect() {
    const std::string strPort = std::to_string(m_settings.address.nPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* pAddresses = nullptr;
    if (getaddrinfo(m_settings.address.strHost.c_str(), strPort.c_str(), &hints, &pAddresses) !=
        0) {
        return MOSQ_ERR_EAI;
    }
    int nError = ECONNREFUSED;
    bool bReached = false;
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_DEADLINE;
    for (const addrinfo* pAt = pAddresses; pAt != nullptr && !bReached; pAt = pAt->ai_next) {
        const int fd = socket(pAt->ai_family, pAt->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              pAt->ai_protocol);
        if (fd < 0) {
            nError = errno;
            continue;
        }
        if (connect(fd, pAt->ai_addr, pAt->ai_addrlen) == 0) {
            bReached = true;
        } else if (errno != EINPROGRESS) {
            nError = errno;
        } else {
            for (;;) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_bStopping) {
                        break;
                    }
                }
                pollfd writable{fd, POLLOUT, 0};
                const int nReady = poll(&writable, 1, 100);
                if (nReady > 0) {
                    int nSoError = 0;
                    socklen_t nLength = sizeof nSoError;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &nSoError, &nLength);
                    bReached = nSoError == 0;
                    nError = nSoError;
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    nError = ETIMEDOUT;
                    break;
                }
            }
        }
        close(fd);
    }
    freeaddrinfo(pAddresses);
    if (!bReached) {
        errno = nError;
        return MOSQ_ERR_ERRNO;
    }
    mosquitto_property* pProps = nullptr;
    mosquitto_property_add_int32(&pProps, MQTT_PROP_MAXIMUM_PACKET_SIZE, MAX_INCOMING_PACKET);
    const int nRc = mosquitto_connect_bind_v5(m_pMosq, m_settings.address.strHost.c_str(),
                                              m_settings.address.nPort,
                                              m_settings.nKeepAliveSeconds, nullptr, pProps);
    mosquitto_property_free_all(&pProps);
    return nRc;
}

void CBrokerLink::OnConnect(mosquitto*, void* pSelf, int nRc, int, const mosquitto_property*) {
    CBrokerLink& self = Self(pSelf);
    if (nRc != 0) {
        self.m_bRefused = IsLastingRefusal(nRc);
        std::lock_guard lock(self.m_mutex);
        const bool bNoAccount =
            !self.m_settings.credentials &&
            (nRc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || nRc == MQTT_RC_NOT_AUTHORIZED);
        self.m_strLastError =
            "the broker refused the connection: " + Clause(mosquitto_reason_string(nRc)) +
            (bNoAccount        ? "; no user name and password were given (--credentials FILE, or "
                                 "VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD)"
             : self.m_bRefused ? " (check the account and the broker's rules)"
                               : "");
        return;
    }
    self.Log("connected to " + self.Where() + " as " + self.m_settings.strClientId);
    self.SessionBegan();
}

void CBrokerLink::SessionBegan() {
    if (m_settings.bCalls) {
        // A retained call would run again at every subscription: none is taken, and one that
        // comes live keeps its retain flag, so that it is refused too.
        mosquitto_subscribe_v5(m_pMosq, nullptr, m_settings.topics.Call().c_str(),
                               QOS_AT_LEAST_ONCE,
                               MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER |
                                   MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                               nullptr);
    }
    for (const std::string& strFilter : m_settings.subscriptions) {
        mosquitto_subscribe_v5(m_pMosq, nullptr, strFilter.c_str(), QOS_AT_LEAST_ONCE,
                               MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER |
                                   MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                               nullptr);
    }
    {
        std::lock_guard lock(m_mutex);
        m_bSessionUp = true;
        m_sessionStart = std::chrono::steady_clock::now();
        if (m_settings.bStatus) {
            PublishNow({m_settings.topics.Status(), STATUS_ONLINE, std::nullopt}, true);
        }
    }
    if (m_hooks.sessionStarted) {
        m_hooks.sessionStarted();
    }
    std::string strNote;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t nKept = m_queued.size();
        for (const Publication& publication : m_queued) {
            PublishNow(publication, false);
        }
        m_queued.clear();
        if (m_nDropped > 0) {
            PublishNow({m_settings.topics.Events(),
                        remote::Dump(remote::Json{{"dropped", m_nDropped}, {"time", IsoTimeNow()}}),
                        std::nullopt},
                       false);
        }
        if (m_bHadSession || m_nDropped > 0) {
            strNote = std::to_string(nKept) + " messages kept while disconnected delivered, " +
                      std::to_string(m_nDropped) + " dropped (at most " +
                      std::to_string(m_settings.nMaxQueued) + " are kept)";
        }
        m_nDropped = 0;
        m_bFlowing = true;
        m_bHadSession = true;
    }
    if (!strNote.empty()) {
        Log(strNote);
    }
    LogNotes();
}

void CBrokerLink::OnDisconnect(mosquitto*, void* pSelf, int nRc, const mosquitto_property*) {
    CBrokerLink& self = Self(pSelf);
    std::lock_guard lock(self.m_mutex);
    self.m_bSessionUp = false;
    self.m_bFlowing = false;
    if (nRc == MQTT_RC_SESSION_TAKEN_OVER) {
        self.m_bTakenOver = true;
        self.m_strLastError = "another client connected with this node's client id " +
                              self.m_settings.strClientId +
                              " and took the session over (a second node of the same name? "
                              "give each its own --node)";
        self.m_nShortSessions = 0;
    } else if (nRc != 0 && self.m_strLastError.empty()) {
        // Codes from 128 on are the reason the broker gave; below, the library's own.
        self.m_strLastError =
            nRc >= MQTT_RC_UNSPECIFIED
                ? "the broker ended the session: " + Clause(mosquitto_reason_string(nRc))
                : LibraryError(nRc, errno, self.m_settings.nKeepAliveSeconds);
    }
}

void CBrokerLink::OnPublish(mosquitto*, void* pSelf, int nMid, int nReason,
                            const mosquitto_property*) {
    CBrokerLink& self = Self(pSelf);
    std::string strTopic;
    {
        std::lock_guard lock(self.m_mutex);
        const auto it = self.m_inflight.find(nMid);
        if (it == self.m_inflight.end()) {
            return;
        }
        strTopic = std::move(it->second.publication.strTopic);
        self.m_inflight.erase(it);
    }
    self.m_changed.notify_all();
    if (nReason >= MQTT_RC_UNSPECIFIED) {
        self.Log("the broker refused a message on " + strTopic + ": " +
                 Clause(mosquitto_reason_string(nReason)));
    }
}

void CBrokerLink::OnSubscribe(mosquitto*, void* pSelf, int, int nCount, const int* pGranted,
                              const mosquitto_property*) {
    CBrokerLink& self = Self(pSelf);
    if (nCount >= 1 && pGranted[0] >= MQTT_RC_UNSPECIFIED) {
        self.Log("the broker refused the subscription to " + self.m_settings.topics.Call() + ": " +
                 Clause(mosquitto_reason_string(pGranted[0])) + "; no call can reach this node");
    }
}

void CBrokerLink::OnMessage(mosquitto*, void* pSelf, const mosquitto_message* pMessage,
                            const mosquitto_property* pProps) {
    CBrokerLink& self = Self(pSelf);
    if (pMessage->topic == nullptr) {
        return;
    }
    const bool bCall = self.m_settings.topics.Call() == pMessage->topic;
    if (bCall ? !self.m_hooks.callArrived : !self.m_hooks.messageArrived) {
        return;
    }
    IncomingCall call;
    if (pMessage->payload != nullptr && pMessage->payloadlen > 0) {
        call.strPayload.assign(static_cast<const char*>(pMessage->payload),
                               static_cast<std::size_t>(pMessage->payloadlen));
    }
    call.responseTopic = ReadStringProperty(pProps, MQTT_PROP_RESPONSE_TOPIC);
    call.correlationData = ReadBinaryProperty(pProps, MQTT_PROP_CORRELATION_DATA);
    call.bRetained = pMessage->retain;
    if (bCall) {
        self.m_hooks.callArrived(std::move(call));
    } else {
        self.m_hooks.messageArrived(pMessage->topic, std::move(call));
    }
}

void CBrokerLink::OnLog(mosquitto*, void* pSelf, int nLevel, const char* szText) {
    // The library's errors (OpenSSL's reasons among them) say best why a TLS session failed.
    if ((nLevel & MOSQ_LOG_ERR) == 0 || szText == nullptr) {
        return;
    }
    CBrokerLink& self = Self(pSelf);
    std::lock_guard lock(self.m_mutex);
    if (self.m_strLastError.empty()) {
        self.m_strLastError = szText;
    }
}

void CBrokerLink::PublishState(const std::string& strTopic, const std::string& strPayload) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bSessionUp && !m_bStopping) {
            PublishNow({strTopic, strPayload, std::nullopt}, true);
        }
    }
    LogNotes();
}

void CBrokerLink::Publish(Publication publication) {
    {
        std::lock_guard lock(m_mutex);
        // Kept only while there is no session: one refused for good (too large) would be
        // refused again.
        const int nRc =
            m_bFlowing && !m_bStopping ? PublishNow(publication, false) : MOSQ_ERR_NO_CONN;
        if (nRc == MOSQ_ERR_NO_CONN) {
            if (m_queued.size() < m_settings.nMaxQueued) {
                m_queued.push_back(std::move(publication));
            } else {
                ++m_nDropped;
            }
        }
    }
    LogNotes();
}

std::uint64_t CBrokerLink::TooLargeCount() const {
    std::lock_guard lock(m_mutex);
    return m_nTooLarge;
}

void CBrokerLink::LogNotes() {
    std::vector<std::string> notes;
    {
        std::lock_guard lock(m_mutex);
        notes.swap(m_notes);
    }
    for (const std::string& strNote : notes) {
        Log(strNote);
    }
}

// With the lock held.
int CBrokerLink::PublishNow(const Publication& publication, bool bRetain) {
    mosquitto_property* pProps = nullptr;
    if (publication.correlationData) {
        mosquitto_property_add_binary(
            &pProps, MQTT_PROP_CORRELATION_DATA, publication.correlationData->data(),
            static_cast<std::uint16_t>(publication.correlationData->size()));
    }
    int nMid = 0;
    const int nRc = mosquitto_publish_v5(
        m_pMosq, &nMid, publication.strTopic.c_str(),
        static_cast<int>(publication.strPayload.size()),
        publication.strPayload.empty() ? nullptr : publication.strPayload.data(), QOS_AT_LEAST_ONCE,
        bRetain, pProps);
    mosquitto_property_free_all(&pProps);
    if (nRc == MOSQ_ERR_SUCCESS) {
        m_inflight[nMid] = InFlight{publication, bRetain, m_nSequence++};
    } else if (nRc == MOSQ_ERR_OVERSIZE_PACKET) {
        // Over the Maximum Packet Size the broker gave at the connection: it would end the
        // session for it, so the library sends nothing. Subscribers miss it; they are told.
        ++m_nTooLarge;
        m_notes.push_back("the broker takes no message this large: " +
                          std::to_string(publication.strPayload.size()) + " bytes on " +
                          publication.strTopic + " not published (" + std::to_string(m_nTooLarge) +
                          " so far)");
    }
    return nRc;
}

// With the lock held, the session gone. Events and results the broker did not acknowledge go
// out again first, in their order, when the next session begins (a duplicate is QoS 1's way);
// retained state goes out afresh anyway.
std::size_t CBrokerLink::RequeueUndelivered() {
    std::vector<InFlight*> undelivered;
    for (auto& [nMid, inflight] : m_inflight) {
        if (!inflight.bRetain) {
            undelivered.push_back(&inflight);
        }
    }
    // The map is ordered by message id, which is wrong after a wrap: id 65535 sent tenth and id 1
    // sent eleventh would come out reversed.
    std::sort(undelivered.begin(), undelivered.end(),
              [](const InFlight* a, const InFlight* b) { return a->nSequence < b->nSequence; });
    // Walked backwards because each one goes to the front: with A, B undelivered and C queued, B
    // then A are pushed, giving A, B, C. With a limit of 2, C is then dropped from the back and
    // counted.
    for (auto it = undelivered.rbegin(); it != undelivered.rend(); ++it) {
        m_queued.push_front(std::move((*it)->publication));
    }
    while (m_queued.size() > m_settings.nMaxQueued) {
        m_queued.pop_back();
        ++m_nDropped;
    }
    m_inflight.clear();
    // Only the size may be used now, as the pointers went stale with the clear. It counts the
    // messages put back before the queue was trimmed.
    return undelivered.size();
}

}  // namespace velmarik::mqtt
