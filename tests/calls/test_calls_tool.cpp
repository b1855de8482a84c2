// Calls kept by the installed tool as a user runs it: velmarik monitor over simulated adapters
// writes the file that Debian's sqlite3 and velmarik calls read; a monitor killed mid-call leaves
// a call that the next start closes; a file of another program is named while the lines go on;
// velmarik mqtt keeps the line's call retained across the ring cadence on a real mosquitto; a
// site's PostgreSQL takes the calls through --calls postgresql://; Python's csv reads --csv.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "calls/call_record.h"
#include "tests/calls/postgres_server.h"
#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/mqtt_test_client.h"
#include "tests/tool/tool_process.h"
#include "tools/calls/calls_command.h"

namespace velmarik::calls::test {
namespace {

using velmarik::test::CToolProcess;
using velmarik::test::RunTool;
using velmarik::test::ToolPath;
using velmarik::test::ToolRun;
using Json = nlohmann::json;

bool HasEvent(const std::vector<std::string>& lines, const std::string& strEvent,
              const std::string& strDisposition = {}, int nCount = 1) {
    int nSeen = 0;
    for (const std::string& strLine : lines) {
        const Json json = Json::parse(strLine, nullptr, false);
        if (json.is_object() && json.value("event", "") == strEvent &&
            (strDisposition.empty() || json["call"].value("disposition", "") == strDisposition)) {
            ++nSeen;
        }
    }
    return nSeen >= nCount;
}

std::vector<Json> JsonLines(const std::vector<std::string>& lines) {
    std::vector<Json> objects;
    for (const std::string& strLine : lines) {
        objects.push_back(Json::parse(strLine, nullptr, false));
    }
    return objects;
}

std::string RunShell(const std::string& strCommand) {
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    std::string strOut;
    char szBuffer[4096];
    while (std::size_t n = std::fread(szBuffer, 1, sizeof szBuffer, pPipe)) {
        strOut.append(szBuffer, n);
    }
    pclose(pPipe);
    return strOut;
}

// Polls a condition that no output announces (a row in a file or a server), a bounded number of
// times.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + velmarik::test::PROCESS_DEADLINE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class CallsTool : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("velmarik calls tool " + std::to_string(getpid()) + " " +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_strLog = (m_dir / "calls.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::unique_ptr<CToolProcess> Monitor(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{ToolPath(), "--json", "--simulate=1", "--calls", m_strLog};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("monitor");
        return std::make_unique<CToolProcess>(argv, m_dir.string());
    }
    bool WaitFor(CToolProcess& process, const std::string& strEvent,
                 const std::string& strDisposition = {}, int nCount = 1) {
        return process.WaitForStdout([&](const std::vector<std::string>& lines) {
            return HasEvent(lines, strEvent, strDisposition, nCount);
        });
    }

    std::filesystem::path m_dir;
    std::string m_strLog;
};

TEST_F(CallsTool, MonitorKeepsCallsThatSqlite3AndVelmarikCallsRead) {
    auto pMonitor = Monitor({"--ring-gap=1"});
    ASSERT_TRUE(pMonitor->WaitForStdout([](const std::vector<std::string>& lines) {
        return !lines.empty() && lines[0].find("\"Init\"") != std::string::npos;
    })) << pMonitor->Stderr();
    pMonitor->Write("sim ring 0 1\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallStarted")) << pMonitor->Stderr();
    pMonitor->Write("sim callerid 0 0301234\nsim offhook 0\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallAnswered")) << pMonitor->Stderr();
    pMonitor->Write("sim onhook 0\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallEnded", "answered")) << pMonitor->Stderr();
    pMonitor->Write("sim ring 0 1\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallEnded", "missed")) << pMonitor->Stderr();
    pMonitor->Signal(SIGTERM);
    ASSERT_EQ(pMonitor->WaitExit(), 0) << pMonitor->Stderr();

    // The call events come after the event that made them, with the record.
    const std::vector<Json> events = JsonLines(pMonitor->StdoutLines());
    std::size_t nRing = 0, nStarted = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (nRing == 0 && events[i].value("event", "") == "OnPhoneRing") {
            nRing = i;
        }
        if (nStarted == 0 && events[i].value("event", "") == "CallStarted") {
            nStarted = i;
        }
    }
    EXPECT_EQ(nStarted, nRing + 1);
    EXPECT_EQ(events[nStarted]["call"]["direction"], "inbound");

    const Json rows = Json::parse(RunShell("/usr/bin/sqlite3 -json '" + m_strLog +
                                           "' 'SELECT src, disposition, rings FROM calls "
                                           "ORDER BY start'"),
                                  nullptr, false);
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["src"], "0301234");
    EXPECT_EQ(rows[0]["disposition"], "answered");
    EXPECT_EQ(rows[1]["disposition"], "missed");

    const ToolRun listed = RunTool({"--calls", m_strLog, "--json", "calls", "--missed"});
    ASSERT_EQ(listed.nExit, 0) << listed.strStderr;
    ASSERT_EQ(listed.stdoutLines.size(), 1u);
    EXPECT_EQ(Json::parse(listed.stdoutLines[0])["disposition"], "missed");
    const ToolRun summary = RunTool({"--calls", m_strLog, "--json", "calls", "--summary"});
    ASSERT_EQ(summary.nExit, 0) << summary.strStderr;
    const Json totals = Json::parse(summary.stdoutLines.at(0));
    EXPECT_EQ(totals["total"]["calls"], 2);
    EXPECT_EQ(totals["total"]["missed"], 1);
    EXPECT_EQ(totals["lines"][0]["line"], 0);
}

