// The caller-name lookup against a real HTTP server, Python's http.server, started by each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contacts/caller_names.h"
#include "contacts/http_lookup.h"
#include "lookup_server_process.h"
#include "temp_folder.h"

namespace velmarik::contacts {
namespace {

using namespace std::chrono_literals;
using test::CLookupServer;
using test::CTempFolder;

constexpr auto GENEROUS = 30s;  // a guard against a hang, never a measure of speed

// Asks once and waits for the answer, whether it came at once from the cache or later.
struct Asked {
    LookupAnswer answer;
    bool bKept = false;
};

Asked AskAndWait(CHttpLookup& lookup, const std::string& strUrl) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<LookupAnswer> answer;
    const std::optional<LookupAnswer> kept = lookup.Ask(strUrl, [&](const LookupAnswer& a) {
        std::lock_guard lock(mutex);
        answer = a;
        done.notify_all();
    });
    if (kept) {
        return {*kept, true};
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, GENEROUS, [&] { return answer.has_value(); }));
    return {answer.value_or(LookupAnswer{}), false};
}

struct LookupRow {
    const char* szCase;
    const char* szPath;  // with {e164} where the number goes
    const char* szJsonField;
    LookupAnswer::Result eResult;
    const char* szName;    // for Name
    const char* szDetail;  // a part of the failure's detail
};

const LookupRow LOOKUP_ROWS[] = {
    {"json_hit", "/json?n={e164}", "contact.name", LookupAnswer::Result::Name, "CRM +49401234567",
     ""},
    {"plain_text_hit", "/text?n={e164}", "", LookupAnswer::Result::Name,
     "Müller GmbH – +49401234567", ""},
    {"miss_is_404", "/miss?n={e164}", "contact.name", LookupAnswer::Result::NoName, "", ""},
    {"json_null_is_no_name", "/null?n={e164}", "contact.name", LookupAnswer::Result::NoName, "",
     ""},
    {"server_error", "/error?n={e164}", "contact.name", LookupAnswer::Result::Failed, "",
     "HTTP status 500"},
    {"bad_json", "/badjson?n={e164}", "contact.name", LookupAnswer::Result::Failed, "",
     "the answer is no JSON"},
    {"huge_answer", "/huge?n={e164}", "contact.name", LookupAnswer::Result::Failed, "",
     "the answer is longer than 65536 bytes"},
    {"hang_ends_at_the_deadline", "/hang?n={e164}", "contact.name", LookupAnswer::Result::Failed,
     "", "no answer within 300 ms"},
};

class HttpLookup : public ::testing::TestWithParam<LookupRow> {};

TEST_P(HttpLookup, AnswersAsTheServerDoes) {
    const LookupRow& row = GetParam();
    CTempFolder folder;
    CLookupServer server(folder);
    HttpLookupSettings settings;
    settings.strUrlTemplate = server.Base() + row.szPath;
    settings.strJsonField = row.szJsonField;
    settings.deadline = 300ms;
    CHttpLookup lookup(settings);
    const Asked asked = AskAndWait(lookup, lookup.UrlFor("+49401234567", "0401234567", 0));
    EXPECT_FALSE(asked.bKept);
    EXPECT_EQ(asked.answer.eResult, row.eResult) << asked.answer.strDetail;
    EXPECT_EQ(asked.answer.strName, row.szName);
    EXPECT_NE(asked.answer.strDetail.find(row.szDetail), std::string::npos)
        << asked.answer.strDetail;
}

INSTANTIATE_TEST_SUITE_P(Server, HttpLookup, ::testing::ValuesIn(LOOKUP_ROWS),
                         [](const auto& info) { return std::string(info.param.szCase); });

