// What velmarik serve refuses before the control sees it, so that no client can hold the others
// up: over-long texts and messages that are more than one JSON value, through real sockets to
// the installed tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;

TEST(ServeBounds, AnOverlongNumberIsRefusedAtOnceAndTheOthersGoOn) {
    CServeProcess serve;
    auto pDialler = serve.Connect();
    auto pOther = serve.Connect();
    // 4000 digits would be 286 dial reports of a second each.
    pDialler->Send(R"({"id":1,"call":"Dial","args":[0,")" + std::string(4000, '1') + R"("]})");
    EXPECT_EQ(pDialler->Next(),
              R"({"id":1,"error":"bad argument for OutNum: at most 64 characters, not 4000"})");
    pOther->Send(R"({"id":2,"call":"GetPhoneState","args":[0]})");
    // Still on hook: the refused Dial went nowhere near the adapter.
    EXPECT_EQ(pOther->Next(), R"({"id":2,"result":0})");
    for (const char* szCall : {R"({"id":3,"call":"SetOutcode","args":[0,")",
                               R"({"id":3,"call":"SetSerialNo","args":[0,")"}) {
        pDialler->Send(szCall + std::string(65, '9') + R"("]})");
        const std::optional<std::string> answer = pDialler->Next();
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find(R"(: at most 64 characters, not 65"})"), std::string::npos)
            << *answer;
    }
}

