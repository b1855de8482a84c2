// Who gets a place at velmarik serve, through raw sockets to the installed tool: connections
// without the token wait in a small pool of their own and never keep the page out, a client
// that stops reading loses its place at once, and a handshake must say everything once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_process.h"

namespace velmarik::test {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection of the test's own, with nothing of a WebSocket client but what a row sends.
class CRawConnection {
  public:
    // nReceiveBuffer > 0 keeps the kernel from reading far ahead for a client that never reads.
    explicit CRawConnection(int nPort, int nReceiveBuffer = 0) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (nReceiveBuffer > 0) {
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof nReceiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(nPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected =
            connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~CRawConnection() { close(m_fd); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool IsConnected() const { return m_bConnected; }

    void Send(const std::string& strText) {
        ASSERT_EQ(send(m_fd, strText.data(), strText.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(strText.size()));
    }

    // The status of the answer's first line once its header is complete; 0 when none came.
    int ReadStatus() {
        std::string strAnswer;
        while (strAnswer.find("\r\n\r\n") == std::string::npos) {
            char chunk[512];
            if (!WaitReadable(ANSWER_DEADLINE)) {
                return 0;
            }
            const ssize_t nRead = recv(m_fd, chunk, sizeof chunk, 0);
            if (nRead <= 0) {
                break;
            }
            strAnswer.append(chunk, static_cast<std::size_t>(nRead));
        }
        if (strAnswer.rfind("HTTP/1.1 ", 0) != 0) {
            return 0;
        }
        return std::stoi(strAnswer.substr(9, 3));
    }

    // Reads whatever is there until the service ends the connection; false when it does not
    // within the time-out.
    bool WaitEnded(Millis timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto remaining = std::chrono::duration_cast<Millis>(deadline - Clock::now());
            if (remaining <= Millis(0) || !WaitReadable(remaining)) {
                return false;
            }
            char chunk[65536];
            const ssize_t nRead = recv(m_fd, chunk, sizeof chunk, 0);
            if (nRead <= 0) {
                return true;  // the end, or a reset
            }
        }
    }

  private:
    bool WaitReadable(Millis timeout) {
        pollfd fd{m_fd, POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
    }

    int m_fd = -1;
    bool m_bConnected = false;
};

constexpr const char* GOOD_KEY = "dGhlIHNhbXBsZSBub25jZQ==";

// A handshake for /control as a browser on the service's page sends it, with the token in the
// address; extra header lines go at the end.
std::string Handshake(const CServeProcess& serve, const std::string& strExtra = {},
                      const std::string& strKey = GOOD_KEY, bool bHost = true) {
    const std::string strHost = "127.0.0.1:" + std::to_string(serve.Port());
    return "GET /control?token=" + serve.Token() + " HTTP/1.1\r\n" +
           (bHost ? "Host: " + strHost + "\r\n" : std::string()) +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: " +
           strKey + "\r\nOrigin: " + serve.OwnOrigin() + "\r\n" + strExtra + "\r\n";
}

struct HeaderRow {
    const char* szName;
    std::function<std::string(const CServeProcess&)> request;
    int nStatus;
};

void PrintTo(const HeaderRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ServeStrictHandshake : public ::testing::TestWithParam<HeaderRow> {};

TEST_P(ServeStrictHandshake, AnswersWithTheStatusOfTheRow) {
    CServeProcess serve({"--simulate=1"});
    CRawConnection connection(serve.Port());
    ASSERT_TRUE(connection.IsConnected());
    connection.Send(GetParam().request(serve));
    EXPECT_EQ(connection.ReadStatus(), GetParam().nStatus);
    if (GetParam().nStatus != 101) {
        EXPECT_TRUE(serve.WaitForLog("refused (1 so far)")) << serve.Log();
    }
}

const HeaderRow HEADER_ROWS[] = {
    {"AsABrowserSendsIt", [](const CServeProcess& s) { return Handshake(s); }, 101},
    {"TwoHostHeaders",
     [](const CServeProcess& s) { return Handshake(s, "Host: evil.example\r\n"); }, 400},
    {"TwoEqualHostHeaders",
     [](const CServeProcess& s) {
         return Handshake(s, "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n");
     },
     400},
    {"TwoOrigins",
     [](const CServeProcess& s) { return Handshake(s, "Origin: http://evil.example\r\n"); }, 400},
    {"TwoKeys",
     [](const CServeProcess& s) {
         return Handshake(s, std::string("Sec-WebSocket-Key: ") + GOOD_KEY + "\r\n");
     },
     400},
    {"KeyWithoutPadding",
     [](const CServeProcess& s) { return Handshake(s, "", "dGhlIHNhbXBsZSBub25jZQ"); }, 400},
    {"KeyOfTwentyBytes",
     [](const CServeProcess& s) { return Handshake(s, "", "dGhlIHNhbXBsZSBub25jZSB4eHg="); }, 400},
    {"KeyNotBase64",
     [](const CServeProcess& s) { return Handshake(s, "", "dGhlIHNhbXBsZSBub25j*Q=="); }, 400},
    {"KeyWithBitsBeyondSixteenBytes",
     [](const CServeProcess& s) { return Handshake(s, "", "dGhlIHNhbXBsZSBub25jZR=="); }, 400},
    {"NoKey", [](const CServeProcess& s) { return Handshake(s, "", ""); }, 400},
};

INSTANTIATE_TEST_SUITE_P(Headers, ServeStrictHandshake, ::testing::ValuesIn(HEADER_ROWS),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(ServeStrictRequest, TwoHostHeadersOnAPageRequestGet400) {
    CServeProcess serve({"--simulate=1"});
    CRawConnection connection(serve.Port());
    ASSERT_TRUE(connection.IsConnected());
    const std::string strHost = "127.0.0.1:" + std::to_string(serve.Port());
    connection.Send("GET /console.js HTTP/1.1\r\nHost: " + strHost +
                    "\r\nHost: evil.example\r\n\r\n");
    EXPECT_EQ(connection.ReadStatus(), 400);
}

TEST(ServeAdmission, HandshakesWithoutTheTokenNeverKeepOutTheRealPage) {
    CServeProcess serve({"--simulate=1"});
    WsTarget tokenless = serve.ControlTarget();
    tokenless.strTarget = "/control";  // the token would be their first message
    std::vector<std::unique_ptr<CWsClient>> waiting;
    int nOpen = 0;
    int nRefused = 0;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(std::make_unique<CWsClient>());
        const HandshakeResult result = waiting.back()->Connect(tokenless);
        nOpen += result.bOpen ? 1 : 0;
        nRefused += result.nStatus == 503 ? 1 : 0;
    }
    // From the service's own page, each takes the place of the oldest one waiting: the pool
    // holds four, and the twelve pushed out end at once.
    EXPECT_EQ(nOpen, 16);
    EXPECT_EQ(nRefused, 0);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(waiting[static_cast<std::size_t>(i)]->WaitClosed(), 1006) << i;
    }
    // Every one of the sixteen places is still there for clients with the token.
    std::vector<std::unique_ptr<CWsClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(serve.Connect());
    }
    clients.back()->Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(clients.back()->Next(), R"({"id":1,"result":0})");
    CWsClient seventeenth;
    EXPECT_EQ(seventeenth.Connect(serve.ControlTarget()).nStatus, 503);
    // Those without the token go soon, with no call made.
    for (const auto& pClient : waiting) {
        if (!pClient->Received().empty()) {
            ADD_FAILURE() << pClient->Received().front();
        }
    }
    EXPECT_EQ(waiting.back()->WaitClosed(), 1008);
}

TEST(ServeAdmission, AClientThatStopsReadingLosesItsPlaceAtOnce) {
    CServeProcess serve({"--simulate=1"});
    std::vector<std::unique_ptr<CWsClient>> clients;
    for (int i = 0; i < 15; ++i) {
        clients.push_back(serve.Connect());
    }
    CRawConnection sleeper(serve.Port(), 4096);
    ASSERT_TRUE(sleeper.IsConnected());
    sleeper.Send(Handshake(serve));
    ASSERT_EQ(sleeper.ReadStatus(), 101);
    CWsClient extra;
    ASSERT_EQ(extra.Connect(serve.ControlTarget()).nStatus, 503);
    // Message boxes go to every client: refused flashes, as fast as the control takes them.
    std::string strFlashes;
    for (int i = 0; i < 1000; ++i) {
        strFlashes += "Flash 0 1\n";
    }
    for (int nRound = 0; nRound < 200 && serve.Log().find("reads too slowly") == std::string::npos;
         ++nRound) {
        serve.Process().Write(strFlashes);
    }
    ASSERT_TRUE(serve.WaitForLog("reads too slowly; dropped")) << serve.Log();
    // Its place is free at once, and its connection has ended.
    CWsClient successor;
    const HandshakeResult result = successor.Connect(serve.ControlTarget());
    EXPECT_EQ(result.nStatus, 101) << result.strError;
    EXPECT_TRUE(sleeper.WaitEnded(ANSWER_DEADLINE));
}

// A client's text frame. Masked, as a client's must be, with the key 0, which leaves the payload
// as it is.
std::string MaskedTextFrame(const std::string& strPayload) {
    EXPECT_LT(strPayload.size(), 126U);
    return std::string{'\x81', static_cast<char>(0x80 | strPayload.size()), 0, 0, 0, 0} +
           strPayload;
}

// A client's close frame with the code 1000, masked with the key 0.
const std::string CLOSE_FRAME{'\x88', '\x82', 0, 0, 0, 0, '\x03', '\xe8'};

// Sixteen clients with the token send their close and then neither read, answer nor end their
// connection (their sockets would sit in FIN-WAIT-2 for minutes): within the close handshake's
// five seconds their places are free again and their connections ended.
TEST(ServeAdmission, ClientsThatCloseAndGoSilentLeaveWithinTheCloseHandshakesTime) {
    CServeProcess serve({"--simulate=1"});
    std::vector<std::unique_ptr<CRawConnection>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<CRawConnection>(serve.Port()));
        ASSERT_TRUE(silent.back()->IsConnected());
        silent.back()->Send(Handshake(serve));
        ASSERT_EQ(silent.back()->ReadStatus(), 101);
    }
    for (const auto& pConnection : silent) {
        pConnection->Send(CLOSE_FRAME);
    }
    // Refused while they counted, a new client gets in within the five seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    HandshakeResult result;
    do {
        CWsClient client;
        result = client.Connect(serve.ControlTarget());
        if (result.nStatus != 101) {
            std::this_thread::sleep_for(Millis(200));
        }
    } while (result.nStatus != 101 && Clock::now() < deadline);
    EXPECT_EQ(result.nStatus, 101) << result.strError;
    for (const auto& pConnection : silent) {
        EXPECT_TRUE(pConnection->WaitEnded(Millis(10000)));
    }
}

// A program that keeps the pool of clients waiting for their token full, with handshakes that
// look like the page's, keeps the page (which sends the token as its first message) out no
// more: 20 of 20 tries get in.
TEST(ServeAdmission, APoolKeptFullKeepsOutNoPageThatSendsItsTokenFirst) {
    CServeProcess serve({"--simulate=1"});
    std::string strHandshake = Handshake(serve);
    strHandshake.replace(strHandshake.find("?token=" + serve.Token()),
                         7 + serve.Token().size(), "");
    WsTarget tokenless = serve.ControlTarget();
    tokenless.strTarget = "/control";
    std::vector<std::unique_ptr<CRawConnection>> holders;
    int nIn = 0;
    for (int nTry = 0; nTry < 20; ++nTry) {
        for (int i = 0; i < 4; ++i) {
            holders.push_back(std::make_unique<CRawConnection>(serve.Port()));
            holders.back()->Send(strHandshake);
            ASSERT_EQ(holders.back()->ReadStatus(), 101);
        }
        CWsClient page;
        if (!page.Connect(tokenless).bOpen) {
            continue;
        }
        page.Send(R"({"token":")" + serve.Token() + R"("})");
        page.Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
        nIn += page.Next() == R"({"id":1,"result":0})" ? 1 : 0;
    }
    EXPECT_EQ(nIn, 20) << serve.Log().substr(0, 4000);
}

// A page's request that comes in two parts is not pushed out by a flood of connections that
// send nothing, however many more than the 64 kept there are.
TEST(ServeAdmission, ARequestInTwoPartsOutlastsAFloodOfSilentConnections) {
    CServeProcess serve({"--simulate=1"});
    CRawConnection page(serve.Port());
    ASSERT_TRUE(page.IsConnected());
    page.Send("GET /?token=" + serve.Token() + " HTTP/1.1\r\nHo");
    std::vector<std::unique_ptr<CRawConnection>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<CRawConnection>(serve.Port()));
        ASSERT_TRUE(flood.back()->IsConnected());
    }
    ASSERT_TRUE(serve.WaitForLog("the oldest connection without the token, over the limit"));
    page.Send("st: 127.0.0.1:" + std::to_string(serve.Port()) + "\r\n\r\n");
    EXPECT_EQ(page.ReadStatus(), 200);
}

