// Webhooks against real receivers: Python's http.server from the system, plain and over TLS from a
// CA the test makes. Every event once in the receiver's eyes (repeats carry the same id), in
// order, signed; a receiver away, failing or hanging costs nothing but its own queue.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "hooks/call_hooks.h"
#include "hooks/hmac.h"
#include "hooks/webhook_sender.h"
#include "tests/calls/call_test_support.h"
#include "tests/hooks/hook_test_support.h"
#include "tests/tool/tool_process.h"

namespace velmarik::hooks::test {
namespace {

namespace fs = std::filesystem;
using velmarik::test::CToolProcess;

constexpr const char* SECRET = "s3cret-key-of-the-test";

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A port nothing listens on now (a receiver that is away), for a receiver started on it later.
int FreePort() {
    const int nFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t nLength = sizeof address;
    getsockname(nFd, reinterpret_cast<sockaddr*>(&address), &nLength);
    close(nFd);
    return ntohs(address.sin_port);
}

struct Received {
    nlohmann::json headers;
    nlohmann::json body;
    bool bValid = false;
};

class CReceiver {
  public:
    CReceiver(const fs::path& dir, const std::string& strName, int nPort = 0,
              const std::string& strCert = {}, const std::string& strKey = {})
        : m_log(dir / (strName + ".log")), m_mode(dir / (strName + ".mode")) {
        const fs::path portFile = dir / (strName + ".port");
        fs::remove(portFile);
        std::vector<std::string> argv = {
            VELMARIK_PYTHON3, VELMARIK_HOOK_RECEIVER, "--port-file",   portFile.string(), "--log",
            m_log.string(),   "--mode-file",          m_mode.string(), "--secret",        SECRET,
            "--port",         std::to_string(nPort)};
        if (!strCert.empty()) {
            argv.insert(argv.end(), {"--cert", strCert, "--key", strKey});
        }
        m_process = std::make_unique<CToolProcess>(argv);
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(portFile); })) << m_process->Stderr();
        m_nPort = std::stoi(ReadFile(portFile));
    }
    ~CReceiver() { m_process->Signal(SIGKILL); }

    void SetMode(const std::string& strMode) { std::ofstream(m_mode) << strMode; }
    std::string Url(const char* szScheme = "http") const {
        return std::string(szScheme) + "://127.0.0.1:" + std::to_string(m_nPort) + "/hook";
    }
    int Port() const { return m_nPort; }
    std::vector<Received> Requests() const {
        std::vector<Received> requests;
        std::istringstream lines(ReadFile(m_log));
        for (std::string strLine; std::getline(lines, strLine);) {
            const auto entry = nlohmann::json::parse(strLine);
            requests.push_back({entry["headers"],
                                nlohmann::json::parse(entry["body"].get<std::string>()),
                                entry["valid"].get<bool>()});
        }
        return requests;
    }
    // The event ids in the order each was first received.
    std::vector<std::string> FirstSeenIds() const {
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const Received& request : Requests()) {
            const std::string strId = request.body["id"];
            if (seen.insert(strId).second) {
                ids.push_back(strId);
            }
        }
        return ids;
    }

  private:
    fs::path m_log, m_mode;
    std::unique_ptr<CToolProcess> m_process;
    int m_nPort = 0;
};

