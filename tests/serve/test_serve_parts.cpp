// The web bridge's rules on their own: recording names, --allow-origin values, the Host and
// origin lists, query parameters, the rate limiter, and the event shapes of the relay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/remote/bridge_protocol.h"
#include "tools/remote/event_relay.h"
#include "tools/serve/access_policy.h"

namespace velmarik::serve {
namespace {

using namespace velmarik::remote;

// The invisible, malformed and non-ASCII names are spelled as raw UTF-8 bytes, so that they stay
// readable in the source and a malformed sequence can be written at all. The accepted rows matter
// as much as the refused ones: no-break space, ideographic space, letters and emoji must pass, so
// the rule cannot be narrowed to ASCII.
TEST(RecordName, OnlyPlainNamesStayInTheRecordDirectory) {
    // The length limit counts bytes, not characters: 128 times "a" passes and 129 fails, so a name
    // in a script of three bytes a letter reaches the limit after 42 letters.
    const struct {
        const char* szName;
        std::string strName;
        bool bPlain;
    } ROWS[] = {
        {"plain", "call.wav", true},
        {"empty, the default name", "", true},
        {"no extension", "call", true},
        {"hidden file", ".call.wav", false},
        {"option-like", "-rf", false},
        {"a space alone", " ", false},
        {"leading space", " call.wav", false},
        {"space inside", "my call.wav", true},
        {"dash inside", "call-1.wav", true},
        {"C1 control NEL", "a\xc2\x85.wav", false},
        {"C1 control CSI", "a\xc2\x9b.wav", false},
        {"no-break space is printable", "a\xc2\xa0.wav", true},
        {"right-to-left override", "evil\xe2\x80\xaeva.wav", false},
        {"first-strong isolate", "a\xe2\x81\xa8.wav", false},
        {"right-to-left mark", "a\xe2\x80\x8f.wav", false},
        {"Arabic letter mark", "a\xd8\x9c.wav", false},
        {"line separator", "a\xe2\x80\xa8.wav", false},
        {"not UTF-8", "a\xff.wav", false},
        {"overlong slash", "a\xc0\xaf.wav", false},
        {"cut short", "a\xe9\x80", false},
        {"surrogate", "a\xed\xa0\x80.wav", false},
        {"emoji", "\xf0\x9f\x93\x9e.wav", true},
        {"UTF-8 letters", "\xe9\x80\x9a\xe8\xaf\x9d.wav", true},
        {"128 bytes", std::string(128, 'a'), true},
        {"129 bytes", std::string(129, 'a'), false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"dot dot inside", "a..wav", false},
        {"parent", "../call.wav", false},
        {"absolute", "/etc/call.wav", false},
        {"slash", "a/b.wav", false},
        {"backslash", "a\\b.wav", false},
        {"drive", "c:call.wav", false},
        {"newline", "a\nb.wav", false},
        {"DEL", "a\x7f.wav", false},
        {"zero-width space", "a\xe2\x80\x8b.wav", false},
        {"zero-width joiner", "a\xe2\x80\x8d.wav", false},
        {"word joiner", "a\xe2\x81\xa0.wav", false},
        {"byte order mark",
         "\xef\xbb\xbf"
         "call.wav",
         false},
        {"soft hyphen", "ca\xc2\xadll.wav", false},
        {"tag letter a", "a\xf3\xa0\x81\xa1.wav", false},
        {"cancel tag", "a\xf3\xa0\x81\xbf.wav", false},
        {"variation selector", "a\xef\xb8\x8f.wav", false},
        {"Hangul filler", "a\xe3\x85\xa4.wav", false},
        {"Mongolian vowel separator", "a\xe1\xa0\x8e.wav", false},
        {"noncharacter", "a\xef\xbf\xbe.wav", false},
        {"interlinear annotation", "a\xef\xbf\xb9.wav", false},
        {"ideographic space is shown", "a\xe3\x80\x80.wav", true},
    };
    // EXPECT lets the loop go on past a failing row, and the row's label is printed because many
    // of the names themselves would show as nothing in the output.
    for (const auto& row : ROWS) {
        EXPECT_EQ(IsPlainRecordName(row.strName), row.bPlain) << row.szName;
    }
}

TEST(AllowOrigin, TakesOriginsAsBrowsersSendThem) {
    const struct {
        const char* szGiven;
        const char* szOrigin;  // empty: refused
    } ROWS[] = {
        {"https://app.example.com", "https://app.example.com"},
        {"HTTPS://App.Example.COM/", "https://app.example.com"},
        {"http://intranet:8080", "http://intranet:8080"},
        {"https://app.example.com:443", "https://app.example.com"},
        {"http://app.example.com:80", "http://app.example.com"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"http://10.1.2.3", "http://10.1.2.3"},
        {"null", ""},
        {"*", ""},
        {"app.example.com", ""},
        {"ftp://app.example.com", ""},
        {"https://app.example.com/path", ""},
        {"https://app.example.com:0", ""},
        {"https://app.example.com:65536", ""},
        {"https://app.example.com:", ""},
        {"https://", ""},
        {"https://[::1", ""},
        {"https://user@app.example.com", ""},
    };
    for (const auto& row : ROWS) {
        // A refusal leaves strOrigin empty, which is why the table marks refused values with an
        // empty text instead of a separate flag.
        const OriginCheck check = CheckAllowOrigin(row.szGiven);
        EXPECT_EQ(check.strOrigin, row.szOrigin) << row.szGiven;
        // Exactly one of the two fields is filled: an accepted origin has no error, and a refused
        // one has to explain itself. A caller may therefore test either field.
        EXPECT_EQ(check.strError.empty(), *row.szOrigin != '\0') << row.szGiven;
    }
}

// Host values and origins are two separate lists. A Host is a name with a port, an origin also has
// its scheme, and no row of the table is accepted as both.
TEST(AccessPolicy, AnswersOnlyToLoopbackNamesAndAllowedOrigins) {
    // The origin is given here with a capital letter while the table asks for it in lower case, so
    // the policy has to bring its own list into the browser's spelling.
    const CAccessPolicy policy("0123456789abcdef0123456789abcdef", 8765,
                               {"https://App.example.com"});
    const struct {
        const char* szValue;
        bool bHost;
        bool bOrigin;
    } ROWS[] = {
        {"127.0.0.1:8765", true, false},
        {"localhost:8765", true, false},
        {"LOCALHOST:8765", true, false},
        {"[::1]:8765", true, false},
        {"127.0.0.1", false, false},
        {"127.0.0.1:8766", false, false},
        {"127.0.0.2:8765", false, false},
        {"evil.example:8765", false, false},
        {"localhost.evil.example:8765", false, false},
        {"http://127.0.0.1:8765", false, true},
        {"http://localhost:8765", false, true},
        {"http://[::1]:8765", false, true},
        {"https://app.example.com", false, true},
        {"https://127.0.0.1:8765", false, false},
        {"http://127.0.0.1:8766", false, false},
        {"http://app.example.com", false, false},
        {"null", false, false},
        {"", false, false},
    };
    for (const auto& row : ROWS) {
        // Both questions are put to each value, so a form that slips from one list into the other
        // fails here too.
        EXPECT_EQ(policy.IsAllowedHost(row.szValue), row.bHost) << row.szValue;
        EXPECT_EQ(policy.IsAllowedOrigin(row.szValue), row.bOrigin) << row.szValue;
    }
}

// Browsers leave port 80 out of an http address, so a service on that port sees "localhost" with
// no number. On 8765 the same bare form is refused.
TEST(AccessPolicy, PortEightyMayBeLeftOutAsBrowsersDo) {
    const CAccessPolicy policy("t", 80, {});
    EXPECT_TRUE(policy.IsAllowedHost("localhost"));
    EXPECT_TRUE(policy.IsAllowedHost("localhost:80"));
    EXPECT_TRUE(policy.IsAllowedOrigin("http://localhost"));
    // A browser never writes the default port into an Origin, so the spelling with ":80" is not on
    // the list. In a Host it is accepted, as checked above.
    EXPECT_FALSE(policy.IsAllowedOrigin("http://localhost:80"));
}

// The token is 32 lower-case hexadecimal digits, and nothing shorter, longer or different in one
// place may pass for it.
TEST(AccessPolicy, TheTokenMatchesOnlyWhole) {
    const std::string strToken = MakeToken();
    // An ASSERT, because the lines below cut the token at 31 and write to index 31, which needs
    // the full length.
    ASSERT_EQ(strToken.size(), 32u);
    EXPECT_EQ(strToken.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two calls in a row must differ, which a fixed or once-computed token would not.
    EXPECT_NE(MakeToken(), strToken);
    const CAccessPolicy policy(strToken, 8765, {});
    EXPECT_TRUE(policy.IsToken(strToken));
    EXPECT_FALSE(policy.IsToken(strToken.substr(0, 31)));
    EXPECT_FALSE(policy.IsToken(strToken + "0"));
    EXPECT_FALSE(policy.IsToken(""));
    std::string strOther = strToken;
    // Only the last digit changes, so the comparison has to reach the end of the text. Choosing
    // '1' when the digit is '0', and '0' otherwise, makes sure that it really differs.
    strOther[31] = strOther[31] == '0' ? '1' : '0';
    EXPECT_FALSE(policy.IsToken(strOther));
}

// A parameter that is present without a value gives an empty text, and an absent one gives
// nullopt. Callers need that difference to tell an empty token from no token.
TEST(Target, GivesThePathAndDecodedQueryParameters) {
    EXPECT_EQ(TargetPath("/control?token=ab"), "/control");
    EXPECT_EQ(TargetPath("/"), "/");
    EXPECT_EQ(QueryParam("/control?token=ab", "token"), "ab");
    // "%62" is the letter b, so "a%62c" reads as "abc". The trailing "y" without "=" must not
    // disturb the search.
    EXPECT_EQ(QueryParam("/control?x=1&token=a%62c&y", "token"), "abc");
    // The name is decoded before it is compared: "%65" is the letter e, so "tok%65n" is "token".
    EXPECT_EQ(QueryParam("/control?tok%65n=ab", "token"), "ab");
    EXPECT_EQ(QueryParam("/control?token", "token"), "");
    EXPECT_EQ(QueryParam("/control?token=ab#frag", "token"), "ab");
    // The whole name has to match; "tokens" only begins with the one that is wanted.
    EXPECT_EQ(QueryParam("/control?tokens=ab", "token"), std::nullopt);
    EXPECT_EQ(QueryParam("/control", "token"), std::nullopt);
}

// The limiter gets the time as an argument, so the test moves the clock by hand and needs no
// sleep. It is built with a rate of 20 a second and a burst of 40.
TEST(RateLimiter, TakesABurstThenRefillsAtItsRate) {
    CRateLimiter limiter(20, 40);
    const auto start = CRateLimiter::Clock::time_point{} + std::chrono::hours(1);
    int nTaken = 0;
    for (int i = 0; i < 100; ++i) {
        nTaken += limiter.Take(start) ? 1 : 0;
    }
    // All 100 requests carry the same instant, so nothing refills between them and exactly the
    // burst gets through.
    EXPECT_EQ(nTaken, 40);
    // A twentieth of a second brings one more; a refused request costs nothing.
    EXPECT_FALSE(limiter.Take(start + std::chrono::milliseconds(25)));
    // 50 ms at 20 a second is one whole request. At 25 ms only half of one was there, and had that
    // refused attempt taken it or restarted the count, this one would fail as well.
    EXPECT_TRUE(limiter.Take(start + std::chrono::milliseconds(50)));
    EXPECT_FALSE(limiter.Take(start + std::chrono::milliseconds(50)));
    // A long pause refills no more than the burst.
    nTaken = 0;
    // An hour at 20 a second would be 72000 requests; the store is capped at the burst, so 40 pass
    // again.
    for (int i = 0; i < 100; ++i) {
        nTaken += limiter.Take(start + std::chrono::hours(1)) ? 1 : 0;
    }
    EXPECT_EQ(nTaken, 40);
    // A clock that goes back refills nothing.
    EXPECT_FALSE(limiter.Take(start));
}

// Between BeginCall and EndCall an event is held back, while a message box goes out at once.
// EndCall first runs the function that hands on the result, then releases what was held.
TEST(EventRelay, EventsDuringACallFollowItsResultAndBoxesDoNot) {
    std::vector<std::string> published;
    CEventRelay relay([&](std::string strJson) { published.push_back(std::move(strJson)); });
    relay.OnDeviceDetect(1, 0);
    relay.BeginCall();
    relay.OnPhoneStateChange(0, 1);
    relay.MessageBox(VelmarikMessageBox::Module, "Audio can not be open!", true);
    // The callback adds "result" to the same list as the relay's own output, which makes the order
    // of the two visible.
    relay.EndCall([&] { published.push_back("result"); });
    // After EndCall nothing is held any more, so this event is published straight away.
    relay.OnHoldKey(0, 1);
    const std::vector<std::string> expected = {
        R"({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})",
        R"({"message":"Audio can not be open!","box":"module","beep":true})",
        "result",
        R"({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})",
        R"({"event":"OnHoldKey","lAudioDeviceID":0,"param":1})",
    };
    EXPECT_EQ(published, expected);
}

// A box that the control shows after the call returned (a notice handled before the result was
// handed on) waits for the result, as an event does; one that the call itself shows does not.
TEST(EventRelay, BoxShownAfterTheCallReturnedFollowsItsResult) {
    std::vector<std::string> published;
    CEventRelay relay([&](std::string strJson) { published.push_back(std::move(strJson)); });
    bool bCallRunning = false;
    // The relay asks this function when a box arrives. It tells a box from inside the call, which
    // the caller sees before the result, from one that comes between the return and EndCall, which
    // is held.
    relay.SetCallRunning([&] { return bCallRunning; });
    relay.BeginCall();
    bCallRunning = true;
    relay.MessageBox(VelmarikMessageBox::Control, "Is recording or playing...!", false);
    bCallRunning = false;
    relay.MessageBox(VelmarikMessageBox::Module, "Time is too short, there is no data!", false);
    relay.EndCall([&] { published.push_back("result"); });
    relay.MessageBox(VelmarikMessageBox::Module, "Audio can not be open!", true);
    const std::vector<std::string> expected = {
        R"({"message":"Is recording or playing...!","box":"control"})",
        "result",
        R"({"message":"Time is too short, there is no data!","box":"module"})",
        R"({"message":"Audio can not be open!","box":"module","beep":true})",
    };
    EXPECT_EQ(published, expected);
}

TEST(EventRelay, GivesTheCallerNumberItsNameFromTheAddressBooks) {
    // The process id keeps test processes that run at the same time from writing each other's
    // address book.
    const std::filesystem::path book = std::filesystem::temp_directory_path() /
                                       ("velmarik-relay-" + std::to_string(getpid()) + ".csv");
    std::ofstream(book) << "Name,Phone\nAnna Becker,+49 40 1234567\n";
    contacts::CallerNameSettings settings;
    settings.contactPaths = {book.string()};
    // The region lets a number in national form be matched: in "DE" the caller's 0401234567 loses
    // its leading 0 and becomes +49 40 1234567, the entry in the book.
    settings.strRegion = "DE";
    settings.bWatch = false;
    std::string strError;
    auto pNames = contacts::CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    std::vector<std::string> published;
    {
        CEventRelay relay([&](std::string strJson) { published.push_back(std::move(strJson)); });
        // The relay gets a plain pointer, so pNames has to outlive it. The inner block ends the
        // relay first.
        relay.SetCallerNames(pNames.get());
        relay.OnIncomingPhone(1, "0401234567");
        // Without a number there is nothing to look up, yet both name keys are still written, as
        // null, so a client finds the same keys in either case.
        relay.OnIncomingPhone(1, "");
    }
    std::filesystem::remove(book);
    EXPECT_EQ(published,
              (std::vector<std::string>{
                  R"({"event":"OnIncomingPhone","lAudioDeviceID":1,"IncomingNum":"0401234567",)"
                  R"("callerName":"Anna Becker","nameSource":"contacts"})",
                  R"({"event":"OnIncomingPhone","lAudioDeviceID":1,"IncomingNum":"",)"
                  R"("callerName":null,"nameSource":null})"}));
}

// No caller names are set on this relay, and the incoming call then has no name keys at all,
// unlike the null ones of the test above.
TEST(EventRelay, WritesEveryEventInTheToolsShape) {
    std::vector<std::string> published;
    CEventRelay relay([&](std::string strJson) { published.push_back(std::move(strJson)); });
    relay.OnIncomingPhone(2, "13800138000");
    relay.OnPhoneKBDPress(2, 42, 0);
    // This event takes the state first and the adapter second, the reverse of the others: 0, 2 is
    // adapter 2 with state 0.
    relay.OnDeviceDetect(0, 2);
    relay.OnPhoneStateChange(2, 2);
    relay.OnPhoneRing(2, 1);
    relay.OnStopLiuyan(2);
    relay.OnMuteKey(2, 200);
    relay.OnHoldKey(2, 0);
    const std::vector<std::string> expected = {
        R"({"event":"OnIncomingPhone","lAudioDeviceID":2,"IncomingNum":"13800138000"})",
        R"({"event":"OnPhoneKBDPress","lAudioDeviceID":2,"Key":42,"Position":0})",
        R"({"event":"OnDeviceDetect","bState":0,"lAudioDeviceID":2})",
        R"({"event":"OnPhoneStateChange","lAudioDeviceID":2,"bState":2})",
        R"({"event":"OnPhoneRing","lAudioDeviceID":2,"bState":1})",
        R"({"event":"OnStopLiuyan","lAudioDeviceID":2})",
        R"({"event":"OnMuteKey","lAudioDeviceID":2,"bStatus":200})",
        R"({"event":"OnHoldKey","lAudioDeviceID":2,"param":0})",
    };
    EXPECT_EQ(published, expected);
}

TEST(BridgeProtocol, AnswersCarryTheIdAsGivenAndTextsAsUtf8) {
    // The byte 0xFF cannot occur in UTF-8. The answer must still be valid JSON, so it is written
    // as U+FFFD, the three bytes EF BF BD.
    const tool::CallResult serial{1, std::string("SIM\xff")};
    EXPECT_EQ(ResultJson(Json(7), {1, std::nullopt}), R"({"id":7,"result":1})");
    EXPECT_EQ(ResultJson(Json("x"), serial),
              "{\"id\":\"x\",\"result\":1,\"serialNo\":\"SIM\xef\xbf\xbd\",\"lpnumber\":\"SIM\xef\xbf\xbd\"}");
    // A null id stands for a request whose id could not be read, and the key is left out. An id
    // that was given comes back unchanged, even a fraction such as 2.5.
    EXPECT_EQ(ErrorJson(Json(nullptr), "bad"), R"({"error":"bad"})");
    EXPECT_EQ(ErrorJson(Json(2.5), "bad"), R"({"id":2.5,"error":"bad"})");
}

TEST(BridgeProtocol, ATextWithANulIsRefusedRatherThanCutShort) {
    const BridgeMessage message = ParseMessage(R"({"id":1,"call":"Dial","args":[0,"12\u00003"]})");
    ASSERT_TRUE(std::holds_alternative<BridgeError>(message));
    EXPECT_EQ(std::get<BridgeError>(message).strError,
              "bad argument for OutNum: a text without NUL");
}

}  // namespace
}  // namespace velmarik::serve