std::ptrdiff_t OpenDescriptors(pid_t pid) {
    return std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
        std::filesystem::directory_iterator());
}

TEST(ServeAdmission, RefusedConnectionsThatNeverLetGoHoldNoMoreThanThePool) {
    CServeProcess serve({"--simulate=1"});
    const std::ptrdiff_t nBefore = OpenDescriptors(serve.Process().Pid());
    // Refused for a wrong token, they neither answer the close nor go.
    std::vector<std::unique_ptr<CRawConnection>> siege;
    for (int i = 0; i < 200; ++i) {
        auto pConnection = std::make_unique<CRawConnection>(serve.Port());
        ASSERT_TRUE(pConnection->IsConnected());
        const std::string strHandshake = Handshake(serve);
        pConnection->Send(strHandshake.substr(0, strHandshake.find('?')) + " HTTP/1.1" +
                          strHandshake.substr(strHandshake.find("\r\n")));
        ASSERT_EQ(pConnection->ReadStatus(), 101);
        pConnection->Send(MaskedTextFrame(R"({"token":"0123456789abcdef0123456789abcdef"})"));
        siege.push_back(std::move(pConnection));
    }
    const auto Refusals = [&] {
        const std::string strLog = serve.Log();
        int nFound = 0;
        for (std::size_t nAt = 0; (nAt = strLog.find("the first message is not the right token",
                                                     nAt)) != std::string::npos;
             ++nAt) {
            ++nFound;
        }
        return nFound;
    };
    const auto deadline = Clock::now() + ANSWER_DEADLINE;
    while (Refusals() < 200 && Clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(10));
    }
    ASSERT_EQ(Refusals(), 200) << serve.Log().substr(0, 4000);
    // The 64 connections without the token that the service keeps at most, and a few more
    // descriptors for what it does meanwhile.
    EXPECT_LE(OpenDescriptors(serve.Process().Pid()), nBefore + 64 + 8);
    const auto pClient = serve.Connect();
    pClient->Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(pClient->Next(), R"({"id":1,"result":0})");
}