class Webhooks : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("velmarik-webhooks-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    WebhookSettings Settings(const std::string& strUrl, const std::string& strSpool = "spool") {
        WebhookSettings settings;
        settings.strUrl = strUrl;
        settings.strSecret = SECRET;
        settings.strSpoolDir = (m_dir / strSpool).string();
        settings.retryFirst = std::chrono::milliseconds(20);
        settings.retryMax = std::chrono::milliseconds(200);
        settings.answerTimeout = std::chrono::milliseconds(2000);
        return settings;
    }
    CWebhookSender::Diagnose Sink() {
        return [this](const std::string& strLine) {
            std::lock_guard lock(m_mutex);
            m_diagnostics.push_back(strLine);
        };
    }
    bool Told(const std::string& strPart) {
        std::lock_guard lock(m_mutex);
        for (const std::string& strLine : m_diagnostics) {
            if (strLine.find(strPart) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static std::vector<HookEvent> Burst(int nCalls) {
        std::vector<HookEvent> events;
        calls::CCallIdGenerator ids;
        for (int nCall = 0; nCall < nCalls; ++nCall) {
            for (const char* szEvent :
                 {HOOK_EVENT_RINGING, HOOK_EVENT_ANSWERED, HOOK_EVENT_ENDED}) {
                HookEvent event;
                event.nTimeMs = 1'800'000'000'000 + nCall * 1000;
                event.strId = ids.Next(event.nTimeMs);
                event.strEvent = szEvent;
                event.record.uniqueid = "call-" + std::to_string(nCall);
                event.record.direction = calls::DIRECTION_INBOUND;
                event.record.src = "55501" + std::to_string(nCall);
                event.record.line = nCall % 8;
                events.push_back(event);
            }
        }
        return events;
    }
    static std::vector<std::string> Ids(const std::vector<HookEvent>& events) {
        std::vector<std::string> ids;
        for (const HookEvent& event : events) {
            ids.push_back(event.strId);
        }
        return ids;
    }

    fs::path m_dir;
    std::mutex m_mutex;
    std::vector<std::string> m_diagnostics;
};

TEST_F(Webhooks, EveryEventOfAnsweredMissedAndOutboundCallsInOrderSigned) {
    CReceiver receiver(m_dir, "crm");
    CWebhookSender sender(Settings(receiver.Url()), Sink());
    std::string strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;

    calls::test::CFakeClock clock;
    calls::CCallModel model({}, &clock);
    CCallEventFeed feed({}, &clock);
    feed.AddSink(&sender);
    model.AddObserver(&feed);
    const auto Wait = [&](int nMs) {
        clock.Advance(nMs);
        model.Expire();
        feed.Expire();
    };
    // Answered on line 0, missed on line 1, outbound on line 2.
    model.OnIncomingPhone(0, "02071234567");
    model.OnPhoneRing(0, 1);
    model.OnPhoneStateChange(0, 1);
    Wait(4000);
    model.OnPhoneStateChange(0, 0);
    model.OnPhoneRing(1, 1);
    Wait(1000);
    model.OnPhoneRing(1, 0);
    model.OnIncomingPhone(1, "4930555");
    Wait(9000);
    model.OnPhoneStateChange(2, 1);
    model.NoteDial(2, "5551234");
    Wait(3000);
    model.OnPhoneStateChange(2, 0);

    const std::vector<std::string> want = {"ringing 0 02071234567", "answered 0 02071234567",
                                           "ended 0 02071234567",   "ringing 1 4930555",
                                           "missed 1 4930555",      "ended 1 4930555",
                                           "ended 2 5551234"};
    ASSERT_TRUE(WaitUntil([&] { return receiver.Requests().size() >= want.size(); }));
    std::vector<std::string> got;
    for (const Received& request : receiver.Requests()) {
        EXPECT_TRUE(request.bValid) << request.body;
        EXPECT_EQ(request.headers["X-Velmarik-Timestamp"].get<std::string>(),
                  std::to_string(request.body["timestamp"].get<std::int64_t>()));
        EXPECT_EQ(request.headers["X-Velmarik-Event-Id"], request.body["id"]);
        EXPECT_EQ(request.headers["X-Velmarik-Event"], request.body["event"]);
        EXPECT_EQ(request.headers["Content-Type"], "application/json");
        got.push_back(request.body["event"].get<std::string>() + " " +
                      std::to_string(request.body["line"].get<int>()) + " " +
                      request.body["number"].get<std::string>());
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(receiver.Requests()[5].body["call"]["disposition"], "missed");
    EXPECT_EQ(receiver.Requests()[2].body["call"]["billsec"], 4);
    sender.Stop();
    EXPECT_EQ(sender.Counters().nDelivered, want.size());
}

TEST_F(Webhooks, ReceiverAwayForABurstGetsEveryEventOnceBackInOrder) {
    const int nPort = FreePort();
    CWebhookSender sender(Settings("http://127.0.0.1:" + std::to_string(nPort) + "/hook"), Sink());
    std::string strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;
    const auto events = Burst(20);
    for (const HookEvent& event : events) {
        sender.Post(event);
    }
    ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nFailedAttempts >= 2; }));
    EXPECT_TRUE(Told("events wait, the next attempt in"));
    CReceiver receiver(m_dir, "late", nPort);
    ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nDelivered == events.size(); }));
    EXPECT_EQ(receiver.FirstSeenIds(), Ids(events));
    EXPECT_EQ(sender.Counters().nPending, 0U);
    EXPECT_TRUE(Told("delivering again after"));
}

