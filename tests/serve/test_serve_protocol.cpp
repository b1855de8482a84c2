// velmarik serve through its WebSocket, as a separate process of the installed tool over
// simulated adapters: requests and their answers, events and boxes pushed to every client, and
// what the service refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/serve/serve_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;

// Searching backwards from position 0 can match only at the start, so the rest of a long message
// is not scanned.
bool StartsWith(const std::string& strText, const std::string& strPrefix) {
    return strText.rfind(strPrefix, 0) == 0;
}

// The id is given as it stands in JSON, so a text id would need its quotes. The comma after it
// keeps "1" from matching the answer to 12. It relies on the service writing "id" as the first
// key.
std::function<bool(const std::string&)> AnswerTo(const std::string& strId) {
    // The id is captured by value because the returned function outlives the parameter it came
    // from.
    return [strId](const std::string& strMessage) {
        return StartsWith(strMessage, "{\"id\":" + strId + ",");
    };
}

// Message boxes pass this filter as well as answers, so it suits only calls that are not expected
// to show a box.
bool NotAnEvent(const std::string& strMessage) {
    return !StartsWith(strMessage, "{\"event\":");
}

// What a client received, events only.
Lines Events(const Lines& received) {
    // The order of arrival is kept, since the tests compare the whole sequence.
    Lines events;
    for (const std::string& strMessage : received) {
        if (StartsWith(strMessage, "{\"event\":")) {
            events.push_back(strMessage);
        }
    }
    return events;
}

// One request and its complete answer. Texts are compared whole, so the order of the keys and the
// wording of the errors are part of what is checked.
struct ExchangeRow {
    const char* szName;
    std::string strRequest;
    std::string strAnswer;  // exactly as the service writes it
};

