// What velmarik serve refuses before the control sees it, so that no client can hold the others
// up: over-long texts and messages that are more than one JSON value, through real sockets to
// the installed tool.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace velmarik::test
