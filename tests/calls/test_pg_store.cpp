// The site's store against a real PostgreSQL server that the test starts: TLS with the server's
// certificate checked, three nodes writing at once while the server is stopped and started
// again (every call there once, each node's in the order they ended), a read-only role refused
// without a call lost, and texts built to break out of their SQL string kept as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "calls/call_recorder.h"
#include "calls/pg_store.h"
#include "tests/calls/postgres_server.h"

namespace velmarik::calls::test {
namespace {

constexpr std::int64_t T0 = 1'800'000'000'000;

CallRecord MakeCall(const std::string& strNode, int nIndex) {
    char szId[40];
    std::snprintf(szId, sizeof szId, "0190a1b2-%04x-7000-8000-%012d",
                  static_cast<unsigned>(std::hash<std::string>{}(strNode)&0xFFFF), nIndex);
    CallRecord record;
    record.uniqueid = szId;
    record.node = strNode;
    record.line = nIndex % 8;
    record.direction = DIRECTION_INBOUND;
    record.src = "555" + std::to_string(nIndex);
    record.clid = record.src;
    record.start = T0 + nIndex * 1000;
    record.answer = record.start + 3000;
    record.end = record.start + 63'000;
    record.rings = 2;
    record.disposition = DISPOSITION_ANSWERED;
    FillDurations(record);
    return record;
}

class PgStore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pServer = new CPostgresServer;
        if (!s_pServer->Setup()) {
            s_strSetupError = s_pServer->Error();
        }
    }
    static void TearDownTestSuite() {
        delete s_pServer;
        s_pServer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_strSetupError.empty()) << s_strSetupError;
        s_pServer->Psql("DROP TABLE IF EXISTS calls;");
        m_dir = std::filesystem::path(s_pServer->Folder()) /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_dir);
    }

    static PgCredentials Writer() {
        return {CPostgresServer::WRITER, CPostgresServer::WRITER_PASSWORD};
    }

    static CPostgresServer* s_pServer;
    static std::string s_strSetupError;
    std::filesystem::path m_dir;
};

CPostgresServer* PgStore::s_pServer = nullptr;
std::string PgStore::s_strSetupError;

TEST_F(PgStore, SavesOverTlsAndReadsBackOnceWhateverTheRepeats) {
    std::string strError;
    auto pStore = CPgCallStore::Make(s_pServer->Url(), Writer(), strError);
    ASSERT_TRUE(pStore) << strError;
    CallRecord record = MakeCall("desk", 1);
    record.src = "5'); DROP TABLE calls; --";
    record.caller_name = "O'Brien \"Bob\" \\";
    record.recordingfile = "/srv/rec/it's $1 here.wav";
    ASSERT_TRUE(pStore->Save(record)) << pStore->LastError();
    record.recording_sha256 = std::string(64, 'f');
    ASSERT_TRUE(pStore->Save(record)) << pStore->LastError();  // the recording, final later
    EXPECT_EQ(s_pServer->Psql("SELECT count(*) FROM calls;"), "1\n");
    EXPECT_EQ(s_pServer->Psql("SELECT src FROM calls;"), record.src + "\n");
    // The session went over TLS.
    EXPECT_EQ(s_pServer->Psql("SELECT bool_or(ssl) FROM pg_stat_ssl JOIN pg_stat_activity USING "
                              "(pid) WHERE application_name = 'velmarik';"),
              "t\n");
    std::vector<CallRecord> read;
    CallFilter filter;
    filter.strNumber = "'); DROP";
    ASSERT_TRUE(pStore->Query(filter, read)) << pStore->LastError();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].uniqueid, record.uniqueid);
    EXPECT_EQ(read[0].src, record.src);
    EXPECT_EQ(read[0].caller_name, record.caller_name);
    EXPECT_EQ(read[0].recordingfile, record.recordingfile);
    EXPECT_EQ(read[0].recording_sha256, record.recording_sha256);
    EXPECT_EQ(read[0].start, record.start);
    EXPECT_EQ(read[0].end, record.end);
    EXPECT_EQ(read[0].billsec, 60);
}

TEST_F(PgStore, CertificateOfAnotherNameIsRefused) {
    std::string strUrl = s_pServer->Url();
    strUrl.replace(strUrl.find("localhost"), 9, "127.0.0.2");  // not in the certificate
    std::string strError;
    auto pStore = CPgCallStore::Make(strUrl, Writer(), strError);
    ASSERT_TRUE(pStore) << strError;
    EXPECT_FALSE(pStore->Save(MakeCall("desk", 1)));
    EXPECT_EQ(pStore->LastError().find(CPostgresServer::WRITER_PASSWORD), std::string::npos);
}

TEST_F(PgStore, PasswordInTheUrlIsRefusedAndNeverShown) {
    std::string strError;
    const std::string strUrl =
        "postgresql://velmarik_writer:s3cret@localhost:" + std::to_string(s_pServer->Port()) +
        "/calls";
    EXPECT_FALSE(CPgCallStore::Make(strUrl, {}, strError));
    EXPECT_NE(strError.find("--calls-credentials"), std::string::npos) << strError;
    EXPECT_EQ(strError.find("s3cret"), std::string::npos) << strError;
    EXPECT_EQ(DescribePgUrl(strUrl).find("s3cret"), std::string::npos);
    EXPECT_FALSE(CPgCallStore::Make("mysql://localhost/calls", {}, strError));
}

TEST_F(PgStore, WrongPasswordIsRefusedWithoutShowingIt) {
    std::string strError;
    auto pStore =
        CPgCallStore::Make(s_pServer->Url(), {CPostgresServer::WRITER, "wrong pass"}, strError);
    ASSERT_TRUE(pStore);
    EXPECT_FALSE(pStore->Save(MakeCall("desk", 1)));
    EXPECT_TRUE(pStore->WasRefused()) << pStore->LastError();
    EXPECT_EQ(pStore->LastError().find("wrong pass"), std::string::npos);
}

