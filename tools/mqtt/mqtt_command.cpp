// velmarik mqtt: the control, the node's state, the event relay, the call thread and the broker
// link put together, and standard input as the far end of simulated adapters.
#include "tools/mqtt/mqtt_command.h"

#include <mosquitto.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "contacts/call_name_feeder.h"
#include "contacts/outcode_tracking_control.h"
#include "tools/calls/calls_host.h"
#include "tools/contacts/caller_name_options.h"
#include "tools/core/method_table.h"
#include "tools/core/script_runner.h"
#include "tools/core/tool_output.h"
#include "tools/mqtt/broker_link.h"
#include "tools/mqtt/call_topics.h"
#include "tools/mqtt/command_topics.h"
#include "tools/mqtt/ha_discovery.h"
#include "tools/mqtt/line_calls.h"
#include "tools/mqtt/mqtt_settings.h"
#include "tools/mqtt/node_info.h"
#include "tools/mqtt/node_state.h"
#include "tools/mqtt/observed_control.h"
#include "tools/remote/bridge_protocol.h"
#include "tools/remote/call_worker.h"
#include "tools/remote/event_relay.h"
#include "velmarik/velmarik.h"

namespace velmarik::mqtt {

namespace {

using remote::BridgeCall;
using remote::Json;

constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_RUNNING = 1;
constexpr int EXIT_USAGE = 2;
// As a WebSocket message of the web bridge.
constexpr std::size_t MAX_REQUEST_BYTES = 4096;
// For the call under way to end and the waiting ones to be answered as dropped, at a signal;
// calls that keep coming cannot hold the stop beyond it.
constexpr std::chrono::milliseconds FINISH_DEADLINE{500};

std::string HostName() {
    // One byte less is offered than the buffer holds, so the name ends in a zero even if it was
    // cut. On failure the empty name goes through the same IsValidNodeName check as one from
    // --node.
    char szName[256] = {};
    if (gethostname(szName, sizeof szName - 1) != 0) {
        return {};
    }
    return szName;
}

// Where a call's answer goes: the caller's response topic with its correlation data, or the
// node's result topic for callers without MQTT 5.
struct ReplyTo {
    std::string strTopic;
    std::optional<std::string> correlationData;
    Json transaction;  // echoed in the answer
};

// The options a fleet tool wants to know of a node.
Json InfoOptions(const MqttOptions& options) {
    const auto OrNull = [](const std::string& strText) {
        return strText.empty() ? Json(nullptr) : Json(strText);
    };
    return {{"prefix", options.strPrefix},
            {"allowCalls", options.bAllowCalls},
            {"haDiscovery", OrNull(options.strHaPrefix)},
            {"haDiscoveryLegacy", options.bHaLegacy},
            {"simulated", options.nSimulate >= 0 ? Json(options.nSimulate) : Json(nullptr)},
            {"callerNames", !options.names.IsEmpty()}};
}

class CMqttNode {
  public:
    CMqttNode(const MqttOptions& options, const NodeTopics& topics, CBrokerLink& link,
              tool::CToolOutput& output, const tool::CInterrupt& interrupt)
        : m_options(options),
          m_topics(topics),
          m_link(link),
          m_output(output),
          m_interrupt(interrupt),
          m_worker(static_cast<std::size_t>(options.nMaxCallsWaiting)) {}

    // pNames: caller names, or nullptr; it outlives the node.
    void Attach(CVelmarikControl& control, contacts::CCallerNames* pNames) {
        m_pControl = &control;
        m_pState = std::make_unique<CNodeState>(control, m_link, m_topics,
                                                [this](std::int32_t nLine) { ReadSerial(nLine); });
        m_pInfo = std::make_unique<CNodeInfo>(
            NodeInfoSettings{VELMARIK_VERSION, HostName(), IsoTimeNow(), InfoOptions(m_options)},
            m_topics, m_link);
        m_pState->AddLineListener([this](std::int32_t nLine, const LineState& state) {
            m_pInfo->LineChanged(nLine, state);
        });
        if (!m_options.strHaPrefix.empty()) {
            m_pHa = std::make_unique<CHaDiscovery>(
                HaSettings{m_options.strHaPrefix, m_options.bHaLegacy, m_options.bAllowCalls,
                           VELMARIK_VERSION},
                m_topics, m_link);
            m_pState->AddLineListener([this](std::int32_t nLine, const LineState& state) {
                m_pHa->LineChanged(nLine, state);
            });
        }
        CVelmarikControl* pCalled = &control;
        if (pNames != nullptr) {
            m_pTracked = std::make_unique<contacts::COutcodeTrackingControl>(control, *pNames);
            pCalled = m_pTracked.get();
            m_pState->SetCallerNames(pNames);
            m_relay.SetCallerNames(pNames);
        }
        m_pObserved = std::make_unique<CObservedControl>(
            *pCalled, [this](const ObservedCall& call) { m_pState->Observe(call); });
        control.Advise(m_pState.get());
        m_relay.SetCallRunning([&control] { return control.IsCallRunning(); });
        control.Advise(&m_relay);
    }

