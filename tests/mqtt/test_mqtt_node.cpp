// velmarik mqtt against Debian's mosquitto, both as processes of their own: what reaches a
// subscriber, calls by an account that may and one that may not, a broker restart, the ends of
// the node. Every broker has a password file and an access list.
#include <gtest/gtest.h>
#include <mqtt_protocol.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/mqtt_test_client.h"
#include "tests/mqtt/node_process.h"

namespace velmarik::test {
namespace {

using Json = nlohmann::json;

const std::string BASE = std::string("velmarik/") + NODE_NAME;
const std::string EVENTS = BASE + "/events";
const std::string CALL = BASE + "/call";
const std::string RESULT = BASE + "/result";
const std::string STATUS = BASE + "/status";

std::unique_ptr<CMqttTestClient> Connect(const CMosquittoBroker& broker, const std::string& strUser,
                                         int nVersion = 5) {
    MqttClientOptions options;
    options.nPort = broker.Port();
    options.strUser = strUser;
    options.strPassword = PasswordOf(strUser);
    options.nVersion = nVersion;
    auto pClient = std::make_unique<CMqttTestClient>(options);
    EXPECT_EQ(pClient->ConnectResult(), 0) << strUser;
    return pClient;
}

// Events carry the time they happened as their last field; what a test expects of one is the
// rest.
std::string WithoutTime(const std::string& strPayload) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(strPayload, nullptr, false);
    if (!json.is_object() || !json.contains("time") || !json["time"].is_string()) {
        return strPayload;
    }
    json.erase("time");
    return json.dump();
}

std::function<bool(const MqttMessage&)> On(const std::string& strTopic,
                                           const std::string& strPayload) {
    return [=](const MqttMessage& message) {
        return message.strTopic == strTopic &&
               (message.strPayload == strPayload || WithoutTime(message.strPayload) == strPayload);
    };
}

// A line's state whose fields include the given ones.
std::function<bool(const MqttMessage&)> LineIs(int nLine, const Json& fields) {
    return [=](const MqttMessage& message) {
        if (message.strTopic != LineTopic(NODE_NAME, nLine)) {
            return false;
        }
        const Json state = Json::parse(message.strPayload, nullptr, false);
        if (!state.is_object()) {
            return false;
        }
        for (const auto& [strKey, value] : fields.items()) {
            if (!state.contains(strKey) || state[strKey] != value) {
                return false;
            }
        }
        return true;
    };
}

std::string Dump(const std::vector<MqttMessage>& messages) {
    std::string strText;
    for (const MqttMessage& message : messages) {
        strText += message.strTopic + " " + message.strPayload + "\n";
    }
    return strText;
}

std::function<bool(const MqttMessage&)> Cleared(int nLine) {
    return On(LineTopic(NODE_NAME, nLine), "");
}

// The node is online, with its adapters' serial numbers read.
void WaitReady(CMqttTestClient& client, int nAdapters = 2) {
    ASSERT_TRUE(client.WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    for (int nLine = 0; nLine < nAdapters; ++nLine) {
        ASSERT_TRUE(client.WaitFor(LineIs(nLine, {{"serialNo", "SIM000" + std::to_string(nLine)}}),
                                   PROCESS_DEADLINE))
            << nLine;
    }
}

TEST(MqttNode, StateAndEventsReachASubscriber) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    EXPECT_TRUE(pReader->WaitFor(LineIs(1, {{"lAudioDeviceID", 1},
                                            {"present", true},
                                            {"device", "/sim/hidraw1"},
                                            {"offHook", false},
                                            {"ringing", false},
                                            {"held", false},
                                            {"muted", false},
                                            {"recording", false}}),
                                 PROCESS_DEADLINE));
    // Lines without an adapter are cleared, in case an earlier run left something there.
    for (int nLine = 2; nLine < 8; ++nLine) {
        EXPECT_TRUE(pReader->WaitFor(Cleared(nLine), PROCESS_DEADLINE)) << nLine;
    }
    EXPECT_TRUE(
        pReader->WaitFor(On(EVENTS, R"({"call":"Init","args":[],"result":0})"), PROCESS_DEADLINE));

    node.Write("sim callerid 0 5551234\nsim ring 0 1\nsim offhook 1\nsim key 1 5\n");
    for (const char* szEvent :
         {R"({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"5551234"})",
          R"({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})",
          R"({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})",
          R"({"event":"OnPhoneStateChange","lAudioDeviceID":1,"bState":1})",
          R"({"event":"OnPhoneKBDPress","lAudioDeviceID":1,"Key":53,"Position":0})"}) {
        EXPECT_TRUE(pReader->WaitFor(On(EVENTS, szEvent), PROCESS_DEADLINE)) << szEvent;
    }
    EXPECT_TRUE(pReader->WaitFor(LineIs(0, {{"ringing", true}}), PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(LineIs(1, {{"offHook", true}}), PROCESS_DEADLINE));

    // An adapter that goes takes its retained state with it: a wallboard that starts now sees
    // line 0 as it is and nothing of line 1.
    // Line 1 may have been cleared already when the session began before its adapter was
    // found: the clear waited for is the one after those.
    const std::vector<MqttMessage> before = pReader->Received();
    const auto nEarlierClears =
        static_cast<std::size_t>(std::count_if(before.begin(), before.end(), Cleared(1)));
    node.Write("sim unplug 1\n");
    ASSERT_TRUE(pReader->WaitFor(Cleared(1), PROCESS_DEADLINE, nEarlierClears + 1))
        << Dump(pReader->Received());
    auto pLate = Connect(broker, READER_USER);
    ASSERT_EQ(pLate->Subscribe(BASE + "/line/+/state"), 1);
    ASSERT_TRUE(pLate->WaitFor(LineIs(0, {{"present", true}}), PROCESS_DEADLINE));
    for (const MqttMessage& message : pLate->Received()) {
        EXPECT_TRUE(message.bRetain) << message.strTopic << " " << message.strPayload;
        EXPECT_EQ(message.strTopic, LineTopic(NODE_NAME, 0)) << message.strPayload;
    }
}

TEST(MqttNode, TheCallersNameIsInItsEventAndInTheLineState) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    const std::filesystem::path book = std::filesystem::temp_directory_path() /
                                       ("velmarik-mqtt-book-" + std::to_string(getpid()) + ".vcf");
    std::ofstream(book) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Becker\r\n"
                           "TEL:+49 40 1234567\r\nEND:VCARD\r\n";
    NodeOptions options;
    options.args.insert(options.args.end(), {"--contacts", book.string(), "--region", "DE"});
    CNodeProcess node(broker, options);
    WaitReady(*pReader);
    node.Write("sim ring 0 1\nsim callerid 0 0401234567\n");
    EXPECT_TRUE(pReader->WaitFor(
        On(EVENTS, R"({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"0401234567",)"
                   R"("callerName":"Anna Becker","nameSource":"contacts"})"),
        PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(LineIs(0, {{"callerNumber", "0401234567"},
                                            {"callerName", "Anna Becker"},
                                            {"nameSource", "contacts"}}),
                                 PROCESS_DEADLINE))
        << Dump(pReader->Received());
    std::filesystem::remove(book);
}

TEST(MqttNode, ACallFromTheCallingAccountDialsAndAnswersOnTheResponseTopic) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);

    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/crm"), 1);
    EXPECT_EQ(pCaller->Publish(CALL, R"({"id":1,"call":"Dial","args":[0,"10086"]})", "replies/crm",
                               "corr-\x01\x02"),
              0);
    const auto result =
        pCaller->WaitFor(On("replies/crm", R"({"id":1,"result":1})"), PROCESS_DEADLINE);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->correlationData, "corr-\x01\x02");
    // The hook command reached the adapter, which answered it as off hook.
    EXPECT_TRUE(pReader->WaitFor(On(EVENTS, R"({"call":"Dial","args":[0,"10086"],"result":1})"),
                                 PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(
        On(EVENTS, R"({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})"),
        PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(LineIs(0, {{"offHook", true}}), PROCESS_DEADLINE));

    // Calls that change what no event reports show in the state.
    pCaller->Publish(CALL, R"({"id":2,"call":"Mute","args":[0,1]})", "replies/crm");
    EXPECT_TRUE(
        pReader->WaitFor(LineIs(0, {{"muted", true}, {"offHook", true}}), PROCESS_DEADLINE));

    // A caller of MQTT 3.1.1 names no response topic: its answer is on the node's result topic.
    auto pOldCaller = Connect(broker, CALLER_USER, 4);
    ASSERT_EQ(pOldCaller->Subscribe(RESULT), 1);
    EXPECT_EQ(pOldCaller->Publish(CALL, R"({"id":"x","call":"GetPhoneState","args":[0]})"), 0);
    EXPECT_TRUE(pOldCaller->WaitFor(On(RESULT, R"({"id":"x","result":1})"), PROCESS_DEADLINE));
}

struct RefusalRow {
    const char* szName;
    std::string strRequest;
    std::optional<std::string> responseTopic;
    std::string strAnswerTopic;
    std::string strAnswer;
};

void PrintTo(const RefusalRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class MqttRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(MqttRefusal, IsAnsweredAndRunsNothing) {
    const RefusalRow& row = GetParam();
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/#"), 1);
    ASSERT_EQ(pCaller->Subscribe(RESULT), 1);
    pCaller->Publish(CALL, row.strRequest, row.responseTopic);
    EXPECT_TRUE(pCaller->WaitFor(On(row.strAnswerTopic, row.strAnswer), PROCESS_DEADLINE));
    // Calls run in order: once the next one is answered, the refused one has not run.
    pCaller->Publish(CALL, R"({"id":"after","call":"GetPhoneState","args":[0]})", "replies/a");
    EXPECT_TRUE(
        pCaller->WaitFor(On("replies/a", R"({"id":"after","result":0})"), PROCESS_DEADLINE));
    for (const MqttMessage& message : pReader->Received()) {
        EXPECT_EQ(message.strPayload.find("OnPhoneStateChange"), std::string::npos);
    }
}

const RefusalRow REFUSALS[] = {
    {"UnknownMethod", R"({"id":1,"call":"Dail","args":[0,"1"]})", "replies/a", "replies/a",
     R"({"id":1,"error":"unknown method \"Dail\"; did you mean Dial?"})"},
    {"NotJson", "Dial 0 123", "replies/a", "replies/a",
     R"({"error":"a message is a JSON object"})"},
    {"ARepeatedKey", R"({"id":1,"call":"GetPhoneState","call":"OnHand","args":[0]})", "replies/a",
     "replies/a", R"({"error":"a message is a JSON object: a key given twice: \"call\""})"},
    {"NestedTooDeep",
     R"({"id":1,"call":"OnHand","args":[)" + std::string(2000, '[') + std::string(2000, ']') + "]}",
     "replies/a", "replies/a",
     R"({"error":"a message is a JSON object: nested deeper than 64 levels"})"},
    {"RecordNameThatLeavesTheDirectory",
     R"({"id":2,"call":"StartRecordFile","args":[0,"../x.wav",0]})", "replies/a", "replies/a",
     R"({"id":2,"error":"strFileName is a plain file name in the record directory: )"
     R"(printable UTF-8, not beginning with -, . or a space, no /, \\, :, .., )"
     R"(control or invisible characters, at most 128 bytes"})"},
    // A long number would hold every other caller for a second per fourteen digits.
    {"NumberBeyondItsBound", R"({"id":6,"call":"Dial","args":[0,")" + std::string(65, '1') + "\"]}",
     "replies/a", "replies/a",
     R"({"id":6,"error":"bad argument for OutNum: at most 64 characters, not 65"})"},
    // The node would publish with its own rights where only nodes publish.
    {"ResponseTopicOfANodeStatus", R"({"id":3,"call":"OffHand","args":[0]})",
     "velmarik/other/status", RESULT,
     R"({"error":"the response topic \"velmarik/other/status\" is refused: not one of the nodes' own topics, and no wildcard"})"},
    {"ResponseTopicOfItsOwnCalls", R"({"id":4,"call":"OffHand","args":[0]})", CALL, RESULT,
     R"({"error":"the response topic \"velmarik/pc17/call\" is refused: not one of the nodes' own topics, and no wildcard"})"},
    {"TooLarge", R"({"id":5,"call":"Dial","args":[0,")" + std::string(5000, '1') + "\"]}",
     "replies/a", "replies/a", R"({"error":"a request is at most 4096 bytes"})"},
};
INSTANTIATE_TEST_SUITE_P(Requests, MqttRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.szName); });