// GoogleTest finds this by the type of its argument and prints the row's name on a failure;
// without it the output would be the raw bytes of the struct.
void PrintTo(const ExchangeRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ServeExchange : public ::testing::TestWithParam<ExchangeRow> {};

// Each row has a service process of its own, so a line that one request takes off hook is on hook
// again for the next.
TEST_P(ServeExchange, AnswersTheRequestUnderItsId) {
    const ExchangeRow& row = GetParam();
    CServeProcess serve;
    auto pClient = serve.Connect();
    pClient->Send(row.strRequest);
    // Events that the call brings (off hook) follow its answer.
    EXPECT_EQ(pClient->WaitFor(NotAnEvent), row.strAnswer);
    // The connection goes on serving after an error.
    pClient->Send(R"({"id":"after","call":"GetPhoneState","args":[1]})");
    // Adapter 1 is asked because no row changes its state, while several act on adapter 0. The
    // expected 0 therefore holds whatever the request before it did.
    EXPECT_EQ(pClient->WaitFor(NotAnEvent), R"({"id":"after","result":0})");
}

// NestedAtTheBound counts its levels like this: the object is one, the "args" array the second,
// and 62 brackets inside make 64, just allowed. That request therefore gets as far as the argument
// check and fails there under its id, whereas the 2000 levels of NestedTooDeep are refused before
// an id is known.
const ExchangeRow EXCHANGES[] = {
    {"InitAgainGivesZero", R"({"id":1,"call":"Init","args":[]})", R"({"id":1,"result":0})"},
    {"InitWithoutArgs", R"({"id":1,"call":"Init"})", R"({"id":1,"result":0})"},
    {"GetPhoneStateOnHook", R"({"id":2,"call":"GetPhoneState","args":[1]})",
     R"({"id":2,"result":0})"},
    {"GetPhoneStateWithoutAdapter", R"({"id":3,"call":"GetPhoneState","args":[5]})",
     R"({"id":3,"result":2})"},
    {"DialGoesOffHookAndDials", R"({"id":1,"call":"Dial","args":[0,"123"]})",
     R"({"id":1,"result":1})"},
    {"GetSerialNoWithLpnumber", R"({"id":4,"call":"GetSerialNo","args":[1]})",
     R"({"id":4,"result":1,"serialNo":"SIM0001","lpnumber":"SIM0001"})"},
    {"RefusedInputGivesZero", R"({"id":5,"call":"SetOutcode","args":[0,"1234"]})",
     R"({"id":5,"result":0})"},
    {"MethodNamesInAnyCaseAndATextId", R"({"id":"a-1","call":"offhand","args":[0]})",
     R"({"id":"a-1","result":1})"},
    {"NotJson", "Dial 0 123", R"({"error":"a message is a JSON object"})"},
    {"NotAnObject", "[1,2]", R"({"error":"a message is a JSON object"})"},
    // A repeated key would run the last copy here, and another reader could take the first.
    {"ARepeatedKey", R"({"id":1,"call":"GetPhoneState","call":"OnHand","args":[0]})",
     R"({"error":"a message is a JSON object: a key given twice: \"call\""})"},
    // Deep enough to overflow a recursive reader; refused before anything reads it.
    {"NestedTooDeep",
     R"({"id":1,"call":"OnHand","args":[)" + std::string(2000, '[') + std::string(2000, ']') +
         "]}",
     R"({"error":"a message is a JSON object: nested deeper than 64 levels"})"},
    {"NestedAtTheBound",
     R"({"id":1,"call":"OnHand","args":[)" + std::string(62, '[') + std::string(62, ']') + "]}",
     R"({"id":1,"error":"bad argument for lAudioDeviceID: a 32-bit integer is wanted, not )" +
         std::string(37, '[') + R"(..."})"},
    {"NoId", R"({"call":"Init","args":[]})",
     R"({"error":"a request has an \"id\", a number or a text"})"},
    {"NoCall", R"({"id":6,"args":[]})",
     R"({"id":6,"error":"a request names its method in \"call\""})"},
    {"UnknownMethod", R"({"id":7,"call":"Dail","args":[0,"1"]})",
     R"({"id":7,"error":"unknown method \"Dail\"; did you mean Dial?"})"},
    {"WrongArgumentCount", R"({"id":8,"call":"Dial","args":[0]})",
     R"({"id":8,"error":"wrong argument count: Dial takes 2 arguments: lAudioDeviceID OutNum, 1 given"})"},
    {"ArgsNotAnArray", R"({"id":9,"call":"OffHand","args":0})",
     R"({"id":9,"error":"\"args\" is an array"})"},
    {"TextForANumber", R"({"id":10,"call":"OffHand","args":["0"]})",
     R"({"id":10,"error":"bad argument for lAudioDeviceID: a 32-bit integer is wanted, not \"0\""})"},
    {"FractionForANumber", R"({"id":11,"call":"OffHand","args":[0.5]})",
     R"({"id":11,"error":"bad argument for lAudioDeviceID: a 32-bit integer is wanted, not 0.5"})"},
    {"ShortOutOfRange", R"({"id":12,"call":"Flash","args":[0,40000]})",
     R"({"id":12,"error":"bad argument for nFlashTime: a 16-bit integer is wanted, not 40000"})"},
    {"NumberForAText", R"({"id":13,"call":"Dial","args":[0,123]})",
     R"({"id":13,"error":"bad argument for OutNum: a text is wanted, not 123"})"},
    {"TokenTwice", R"({"token":"again"})",
     R"({"error":"the token is given once, before any request"})"},
};