    void Detach() {
        // First, because the worker's jobs call the control and the relay; the sinks are taken
        // away only when no job can run any more.
        m_worker.Stop();
        m_pControl->Unadvise(&m_relay);
        m_pControl->Unadvise(m_pState.get());
        // Drops the function that holds a reference to the control, which is about to be
        // destroyed.
        m_relay.SetCallRunning({});
    }

    CVelmarikControl& Observed() { return *m_pObserved; }
    // The control's thread; the node may not be attached yet.
    void RecordingEnded(std::int32_t lAudioDeviceID, const std::string& strReason) {
        if (m_pState) {
            m_pState->RecordingEnded(lAudioDeviceID);
        }
        m_relay.RecordingEnded(lAudioDeviceID, strReason);
    }
    CNodeState& State() { return *m_pState; }

    // The network thread: a session began. The lines first, then what is read from them.
    void SessionStarted() {
        m_pState->Republish();
        const LineSnapshot lines = m_pState->Lines();
        m_pInfo->SessionStarted(lines);
        if (m_pHa) {
            m_pHa->Announce(lines);
        }
    }

    // The network thread: a command topic's message, or the hub's status.
    void MessageArrived(const std::string& strTopic, IncomingCall incoming) {
        if (m_pHa && strTopic == HaStatusTopic(m_options.strHaPrefix)) {
            // The hub has restarted and lost what it was told.
            if (incoming.strPayload == "online") {
                SessionStarted();
            }
            return;
        }
        if (!m_options.bAllowCalls) {
            return;
        }
        std::optional<ReplyTo> reply = ReplyFor(incoming);
        if (!reply) {
            return;
        }
        if (incoming.strPayload.size() > MAX_REQUEST_BYTES) {
            Refuse(*reply, nullptr,
                   "a request is at most " + std::to_string(MAX_REQUEST_BYTES) + " bytes");
            return;
        }
        auto call = CommandCall(m_topics, strTopic, incoming.strPayload);
        if (const auto* pError = std::get_if<remote::BridgeError>(&call)) {
            Refuse(*reply, pError->id, pError->strError);
            return;
        }
        Enqueue(std::get<BridgeCall>(std::move(call)), std::move(*reply));
    }
    remote::CEventRelay& Relay() { return m_relay; }

    // The network thread.
    void CallArrived(IncomingCall incoming) {
        std::optional<ReplyTo> pending = ReplyFor(incoming);
        if (!pending) {
            return;
        }
        ReplyTo& reply = *pending;
        if (incoming.strPayload.size() > MAX_REQUEST_BYTES) {
            Refuse(reply, nullptr,
                   "a request is at most " + std::to_string(MAX_REQUEST_BYTES) + " bytes");
            return;
        }
        reply.transaction = TransactionOf(incoming.strPayload);
        remote::BridgeMessage message = remote::ParseMessage(incoming.strPayload);
        if (const auto* pError = std::get_if<remote::BridgeError>(&message)) {
            Refuse(reply, pError->id, pError->strError);
            return;
        }
        if (std::holds_alternative<remote::BridgeToken>(message)) {
            Refuse(reply, nullptr, "a request names its method in \"call\"");
            return;
        }
        Enqueue(std::get<BridgeCall>(std::move(message)), std::move(reply));
    }