// A name from the broker's client is opened beneath the record directory: a link planted there
// leads nowhere, and the start gives 0.
TEST(MqttNode, ARecordNameThatIsALinkIsNotFollowed) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    const std::filesystem::path work = node.WorkDir();
    std::filesystem::create_directories(work / "Record");
    std::ofstream(work / "precious.txt") << "keep me";
    std::filesystem::create_symlink(work / "precious.txt", work / "Record" / "link.wav");
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/#"), 1);
    pCaller->Publish(CALL, R"({"id":1,"call":"StartRecordFile","args":[0,"link.wav",1]})",
                     "replies/a");
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":1,"result":0})"), PROCESS_DEADLINE));
    std::ifstream file(work / "precious.txt");
    std::string strKept;
    std::getline(file, strKept);
    EXPECT_EQ(strKept, "keep me");
}

// The record directory on a tmpfs of 64 KiB, filled in about four seconds: the line's retained
// state stops saying it records, and the event says why.
TEST(MqttNode, ARecordingEndedByAFullDiskLeavesTheLineState) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    const std::filesystem::path record = std::filesystem::path(node.WorkDir()) / "Record";
    std::filesystem::create_directories(record);
    if (geteuid() != 0 ||
        mount("velmarik-test", record.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct CUnmount {
        std::filesystem::path path;
        ~CUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{record};
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/#"), 1);
    pCaller->Publish(CALL, R"({"id":1,"call":"StartRecordFile","args":[0,"long.wav",1]})",
                     "replies/a");
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":1,"result":1})"), PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(LineIs(0, {{"recording", true}}), PROCESS_DEADLINE));
    EXPECT_TRUE(pReader->WaitFor(
        On(EVENTS,
           R"({"event":"RecordingEnded","lAudioDeviceID":0,"reason":"No space left on device"})"),
        PROCESS_DEADLINE))
        << node.Log();
    EXPECT_TRUE(pReader->WaitFor(LineIs(0, {{"recording", false}}), PROCESS_DEADLINE));
}