TEST(ServeAdmission, WithItsDescriptorsUsedUpTheServiceStillLetsThePageIn) {
#ifdef VELMARIK_UBSAN_VPTR
    // It checks the object of a virtual call through a pipe of its own the first time it meets
    // its type, and takes the pipe it cannot open for an object of the wrong type.
    GTEST_SKIP() << "UndefinedBehaviorSanitizer cannot run out of file descriptors";
#endif
    CServeProcess serve({"--simulate=1"});
    // A little room beyond what the service holds now, as a lower limit or other work would
    // leave it: fewer than the connections it keeps without the token.
    const rlim_t nLimit = static_cast<rlim_t>(OpenDescriptors(serve.Process().Pid()) + 24);
    const rlimit limit{nLimit, nLimit};
    ASSERT_EQ(prlimit(serve.Process().Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<std::unique_ptr<CRawConnection>> silent;
    for (int i = 0; i < 60; ++i) {
        silent.push_back(std::make_unique<CRawConnection>(serve.Port()));
        ASSERT_TRUE(silent.back()->IsConnected());
    }
    // The page gets in, neither after the silent ones time out nor while the service spins on
    // accepts that fail.
    const auto pClient = serve.Connect();
    pClient->Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(pClient->Next(), R"({"id":1,"result":0})");
    EXPECT_EQ(serve.Log().find("accepting failed"), std::string::npos)
        << serve.Log().substr(0, 4000);
    EXPECT_TRUE(
        serve.WaitForLog("the oldest connection without the token, for want of file "
                         "descriptors"))
        << serve.Log().substr(0, 4000);
}

}  // namespace
}  // namespace velmarik::test