    // The network thread: where the answer goes, or nothing when the request was refused for
    // where or how it came.
    std::optional<ReplyTo> ReplyFor(const IncomingCall& incoming) {
        ReplyTo reply{m_topics.Result(), incoming.correlationData, nullptr};
        if (incoming.responseTopic) {
            const std::string& strTopic = *incoming.responseTopic;
            if (!IsAllowedResponseTopic(m_topics, strTopic) ||
                (m_pHa && IsHaTopic(m_options.strHaPrefix, strTopic)) ||
                mosquitto_pub_topic_check2(strTopic.data(), strTopic.size()) != MOSQ_ERR_SUCCESS) {
                Refuse(reply, nullptr,
                       "the response topic " + remote::Dump(Json(strTopic)) +
                           " is refused: not one of the nodes' own topics, and no wildcard");
                return std::nullopt;
            }
            reply.strTopic = strTopic;
        }
        if (incoming.bRetained) {
            Refuse(reply, nullptr, "a call is never taken from a retained message");
            return std::nullopt;
        }
        return reply;
    }

    // The network thread: a request or a command topic's call, checked, for the call thread.
    void Enqueue(BridgeCall call, ReplyTo reply) {
        const Json id = call.id;
        // Callers take turns by the topic their answers go to, so that one caller's queue does
        // not hold up another's call; caller 0 is the node's own serial-number reads.
        const std::uint64_t nCaller = std::hash<std::string>{}(reply.strTopic) | 1;
        const ReplyTo replyCopy = reply;
        const bool bQueued = m_worker.Post(
            [this, call = std::move(call), reply = std::move(reply)] {
                // Stopping: what still waits is answered as dropped, never run nor logged as run.
                if (m_interrupt.IsRaised()) {
                    Refuse(reply, call.id, "the node is stopping; this call was dropped, not run");
                    return;
                }
                RunCall(call, reply);
            },
            nCaller);
        if (!bQueued) {
            Refuse(replyCopy, id,
                   "too many calls waiting for the control (at most " +
                       std::to_string(m_options.nMaxCallsWaiting) + "); this one was not run");
        }
    }

    // The main thread, once a signal has come: the call under way ends (the control was
    // interrupted) and its answer goes out; then every call still waiting is answered as
    // dropped. Before the offline status, which must be the node's last word.
    void Finish() {
        m_worker.WaitIdle(FINISH_DEADLINE);
        m_link.WaitDelivered(FINISH_DEADLINE);
    }

    // The call thread, and the main thread for the first Init before any other call can come.
    tool::CallResult RunCall(const BridgeCall& call, const std::optional<ReplyTo>& reply) {
        // The control takes calls and notifications in the order they were queued: a call that
        // does nothing lets the notifications queued so far fire before this call's result.
        m_pControl->RecordDir();
        m_relay.BeginCall();
        const tool::CallResult result = call.pMethod->pInvoke(*m_pObserved, call.args);
        m_relay.EndCall([&] {
            if (reply) {
                m_link.Publish(
                    {reply->strTopic,
                     WithTransaction(remote::ResultJson(call.id, result), reply->transaction),
                     reply->correlationData});
            }
            m_link.Publish({m_topics.Events(),
                            WithTime(remote::CallRecordJson(call, result), IsoTimeNow()),
                            std::nullopt});
        });
        if (m_options.bVerbose) {
            m_output.PrintDiagnostic("call: " + remote::DescribeCall(call, result));
        }
        return result;
    }

  private:
    void Refuse(const ReplyTo& reply, const Json& id, const std::string& strError) {
        m_link.Publish({reply.strTopic,
                        WithTransaction(remote::ErrorJson(id, strError), reply.transaction),
                        reply.correlationData});
        if (m_options.bVerbose) {
            m_output.PrintDiagnostic("call refused: " + strError);
        }
    }

    // The number is part of the line's state; reading it waits for the adapter.
    void ReadSerial(std::int32_t nLine) {
        m_worker.Post([this, nLine] {
            std::string strSerial;
            // The text read is not used here. The observed control reports the call to m_pState,
            // and CLineStates::Observe stores the number if the call returned 1.
            m_pObserved->GetSerialNo(nLine, strSerial);
        });
    }