// What the nodes' recorders tell of, gathered for the test to read.
class CDiagnostics {
  public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& strLine) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text += strLine + "\n";
        };
    }
    std::string Text() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

  private:
    std::mutex m_mutex;
    std::string m_text;
};

TEST_F(PgStore, ThreeNodesAtOnceWithTheServerStoppedMidRunLoseNoCallAndRepeatNone) {
    constexpr int CALLS_PER_NODE = 60;
    const std::vector<std::string> nodes{"front", "back", "yard"};
    CDiagnostics diagnostics;
    std::vector<std::unique_ptr<CCallRecorder>> recorders;
    for (const std::string& strNode : nodes) {
        CallRecorderSettings settings;
        settings.strLogPath = (m_dir / (strNode + ".sqlite")).string();
        settings.strServerUrl = s_pServer->Url();
        settings.credentials = Writer();
        settings.nRetryFirstMs = 50;
        settings.nRetryMaxMs = 400;
        settings.diagnostic = diagnostics.Sink();
        recorders.push_back(std::make_unique<CCallRecorder>(settings));
        std::string strError;
        ASSERT_TRUE(recorders.back()->Start(strError)) << strError;
    }
    std::vector<std::thread> writers;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        writers.emplace_back([&, n] {
            for (int i = 0; i < CALLS_PER_NODE; ++i) {
                const CallRecord record = MakeCall(nodes[n], i);
                CallRecord open = record;
                open.end = 0;
                open.disposition.clear();
                recorders[n]->OnCallStarted(open);
                recorders[n]->OnCallEnded(record);
                if (i == CALLS_PER_NODE / 3) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    }
    // Away while the nodes write; back before they are done.
    ASSERT_TRUE(s_pServer->Stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(s_pServer->Start()) << s_pServer->Error();
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (auto& pRecorder : recorders) {
        EXPECT_TRUE(pRecorder->Flush(std::chrono::seconds(60))) << diagnostics.Text();
    }
    EXPECT_EQ(s_pServer->Psql("SELECT count(*), count(DISTINCT uniqueid) FROM calls;"),
              std::to_string(CALLS_PER_NODE * nodes.size()) + "|" +
                  std::to_string(CALLS_PER_NODE * nodes.size()) + "\n");
    // Each node's calls reached the server in the order they ended: the transaction ids that
    // wrote them never go back.
    for (const std::string& strNode : nodes) {
        const std::string strOut = s_pServer->Psql(
            "SELECT bool_and(ordered) FROM (SELECT xmin::text::bigint >= lag(xmin::text::bigint, "
            "1, 0) OVER (ORDER BY start) AS ordered FROM calls WHERE node = '" +
            strNode + "') AS steps;");
        EXPECT_EQ(strOut, "t\n") << strNode;
    }
    EXPECT_NE(diagnostics.Text().find("takes calls again"), std::string::npos)
        << diagnostics.Text();
    EXPECT_EQ(diagnostics.Text().find(CPostgresServer::WRITER_PASSWORD), std::string::npos);
}

TEST_F(PgStore, ReadOnlyRoleIsRefusedAndTheCallsWaitInTheSpool) {
    {
        std::string strError;
        auto pWriter = CPgCallStore::Make(s_pServer->Url(), Writer(), strError);
        ASSERT_TRUE(pWriter->Save(MakeCall("desk", 0))) << pWriter->LastError();
    }
    ASSERT_EQ(
        s_pServer->Psql(std::string("GRANT SELECT ON calls TO ") + CPostgresServer::READER + ";"),
        "");
    CDiagnostics diagnostics;
    CallRecorderSettings settings;
    settings.strLogPath = (m_dir / "desk.sqlite").string();
    settings.strServerUrl = s_pServer->Url();
    settings.credentials = {CPostgresServer::READER, CPostgresServer::READER_PASSWORD};
    settings.nRetryFirstMs = 50;
    settings.nRetryMaxMs = 200;
    settings.diagnostic = diagnostics.Sink();
    {
        CCallRecorder recorder(settings);
        std::string strError;
        ASSERT_TRUE(recorder.Start(strError)) << strError;
        for (int i = 1; i <= 3; ++i) {
            recorder.OnCallEnded(MakeCall("desk", i));
        }
        EXPECT_FALSE(recorder.Flush(std::chrono::milliseconds(1500)));
        EXPECT_EQ(recorder.ForwardedCount(), 0);
    }
    EXPECT_NE(diagnostics.Text().find("permission denied"), std::string::npos)
        << diagnostics.Text();
    EXPECT_EQ(s_pServer->Psql("SELECT count(*) FROM calls;"), "1\n");
    std::string strError;
    auto pLog =
        CSqliteCallStore::Open(settings.strLogPath, CSqliteCallStore::Mode::ReadWrite, strError);
    ASSERT_TRUE(pLog) << strError;
    std::int64_t nSpooled = 0;
    ASSERT_TRUE(pLog->SpoolCount(nSpooled));
    EXPECT_EQ(nSpooled, 3);

    // The right role later: the same spool reaches the server, in full.
    settings.credentials = Writer();
    CCallRecorder recorder(settings);
    ASSERT_TRUE(recorder.Start(strError)) << strError;
    EXPECT_TRUE(recorder.Flush(std::chrono::seconds(30))) << diagnostics.Text();
    EXPECT_EQ(s_pServer->Psql("SELECT count(*) FROM calls;"), "4\n");
}

}  // namespace
}  // namespace velmarik::calls::test