TEST(HttpLookupCache, NamesAndMissesAreKeptForTheSetTimeFailuresNot) {
    CTempFolder folder;
    CLookupServer server(folder);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    std::mutex clockMutex;
    HttpLookupSettings settings;
    settings.strUrlTemplate = server.Base() + "/json?n={e164}";
    settings.strJsonField = "contact.name";
    settings.cacheFor = 60s;
    CHttpLookup lookup(settings, [&] {
        std::lock_guard lock(clockMutex);
        return now;
    });
    const std::string strUrl = lookup.UrlFor("+16502530000", "", 0);
    EXPECT_FALSE(AskAndWait(lookup, strUrl).bKept);
    const Asked again = AskAndWait(lookup, strUrl);
    EXPECT_TRUE(again.bKept);
    EXPECT_EQ(again.answer.strName, "CRM +16502530000");
    {
        std::lock_guard lock(clockMutex);
        now += 61s;
    }
    EXPECT_FALSE(AskAndWait(lookup, strUrl).bKept);
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/json?n=%2B16502530000", "/json?n=%2B16502530000"}));

    const std::string strFailing = server.Base() + "/error?n=1";
    EXPECT_FALSE(AskAndWait(lookup, strFailing).bKept);
    EXPECT_FALSE(AskAndWait(lookup, strFailing).bKept);
}

TEST(HttpLookupUrl, FieldsArePercentEncodedSoTheNumberCannotChangeTheUrl) {
    HttpLookupSettings settings;
    settings.strUrlTemplate = "https://crm.example/find?e164={e164}&raw={number}&line={line}";
    CHttpLookup lookup(settings);
    EXPECT_EQ(lookup.UrlFor("+4940123", "12#34&x=1", 3),
              "https://crm.example/find?e164=%2B4940123&raw=12%2334%26x%3D1&line=3");
    EXPECT_EQ(CHttpLookup::Redacted("https://user:secret@crm.example/find?key=abc#x"),
              "https://crm.example/find");
    settings.strUrlTemplate = "ftp://crm.example/{e164}";
    EXPECT_NE(CHttpLookup::CheckSettings(settings), "");
    settings.strUrlTemplate = "https://crm.example/{name}";
    EXPECT_NE(CHttpLookup::CheckSettings(settings), "");
}

TEST(HttpLookupHeaders, GoWithEveryQuestionAndCannotMakeASecondHeader) {
    CTempFolder folder;
    CLookupServer server(folder);
    HttpLookupSettings settings;
    settings.strUrlTemplate = server.Base() + "/auth?n={e164}";
    settings.strJsonField = "contact.name";
    {
        CHttpLookup lookup(settings);
        const Asked asked = AskAndWait(lookup, lookup.UrlFor("+441", "", 0));
        EXPECT_EQ(asked.answer.eResult, LookupAnswer::Result::Failed);
        EXPECT_NE(asked.answer.strDetail.find("HTTP status 401"), std::string::npos);
    }
    settings.headers = {"Authorization: Bearer s3cret"};
    EXPECT_EQ(CHttpLookup::CheckSettings(settings), "");
    CHttpLookup lookup(settings);
    EXPECT_EQ(AskAndWait(lookup, lookup.UrlFor("+441", "", 0)).answer.strName, "CRM +441");

    for (const char* szBad :
         {"Authorization", ": value", "X-Key: a\r\nX-Other: b", "Bad Name: x"}) {
        settings.headers = {szBad};
        EXPECT_NE(CHttpLookup::CheckSettings(settings), "") << szBad;
    }
}

TEST(HttpLookupTls, ThePeerIsVerified) {
    CTempFolder folder;
    CLookupServer server(folder, true);
    HttpLookupSettings settings;
    settings.strUrlTemplate = server.Base() + "/json?n={e164}";
    settings.strJsonField = "contact.name";
    {
        CHttpLookup lookup(settings);
        const Asked asked = AskAndWait(lookup, lookup.UrlFor("+441", "", 0));
        EXPECT_EQ(asked.answer.eResult, LookupAnswer::Result::Failed);
        EXPECT_TRUE(server.Requests().empty());
    }
    settings.strCaFile = server.Cert();
    CHttpLookup lookup(settings);
    EXPECT_EQ(AskAndWait(lookup, lookup.UrlFor("+441", "", 0)).answer.strName, "CRM +441");
}

// The caller names as the tool uses them: the books first, the server only after they miss, and
// a hanging server never holds up the thread that fires the events.
class CLateNames {
  public:
    void Add(std::int32_t nLine, const CallerIdentity& identity) {
        std::lock_guard lock(m_mutex);
        m_names.emplace_back(nLine, identity);
        m_changed.notify_all();
    }
    std::vector<std::pair<std::int32_t, CallerIdentity>> WaitFor(std::size_t nCount) {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, GENEROUS, [&] { return m_names.size() >= nCount; }));
        return m_names;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::int32_t, CallerIdentity>> m_names;
};