// The name of the row becomes part of the test's name, so it may hold only letters and digits and
// must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Requests, ServeExchange, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The commands go to the service's input as the far end of the line, not through a client, so no
// call is open and nothing is held back for a result.
TEST(ServeEvents, FarEndEventsReachEveryClientInTheToolsShapes) {
    CServeProcess serve;
    auto pFirst = serve.Connect();
    auto pSecond = serve.Connect();
    // The ring last: it sounds on a thread of the simulation's own, so only what was sent
    // before it has a fixed place in the order.
    serve.Process().Write("sim callerid 0 5551234\nsim key 0 5\nsim mutekey 0 200\nsim ring 0 1\n");
    // The key 5 arrives as 53, the character code of the digit. One ring command makes two events,
    // bell on and bell off.
    const Lines expected = {
        R"({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"5551234"})",
        R"({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":53,"Position":0})",
        R"({"event":"OnMuteKey","lAudioDeviceID":0,"bStatus":200})",
        R"({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})",
        R"({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})",
    };
    // The bell going off is the last event, so once a client has it the list it received is
    // complete. Waiting for each client in turn is needed because they get their copies
    // independently.
    for (CWsClient* pClient : {pFirst.get(), pSecond.get()}) {
        ASSERT_TRUE(pClient->WaitFor([](const std::string& strMessage) {
            return strMessage.find("\"OnPhoneRing\",\"lAudioDeviceID\":0,\"bState\":0") !=
                   std::string::npos;
        }));
        // The full history is compared, so an event that is missing, doubled or out of place fails
        // for that client.
        EXPECT_EQ(Events(pClient->Received()), expected);
    }
}

// Next takes the messages in the order of arrival without skipping any, so the checks below fix
// the order as well as the content.
TEST(ServeEvents, TheResultGoesToTheCallerAndTheEventsItBringsToAllAfterIt) {
    CServeProcess serve;
    auto pCaller = serve.Connect();
    auto pOther = serve.Connect();
    pCaller->Send(R"({"id":1,"call":"OffHand","args":[0]})");
    const std::string strOffHook =
        R"({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})";
    EXPECT_EQ(pCaller->Next(), R"({"id":1,"result":1})");
    EXPECT_EQ(pCaller->Next(), strOffHook);
    // The first message the other client sees is the event; had the caller's answer been sent to
    // it too, that would have come first.
    EXPECT_EQ(pOther->Next(), strOffHook);
    pOther->Send(R"({"id":2,"call":"GetPhoneState","args":[0]})");
    // Both clients share one set of adapters: the line that the first took off hook is off hook
    // for the second.
    EXPECT_EQ(pOther->Next(), R"({"id":2,"result":1})");
    // The other client's answer went to it alone.
    pCaller->Send(R"({"id":3,"call":"GetPhoneState","args":[1]})");
    // An answer to id 2 sent here by mistake would be waiting in front of this one and be returned
    // instead.
    EXPECT_EQ(pCaller->Next(), R"({"id":3,"result":0})");
}

// The line is still on hook, so Flash refuses with a box and gives 0. The box is shown while the
// call runs and is therefore not held until the result, as events are.
TEST(ServeEvents, MessageBoxesReachEveryClientBeforeTheResult) {
    CServeProcess serve;
    auto pCaller = serve.Connect();
    auto pOther = serve.Connect();
    pCaller->Send(R"({"id":1,"call":"Flash","args":[0,10]})");
    const std::string strBox = R"({"message":"Flash只有在摘机状态下可用!","box":"control"})";
    EXPECT_EQ(pCaller->Next(), strBox);
    EXPECT_EQ(pCaller->Next(), R"({"id":1,"result":0})");
    // The other client gets the box although it asked for nothing; the answer with id 1 is the
    // caller's alone.
    EXPECT_EQ(pOther->Next(), strBox);
}

// The service starts with adapter 0 only, so the one plugged in gets the next number, 1.
// Unplugging 0 then leaves 1 with its number.
TEST(ServeEvents, AdaptersPluggedAndUnpluggedAreAnnounced) {
    CServeProcess serve({"--simulate=1"});
    auto pClient = serve.Connect();
    serve.Process().Write("sim plug\nsim unplug 0\n");
    EXPECT_EQ(pClient->Next(), R"({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":1})");
    EXPECT_EQ(pClient->Next(), R"({"event":"OnDeviceDetect","bState":0,"lAudioDeviceID":0})");
}

// A row starts from a target that the service accepts and changes only what it is about, so a
// refusal can have no other cause.
struct HandshakeRow {
    const char* szName;
    // The change gets the running service as well because its port is not known when the table is
    // built.
    std::function<void(WsTarget&, const CServeProcess&)> change;
    int nStatus;
    std::string strLogged;  // what the verbose log says of the refusal; empty: accepted
};

