// velmarik mqtt's rules on their own: broker addresses, topic names, where a result may go,
// credentials files, the back-off between attempts and the line states.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/mqtt/command_topics.h"
#include "tools/mqtt/line_states.h"
#include "tools/mqtt/mqtt_settings.h"

namespace velmarik::mqtt {
namespace {

TEST(BrokerUrl, ReadsHostPortAndTls) {
    const struct {
        const char* szUrl;
        const char* szHost;
        int nPort;
        bool bTls;
    } ROWS[] = {
        {"mqtt://broker.example.com", "broker.example.com", 1883, false},
        {"mqtts://broker.example.com", "broker.example.com", 8883, true},
        {"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false},
        {"mqtts://[::1]:9883/", "::1", 9883, true},
        {"mqtt://[fe80::1]", "fe80::1", 1883, false},
    };
    for (const auto& row : ROWS) {
        const BrokerAddressCheck check = ParseBrokerUrl(row.szUrl);
        ASSERT_TRUE(check.address) << row.szUrl << ": " << check.strError;
        EXPECT_EQ(check.address->strHost, row.szHost) << row.szUrl;
        EXPECT_EQ(check.address->nPort, row.nPort) << row.szUrl;
        EXPECT_EQ(check.address->bTls, row.bTls) << row.szUrl;
    }
}

TEST(BrokerUrl, RefusesWhatIsNoBrokerAndNeverRepeatsAPassword) {
    const char* ROWS[] = {
        "broker.example.com",
        "http://broker.example.com",
        "mqtt://",
        "mqtt://:1883",
        "mqtt://host:0",
        "mqtt://host:65536",
        "mqtt://host:12ab",
        "mqtt://host:",
        "mqtt://host/topic",
        "mqtt://[::1",
        "mqtt://[::1]x",
        "mqtt://host?x=1",
        "mqtt://user:s3cr3t@host",
    };
    for (const char* szUrl : ROWS) {
        const BrokerAddressCheck check = ParseBrokerUrl(szUrl);
        EXPECT_FALSE(check.address) << szUrl;
        EXPECT_FALSE(check.strError.empty()) << szUrl;
        EXPECT_EQ(check.strError.find("s3cr3t"), std::string::npos) << szUrl;
    }
}

TEST(TopicNames, NodesAndPrefixesAreLevelsWithoutWildcards) {
    EXPECT_TRUE(IsValidNodeName("pc17"));
    EXPECT_TRUE(IsValidNodeName("pc-17.office_a"));
    EXPECT_TRUE(IsValidTopicPrefix("velmarik"));
    EXPECT_TRUE(IsValidTopicPrefix("site/berlin/velmarik"));
    const std::string strTooLong(65, 'a');
    for (const std::string& strBad :
         {std::string(), std::string("a/b"), std::string("a+"), std::string("#"),
          std::string("a b"), std::string("é"), strTooLong}) {
        EXPECT_FALSE(IsValidNodeName(strBad)) << strBad;
    }
    for (const char* szBad : {"", "/velmarik", "velmarik/", "a//b", "a/+/b", "a/#"}) {
        EXPECT_FALSE(IsValidTopicPrefix(szBad)) << szBad;
    }
}

TEST(ResponseTopic, NeverOneOfTheNodesOwn) {
    const NodeTopics topics{"site/velmarik", "pc17"};
    const std::map<std::string, bool> ROWS = {
        {"replies/crm/42", true},
        {"site/velmarik/pc17/result", true},
        {"site/velmarik/crm/replies", true},
        {"site/velmarik/pc17/replies/x", true},
        {"site/velmarikx/pc17/status", true},
        {"site/velmarik/pc17/status", false},
        {"site/velmarik/pc9/status", false},
        {"site/velmarik/pc17/events", false},
        {"site/velmarik/pc17/call", false},
        {"site/velmarik/pc9/call", false},
        {"site/velmarik/pc17/line/0/state", false},
        {"site/velmarik/pc9/line/7/state", false},
        {"site/velmarik/pc9/info", false},
        {"site/velmarik/pc17/line/1/availability", false},
        {"site/velmarik/pc17/line/1/set/dial", false},
        {"site/velmarik/pc9/line/0/set/hook", false},
        {"site/velmarik/pc17/line/1/event", false},
        {"site/velmarik/pc17/line/1/last_call", false},
        {"site/velmarik/pc17/line/1/set", true},
        {"site/velmarik/pc17/line/1/set/dial/x", true},
        {"replies/+", false},
        {"replies/#", false},
        {"", false},
    };
    for (const auto& [strTopic, bAllowed] : ROWS) {
        EXPECT_EQ(IsAllowedResponseTopic(topics, strTopic), bAllowed) << strTopic;
    }
}

class CredentialsFile : public ::testing::Test {
  protected:
    CredentialsFile() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "velmarik-cred-XXXXXX").string();
        EXPECT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_strDir = strTemplate;
    }
    ~CredentialsFile() override { std::filesystem::remove_all(m_strDir); }