// The TLS files are opened by the library at every attempt: one that cannot be read, or that is
// no regular file (a FIFO would hold the network thread), is a usage error before anything
// starts, told in the words of the case.
TEST(MqttNode, TlsFilesThatCannotBeUsedAreRefusedAtTheStart) {
    char szDir[] = "/tmp/velmarik-tls-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string strFifo = std::string(szDir) + "/ca.pem";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const struct {
        std::string strCaFile;
        const char* szError;
    } ROWS[] = {
        {strFifo, " is not a regular file"},
        {std::string(szDir) + "/missing.pem", ": No such file or directory"},
    };
    for (const auto& row : ROWS) {
        const ToolRun run = RunTool(
            {"--simulate", "mqtt", "--broker", "mqtts://127.0.0.1:9", "--cafile", row.strCaFile});
        EXPECT_EQ(run.nExit, 2) << run.strStderr;
        EXPECT_NE(run.strStderr.find("--cafile " + row.strCaFile + row.szError), std::string::npos)
            << run.strStderr;
    }
    std::filesystem::remove_all(szDir);
}

TEST(MqttNode, TheReadOnlyAccountsCallIsRefusedByTheBroker) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    EXPECT_EQ(pReader->Publish(CALL, R"({"id":1,"call":"OffHand","args":[0]})"),
              MQTT_RC_NOT_AUTHORIZED);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    pCaller->Publish(CALL, R"({"id":"after","call":"GetPhoneState","args":[0]})", "replies/a");
    EXPECT_TRUE(
        pCaller->WaitFor(On("replies/a", R"({"id":"after","result":0})"), PROCESS_DEADLINE));
}