TEST_F(Webhooks, FailingReceiverIsAskedAgainWithTheSameIdUntilItTakesIt) {
    CReceiver receiver(m_dir, "flaky");
    receiver.SetMode("500");
    CWebhookSender sender(Settings(receiver.Url()), Sink());
    std::string strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;
    const auto events = Burst(2);
    for (const HookEvent& event : events) {
        sender.Post(event);
    }
    ASSERT_TRUE(WaitUntil([&] { return receiver.Requests().size() >= 3; }));
    EXPECT_TRUE(Told("the receiver answered 500"));
    receiver.SetMode("ok");
    ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nDelivered == events.size(); }));
    EXPECT_EQ(receiver.FirstSeenIds(), Ids(events));
    // Before the first success every request was the first event again.
    const auto requests = receiver.Requests();
    EXPECT_EQ(requests[0].body["id"], events[0].strId);
    EXPECT_EQ(requests[1].body["id"], events[0].strId);
    EXPECT_EQ(requests[2].body["id"], events[0].strId);
}

TEST_F(Webhooks, HangingReceiverHoldsUpOnlyItsOwnQueue) {
    CReceiver hanging(m_dir, "hanging");
    hanging.SetMode("hang");
    CReceiver healthy(m_dir, "healthy");
    WebhookSettings slow = Settings(hanging.Url(), "spool-hanging");
    slow.answerTimeout = std::chrono::milliseconds(300);
    CWebhookSender hangingSender(slow, Sink());
    CWebhookSender healthySender(Settings(healthy.Url(), "spool-healthy"), Sink());
    std::string strError;
    ASSERT_TRUE(hangingSender.Start(strError)) << strError;
    ASSERT_TRUE(healthySender.Start(strError)) << strError;
    const auto events = Burst(3);
    for (const HookEvent& event : events) {
        hangingSender.Post(event);
        healthySender.Post(event);
    }
    ASSERT_TRUE(WaitUntil([&] { return healthySender.Counters().nDelivered == events.size(); }));
    EXPECT_EQ(hangingSender.Counters().nDelivered, 0U);
    ASSERT_TRUE(WaitUntil([&] { return hangingSender.Counters().nFailedAttempts >= 1; }));
    EXPECT_TRUE(Told("Timeout was reached"));
    hanging.SetMode("ok");
    ASSERT_TRUE(WaitUntil([&] { return hangingSender.Counters().nDelivered == events.size(); }));
    EXPECT_EQ(hanging.FirstSeenIds(), Ids(events));
}

TEST_F(Webhooks, WhatAStopLeftIsSentFirstAtTheNextStart) {
    const int nPort = FreePort();
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort) + "/hook";
    const auto events = Burst(3);
    {
        CWebhookSender sender(Settings(strUrl), Sink());
        std::string strError;
        ASSERT_TRUE(sender.Start(strError)) << strError;
        for (std::size_t i = 0; i < 5; ++i) {
            sender.Post(events[i]);
        }
        ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nPending == 5; }));
        sender.Stop();
    }
    CReceiver receiver(m_dir, "after", nPort);
    CWebhookSender sender(Settings(strUrl), Sink());
    std::string strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;
    EXPECT_TRUE(Told("5 events left by an earlier run are sent first"));
    for (std::size_t i = 5; i < events.size(); ++i) {
        sender.Post(events[i]);
    }
    ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nDelivered == events.size(); }));
    EXPECT_EQ(receiver.FirstSeenIds(), Ids(events));
    // Nothing is left on disk once delivered.
    EXPECT_TRUE(fs::is_empty(m_dir / "spool"));
}