    const MqttOptions& m_options;
    const NodeTopics& m_topics;
    CBrokerLink& m_link;
    tool::CToolOutput& m_output;
    CVelmarikControl* m_pControl = nullptr;
    std::unique_ptr<CNodeState> m_pState;
    std::unique_ptr<CNodeInfo> m_pInfo;
    std::unique_ptr<CHaDiscovery> m_pHa;
    std::unique_ptr<contacts::COutcodeTrackingControl> m_pTracked;
    std::unique_ptr<CObservedControl> m_pObserved;
    remote::CEventRelay m_relay{[this](std::string strJson) {
        m_link.Publish({m_topics.Events(), WithTime(strJson, IsoTimeNow()), std::nullopt});
    }};
    const tool::CInterrupt& m_interrupt;
    // Last, so that it is the first to go: its jobs use everything above.
    remote::CCallWorker m_worker;
};

VelmarikOptions MakeControlOptions(const MqttOptions& options, CMqttNode& node,
                                   tool::CToolOutput& output) {
    const bool bSimulated = options.nSimulate >= 0;
    VelmarikOptions control;
    control.adapters =
        bSimulated ? VelmarikOptions::Adapters::Simulated : VelmarikOptions::Adapters::Hidraw;
    control.nSimulatedAdapters = bSimulated ? options.nSimulate : 0;
    control.strAudioDevice = !options.strAudioDevice.empty() ? options.strAudioDevice
                             : bSimulated                    ? "sim"
                                                             : "default";
    // Nobody sits at a node to click a box away: each goes out with the events.
    control.messageBoxHook = [&node](VelmarikMessageBox eKind, const std::string& strText,
                                     bool bBeep) {
        node.Relay().MessageBox(eKind, strText, bBeep);
    };
    if (options.bVerbose) {
        control.diagnosticHook = [&output](const std::string& strLine) {
            output.PrintDiagnostic(strLine);
        };
    }
    if (options.bTraceReports) {
        control.reportHook = tool::ReportTrace(output);
    }
    control.recordingEndedHook = [&node](std::int32_t lAudioDeviceID,
                                         const std::string& strReason) {
        node.RecordingEnded(lAudioDeviceID, strReason);
    };
    // The names come from the broker's clients: a link planted in the record directory leads
    // nowhere.
    control.bRecordNamesBeneath = true;
    return control;
}

void WipeEnvironment(const char* szName) {
    const std::size_t nName = std::strlen(szName);
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        char* szEntry = *ppEntry;
        if (std::strncmp(szEntry, szName, nName) == 0 && szEntry[nName] == '=') {
            explicit_bzero(szEntry + nName + 1, std::strlen(szEntry + nName + 1));
        }
    }
    unsetenv(szName);
}

// --ha-remove: a client of its own (so that a node still running keeps its session), which says
// nothing of the node's status, clears every config this node may have announced and the lines'
// availability, and waits for the broker to have taken it all.
int RemoveHaConfigs(const MqttOptions& options, LinkSettings settings, tool::CToolOutput& output,
                    tool::CInterrupt& interrupt) {
    const std::string strPrefix =
        options.strHaPrefix.empty() ? std::string(HA_DEFAULT_PREFIX) : options.strHaPrefix;
    settings.strClientId += "-ha-remove";
    settings.bStatus = false;
    settings.bCalls = false;
    std::mutex mutex;
    std::condition_variable started;
    bool bStarted = false;
    CBrokerLink::Hooks hooks;
    hooks.log = [&output](const std::string& strLine) { output.PrintDiagnostic(strLine); };
    hooks.sessionStarted = [&] {
        std::lock_guard lock(mutex);
        bStarted = true;
        started.notify_all();
    };
    mosquitto_lib_init();
    int nExit = EXIT_OK;
    {
        CBrokerLink link(settings, hooks);
        if (const std::string strError = link.Start(); !strError.empty()) {
            output.PrintDiagnostic(strError);
            nExit = EXIT_NOT_RUNNING;
        } else {
            bool bUp = false;
            for (int nWait = 0; nWait < 300 && !bUp && !interrupt.IsRaised(); ++nWait) {
                std::unique_lock lock(mutex);
                bUp = started.wait_for(lock, std::chrono::milliseconds(100),
                                       [&] { return bStarted; });
            }
            if (!bUp) {
                output.PrintDiagnostic("the broker was not reached; nothing was removed");
                nExit = EXIT_NOT_RUNNING;
            } else {
                std::vector<std::string> cleared = HaAllConfigTopics(strPrefix, settings.topics);
                for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
                    cleared.push_back(settings.topics.LineAvailability(nLine));
                }
                for (const std::string& strTopic : cleared) {
                    link.PublishState(strTopic, {});
                }
                if (!link.WaitDelivered(std::chrono::seconds(10))) {
                    output.PrintDiagnostic("the broker did not acknowledge every removal");
                    nExit = EXIT_NOT_RUNNING;
                } else {
                    output.PrintDiagnostic("removed the Home Assistant configs of " +
                                           settings.topics.Base() + " under " + strPrefix);
                }
            }
        }
        link.Stop();
    }
    mosquitto_lib_cleanup();
    return nExit;
}