TEST_F(CallsTool, MonitorKilledMidCallLeavesACallTheNextStartCloses) {
    {
        auto pMonitor = Monitor();
        pMonitor->Write("sim ring 0 1\n");
        ASSERT_TRUE(WaitFor(*pMonitor, "CallStarted")) << pMonitor->Stderr();
        pMonitor->Write("sim offhook 0\n");
        ASSERT_TRUE(WaitFor(*pMonitor, "CallAnswered")) << pMonitor->Stderr();
        // Written as it happened: the answer is in the file before the process dies.
        ASSERT_TRUE(Eventually([&] {
            return RunShell("/usr/bin/sqlite3 '" + m_strLog +
                            "' \"SELECT count(*) FROM calls WHERE answer IS NOT NULL\"") == "1\n";
        }));
        pMonitor->Signal(SIGKILL);
        pMonitor->WaitExit();
    }
    EXPECT_EQ(RunShell("/usr/bin/sqlite3 '" + m_strLog + "' 'SELECT disposition FROM calls'"),
              "\n");  // open
    auto pAgain = Monitor();
    ASSERT_TRUE(pAgain->WaitForStdout(
        [](const std::vector<std::string>& lines) { return !lines.empty(); }));
    pAgain->Signal(SIGTERM);
    ASSERT_EQ(pAgain->WaitExit(), 0);
    EXPECT_NE(pAgain->Stderr().find("closed as interrupted"), std::string::npos)
        << pAgain->Stderr();
    const ToolRun listed = RunTool({"--calls", m_strLog, "--json", "calls"});
    ASSERT_EQ(listed.stdoutLines.size(), 1u) << listed.strStderr;
    const Json call = Json::parse(listed.stdoutLines[0]);
    EXPECT_EQ(call["disposition"], "interrupted");
    EXPECT_FALSE(call["end"].is_null());
    EXPECT_GE(call["end"].get<std::string>(), call["answer"].get<std::string>());
}

TEST_F(CallsTool, FileOfAnotherProgramIsNamedAndTheLinesGoOn) {
    ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + m_strLog + "' 'CREATE TABLE notes (a)'").c_str()),
              0);
    auto pMonitor = Monitor();
    pMonitor->Write("sim ring 0 1\nsim offhook 0\nsim onhook 0\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallEnded")) << pMonitor->Stderr();
    pMonitor->Signal(SIGTERM);
    ASSERT_EQ(pMonitor->WaitExit(), 0);
    EXPECT_NE(pMonitor->Stderr().find(m_strLog), std::string::npos) << pMonitor->Stderr();
    EXPECT_NE(pMonitor->Stderr().find("another program's database"), std::string::npos);
    EXPECT_EQ(RunShell("/usr/bin/sqlite3 '" + m_strLog + "' .tables"), "notes\n");
    const ToolRun listed = RunTool({"--calls", m_strLog, "calls"});
    EXPECT_EQ(listed.nExit, 1);
    EXPECT_NE(listed.strStderr.find(m_strLog), std::string::npos) << listed.strStderr;
}