// What an earlier run left that is no event of ours (cut short, written over) is given up and
// told; it holds up none of the events behind it, and a header is never made of what it holds.
TEST_F(Webhooks, SpooledFileThatIsNoEventIsGivenUpAndTheRestSent) {
    CReceiver receiver(m_dir, "crm");
    const auto events = Burst(1);
    const fs::path spool = m_dir / "spool";
    fs::create_directories(spool);
    const auto Spooled = [&](int nSequence, const std::string& strText) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "%020d.json", nSequence);
        std::ofstream(spool / szName) << strText;
    };
    Spooled(1, "{\"id\":\"0190d6a0-0000-7000-8000-0000000");
    Spooled(2, HookEventJson(events[0]));
    Spooled(3, R"({"id":"x\r\nX-Injected: 1","event":"ringing"})");
    Spooled(4, "[1,2]");
    Spooled(5, HookEventJson(events[1]) + "\n");  // as an editor leaves it

    CWebhookSender sender(Settings(receiver.Url()), Sink());
    std::string strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;
    sender.Post(events[2]);
    ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nDelivered == 3; }));
    EXPECT_EQ(receiver.FirstSeenIds(), Ids(events));
    EXPECT_EQ(sender.Counters().nDropped, 3U);
    EXPECT_EQ(sender.Counters().nPending, 0U);
    EXPECT_TRUE(Told("no event document was given up"));
    for (const Received& request : receiver.Requests()) {
        EXPECT_TRUE(request.bValid);
        EXPECT_FALSE(request.headers.contains("X-Injected"));
    }
}

// A host's thread may still post while the owner stops the sender: what the stop let in is on
// disk afterwards, and the two threads share nothing unguarded (ThreadSanitizer's lane).
TEST_F(Webhooks, PostRacingStopLosesNothingItLetIn) {
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/hook";
    const auto events = Burst(40);
    std::atomic<std::size_t> nPosted{0};
    {
        CWebhookSender sender(Settings(strUrl), Sink());
        std::string strError;
        ASSERT_TRUE(sender.Start(strError)) << strError;
        std::atomic<bool> bStarted{false};
        std::thread poster([&] {
            for (const HookEvent& event : events) {
                sender.Post(event);
                nPosted.fetch_add(1);
                bStarted.store(true);
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return bStarted.load(); }));
        const std::size_t nBeforeStop = nPosted.load();
        sender.Stop();
        poster.join();
        // Every post that returned before the stop began is kept; those racing it may or may not
        // be, but none is half kept.
        EXPECT_GE(sender.Counters().nPending, nBeforeStop);
    }
    CWebhookSender again(Settings(strUrl), Sink());
    std::string strError;
    ASSERT_TRUE(again.Start(strError)) << strError;
    const std::size_t nFiles = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(m_dir / "spool"), fs::directory_iterator()));
    EXPECT_EQ(again.Counters().nPending, nFiles);
    EXPECT_LE(nFiles, events.size());
}

TEST(UrlForDiagnostics, ShowsNoPassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://crm.example/hook", "https://crm.example/hook"},
        {"https://user:s3cret@crm.example/hook", "https://user:***@crm.example/hook"},
        {"https://user:s3cret@crm.example", "https://user:***@crm.example"},
        {"http://u:p@ss@10.0.0.1:8080/", "http://u:***@10.0.0.1:8080/"},
        {"http://user@crm.example/x", "http://user@crm.example/x"},
        {"http://crm.example:8080/in?to=a@b:c", "http://crm.example:8080/in?to=a@b:c"},
    };
    for (const auto& [strUrl, strShown] : cases) {
        EXPECT_EQ(UrlForDiagnostics(strUrl), strShown) << strUrl;
    }
}