TEST(MqttNode, WithoutAllowCallsNoCallIsTaken) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(STATUS), 1);
    NodeOptions options;
    options.args = {"--simulate=1"};
    CNodeProcess node(broker, options);
    ASSERT_TRUE(pReader->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    auto pCaller = Connect(broker, CALLER_USER);
    // The broker's own word: nobody subscribes to the node's call topic.
    EXPECT_EQ(pCaller->Publish(CALL, R"({"id":1,"call":"OffHand","args":[0]})"),
              MQTT_RC_NO_MATCHING_SUBSCRIBERS);
}

TEST(MqttNode, ARetainedCallIsNeverRun) {
    CMosquittoBroker broker;
    auto pCaller = Connect(broker, CALLER_USER);
    // Left on the broker before the node starts: it would run at every subscription.
    pCaller->Publish(CALL, R"({"id":"stale","call":"OffHand","args":[0]})", std::nullopt,
                     std::nullopt, true);
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    pCaller->Publish(CALL, R"({"id":"after","call":"GetPhoneState","args":[0]})", "replies/a");
    EXPECT_TRUE(
        pCaller->WaitFor(On("replies/a", R"({"id":"after","result":0})"), PROCESS_DEADLINE));
    for (const MqttMessage& message : pReader->Received()) {
        if (message.strTopic != CALL) {
            EXPECT_EQ(message.strPayload.find("stale"), std::string::npos) << message.strTopic;
        }
    }
}

