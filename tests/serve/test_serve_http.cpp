// velmarik serve's plain HTTP side: the console page only with this start's token, its files,
// the headers that keep other sites out, and the answers to everything else.
#include <gtest/gtest.h>

#include <string>

#include "tests/serve/serve_process.h"

namespace velmarik::test {
namespace {

// Checks the plain HTTP answers of a running service. Each row of PAGES becomes one test with a
// service of its own: the row's placeholders are filled in with that start's token and port, one
// request is sent, and the status, headers and log are compared with the row. Two further tests
// look at the page itself and at the IPv6 loopback address, where a control connection is opened
// as well.
struct PageRow {
    const char* szName;
    std::string strMethod;
    std::string strTarget;  // {token} stands for this start's token
    // Sent with the request; {port} in a value stands for the port of the row's own service.
    std::map<std::string, std::string> headers;
    int nStatus;
    std::string strContentType;  // of a 200
    // Set for the rows with 403 and 431. Where it is false, as for 400, 404, 405 and 426, the log
    // must hold no refusal at all.
    bool bCountedAsRefused = false;
};

// GoogleTest finds this by the namespace of PageRow, so the two must stay in the same one; without
// it a failing row is printed as raw bytes.
void PrintTo(const PageRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ServeHttp : public ::testing::TestWithParam<PageRow> {};

TEST_P(ServeHttp, AnswersWithTheStatusAndTypeOfTheRow) {
    const PageRow& row = GetParam();
    CServeProcess serve({"--simulate=1"});
    std::string strTarget = row.strTarget;
    if (const std::size_t nAt = strTarget.find("{token}"); nAt != std::string::npos) {
        strTarget.replace(nAt, 7, serve.Token());
    }
    std::map<std::string, std::string> headers = row.headers;
    for (auto& [strName, strValue] : headers) {
        if (const std::size_t nAt = strValue.find("{port}"); nAt != std::string::npos) {
            // "evil.example:{port}" gets the real port, so that the name alone is wrong in that
            // row.
            strValue.replace(nAt, 6, std::to_string(serve.Port()));
        }
    }
    // Not const, since the headers are looked up with operator[]; the names looked up are in lower
    // case.
    HttpAnswer answer = HttpRequest(serve.Port(), row.strMethod, strTarget, headers);
    EXPECT_EQ(answer.nStatus, row.nStatus) << answer.strBody;
    // Whatever the answer, nothing of it may be cached, framed, sniffed or referred to.
    EXPECT_EQ(answer.headers["cache-control"], "no-store");
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(answer.headers["x-frame-options"], "DENY");
    EXPECT_EQ(answer.headers["referrer-policy"], "no-referrer");
    if (row.nStatus == 200) {
        EXPECT_EQ(answer.headers["content-type"], row.strContentType);
        EXPECT_FALSE(answer.strBody.empty());
    }
    if (row.bCountedAsRefused) {
        // The count is 1 because no other row shares this service. The log is waited for, as its
        // line may come later than the answer.
        EXPECT_TRUE(serve.WaitForLog("refused (1 so far)")) << serve.Log();
    } else {
        EXPECT_EQ(serve.Log().find("refused ("), std::string::npos) << serve.Log();
    }
}

const PageRow PAGES[] = {
    {"PageWithTheToken", "GET", "/?token={token}", {}, 200, "text/html; charset=utf-8"},
    {"PageByItsName", "GET", "/index.html?token={token}", {}, 200, "text/html; charset=utf-8"},
    {"Script", "GET", "/console.js", {}, 200, "text/javascript; charset=utf-8"},
    {"StyleSheet", "GET", "/console.css", {}, 200, "text/css; charset=utf-8"},
    {"Icon", "GET", "/icon.svg", {}, 200, "image/svg+xml"},
    {"PageWithoutToken", "GET", "/", {}, 403, "", true},
    {"PageWithAWrongToken", "GET", "/?token=00000000000000000000000000000000", {}, 403, "", true},
    {"ReboundDnsName", "GET", "/?token={token}", {{"Host", "evil.example:{port}"}}, 403, "", true},
    {"HostWithoutThePort", "GET", "/console.js", {{"Host", "127.0.0.1"}}, 403, "", true},
    {"UnknownFile", "GET", "/etc/passwd", {}, 404, ""},
    {"DotDotInThePath", "GET", "/../console.js", {}, 404, ""},
    {"Post", "POST", "/?token={token}", {}, 405, ""},
    {"ARequestWithABody", "GET", "/console.js", {{"Content-Length", "5"}}, 400, ""},
    {"AnOversizedHeader",
     "GET",
     "/console.js",
     {{"X-Filler", std::string(9000, 'x')}},
     431,
     "",
     true},
    {"ControlWithoutUpgrade", "GET", "/control?token={token}", {}, 426, ""},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, ServeHttp, ::testing::ValuesIn(PAGES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(ServeHttpPage, EmbedsTheTokenAndConfinesItselfToItsOwnFilesAndSocket) {
    CServeProcess serve({"--simulate=1"});
    HttpAnswer answer = HttpRequest(serve.Port(), "GET", "/?token=" + serve.Token());
    ASSERT_EQ(answer.nStatus, 200);
    EXPECT_NE(
        answer.strBody.find("<meta name=\"velmarik-token\" content=\"" + serve.Token() + "\">"),
        std::string::npos);
    // Compared as a whole, so any source added to the policy fails here; the socket's address
    // carries the port of this start.
    EXPECT_EQ(answer.headers["content-security-policy"],
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self' ws://127.0.0.1:" +
                  std::to_string(serve.Port()) +
                  "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(ServeHttpPage, IsServedOnTheIpv6LoopbackToo) {
    CServeProcess serve({"--simulate=1"});
    const HttpAnswer answer =
        HttpRequest(serve.Port(), "GET", "/?token=" + serve.Token(), {}, "::1");
    // Skipped only when no answer came and the log gives the missing address as the reason; any
    // other failure still counts. With an answer there is no wait.
    if (answer.nStatus == 0 && serve.WaitForLog("::1 is not available", Millis(1000))) {
        GTEST_SKIP() << "no IPv6 on the loopback interface";
    }
    EXPECT_EQ(answer.nStatus, 200);
    WsTarget target = serve.ControlTarget();
    target.strAddress = "::1";
    // The address stands in brackets in an origin but without them when connecting.
    target.origin = "http://[::1]:" + std::to_string(serve.Port());
    CWsClient client;
    ASSERT_TRUE(client.Connect(target).bOpen);
    client.Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(client.Next(), R"({"id":1,"result":0})");
}

}  // namespace
}  // namespace velmarik::test