// Returns nullopt for a variable that is not set and an empty string for one set to nothing, so
// that the caller can tell them apart.
std::optional<std::string> GetEnvironment(const char* szName) {
    const char* szValue = std::getenv(szName);
    if (szValue == nullptr) {
        return std::nullopt;
    }
    return std::string(szValue);
}

}  // namespace

CLI::App* AddMqttCommand(CLI::App& app, MqttOptions& options) {
    CLI::App* pMqtt = app.add_subcommand(
        "mqtt", "the lines' state and events on an MQTT broker, and calls from it when allowed");
    pMqtt
        ->add_option("--broker", options.strBroker,
                     "URL of the broker: mqtt://HOST[:PORT] or "
                     "mqtts://HOST[:PORT]")
        ->required();
    pMqtt->add_option("--node", options.strNode,
                      "NAME of this node in the topics (default: the "
                      "host name)");
    pMqtt->add_option("--prefix", options.strPrefix, "first topic levels")->capture_default_str();
    pMqtt->add_flag("--allow-calls", options.bAllowCalls,
                    "take calls from PREFIX/NODE/call, as the broker's rules let accounts publish "
                    "there");
    pMqtt->add_option("--cafile", options.strCaFile,
                      "PEM file of the CAs the broker's certificate must come from (mqtts; "
                      "default: the system's)");
    pMqtt->add_option("--cert", options.strCertFile, "PEM file of this node's client certificate");
    pMqtt->add_option("--key", options.strKeyFile, "PEM file of its key (not encrypted)");
    pMqtt->add_option("--credentials", options.strCredentialsFile,
                      "FILE with the user name on its first line and the password on its second "
                      "(else VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD)");
    pMqtt->add_option("--keepalive", options.nKeepAliveSeconds, "seconds")
        ->check(CLI::Range(5, 65535))
        ->capture_default_str();
    pMqtt
        ->add_option("--reconnect-max", options.dReconnectMaxSeconds,
                     "longest wait in seconds between attempts to reach the broker")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    pMqtt
        ->add_option("--queue", options.nMaxQueued,
                     "events and results kept while the broker is out of reach; later ones are "
                     "dropped and counted")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    pMqtt
        ->add_option("--calls-waiting", options.nMaxCallsWaiting,
                     "calls waiting for the control; beyond, a call is refused")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    pMqtt->add_flag(std::string("--ha-discovery{") + HA_DEFAULT_PREFIX + "}", options.strHaPrefix,
                    "announce the lines to Home Assistant under PREFIX (--ha-discovery=PREFIX; "
                    "default: homeassistant)");
    pMqtt->add_flag("--ha-discovery-legacy", options.bHaLegacy,
                    "announce each entity on its own, for hubs older than device discovery");
    pMqtt->add_flag("--ha-remove", options.bHaRemove,
                    "take back this node's Home Assistant configs (under --ha-discovery's "
                    "PREFIX) and exit");
    pMqtt->fallthrough();
    return pMqtt;
}