TEST(CallerNamesLookup, TheServerIsAskedOnlyAfterTheBooksMissAndItsNameFollowsLater) {
    CTempFolder folder;
    CLookupServer server(folder);
    CallerNameSettings settings;
    settings.contactPaths = {folder.Write("book.csv", "Name,Phone\nAnna,040 1234567\n")};
    settings.strRegion = "DE";
    settings.bWatch = false;
    settings.lookup.strUrlTemplate = server.Base() + "/json?n={e164}&line={line}";
    settings.lookup.strJsonField = "contact.name";
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    CLateNames late;
    pNames->Subscribe(
        [&](std::int32_t nLine, const CallerIdentity& identity) { late.Add(nLine, identity); });

    EXPECT_EQ(pNames->Identify(0, "0401234567").strName, "Anna");
    const CallerIdentity pending = pNames->Identify(2, "0407654321");
    EXPECT_EQ(pending.strName, "");
    EXPECT_TRUE(pending.bLookupPending);
    const auto names = late.WaitFor(1);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].first, 2);
    EXPECT_EQ(names[0].second.strName, "CRM +49407654321");
    EXPECT_EQ(names[0].second.strSource, NAME_SOURCE_LOOKUP);
    EXPECT_EQ(names[0].second.strNumber, "0407654321");
    // Kept: the next ring of that caller has the name at once.
    const CallerIdentity kept = pNames->Identify(2, "0407654321");
    EXPECT_EQ(kept.strName, "CRM +49407654321");
    EXPECT_FALSE(kept.bLookupPending);
    EXPECT_EQ(pNames->Identify(1, "").strName, "");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/json?n=%2B49407654321&line=2"});
}

TEST(CallerNamesLookup, AHangingServerNeverHoldsUpIdentify) {
    CTempFolder folder;
    CLookupServer server(folder);
    CallerNameSettings settings;
    settings.strRegion = "US";
    settings.lookup.strUrlTemplate = server.Base() + "/hang?n={e164}";
    settings.lookup.deadline = 200ms;
    std::string strError;
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> diagnostics;
    auto pNames = CCallerNames::Create(
        settings,
        [&](const std::string& strLine) {
            std::lock_guard lock(mutex);
            diagnostics.push_back(strLine);
            told.notify_all();
        },
        strError);
    ASSERT_NE(pNames, nullptr) << strError;
    // The server answers nothing for a minute: were Identify to wait, the test would not end.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(pNames->Identify(i, "650253000" + std::to_string(i)).bLookupPending);
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(told.wait_for(lock, GENEROUS, [&] { return diagnostics.size() == 8; }));
    EXPECT_NE(diagnostics.at(0).find("no answer within 200 ms"), std::string::npos)
        << diagnostics[0];
}

TEST(CallerNamesLookup, ALateAnswerForAnEarlierCallerIsDropped) {
    CTempFolder folder;
    CLookupServer server(folder);
    CallerNameSettings settings;
    settings.strRegion = "GB";
    settings.lookup.strUrlTemplate = server.Base() + "/gate?n={e164}";
    settings.lookup.strJsonField = "contact.name";
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    CLateNames late;
    pNames->Subscribe(
        [&](std::int32_t nLine, const CallerIdentity& identity) { late.Add(nLine, identity); });
    // The server holds its answer until released. Line 0 has the next call (withheld) by then;
    // line 1's question for the same number waits for the same answer, handed on after line 0's.
    EXPECT_TRUE(pNames->Identify(0, "02079460018").bLookupPending);
    EXPECT_FALSE(pNames->Identify(0, "P").bLookupPending);
    EXPECT_TRUE(pNames->Identify(1, "02079460018").bLookupPending);
    std::ofstream((folder.Path() / "release").string()) << "";
    const auto names = late.WaitFor(1);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].first, 1);
    EXPECT_EQ(names[0].second.strName, "CRM +442079460018");
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace velmarik::contacts