// Callers take turns by the topic their answers go to: one caller's five queued Dials do not
// hold another's call behind all of them.
TEST(MqttNode, CallersTakeTurns) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/#"), 1);
    for (int nId = 1; nId <= 5; ++nId) {
        // Fourteen digits: one dial report, a little over a second.
        pCaller->Publish(CALL,
                         R"({"id":)" + std::to_string(nId) +
                             R"(,"call":"Dial","args":[0,"12345678901234"]})",
                         "replies/a");
    }
    pCaller->Publish(CALL, R"({"id":"b","call":"GetPhoneState","args":[1]})", "replies/b");
    ASSERT_TRUE(pCaller->WaitFor(On("replies/b", R"({"id":"b","result":0})"), PROCESS_DEADLINE));
    int nDialsAnswered = 0;
    for (const MqttMessage& message : pCaller->Received()) {
        nDialsAnswered += message.strTopic == "replies/a" ? 1 : 0;
    }
    EXPECT_LE(nDialsAnswered, 2);
}

TEST(MqttNode, CallsBeyondTheQueueAreRefusedAtOnce) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.args = {"--simulate=1", "--allow-calls", "--calls-waiting", "2"};
    CNodeProcess node(broker, options);
    WaitReady(*pReader, 1);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    // Three dial reports of a second each hold the control while the next calls come.
    pCaller->Publish(CALL, R"({"id":0,"call":"Dial","args":[0,")" + std::string(40, '5') + "\"]}",
                     "replies/a");
    for (int nId = 1; nId <= 3; ++nId) {
        pCaller->Publish(
            CALL, R"({"id":)" + std::to_string(nId) + R"(,"call":"GetPhoneState","args":[0]})",
            "replies/a");
    }
    const std::string strRefused =
        R"(,"error":"too many calls waiting for the control (at most 2); this one was not run"})";
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":2)" + strRefused), PROCESS_DEADLINE));
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":3)" + strRefused), PROCESS_DEADLINE));
    // The one that found room runs after the dial, which took the line off hook.
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":0,"result":1})"), PROCESS_DEADLINE));
    EXPECT_TRUE(pCaller->WaitFor(On("replies/a", R"({"id":1,"result":1})"), PROCESS_DEADLINE));
}