// A receiver that wants Basic authentication is given it in the URL; its password never reaches
// the diagnostics (the journal, a terminal).
TEST_F(Webhooks, PasswordInTheUrlIsNeverTold) {
    const std::string strUrl =
        "http://crm-user:pa55-w0rd@127.0.0.1:" + std::to_string(FreePort()) + "/hook";
    {
        CWebhookSender sender(Settings(strUrl), Sink());
        std::string strError;
        ASSERT_TRUE(sender.Start(strError)) << strError;
        sender.Post(Burst(1)[0]);
        ASSERT_TRUE(WaitUntil([&] { return sender.Counters().nFailedAttempts >= 1; }));
    }
    CWebhookSender again(Settings(strUrl), Sink());
    std::string strError;
    ASSERT_TRUE(again.Start(strError)) << strError;
    again.Stop();
    EXPECT_TRUE(Told("crm-user:***@127.0.0.1"));
    EXPECT_TRUE(Told("left by an earlier run"));
    EXPECT_FALSE(Told("pa55-w0rd"));
}

TEST_F(Webhooks, HttpsReceiverIsVerified) {
    const fs::path ca = m_dir / "ca.pem", caKey = m_dir / "ca.key", cert = m_dir / "cert.pem",
                   key = m_dir / "key.pem", request = m_dir / "cert.csr", ext = m_dir / "ext.cnf";
    const std::string strOpenssl = VELMARIK_OPENSSL;
    const auto Run = [](const std::string& strCommand) {
        return std::system((strCommand + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(
        Run(strOpenssl + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " +
            caKey.string() + " -out " + ca.string()),
        0);
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_EQ(Run(strOpenssl + " req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " +
                  key.string() + " -out " + request.string()),
              0);
    ASSERT_EQ(Run(strOpenssl + " x509 -req -days 2 -in " + request.string() + " -CA " +
                  ca.string() + " -CAkey " + caKey.string() + " -CAcreateserial -extfile " +
                  ext.string() + " -out " + cert.string()),
              0);
    CReceiver receiver(m_dir, "tls", 0, cert.string(), key.string());
    const auto events = Burst(1);

    WebhookSettings trusted = Settings(receiver.Url("https"), "spool-trusted");
    trusted.strCaFile = ca.string();
    CWebhookSender trustedSender(trusted, Sink());
    CWebhookSender untrustedSender(Settings(receiver.Url("https"), "spool-untrusted"), Sink());
    std::string strError;
    ASSERT_TRUE(trustedSender.Start(strError)) << strError;
    ASSERT_TRUE(untrustedSender.Start(strError)) << strError;
    for (const HookEvent& event : events) {
        trustedSender.Post(event);
        untrustedSender.Post(event);
    }
    ASSERT_TRUE(WaitUntil([&] { return trustedSender.Counters().nDelivered == events.size(); }));
    ASSERT_TRUE(WaitUntil([&] { return untrustedSender.Counters().nFailedAttempts >= 2; }));
    EXPECT_EQ(untrustedSender.Counters().nDelivered, 0U);
    EXPECT_TRUE(Told("SSL peer certificate or SSH remote key was not OK") ||
                Told("SSL certificate problem"));
    EXPECT_EQ(receiver.FirstSeenIds(), Ids(events));
}

TEST_F(Webhooks, TheDocumentedReceiverTakesSignedEventsAndRefusesOthers) {
    const fs::path keyFile = m_dir / "webhook.key";
    std::ofstream(keyFile) << SECRET << "\n";
    const int nPort = FreePort();
    CToolProcess example({VELMARIK_PYTHON3, VELMARIK_EXAMPLE_RECEIVER, "--port",
                          std::to_string(nPort), "--secret-file", keyFile.string()});
    ASSERT_TRUE(WaitUntil([&] {
        return example.Stderr().find("listening on") != std::string::npos;
    })) << example.Stderr();
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort) + "/";
    WebhookSettings forged = Settings(strUrl, "spool-forged");
    forged.strSecret = "not-the-key";
    CWebhookSender forger(forged, Sink());
    CWebhookSender sender(Settings(strUrl, "spool-genuine"), Sink());
    std::string strError;
    ASSERT_TRUE(forger.Start(strError)) << strError;
    ASSERT_TRUE(sender.Start(strError)) << strError;
    auto events = Burst(1);
    events[0].record.caller_name = "Zoë \"the\" O'Neil";
    forger.Post(events[0]);
    ASSERT_TRUE(WaitUntil([&] { return Told("the receiver answered 401"); }));
    for (const HookEvent& event : events) {
        sender.Post(event);
    }
    ASSERT_TRUE(WaitUntil([&] { return example.StdoutLines().size() >= events.size(); }));
    const auto lines = example.StdoutLines();
    ASSERT_EQ(lines.size(), events.size());
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["event"], "ringing");
    EXPECT_EQ(first["name"], "Zoë \"the\" O'Neil");
    EXPECT_EQ(first["id"], events[0].strId);
    forger.Stop();
    example.Signal(SIGINT);
}

struct OptionCase {
    const char* szValue;
    const char* szUrl;  // nullptr: refused
    std::vector<std::string> events;
};

class WebhookOptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WebhookOptionTable, ReadsEventsAndUrl) {
    const OptionCase& row = GetParam();
    std::string strUrl, strError;
    std::vector<std::string> events;
    const bool bOk = ParseWebhookOption(row.szValue, strUrl, events, strError);
    if (row.szUrl == nullptr) {
        EXPECT_FALSE(bOk) << row.szValue;
        EXPECT_FALSE(strError.empty());
        return;
    }
    ASSERT_TRUE(bOk) << strError;
    EXPECT_EQ(strUrl, row.szUrl);
    EXPECT_EQ(events, row.events);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WebhookOptionTable,
    ::testing::Values(
        OptionCase{"https://crm.example/hook?a=b&c=d", "https://crm.example/hook?a=b&c=d", {}},
        OptionCase{"ringing,missed=http://h:8/x?y=z", "http://h:8/x?y=z", {"ringing", "missed"}},
        OptionCase{"ended=https://h/", "https://h/", {"ended"}},
        OptionCase{"rung=https://h/", nullptr, {}}, OptionCase{"ftp://h/", nullptr, {}},
        OptionCase{"file:///etc/passwd", nullptr, {}}, OptionCase{"http://", nullptr, {}},
        OptionCase{"http://h/a b", nullptr, {}}));