TEST_F(CallsTool, CallsOffKeepsNothing) {
    auto pMonitor = std::make_unique<CToolProcess>(
        std::vector<std::string>{ToolPath(), "--json", "--simulate=1", "--calls=off", "monitor"},
        m_dir.string());
    pMonitor->Write("sim offhook 0\nsim onhook 0\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallEnded")) << pMonitor->Stderr();
    pMonitor->Signal(SIGTERM);
    ASSERT_EQ(pMonitor->WaitExit(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    EXPECT_EQ(RunTool({"--calls=off", "calls"}).nExit, 2);
}

TEST_F(CallsTool, UsageErrorsOfCalls) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--calls", m_strLog, "calls", "--since", "last tuesday"},
          {"--calls", m_strLog, "calls", "--csv", "--summary"},
          {"--calls", m_strLog, "calls", "--direction", "sideways"},
          {"--calls", "postgresql://u:secret@localhost/calls", "calls"},
          {"--calls", m_strLog, "--calls-credentials", "/nonexistent", "calls"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.nExit, 2) << args[3];
        EXPECT_EQ(run.strStderr.find("secret"), std::string::npos) << run.strStderr;
    }
}

TEST(CallsCsv, PythonsCsvReadsWhatWeWrite) {
    CallRecord nasty;
    nasty.uniqueid = "0190a1b2-0000-7000-8000-000000000001";
    nasty.src = "555,1234";
    nasty.caller_name = "Ann \"The\" Lee\r\nsecond line";
    nasty.recordingfile = "/rec/a,b \"c\".wav";
    nasty.start = 1'800'000'000'000;
    nasty.end = nasty.start + 1000;
    nasty.disposition = DISPOSITION_MISSED;
    CallRecord plain = nasty;
    plain.src = "0301234";
    plain.caller_name.clear();
    plain.recordingfile.clear();
    const std::string strCsv = tool::CallsCsv({nasty, plain});
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("calls-" + std::to_string(getpid()) + ".csv");
    std::ofstream(file, std::ios::binary) << strCsv;
    // Python's csv module, strictly: every row as JSON.
    const std::string strOut = RunShell(
        "python3 -c 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
        "newline=\"\"), strict=True))))' '" +
        file.string() + "'");
    std::filesystem::remove(file);
    const Json rows = Json::parse(strOut, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << strOut;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "src");
    EXPECT_EQ(rows[0][3], "start");
    EXPECT_EQ(rows[0][9], "uniqueid");
    EXPECT_EQ(rows[1][0], "555,1234");
    EXPECT_EQ(rows[1][3], "2027-01-15 08:00:00");
    EXPECT_EQ(rows[1][17], nasty.caller_name);
    EXPECT_EQ(rows[1][10], nasty.recordingfile);
    EXPECT_EQ(rows[2][0], "0301234");
    EXPECT_NE(strCsv.find("\r\n"), std::string::npos);
}