TEST(ServeBounds, AMessageIsOneJsonValueAndNothingElse) {
    CServeProcess serve;
    auto pClient = serve.Connect();
    const std::string strCall = R"({"id":1,"call":"OffHand","args":[0]})";
    for (const std::string& strMessage :
         {strCall + std::string(1, '\0') + "garbage{[", strCall + std::string(1, '\0'),
          strCall + " {}", strCall + strCall, std::string("\0", 1) + strCall}) {
        pClient->Send(strMessage);
        EXPECT_EQ(pClient->Next(), R"({"error":"a message is a JSON object"})");
    }
    // None of them went off hook.
    pClient->Send(R"({"id":2,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(pClient->Next(), R"({"id":2,"result":0})");
    // Blanks around the one value are fine.
    pClient->Send(" \n" + strCall + " \r\n");
    EXPECT_EQ(pClient->Next(), R"({"id":1,"result":1})");
}

std::string DialRequest(int nId) {
    // Fourteen digits: one dial report, a little over a second.
    return R"({"id":)" + std::to_string(nId) + R"(,"call":"Dial","args":[0,"12345678901234"]})";
}

int CountInLog(const std::string& strLog, const std::string& strText) {
    int nCount = 0;
    for (std::size_t nAt = strLog.find(strText); nAt != std::string::npos;
         nAt = strLog.find(strText, nAt + 1)) {
        ++nCount;
    }
    return nCount;
}

// Ten clients in turn each queue their sixteen Dials and leave: what they left is not run, and a
// new client is answered as soon as the Dial under way ends, not after a queue of minutes.
TEST(ServeQueue, CallsOfClientsThatLeftAreDroppedAndANewClientIsAnsweredNext) {
    CServeProcess serve;
    for (int nClient = 0; nClient < 10; ++nClient) {
        auto pClient = serve.Connect();
        for (int i = 1; i <= 16; ++i) {
            pClient->Send(DialRequest(i));
        }
        // Taken before it leaves, so that none of its calls is still on the wire.
        pClient->Send("{}");
        ASSERT_TRUE(pClient->WaitFor([](const std::string& strText) {
            return strText.find(R"("error":"a request has an)") != std::string::npos;
        }));
    }
    ASSERT_TRUE(serve.WaitForLog("of its calls dropped, not run")) << serve.Log();
    auto pNewcomer = serve.Connect();
    const auto asked = std::chrono::steady_clock::now();
    pNewcomer->Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    ASSERT_TRUE(pNewcomer->WaitFor(
        [](const std::string& strText) { return strText.find(R"({"id":1,"result":)") == 0; }));
    // At most the Dial under way and the one of each client still in its turn: far below the 160
    // Dials (three minutes) the ten left behind.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, Millis(30000));
    EXPECT_LT(CountInLog(serve.Log(), ": Dial(0, \"12345678901234\")"), 20) << serve.Log();
}

// Reconnecting gets a client no more room: the calls of all clients together are bounded.
TEST(ServeQueue, OneBoundHoldsForTheCallsOfAllClients) {
    CServeProcess serve;
    std::vector<std::unique_ptr<CWsClient>> clients;
    for (int nClient = 0; nClient < 6; ++nClient) {
        clients.push_back(serve.Connect());
        for (int i = 1; i <= 16; ++i) {
            clients.back()->Send(DialRequest(i));
        }
        // Answered once the sixteen before it have been taken or refused.
        clients.back()->Send("{}");
        ASSERT_TRUE(clients.back()->WaitFor([](const std::string& strText) {
            return strText.find(R"("error":"a request has an)") != std::string::npos;
        }));
    }
    // 96 asked: 64 running or waiting, the rest refused at once; a Dial or a few may have
    // finished meanwhile and made room.
    const int nRefused = CountInLog(serve.Log(), "of all clients); this one was not run");
    EXPECT_GE(nRefused, 96 - 64 - 6) << serve.Log();
    EXPECT_LE(nRefused, 96 - 64);
}

// One client's sixteen queued Dials do not hold another's call behind all of them.
TEST(ServeQueue, ClientsTakeTurns) {
    CServeProcess serve;
    auto pBusy = serve.Connect();
    for (int i = 1; i <= 16; ++i) {
        pBusy->Send(DialRequest(i));
    }
    pBusy->Send("{}");
    ASSERT_TRUE(pBusy->WaitFor([](const std::string& strText) {
        return strText.find(R"("error":"a request has an)") != std::string::npos;
    }));
    auto pOther = serve.Connect();
    pOther->Send(R"({"id":"x","call":"GetPhoneState","args":[1]})");
    ASSERT_EQ(pOther->WaitFor([](const std::string& strText) {
        return strText.find(R"({"id":"x",)") == 0;
    }),
              R"({"id":"x","result":0})");
    // Answered after the first Dial or the second, not after the sixteenth.
    int nDialsAnswered = 0;
    for (const std::string& strText : pBusy->Received()) {
        nDialsAnswered += strText.find(R"(,"result":1})") != std::string::npos ? 1 : 0;
    }
    EXPECT_LE(nDialsAnswered, 2);
}

TEST(ServeShutdown, ASignalDuringAClientsDialEndsTheServiceAtOnce) {
    CServeProcess serve;
    auto pClient = serve.Connect();
    pClient->Send(R"({"id":1,"call":"StartRecordFile","args":[0,"call.wav",1]})");
    ASSERT_EQ(pClient->Next(), R"({"id":1,"result":1})");
    // Two Dials of five seconds each, the second waiting behind the first.
    const std::string strNumber(64, '3');
    for (const char* szId : {"2", "3"}) {
        pClient->Send(std::string(R"({"id":)") + szId + R"(,"call":"Dial","args":[0,")" +
                      strNumber + R"("]})");
    }
    std::this_thread::sleep_for(Millis(1500));
    const auto signalled = std::chrono::steady_clock::now();
    serve.Process().Signal(SIGTERM);
    ASSERT_EQ(serve.Process().WaitExit(Millis(10000)), 0) << serve.Log();
    // What remains of the two Dials is over eight seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, Millis(8000));
    EXPECT_EQ(pClient->WaitClosed(), 1001);
    // The Dial under way was answered; the one behind it was never run.
    const std::vector<std::string> received = pClient->Received();
    EXPECT_NE(std::find(received.begin(), received.end(), R"({"id":2,"result":1})"),
              received.end());
    for (const std::string& strMessage : received) {
        EXPECT_EQ(strMessage.find(R"({"id":3,)"), std::string::npos) << strMessage;
    }
    // The recording was finalized: its RIFF size is that of the file.
    const std::filesystem::path wav =
        std::filesystem::path(serve.WorkDir()) / "Record" / "call.wav";
    ASSERT_TRUE(std::filesystem::exists(wav));
    std::ifstream file(wav, std::ios::binary);
    unsigned char header[8] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    const std::uintmax_t nRiffSize = header[4] | (header[5] << 8) | (header[6] << 16) |
                                     (static_cast<std::uintmax_t>(header[7]) << 24);
    EXPECT_EQ(nRiffSize + 8, std::filesystem::file_size(wav));
}

}  // namespace
}  // namespace velmarik::test