// A receiver named in two options is one sender with both filters: two would share one spool.
TEST_F(Webhooks, ReceiverNamedTwiceIsOneSenderWithBothFilters) {
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/hook";
    CallHooksOptions options;
    options.strStateDir = m_dir.string();
    options.webhooks = {"ringing=" + strUrl, "ended,ringing=" + strUrl,
                        "missed=" + strUrl + "/other", strUrl + "/all", "ended=" + strUrl + "/all"};
    std::string strError;
    const auto pHooks = CCallHooks::Create(options, Sink(), strError);
    ASSERT_TRUE(pHooks) << strError;
    ASSERT_EQ(pHooks->Webhooks().size(), 3U);
    EXPECT_EQ(pHooks->Webhooks()[0]->Settings().events,
              (std::vector<std::string>{"ringing", "ended"}));
    EXPECT_EQ(pHooks->Webhooks()[1]->Settings().events, std::vector<std::string>{"missed"});
    EXPECT_TRUE(pHooks->Webhooks()[2]->Settings().events.empty());
}

TEST_F(Webhooks, SecretFileOthersMayReadIsRefused) {
    const fs::path keyFile = m_dir / "key";
    std::ofstream(keyFile) << "abc\n";
    chmod(keyFile.c_str(), 0644);
    std::string strSecret, strError;
    EXPECT_FALSE(ReadSecretFile(keyFile.string(), strSecret, strError));
    EXPECT_NE(strError.find("chmod 600"), std::string::npos) << strError;
    chmod(keyFile.c_str(), 0600);
    ASSERT_TRUE(ReadSecretFile(keyFile.string(), strSecret, strError)) << strError;
    EXPECT_EQ(strSecret, "abc");
    EXPECT_FALSE(ReadSecretFile("/dev/zero", strSecret, strError));
    EXPECT_FALSE(ReadSecretFile((m_dir / "none").string(), strSecret, strError));
}

TEST(Signature, IsHmacSha256OfTheBody) {
    // RFC 4231, test case 2.
    EXPECT_EQ(SignatureHeaderValue("Jefe", "what do ya want for nothing?"),
              "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace velmarik::hooks::test