TEST(MqttNode, ABrokerRestartLosesNoRetainedStateAndCountsWhatWasDropped) {
    CMosquittoBroker broker(true);
    // A session that outlives the restart, so that it sees what the node sends when it is back.
    MqttClientOptions readerOptions;
    readerOptions.nPort = broker.Port();
    readerOptions.strUser = READER_USER;
    readerOptions.strPassword = PasswordOf(READER_USER);
    readerOptions.nVersion = 4;
    readerOptions.strClientId = "wallboard";
    readerOptions.bCleanSession = false;
    auto pReader = std::make_unique<CMqttTestClient>(readerOptions);
    ASSERT_EQ(pReader->Subscribe(EVENTS), 1);

    NodeOptions options;
    options.args = {"--simulate=2", "--queue", "2", "--reconnect-max", "0.5"};
    // The node starts while the broker is away, so that the start's three messages are queued
    // whatever the node's speed: two are kept and one is dropped.
    broker.Stop();
    CNodeProcess node(broker, options);
    ASSERT_TRUE(node.WaitForLog("cannot reach mqtt://127.0.0.1"));
    ASSERT_TRUE(node.Process().WaitForStdout([](const std::vector<std::string>& lines) {
        for (const std::string& strLine : lines) {
            if (strLine == R"({"call":"Init","args":[],"result":0})") {
                return true;
            }
        }
        return false;
    }));
    broker.Start();
    ASSERT_TRUE(pReader->WaitFor(On(EVENTS, R"({"dropped":1})"), PROCESS_DEADLINE));
    broker.Stop();
    ASSERT_TRUE(node.WaitForLog("lost mqtt://127.0.0.1"));
    // Messages whose acknowledgement the broker took with it go first, and count against the
    // queue; there are none when it acknowledged everything before it stopped.
    std::size_t nRequeued = 0;
    const std::string strLog = node.Log();
    if (const std::size_t nAt = strLog.find("; ", strLog.find("lost mqtt://127.0.0.1"));
        strLog.find(" messages the broker did not acknowledge", nAt) != std::string::npos) {
        nRequeued = std::stoul(strLog.substr(nAt + 2));
    }

    // The control goes on meanwhile: four events for a queue of two, and a call that answers.
    // The adapter's reports reach the control's thread a pause apart, queued behind the call that
    // waits for the serial number, so its answer can come before their events; the call after it
    // is taken once they have fired.
    node.Write(
        "sim offhook 0\nsim key 0 1\nsim key 0 2\nsim key 0 3\nGetSerialNo 0\nGetPhoneState 0\n");
    ASSERT_TRUE(node.Process().WaitForStdout([](const std::vector<std::string>& lines) {
        bool bSerial = false;
        for (const std::string& strLine : lines) {
            if (strLine ==
                R"({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"SIM0000","lpnumber":"SIM0000"})") {
                bSerial = true;
            } else if (bSerial && strLine == R"({"call":"GetPhoneState","args":[0],"result":1})") {
                return true;
            }
        }
        return false;
    })) << node.Log();
    broker.Start();
    ASSERT_TRUE(node.WaitForLog("connected to", 2));

    const std::string strDropped = R"({"dropped":)" + std::to_string(nRequeued + 4 - 2) + "}";
    ASSERT_TRUE(pReader->WaitFor(On(EVENTS, strDropped), PROCESS_DEADLINE)) << node.Log();
    if (nRequeued == 0) {
        std::vector<std::string> events;
        for (const MqttMessage& message : pReader->Received()) {
            events.push_back(WithoutTime(message.strPayload));
        }
        const std::vector<std::string> expected{
            R"({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})",
            R"({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":49,"Position":0})", strDropped};
        ASSERT_GE(events.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()), expected);
    }

    // A wallboard that starts now sees the line as it became while the broker was away.
    auto pLate = Connect(broker, READER_USER);
    ASSERT_EQ(pLate->Subscribe(BASE + "/#"), 1);
    EXPECT_TRUE(pLate->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    EXPECT_TRUE(
        pLate->WaitFor(LineIs(0, {{"offHook", true}, {"serialNo", "SIM0000"}}), PROCESS_DEADLINE))
        << Dump(pLate->Received()) << node.Log() << broker.Log();
    EXPECT_TRUE(pLate->WaitFor(LineIs(1, {{"present", true}}), PROCESS_DEADLINE));
}

TEST(MqttNode, SigtermPublishesOfflineAndALostNodeGetsItsLastWill) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(STATUS), 1);
    {
        CNodeProcess node(broker);
        ASSERT_TRUE(pReader->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    }
    const auto offline = pReader->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE);
    ASSERT_TRUE(offline);

    auto pSecond = Connect(broker, READER_USER);
    ASSERT_EQ(pSecond->Subscribe(STATUS), 1);
    ASSERT_TRUE(pSecond->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE));  // retained
    CNodeProcess node(broker);
    ASSERT_TRUE(pSecond->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    node.Process().Signal(SIGKILL);
    node.Process().WaitExit();
    node.Forget();
    // The broker sees the connection end without a goodbye and sends the last will.
    EXPECT_TRUE(pSecond->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE, 2));
}

TEST(MqttNode, SigtermInTheMiddleOfALongDialPublishesOfflineAtOnce) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    // Five dial reports of a second each.
    pCaller->Publish(CALL, R"({"id":1,"call":"Dial","args":[0,")" + std::string(64, '7') + "\"]}",
                     "replies/a");
    ASSERT_TRUE(pReader->WaitFor(LineIs(0, {{"offHook", true}}), PROCESS_DEADLINE));
    const auto signalled = std::chrono::steady_clock::now();
    node.Process().Signal(SIGTERM);
    EXPECT_TRUE(pReader->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE));
    EXPECT_EQ(node.Process().WaitExit(), 0) << node.Log();
    node.Forget();
    // Far less than the dial's five seconds; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(4));
}