TEST(CallsWhen, TakesDatesAndAges) {
    const std::int64_t nNow = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
    std::int64_t nMs = 0;
    ASSERT_TRUE(tool::ParseWhen("7d", nNow, nMs));
    EXPECT_EQ(nMs, nNow - 7 * 86'400'000);
    ASSERT_TRUE(tool::ParseWhen("90m", nNow, nMs));
    EXPECT_EQ(nMs, nNow - 90 * 60'000);
    ASSERT_TRUE(tool::ParseWhen("today", nNow, nMs));
    EXPECT_EQ(FormatTime(nMs), "2027-01-15T00:00:00.000Z");
    ASSERT_TRUE(tool::ParseWhen("yesterday", nNow, nMs));
    EXPECT_EQ(FormatTime(nMs), "2027-01-14T00:00:00.000Z");
    ASSERT_TRUE(tool::ParseWhen("2027-01-01 10:00", nNow, nMs));
    EXPECT_FALSE(tool::ParseWhen("7w", nNow, nMs));
    EXPECT_FALSE(tool::ParseWhen("d", nNow, nMs));
}

TEST_F(CallsTool, MqttKeepsTheLineCallRetainedAcrossTheCadence) {
    using namespace velmarik::test;
    CMosquittoBroker broker;
    const std::string strCredentials =
        WriteCredentials(m_dir.string(), NODE_USER, PasswordOf(NODE_USER));
    CToolProcess node({ToolPath(), "--simulate=1", "--calls", m_strLog, "mqtt", "--broker",
                       broker.Url(), "--node", "desk", "--credentials", strCredentials},
                      m_dir.string());
    MqttClientOptions readerOptions;
    readerOptions.nPort = broker.Port();
    readerOptions.strUser = READER_USER;
    readerOptions.strPassword = PasswordOf(READER_USER);
    CMqttTestClient reader(readerOptions);
    ASSERT_EQ(reader.Subscribe("velmarik/desk/line/0/call"), 1);
    ASSERT_EQ(reader.Subscribe("velmarik/desk/calls"), 1);
    ASSERT_EQ(reader.Subscribe("velmarik/desk/status"), 1);
    ASSERT_TRUE(reader.WaitFor(
        [](const MqttMessage& m) {
            return m.strTopic == "velmarik/desk/status" &&
                   m.strPayload.find("online") != std::string::npos;
        },
        PROCESS_DEADLINE))
        << node.Stderr();
    node.Write("sim ring 0 3\n");
    // The cadence's pause between rings publishes no ringing:false.
    ASSERT_TRUE(reader.WaitFor(
        [](const MqttMessage& m) {
            return m.strTopic == "velmarik/desk/line/0/call" &&
                   m.strPayload.find("\"rings\":3") != std::string::npos;
        },
        PROCESS_DEADLINE))
        << node.Stderr();
    // A late subscriber is told the line rings.
    CMqttTestClient late(readerOptions);
    ASSERT_EQ(late.Subscribe("velmarik/desk/line/0/call"), 1);
    const auto retained =
        late.WaitFor([](const MqttMessage& m) { return m.bRetain; }, PROCESS_DEADLINE);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(Json::parse(retained->strPayload)["ringing"].get<bool>()) << retained->strPayload;
    node.Write("sim offhook 0\nsim onhook 0\n");
    const auto record = reader.WaitFor(
        [](const MqttMessage& m) { return m.strTopic == "velmarik/desk/calls"; }, PROCESS_DEADLINE);
    ASSERT_TRUE(record) << node.Stderr();
    EXPECT_EQ(Json::parse(record->strPayload)["disposition"], "answered");
    EXPECT_EQ(Json::parse(record->strPayload)["rings"].get<int>() >= 1, true);
    for (const MqttMessage& message : reader.Received()) {
        if (message.strTopic == "velmarik/desk/line/0/call" && !message.strPayload.empty() &&
            Json::parse(message.strPayload)["state"] == "ringing") {
            EXPECT_TRUE(Json::parse(message.strPayload)["ringing"].get<bool>());
        }
    }
    // Ended: the retained call is cleared.
    ASSERT_TRUE(reader.WaitFor(
        [](const MqttMessage& m) {
            return m.strTopic == "velmarik/desk/line/0/call" && m.strPayload.empty();
        },
        PROCESS_DEADLINE));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0);
}

TEST_F(CallsTool, SitesPostgresqlTakesTheCallsAndVelmarikCallsReadsThem) {
    CPostgresServer server;
    ASSERT_TRUE(server.Setup()) << server.Error();
    const std::string strCredentials = (m_dir / "pg.credentials").string();
    {
        std::ofstream file(strCredentials);
        file << CPostgresServer::WRITER << "\n" << CPostgresServer::WRITER_PASSWORD << "\n";
    }
    chmod(strCredentials.c_str(), 0600);
    auto pMonitor = std::make_unique<CToolProcess>(
        std::vector<std::string>{ToolPath(), "--json", "--simulate=1", "--calls", server.Url(),
                                 "--calls-credentials", strCredentials, "monitor"},
        m_dir.string());
    pMonitor->Write("Dial 0 0301234\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallStarted")) << pMonitor->Stderr();
    pMonitor->Write("OnHand 0\n");
    ASSERT_TRUE(WaitFor(*pMonitor, "CallEnded")) << pMonitor->Stderr();
    ASSERT_TRUE(Eventually([&] { return server.Psql("SELECT count(*) FROM calls;") == "1\n"; }))
        << pMonitor->Stderr();
    pMonitor->Signal(SIGTERM);
    ASSERT_EQ(pMonitor->WaitExit(), 0);
    EXPECT_EQ(pMonitor->Stderr().find(CPostgresServer::WRITER_PASSWORD), std::string::npos);
    const ToolRun listed = RunTool({"--calls", server.Url(), "--calls-credentials", strCredentials,
                                    "--json", "calls", "--direction", "outbound"});
    ASSERT_EQ(listed.nExit, 0) << listed.strStderr;
    ASSERT_EQ(listed.stdoutLines.size(), 1u);
    EXPECT_EQ(Json::parse(listed.stdoutLines[0])["dst"], "0301234");
}

}  // namespace
}  // namespace velmarik::calls::test