void PrintTo(const HandshakeRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ServeHandshake : public ::testing::TestWithParam<HandshakeRow> {};

TEST_P(ServeHandshake, IsAcceptedOnlyWithAnAllowedOriginAndTheToken) {
    const HandshakeRow& row = GetParam();
    // The allowed origin is given in mixed case, while the row that uses it sends lower case, as
    // browsers do.
    CServeProcess serve({"--simulate=1", "--allow-origin", "https://App.Example.com"});
    WsTarget target = serve.ControlTarget();
    row.change(target, serve);
    CWsClient client;
    const HandshakeResult result = client.Connect(target);
    EXPECT_EQ(result.nStatus, row.nStatus) << result.strError;
    // An empty log text marks the accepted rows, so the status and the open connection are checked
    // against each other.
    EXPECT_EQ(result.bOpen, row.strLogged.empty());
    if (!row.strLogged.empty()) {
        // The count of 1 shows that one handshake is logged as one refusal. The text is only the
        // beginning of the reason, which lets a row leave out a port it cannot know.
        EXPECT_TRUE(serve.WaitForLog("refused (1 so far): " + row.strLogged)) << serve.Log();
        return;
    }
    // A status of 101 proves only the upgrade; a call that is answered proves that the token in
    // the address was taken too.
    client.Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(client.Next(), R"({"id":1,"result":0})");
}

// The rows with a wrong or empty token keep the page's own origin, and the rows with a foreign
// origin keep the right token. Either one alone must not be enough.
const HandshakeRow HANDSHAKES[] = {
    {"OwnPage", [](WsTarget&, const CServeProcess&) {}, 101, ""},
    {"OwnPageAsLocalhost",
     [](WsTarget& t, const CServeProcess& s) {
         // The Host and the origin change together, as they do in a browser that opened the page
         // under the other name.
         t.origin = "http://localhost:" + std::to_string(s.Port());
         t.strHost = "localhost:" + std::to_string(s.Port());
     },
     101, ""},
    {"AllowedOriginInItsOwnCase",
     [](WsTarget& t, const CServeProcess&) { t.origin = "https://app.example.com"; }, 101, ""},
    {"OtherSite", [](WsTarget& t, const CServeProcess&) { t.origin = "http://evil.example"; }, 403,
     "the origin \"http://evil.example\""},
    {"AllowedHostOnAnotherPort",
     [](WsTarget& t, const CServeProcess&) { t.origin = "https://app.example.com:8443"; }, 403,
     "the origin \"https://app.example.com:8443\""},
    {"SandboxedFrame", [](WsTarget& t, const CServeProcess&) { t.origin = "null"; }, 403,
     "the origin \"null\""},
    {"NoOrigin", [](WsTarget& t, const CServeProcess&) { t.origin.reset(); }, 403,
     "a WebSocket without an Origin"},
    {"WrongToken",
     [](WsTarget& t, const CServeProcess&) { t.strTarget = "/control?token=0123456789abcdef"; },
     403, "a WebSocket with a wrong token"},
    {"EmptyToken", [](WsTarget& t, const CServeProcess&) { t.strTarget = "/control?token="; }, 403,
     "a WebSocket with a wrong token"},
    {"ReboundDnsName",
     [](WsTarget& t, const CServeProcess& s) {
         // A foreign name that resolves to this machine gives a Host and an origin that agree with
         // each other, so comparing the two would not help. The name itself has to be on the list,
         // and the log shows that the Host is what the refusal names.
         t.strHost = "evil.example:" + std::to_string(s.Port());
         t.origin = "http://evil.example:" + std::to_string(s.Port());
     },
     403, "Host \"evil.example:"},
};

INSTANTIATE_TEST_SUITE_P(Clients, ServeHandshake, ::testing::ValuesIn(HANDSHAKES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A program that connects without an Origin learns why from the status line, where its library
// reports a refusal, with the Origin to send; one that sends it is served.
TEST(ServeHandshake, ARefusalSaysWhyInItsStatusLine) {
    CServeProcess serve({"--simulate=1"});
    WsTarget target = serve.ControlTarget();
    target.origin.reset();
    CWsClient refused;
    const HandshakeResult result = refused.Connect(target);
    EXPECT_EQ(result.nStatus, 403);
    EXPECT_EQ(result.strReason, "Forbidden: an Origin is wanted; a program outside a browser sends "
                                "the console's own, Origin: http://127.0.0.1:" +
                                    std::to_string(serve.Port()));
    target.origin = "http://127.0.0.1:" + std::to_string(serve.Port());
    CWsClient served;
    EXPECT_TRUE(served.Connect(target).bOpen);
}

// Without a token in the address the upgrade still succeeds, and the connection then waits for the
// token as its first message.
TEST(ServeToken, MayComeAsTheFirstMessage) {
    CServeProcess serve;
    WsTarget target = serve.ControlTarget();
    target.strTarget = "/control";
    CWsClient client;
    ASSERT_TRUE(client.Connect(target).bOpen);
    client.Send(R"({"token":")" + serve.Token() + R"("})");
    client.Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    // The accepted token gets no answer of its own: the first message back already belongs to
    // request 1.
    EXPECT_EQ(client.Next(), R"({"id":1,"result":0})");
    EXPECT_TRUE(serve.WaitForLog("token accepted"));
}

// The two cases are a proper call sent too early and a token that is wrong. Both end the same way,
// with no text that tells them apart.
TEST(ServeToken, AFirstMessageThatIsNotTheTokenClosesTheConnectionUnanswered) {
    for (const std::string& strFirst : {std::string(R"({"id":1,"call":"OffHand","args":[0]})"),
                                        std::string(R"({"token":"x"})")}) {
        SCOPED_TRACE(strFirst);
        CServeProcess serve;
        WsTarget target = serve.ControlTarget();
        target.strTarget = "/control";
        CWsClient client;
        ASSERT_TRUE(client.Connect(target).bOpen);
        client.Send(strFirst);
        // 1008 is the WebSocket close code for a policy violation. Waiting for the close first
        // makes the empty list below final, since nothing can arrive after it.
        EXPECT_EQ(client.WaitClosed(), 1008);
        EXPECT_EQ(client.Received(), Lines{});
        EXPECT_TRUE(serve.WaitForLog("refused (1 so far): client ")) << serve.Log();
        // Nothing was called: the line is still on hook.
        auto pProbe = serve.Connect();
        // The early call was OffHand on adapter 0. Had it run before the connection closed, the
        // state here would be 1.
        pProbe->Send(R"({"id":2,"call":"GetPhoneState","args":[0]})");
        EXPECT_EQ(pProbe->Next(), R"({"id":2,"result":0})");
    }
}

// The limit of 4096 bytes is for the whole message, and 5000 digits alone exceed it. 1009 is the
// WebSocket code for a message that is too big.
TEST(ServeLimits, AnOversizedMessageClosesItsConnectionWith1009) {
    CServeProcess serve;
    auto pBig = serve.Connect();
    auto pOther = serve.Connect();
    pBig->Send(R"({"id":1,"call":"Dial","args":[0,")" + std::string(5000, '1') + R"("]})");
    EXPECT_EQ(pBig->WaitClosed(), 1009);
    EXPECT_EQ(pBig->Received(), Lines{});
    EXPECT_TRUE(serve.WaitForLog("a message over 4096 bytes")) << serve.Log();
    // Only the connection that sent the message is closed; the service and its other clients go
    // on.
    pOther->Send(R"({"id":2,"call":"GetPhoneState","args":[0]})");
    EXPECT_EQ(pOther->Next(), R"({"id":2,"result":0})");
}

// How many requests meet which limit depends on timing, so the test asks for exactly one answer to
// each of them and only bounds the counts.
TEST(ServeLimits, RequestsOverTheLimitsAreAnsweredWithAnError) {
    CServeProcess serve;
    auto pClient = serve.Connect();
    // Far more than the burst of 40 and the 20 a second that follow while they arrive; of the
    // burst, those beyond 16 waiting for the control meet the second limit.
    constexpr int REQUESTS = 200;
    for (int i = 1; i <= REQUESTS; ++i) {
        pClient->Send(R"({"id":)" + std::to_string(i) + R"(,"call":"GetPhoneState","args":[0]})");
    }
    // The keys are the three endings an answer may have, from the first comma on. The last one
    // needs the delimiter j because its text contains a closing bracket followed by a quote, which
    // would end a plain raw string.
    const std::map<std::string, int> KINDS = {
        {R"(,"result":0})", 0},
        {R"(,"error":"over the rate limit of 20 requests a second"})", 0},
        {R"j(,"error":"too many calls waiting for the control (at most 16)"})j", 0},
    };
    // KINDS stays unchanged as the list of permitted endings; counting in it would add an unknown
    // ending and make the check with contains pass the next time.
    std::map<std::string, int> counts = KINDS;
    std::set<std::string> answered;
    for (int i = 0; i < REQUESTS; ++i) {
        const std::optional<std::string> answer = pClient->Next();
        ASSERT_TRUE(answer) << "answers: " << i;
        // The first comma parts the id from the rest: {"id":7,"result":0} gives {"id":7 and
        // ,"result":0}.
        const std::size_t nComma = answer->find(',');
        // insert reports false for an id that was seen before, so with 200 messages read, 200
        // different ids have been answered.
        EXPECT_TRUE(answered.insert(answer->substr(0, nComma)).second) << *answer;
        const std::string strKind = answer->substr(nComma);
        EXPECT_TRUE(KINDS.contains(strKind)) << *answer;
        ++counts[strKind];
    }
    // The burst of 40 passes the rate limit, and 16 of those can wait for the control at once, so
    // at least 16 are carried out however slowly it works.
    EXPECT_GE(counts[R"(,"result":0})"], 16);
    EXPECT_GE(counts[R"(,"error":"over the rate limit of 20 requests a second"})"], 1);
    // At least the burst of 40 is never refused for the rate, which leaves 160 of the 200 at most.
    // Time passing while they arrive only lowers that number.
    EXPECT_LE(counts[R"(,"error":"over the rate limit of 20 requests a second"})"], REQUESTS - 40);
}

struct RecordNameRow {
    const char* szName;
    std::string strFileName;
    bool bAccepted;
};

void PrintTo(const RecordNameRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ServeRecordName : public ::testing::TestWithParam<RecordNameRow> {};

// This checks that the name rule is really applied to a call coming through the socket, and that a
// refused name leaves nothing on the disk.
TEST_P(ServeRecordName, StartRecordFileTakesOnlyAPlainNameInTheRecordDirectory) {
    const RecordNameRow& row = GetParam();
    CServeProcess serve;
    auto pClient = serve.Connect();
    // The JSON library reads a list of pairs that begin with a text as an object, and the three
    // mixed values of "args" as an array. dump also escapes the newline in one of the names, so
    // the request itself stays valid.
    nlohmann::json request{
        {"id", 1}, {"call", "StartRecordFile"}, {"args", {0, row.strFileName, 1}}};
    pClient->Send(request.dump());
    // Waiting for the answer by its id passes over any event that comes in between.
    const std::optional<std::string> answer = pClient->WaitFor(AnswerTo("1"));
    ASSERT_TRUE(answer);
    if (!row.bAccepted) {
        EXPECT_EQ(*answer,
                  R"({"id":1,"error":"strFileName is a plain file name in the record directory: )"
                  R"(printable UTF-8, not beginning with -, . or a space, no /, \\, :, .., )"
                  R"(control or invisible characters, at most 128 bytes"})");
        // Nothing was written anywhere: the record directory is empty, if it exists at all.
        const std::filesystem::path record = std::filesystem::path(serve.WorkDir()) / "Record";
        // Both states are allowed because the directory may not have been made yet. is_empty would
        // throw on a missing path, so exists has to be asked first.
        EXPECT_TRUE(!std::filesystem::exists(record) || std::filesystem::is_empty(record));
        return;
    }
    EXPECT_EQ(*answer, R"({"id":1,"result":1})");
    // The recording is stopped before the file is looked for, so that the check does not run while
    // it is still being written.
    pClient->Send(R"({"id":2,"call":"StopRecord","args":[0]})");
    EXPECT_EQ(pClient->WaitFor(AnswerTo("2")), R"({"id":2,"result":1})");
    // An empty name is accepted and recorded as sound.wav, so that is the file to look for.
    const std::string strExpected = row.strFileName.empty() ? "sound.wav" : row.strFileName;
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(serve.WorkDir()) / "Record" / strExpected));
}