// The Dial under way is answered and the calls behind it are answered as dropped, all before
// the offline status; none of them is logged as run.
TEST(MqttNode, SigtermAnswersTheCallUnderWayAndDropsTheRestBeforeOffline) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    ASSERT_EQ(pCaller->Subscribe(STATUS), 1);
    for (int nId = 1; nId <= 3; ++nId) {
        pCaller->Publish(CALL,
                         R"({"id":)" + std::to_string(nId) + R"(,"call":"Dial","args":[0,")" +
                             std::string(64, '7') + "\"]}",
                         "replies/a");
    }
    // Into the first Dial's five seconds: its events come only once it is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    node.Process().Signal(SIGTERM);
    ASSERT_TRUE(pCaller->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE));
    EXPECT_EQ(node.Process().WaitExit(), 0) << node.Log();
    node.Forget();
    std::vector<std::string> before;
    for (const MqttMessage& message : pCaller->Received()) {
        if (message.strTopic == STATUS && message.strPayload == "offline") {
            break;
        }
        if (message.strTopic == "replies/a") {
            before.push_back(message.strPayload);
        }
    }
    const std::string strDropped =
        R"(,"error":"the node is stopping; this call was dropped, not run"})";
    EXPECT_EQ(before, (std::vector<std::string>{R"({"id":1,"result":1})", R"({"id":2)" + strDropped,
                                                R"({"id":3)" + strDropped}))
        << node.Log() << Dump(pCaller->Received());
    // Only the Dial that ran is in the log as a call.
    const std::string strLog = node.Log();
    EXPECT_EQ(strLog.find("call: Dial"), strLog.rfind("call: Dial")) << strLog;
}

// The password given in the environment is gone from it once read, and from what
// /proc/PID/environ shows the user's other programs.
TEST(MqttNode, ThePasswordLeavesTheEnvironment) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.bCredentialsInEnvironment = true;
    CNodeProcess node(broker, options);
    WaitReady(*pReader);
    std::ifstream file("/proc/" + std::to_string(node.Process().Pid()) + "/environ",
                       std::ios::binary);
    const std::string strEnvironment{std::istreambuf_iterator<char>(file), {}};
    ASSERT_NE(strEnvironment.find("VELMARIK_MQTT_USERNAME=node"), std::string::npos);
    EXPECT_EQ(strEnvironment.find(PasswordOf(NODE_USER)), std::string::npos);
}

// A call published with the retain flag is refused also when it comes live, to a node that is
// subscribed already.
TEST(MqttNode, ARetainedCallPublishedLiveIsNotRun) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    pCaller->Publish(CALL, R"({"id":"live","call":"OffHand","args":[0]})", "replies/a",
                     std::nullopt, true);
    EXPECT_TRUE(pCaller->WaitFor(
        On("replies/a", R"({"error":"a call is never taken from a retained message"})"),
        PROCESS_DEADLINE));
    pCaller->Publish(CALL, R"({"id":"after","call":"GetPhoneState","args":[0]})", "replies/a");
    EXPECT_TRUE(
        pCaller->WaitFor(On("replies/a", R"({"id":"after","result":0})"), PROCESS_DEADLINE));
    pCaller->Publish(CALL, "", std::nullopt, std::nullopt, true);  // the retained call cleared
}