    std::string Write(const std::string& strText, mode_t nMode = 0600) {
        const std::string strPath = m_strDir + "/credentials";
        std::ofstream(strPath) << strText;
        chmod(strPath.c_str(), nMode);
        return strPath;
    }

    static std::optional<std::string> NoEnv(const char*) { return std::nullopt; }

    std::string m_strDir;
};

TEST_F(CredentialsFile, HoldsTheUserNameAndThePasswordOnTwoLines) {
    const struct {
        const char* szName;
        std::string strText;
        const char* szUser;
        const char* szPassword;
    } ROWS[] = {
        {"two lines", "node\npw with spaces\n", "node", "pw with spaces"},
        {"no last newline", "node\npw", "node", "pw"},
        {"CRLF", "node\r\npw\r\n", "node", "pw"},
        {"no password", "node\n", "node", ""},
    };
    for (const auto& row : ROWS) {
        const CredentialsCheck check = LoadCredentials(Write(row.strText), NoEnv);
        ASSERT_TRUE(check.credentials) << row.szName << ": " << check.strError;
        EXPECT_EQ(check.credentials->strUsername, row.szUser) << row.szName;
        EXPECT_EQ(check.credentials->strPassword, row.szPassword) << row.szName;
        EXPECT_TRUE(check.strWarning.empty()) << row.szName;
    }
}

TEST_F(CredentialsFile, ErrorsAndWarningsNeverHoldThePassword) {
    const CredentialsCheck empty = LoadCredentials(Write("\nhunter2\n"), NoEnv);
    EXPECT_FALSE(empty.credentials);
    EXPECT_EQ(empty.strError.find("hunter2"), std::string::npos);
    const CredentialsCheck missing = LoadCredentials(m_strDir + "/none", NoEnv);
    EXPECT_FALSE(missing.credentials);
    EXPECT_FALSE(missing.strError.empty());
    const CredentialsCheck open = LoadCredentials(Write("node\nhunter2\n", 0644), NoEnv);
    ASSERT_TRUE(open.credentials);
    EXPECT_NE(open.strWarning.find("chmod 600"), std::string::npos);
    EXPECT_EQ(open.strWarning.find("hunter2"), std::string::npos);
}

// An endless file is read no further than two lines could reach: refused at once.
TEST_F(CredentialsFile, AnEndlessFileIsReadOnlyAsFarAsTwoLinesReach) {
    const CredentialsCheck zero = LoadCredentials("/dev/zero", NoEnv);
    EXPECT_FALSE(zero.credentials);
    EXPECT_NE(zero.strError.find("too long"), std::string::npos) << zero.strError;
    const CredentialsCheck huge =
        LoadCredentials(Write("node\n" + std::string(1 << 20, 'p') + "\n"), NoEnv);
    EXPECT_FALSE(huge.credentials);
    EXPECT_NE(huge.strError.find("too long"), std::string::npos) << huge.strError;
}

// The wait for a FIFO's writer is the caller's, so that a signal can end it.
TEST_F(CredentialsFile, AFifoIsWaitedForThroughTheCallersWait) {
    const std::string strFifo = m_strDir + "/fifo";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    int nWaits = 0;
    const CredentialsCheck check = LoadCredentials(strFifo, NoEnv, [&](int) {
        ++nWaits;
        return false;  // a signal came
    });
    EXPECT_TRUE(check.bInterrupted);
    EXPECT_FALSE(check.credentials);
    EXPECT_EQ(nWaits, 1);
}

TEST(Credentials, ComeFromTheEnvironmentWithoutAFile) {
    const std::map<std::string, std::string> environment{{"VELMARIK_MQTT_USERNAME", "node"},
                                                         {"VELMARIK_MQTT_PASSWORD", "pw"}};
    const auto getEnv = [&](const char* szName) -> std::optional<std::string> {
        const auto it = environment.find(szName);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
    const CredentialsCheck check = LoadCredentials({}, getEnv);
    ASSERT_TRUE(check.credentials);
    EXPECT_EQ(check.credentials->strUsername, "node");
    EXPECT_EQ(check.credentials->strPassword, "pw");
    EXPECT_FALSE(
        LoadCredentials({}, [](const char*) { return std::optional<std::string>(); }).credentials);
    const CredentialsCheck passwordOnly = LoadCredentials({}, [](const char* szName) {
        return std::string(szName) == "VELMARIK_MQTT_PASSWORD" ? std::optional<std::string>("pw")
                                                               : std::nullopt;
    });
    EXPECT_FALSE(passwordOnly.credentials);
    EXPECT_FALSE(passwordOnly.strError.empty());
}

TEST(Backoff, DoublesWithJitterUpToItsCap) {
    CBackoff backoff(1000, 8000, 42);
    const std::uint32_t CEILINGS[] = {1000, 2000, 4000, 8000, 8000, 8000};
    for (const std::uint32_t nCeiling : CEILINGS) {
        const std::uint32_t nWait = backoff.Next();
        EXPECT_GE(nWait, nCeiling / 2);
        EXPECT_LE(nWait, nCeiling);
    }
    backoff.Reset();
    EXPECT_LE(backoff.Next(), 1000U);
    backoff.Refused();
    EXPECT_GE(backoff.Next(), 4000U);
}

TEST(Backoff, NodesStartedTogetherDoNotRetryInStep) {
    std::vector<std::uint32_t> waits;
    for (std::uint64_t nSeed = 0; nSeed < 20; ++nSeed) {
        CBackoff backoff(1000, 60000, nSeed);
        backoff.Next();
        backoff.Next();
        waits.push_back(backoff.Next());
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_GT(std::unique(waits.begin(), waits.end()) - waits.begin(), 10);
}

// A line's state after a sequence of events and calls, as the fields of its JSON.
TEST(LineStates, FollowEventsAndCalls) {
    CLineStates states;
    EXPECT_EQ(states.Json(0), "");
    EXPECT_TRUE(states.Arrived(0, "/dev/hidraw3"));
    EXPECT_EQ(states.Json(0),
              R"({"lAudioDeviceID":0,"present":true,"device":"/dev/hidraw3","serialNo":"",)"
              R"("offHook":false,"ringing":false,"held":false,"muted":false,"recording":false,)"
              R"("phase":"idle"})");
    EXPECT_TRUE(states.Ring(0, 1));
    EXPECT_FALSE(states.Ring(0, 1));
    EXPECT_TRUE(states.Ring(0, 0));
    EXPECT_TRUE(states.PhoneState(0, 1));
    EXPECT_TRUE(states.HoldKey(0, 1));
    EXPECT_TRUE(states.Line(0).bHeld && states.Line(0).bOffHook);
    EXPECT_TRUE(states.HoldKey(0, 0));
    EXPECT_TRUE(!states.Line(0).bHeld && states.Line(0).bOffHook);
    // Put down while held: the hold ends first, the hook with the next report.
    states.HoldKey(0, 1);
    EXPECT_TRUE(states.PhoneState(0, 2));
    EXPECT_TRUE(!states.Line(0).bHeld && states.Line(0).bOffHook);
    EXPECT_TRUE(states.PhoneState(0, 0));
    EXPECT_FALSE(states.Line(0).bOffHook);

    EXPECT_TRUE(states.Observe({"Mute", 0, 1, {}, 1})[0]);
    EXPECT_FALSE(states.Observe({"Mute", 0, 0, {}, 0})[0]);  // a failed call changes nothing
    EXPECT_TRUE(states.Line(0).bMuted);
    EXPECT_TRUE(states.Observe({"Hold", 0, 1, {}, 1})[0]);
    EXPECT_TRUE(states.Observe({"GetSerialNo", 0, 0, "SIM0000", 1})[0]);
    EXPECT_EQ(states.Line(0).strSerialNo, "SIM0000");

    // One recording at a time.
    states.Arrived(1, "/dev/hidraw4");
    EXPECT_TRUE(states.Observe({"StartRecordFile", 0, 0, "a.wav", 1})[0]);
    const auto changed = states.Observe({"StartRecordFile", 1, 0, "b.wav", 1});
    EXPECT_TRUE(changed[0] && changed[1]);
    EXPECT_TRUE(!states.Line(0).bRecording && states.Line(1).bRecording);
    EXPECT_TRUE(states.Observe({"StopRecord", 1, 0, {}, 1})[1]);

    // A new adapter on the line starts afresh; calls on a line without one make no state.
    EXPECT_TRUE(states.Removed(0));
    EXPECT_EQ(states.Json(0), "");
    EXPECT_FALSE(states.Observe({"Mute", 0, 1, {}, 1})[0]);
    EXPECT_TRUE(states.Arrived(0, "/dev/hidraw5"));
    EXPECT_FALSE(states.Line(0).bMuted);
    EXPECT_FALSE(states.Ring(9, 1));
}

TEST(LineStates, HoldTheCallerFromTheNumberUntilTheLineIsPutDown) {
    CLineStates states;
    EXPECT_FALSE(states.Caller(0, "0401234567", "Anna Becker", "contacts"));  // no adapter
    states.Arrived(0, "/dev/hidraw3");
    EXPECT_TRUE(states.Caller(0, "0409999999", "", ""));
    EXPECT_EQ(states.Json(0),
              R"({"lAudioDeviceID":0,"present":true,"device":"/dev/hidraw3","serialNo":"",)"
              R"("offHook":false,"ringing":false,"held":false,"muted":false,"recording":false,)"
              R"("callerNumber":"0409999999","callerName":null,"nameSource":null,"phase":"idle"})");
    // A late name for another caller than the line's is not taken.
    EXPECT_FALSE(states.CallerNamed(0, "0401234567", "Anna Becker", "contacts"));
    EXPECT_TRUE(states.CallerNamed(0, "0409999999", "ACME GmbH", "lookup"));
    EXPECT_EQ(states.Line(0).strCallerName, "ACME GmbH");
    // Answered and put down: the call is over, and its caller with it.
    EXPECT_TRUE(states.PhoneState(0, 1));
    EXPECT_EQ(states.Line(0).strCallerNumber, "0409999999");
    EXPECT_TRUE(states.PhoneState(0, 0));
    EXPECT_EQ(states.Line(0).strCallerNumber, "");
    EXPECT_EQ(states.Json(0).find("callerNumber"), std::string::npos);
}

// A command topic's message as the call it makes, or the error it is answered with.
TEST(CommandTopics, EachTopicAndPayloadMakesItsCallOrIsRefused) {
    const NodeTopics topics{"site/velmarik", "pc17"};
    using tool::ArgValue;
    const struct {
        std::string strTopic;
        std::string strPayload;
        std::string strMethod;  // empty: refused
        std::vector<ArgValue> args;
    } ROWS[] = {
        {"site/velmarik/pc17/line/0/set/dial", "10086", "Dial", {0, std::string("10086")}},
        {"site/velmarik/pc17/line/7/set/dial", "*31#P5", "Dial", {7, std::string("*31#P5")}},
        {"site/velmarik/pc17/line/3/set/hook", "on", "OnHand", {3}},
        {"site/velmarik/pc17/line/3/set/hook", "off", "OffHand", {3}},
        {"site/velmarik/pc17/line/1/set/mute", "ON", "Mute", {1, 1}},
        {"site/velmarik/pc17/line/1/set/mute", "OFF", "Mute", {1, 0}},
        {"site/velmarik/pc17/line/2/set/hold", "ON", "Hold", {2, 1}},
        {"site/velmarik/pc17/line/2/set/hold", "OFF", "Hold", {2, 0}},
        // Too many digits, a NUL, a payload a switch does not send, a line or command of none.
        {"site/velmarik/pc17/line/0/set/dial", std::string(65, '1'), "", {}},
        {"site/velmarik/pc17/line/0/set/dial",
         std::string("12\0"
                     "3",
                     4),
         "",
         {}},
        {"site/velmarik/pc17/line/0/set/mute", "on", "", {}},
        {"site/velmarik/pc17/line/0/set/hook", "ON", "", {}},
        {"site/velmarik/pc17/line/0/set/hook", "", "", {}},
        {"site/velmarik/pc17/line/8/set/hook", "on", "", {}},
        {"site/velmarik/pc17/line/01/set/hook", "on", "", {}},
        {"site/velmarik/pc17/line/-1/set/hook", "on", "", {}},
        {"site/velmarik/pc17/line/0/set/flash", "1", "", {}},
        {"site/velmarik/pc9/line/0/set/hook", "on", "", {}},
    };
    for (const auto& row : ROWS) {
        const auto call = CommandCall(topics, row.strTopic, row.strPayload);
        if (row.strMethod.empty()) {
            EXPECT_TRUE(std::holds_alternative<remote::BridgeError>(call)) << row.strTopic;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<remote::BridgeCall>(call))
            << row.strTopic << " " << std::get<remote::BridgeError>(call).strError;
        const remote::BridgeCall& made = std::get<remote::BridgeCall>(call);
        EXPECT_EQ(std::string(made.pMethod->szName), row.strMethod) << row.strTopic;
        EXPECT_EQ(made.args, row.args) << row.strTopic << " " << row.strPayload;
        EXPECT_EQ(made.id, row.strTopic.substr(std::string("site/velmarik/pc17/").size()));
    }
    EXPECT_EQ(CommandFilter(topics), "site/velmarik/pc17/line/+/set/+");
}

TEST(Transactions, TextsAndIntegersAreEchoedOtherValuesAreNot) {
    EXPECT_EQ(TransactionOf(R"({"id":1,"call":"Init","transaction":"t-1"})"), "t-1");
    EXPECT_EQ(TransactionOf(R"({"id":1,"transaction":42})"), 42);
    for (const char* szRequest : {R"({"id":1})", R"({"transaction":{"a":1}})",
                                  R"({"transaction":1.5})", R"(["transaction"])", "not json"}) {
        EXPECT_TRUE(TransactionOf(szRequest).is_null()) << szRequest;
    }
    EXPECT_TRUE(TransactionOf(R"({"transaction":")" + std::string(300, 'x') + R"("})").is_null());
    EXPECT_EQ(WithTransaction(R"({"id":1,"result":1})", "t-1"),
              R"({"id":1,"result":1,"transaction":"t-1"})");
    EXPECT_EQ(WithTransaction(R"({"id":1,"result":1})", nullptr), R"({"id":1,"result":1})");
}

// The call model's ringing holds the line's ringing across the cadence's pauses; the call's end
// takes it and the caller away, answered or not.
TEST(LineStates, TheCallsRingingOutlastsTheRingSignal) {
    CLineStates states;
    EXPECT_FALSE(states.CallRinging(0, true, "5551234"));  // no adapter
    states.Arrived(0, "/dev/hidraw3");
    EXPECT_TRUE(states.Ring(0, 1));
    EXPECT_TRUE(states.CallRinging(0, true, "5551234"));
    EXPECT_TRUE(states.Ring(0, 0));
    EXPECT_NE(states.Json(0).find(R"("ringing":true)"), std::string::npos) << states.Json(0);
    EXPECT_NE(states.Json(0).find(R"("callerNumber":"5551234")"), std::string::npos);
    EXPECT_NE(states.Json(0).find(R"("phase":"ringing")"), std::string::npos);
    EXPECT_TRUE(states.CallEnded(0));
    EXPECT_NE(states.Json(0).find(R"("ringing":false)"), std::string::npos);
    EXPECT_EQ(states.Json(0).find("callerNumber"), std::string::npos);
    EXPECT_FALSE(states.CallEnded(0));
}

}  // namespace
}  // namespace velmarik::mqtt