int RunMqtt(const MqttOptions& options, tool::CInterrupt& interrupt) {
    tool::CToolOutput output(options.bJson ? tool::OutputMode::Json : tool::OutputMode::Text);
    const BrokerAddressCheck address = ParseBrokerUrl(options.strBroker);
    if (!address.address) {
        output.PrintDiagnostic(address.strError);
        return EXIT_USAGE;
    }
    const NodeTopics topics{options.strPrefix,
                            options.strNode.empty() ? HostName() : options.strNode};
    if (!IsValidTopicPrefix(topics.strPrefix)) {
        output.PrintDiagnostic(
            "--prefix is one or more levels of letters, digits, -, _ and . "
            "separated by /");
        return EXIT_USAGE;
    }
    if (!IsValidNodeName(topics.strNode)) {
        output.PrintDiagnostic(options.strNode.empty()
                                   ? "the host name does not make a topic level; give --node NAME"
                                   : "--node is letters, digits, -, _ and ., at most 64 of them");
        return EXIT_USAGE;
    }
    if (!options.strHaPrefix.empty() && !IsValidTopicPrefix(options.strHaPrefix)) {
        output.PrintDiagnostic(
            "--ha-discovery's PREFIX is one or more levels of letters, digits, "
            "-, _ and . separated by /");
        return EXIT_USAGE;
    }
    if (options.bHaLegacy && options.strHaPrefix.empty() && !options.bHaRemove) {
        output.PrintDiagnostic("--ha-discovery-legacy goes with --ha-discovery");
        return EXIT_USAGE;
    }
    if (options.strCertFile.empty() != options.strKeyFile.empty()) {
        output.PrintDiagnostic("--cert and --key go together");
        return EXIT_USAGE;
    }
    if (!address.address->bTls && !(options.strCaFile.empty() && options.strCertFile.empty())) {
        output.PrintDiagnostic("--cafile, --cert and --key are for an mqtts:// broker");
        return EXIT_USAGE;
    }
    // The TLS library opens them at every attempt, on the network thread: a FIFO there would
    // hold that thread (and the stop) for as long as nobody writes to it, and a name that is
    // missing would be told in the library's words at every attempt.
    for (const auto& [szOption, pPath] :
         {std::pair{"--cafile", &options.strCaFile}, std::pair{"--cert", &options.strCertFile},
          std::pair{"--key", &options.strKeyFile}}) {
        if (pPath->empty()) {
            continue;
        }
        struct stat status {};
        if (stat(pPath->c_str(), &status) != 0) {
            output.PrintDiagnostic(std::string("cannot read ") + szOption + " " + *pPath + ": " +
                                   std::strerror(errno));
            return EXIT_USAGE;
        }
        if (!S_ISREG(status.st_mode)) {
            output.PrintDiagnostic(std::string(szOption) + " " + *pPath + " is not a regular file");
            return EXIT_USAGE;
        }
        if (access(pPath->c_str(), R_OK) != 0) {
            output.PrintDiagnostic(std::string("cannot read ") + szOption + " " + *pPath + ": " +
                                   std::strerror(errno));
            return EXIT_USAGE;
        }
    }
    const CredentialsCheck credentials =
        LoadCredentials(options.strCredentialsFile, GetEnvironment, [&interrupt](int fd) {
            return interrupt.WaitReadable(fd, std::nullopt) != tool::WaitResult::Interrupted;
        });
    if (credentials.bInterrupted) {
        return EXIT_OK;
    }
    if (!credentials.strError.empty()) {
        output.PrintDiagnostic(credentials.strError);
        return EXIT_USAGE;
    }
    if (!credentials.strWarning.empty()) {
        output.PrintDiagnostic(credentials.strWarning);
    }
    // Nothing started from here on needs the password in the environment; and the process's
    // own copy, which /proc/PID/environ shows to the user's other programs, is wiped where it
    // lies.
    WipeEnvironment("VELMARIK_MQTT_PASSWORD");

    LinkSettings settings;
    settings.address = *address.address;
    settings.credentials = credentials.credentials;
    settings.strCaFile = options.strCaFile;
    settings.strCertFile = options.strCertFile;
    settings.strKeyFile = options.strKeyFile;
    settings.strClientId = "velmarik-" + topics.strNode;
    settings.topics = topics;
    settings.bCalls = options.bAllowCalls;
    settings.nKeepAliveSeconds = options.nKeepAliveSeconds;
    settings.nReconnectMaxMs = static_cast<std::uint32_t>(options.dReconnectMaxSeconds * 1000);
    settings.nReconnectFirstMs = std::min<std::uint32_t>(1000, settings.nReconnectMaxMs);
    settings.nMaxQueued = static_cast<std::size_t>(options.nMaxQueued);
    if (options.bHaRemove) {
        return RemoveHaConfigs(options, settings, output, interrupt);
    }
    if (options.bAllowCalls) {
        settings.subscriptions.push_back(CommandFilter(topics));
    }
    if (!options.strHaPrefix.empty()) {
        settings.subscriptions.push_back(HaStatusTopic(options.strHaPrefix));
    }

    // Outlives the control, so that the calls still open end as it goes.
    tool::CCallsHost calls(options.calls, topics.strNode, [&output](const std::string& strLine) {
        output.PrintDiagnostic(strLine);
    });
    if (const std::string strError = calls.Start(); !strError.empty()) {
        output.PrintDiagnostic(strError);
        return EXIT_USAGE;
    }
    bool bNamesRefused = false;
    // Before the node, so that it outlives every sink that asks it.
    const std::unique_ptr<contacts::CCallerNames> pNames =
        tool::MakeCallerNames(options.names, output, bNamesRefused);
    if (bNamesRefused) {
        return EXIT_USAGE;
    }
    // The callers' names into the call records: the line's retained call and the calls topic.
    std::optional<contacts::CCallNameFeeder> feeder;
    if (pNames) {
        feeder.emplace(calls.Model(), *pNames);
    }

    mosquitto_lib_init();
    CMqttNode* pNode = nullptr;
    CCallTopics* pCallTopics = nullptr;
    CLineCalls* pLineCalls = nullptr;
    CBrokerLink::Hooks hooks;
    hooks.log = [&output](const std::string& strLine) { output.PrintDiagnostic(strLine); };
    hooks.sessionStarted = [&pNode, &pCallTopics, &pLineCalls] {
        pNode->SessionStarted();
        pCallTopics->Republish();
        pLineCalls->Republish();
    };
    if (options.bAllowCalls) {
        hooks.callArrived = [&pNode](IncomingCall call) { pNode->CallArrived(std::move(call)); };
    }
    hooks.messageArrived = [&pNode](const std::string& strTopic, IncomingCall message) {
        pNode->MessageArrived(strTopic, std::move(message));
    };
    int nExit = EXIT_OK;
    {
        CBrokerLink link(settings, hooks);
        CMqttNode node(options, topics, link, output, interrupt);
        pNode = &node;
        // The caller's name into the calls kept and their topics.
        std::unique_ptr<contacts::CCallNameFeeder> pNameFeeder;
        if (pNames) {
            pNameFeeder = std::make_unique<contacts::CCallNameFeeder>(calls.Model(), *pNames);
        }
        CCallTopics callTopics(link, topics, calls.Model());
        pCallTopics = &callTopics;
        calls.Model().AddObserver(&callTopics);
        std::unique_ptr<CVelmarikControl> pControl =
            CVelmarikControl::Create(MakeControlOptions(options, node, output));
        node.Attach(calls.Attach(*pControl), pNames.get());
        CLineCalls lineCalls(link, topics, node.State());
        pLineCalls = &lineCalls;
        calls.Model().AddObserver(&lineCalls);
        // A signal ends the call under way (a long Dial) at once; cleared before the control goes.
        const tool::CInterruptHook hook(interrupt, [pRaw = pControl.get()] { pRaw->Interrupt(); });
        const tool::MethodInfo& init = *tool::FindMethod("Init");
        const tool::CallResult result = node.RunCall(BridgeCall{nullptr, &init, {}}, std::nullopt);
        output.PrintResult(init, {}, result);

        const std::string strError = link.Start();
        if (!strError.empty()) {
            output.PrintDiagnostic(strError);
            nExit = EXIT_NOT_RUNNING;
        } else {
            output.PrintDiagnostic("node " + topics.Base() + ": " +
                                   (options.bAllowCalls ? "calls taken on " + topics.Call()
                                                        : "no calls (--allow-calls)"));
            tool::CScriptRunner runner(node.Observed(), output, interrupt);
            runner.TakeTypedLines(STDIN_FILENO, options.nSimulate >= 0, "velmarik mqtt");
        }
        // The calls still open go out as interrupted before the node goes offline.
        calls.Model().EndAll();
        node.Finish();
        link.Stop();
        node.Detach();
        calls.Detach();
        interrupt.SetHook({});
        pControl.reset();
        calls.Model().RemoveObserver(&lineCalls);
        calls.Model().RemoveObserver(&callTopics);
    }
    mosquitto_lib_cleanup();
    return nExit;
}

}  // namespace velmarik::mqtt