// Two nodes of one name: the broker gives the session to the newer, and the older says so and
// waits long before it tries again, instead of both pushing each other off once a second.
TEST(MqttNode, ASessionTakenOverIsToldAndWaitsLong) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess first(broker);
    WaitReady(*pReader);
    CNodeProcess second(broker);
    // One of the two: the broker gives the session to whichever connected last.
    const auto Told = [&] {
        return first.Log().find("took the session over") != std::string::npos ||
               second.Log().find("took the session over") != std::string::npos;
    };
    for (int i = 0; i < 300 && !Told(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(Told()) << first.Log() << second.Log();
    const std::string strLog =
        first.Log().find("took the session over") != std::string::npos ? first.Log() : second.Log();
    const std::size_t nTold = strLog.find("took the session over");
    const std::size_t nWait = strLog.find("trying again in ", nTold);
    ASSERT_NE(nWait, std::string::npos) << strLog;
    EXPECT_GE(std::stod(strLog.substr(nWait + 16)), 15.0) << strLog;
}

// A broker that takes messages of at most 120 bytes: the line states are larger, and each one
// kept out is counted and logged, not lost without a word.
TEST(MqttNode, AStateTooLargeForTheBrokerIsCountedAndLogged) {
    CMosquittoBroker broker(false, nullptr, "max_packet_size 120\n");
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    ASSERT_TRUE(pReader->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    ASSERT_TRUE(node.WaitForLog("the broker takes no message this large: ")) << node.Log();
    EXPECT_TRUE(node.WaitForLog(" on " + LineTopic(NODE_NAME, 0) + " not published ("))
        << node.Log();
}

// The node tells the broker at the connection how large a message it takes: a huge publish on
// the call topic is dropped by the broker and never reaches (nor fills) the node, which goes on
// answering. Under the bound, an oversized request is still the node's to refuse.
TEST(MqttNode, TheBrokerKeepsMessagesBeyondTheNodesMaximumPacketSize) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    WaitReady(*pReader);
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Subscribe("replies/a"), 1);
    pCaller->Publish(
        CALL, R"({"id":"huge","call":"Dial","args":[0,")" + std::string(1 << 20, '1') + "\"]}",
        "replies/a");
    pCaller->Publish(CALL, R"({"id":"after","call":"GetPhoneState","args":[0]})", "replies/a");
    EXPECT_TRUE(
        pCaller->WaitFor(On("replies/a", R"({"id":"after","result":0})"), PROCESS_DEADLINE));
    for (const MqttMessage& message : pCaller->Received()) {
        EXPECT_EQ(message.strPayload.find("at most 4096 bytes"), std::string::npos)
            << "the node read the huge request";
    }
}

// A broker that stops answering is told in the words of the case, not as "Unknown error".
TEST(MqttNode, ABrokerSilentBeyondTheKeepaliveIsToldSo) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.args = {"--simulate=1", "--keepalive", "5"};
    CNodeProcess node(broker, options);
    WaitReady(*pReader, 1);
    ASSERT_EQ(kill(broker.Pid(), SIGSTOP), 0);
    const bool bTold = node.WaitForLog("the broker did not answer within the keepalive time (5 s");
    kill(broker.Pid(), SIGCONT);
    EXPECT_TRUE(bTold) << node.Log();
    EXPECT_EQ(node.Log().find("Unknown error"), std::string::npos) << node.Log();
}

TEST(MqttNode, BadCredentialsAreReportedAndNotRetriedSoon) {
    CMosquittoBroker broker;
    NodeOptions options;
    options.strPassword = "not-the-password-Zk4";
    options.args = {"--simulate=1", "--reconnect-max", "30"};
    CNodeProcess node(broker, options);
    ASSERT_TRUE(node.WaitForLog("trying again in"));
    const std::string strLog = node.Log();
    // mosquitto says "Not authorized" where MQTT 5 has "Bad user name or password" too.
    EXPECT_NE(strLog.find("the broker refused the connection: "), std::string::npos) << strLog;
    // A refusal waits the longest: between half the cap and the cap.
    const std::size_t nAt = strLog.find("trying again in ") + 16;
    const double dSeconds = std::stod(strLog.substr(nAt));
    EXPECT_GE(dSeconds, 15.0);
    EXPECT_LE(dSeconds, 30.0);
    EXPECT_EQ(strLog.find("not-the-password-Zk4"), std::string::npos);
}

// A node started without any credentials is told that they are missing, not that they are wrong.
TEST(MqttNode, MissingCredentialsAreSaidToBeMissing) {
    CMosquittoBroker broker;
    NodeOptions options;
    options.strUser.clear();
    options.args = {"--simulate=1", "--reconnect-max", "30"};
    CNodeProcess node(broker, options);
    ASSERT_TRUE(node.WaitForLog("trying again in"));
    const std::string strLog = node.Log();
    EXPECT_NE(strLog.find("the broker refused the connection: "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("no user name and password were given"), std::string::npos) << strLog;
}

// The library's own sentences lose their full stop inside ours: "lost …: The connection was
// lost; trying again", never "lost.; trying again".
TEST(MqttNode, ABrokerGoneIsLoggedWithoutAStrayFullStop) {
    auto pBroker = std::make_unique<CMosquittoBroker>();
    CNodeProcess node(*pBroker, NodeOptions{});
    ASSERT_TRUE(node.WaitForLog("connected to "));
    pBroker.reset();
    ASSERT_TRUE(node.WaitForLog("trying again in"));
    EXPECT_EQ(node.Log().find(".; "), std::string::npos) << node.Log();
}

}  // namespace
}  // namespace velmarik::test