const RecordNameRow RECORD_NAMES[] = {
    {"PlainName", "call.wav", true},
    {"EmptyIsTheDefaultName", "", true},
    {"ParentDirectory", "../escape.wav", false},
    {"DotDotAlone", "..", false},
    {"DotDotInside", "a..b.wav", false},
    {"AbsolutePath", "/tmp/velmarik-escape.wav", false},
    {"Subdirectory", "sub/call.wav", false},
    {"WindowsSeparator", "sub\\call.wav", false},
    {"DriveLetter", "C:call.wav", false},
    {"ControlCharacter", "call\n.wav", false},
    {"TooLong", std::string(129, 'a'), false},
    {"NextLine", "call\u0085.wav", false},
    {"RightToLeftOverride", "call\u202Evaw.exe", false},
    {"OptionLike", "-rf", false},
    {"ASpace", " ", false},
    {"Hidden", ".hidden", false},
    // Names that would look like "call.wav" in a listing.
    {"ZeroWidthSpace", "call\u200B.wav", false},
    {"ByteOrderMark", "\uFEFFcall.wav", false},
    {"TagCharacters", "call\U000E0061\U000E007F.wav", false},
    {"SoftHyphen", "ca\u00ADll.wav", false},
};

INSTANTIATE_TEST_SUITE_P(Names, ServeRecordName, ::testing::ValuesIn(RECORD_NAMES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The service is held by a pointer so that it can be ended in the middle of the test while its
// client still exists to see the close.
TEST(ServeLifetime, StoppingClosesTheClientsAsGoingAway) {
    auto pServe = std::make_unique<CServeProcess>();
    auto pClient = pServe->Connect();
    pClient->Send(R"({"id":1,"call":"GetPhoneState","args":[0]})");
    ASSERT_EQ(pClient->Next(), R"({"id":1,"result":0})");
    pServe.reset();  // SIGTERM, exit 0
    // 1001 is the WebSocket code for an endpoint that is going away. A client can tell by it that
    // the service was stopped and not that it was refused, which is 1008.
    EXPECT_EQ(pClient->WaitClosed(), 1001);
}

// The first service holds the port for the whole test, so the second cannot bind it. Exit 1 marks
// a failure while starting, as distinct from the 2 of a wrong command line.
TEST(ServeLifetime, ThePortInUseIsReportedWithExitOne) {
    CServeProcess serve;
    const ToolRun run = RunTool({"serve", "--port", std::to_string(serve.Port())});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strStderr.find("cannot listen on 127.0.0.1 port " + std::to_string(serve.Port())),
              std::string::npos)
        << run.strStderr;
}

// "null" is what a sandboxed frame of any site sends, and "*" would stand for all of them; the
// other two are not origins. Each must stop the program at its command line, with the option named
// in the message, instead of being ignored.
TEST(ServeLifetime, AnAllowOriginThatAnySiteCouldSendIsAUsageError) {
    for (const char* szOrigin : {"null", "*", "app.example.com", "https://app.example.com/path"}) {
        SCOPED_TRACE(szOrigin);
        const ToolRun run =
            RunTool({"serve", "--simulate", "--port", "0", "--allow-origin", szOrigin});
        EXPECT_EQ(run.nExit, 2);
        EXPECT_NE(run.strStderr.find("--allow-origin"), std::string::npos) << run.strStderr;
    }
}

}  // namespace
}  // namespace velmarik::test
