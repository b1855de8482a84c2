// velmarik run over simulated adapters, as separate processes of the installed tool: each
// script's --json output compared event by event with what the adapters and the control make of
// it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/tool/json_lines.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;

// Every expected calls list starts with this line, because the tool calls Init itself before it
// runs the script. Here 0 is the good result, while methods such as OffHand and Hold give 1 when
// they work.
constexpr const char* INIT_OK = R"j({"call":"Init","args":[],"result":0})j";

// The event that opens the list of each simulated adapter's line, and that comes again when an
// unplugged adapter is plugged back in. The expected lines are compared as plain text, so bState
// has to stand before lAudioDeviceID, the other way round from the phone events.
std::string Plugged(int nLine) {
    return R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":)j" + std::to_string(nLine) +
           "}";
}

// One script with everything it should print. A row passes only if its lists are complete, since
// the test compares whole containers and does not search them for single lines.
struct ScriptRow {
    const char* szName;
    std::string strAdapters;  // the --simulate option
    std::string strScript;
    // The order is checked within one line only. Events of different adapters may interleave in
    // any way, but a line that has events and is missing here fails the comparison.
    std::map<int, Lines> events;  // by line, in order
    // Only method calls leave a line here. The sim and sleep lines of a script add none, so a
    // script made of sim lines alone expects just INIT_OK.
    Lines calls;
    // The texts that the control would show in a message box. Most rows leave this empty, which
    // also checks that nothing is shown when a call succeeds.
    Lines messages;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it a
// failing row would be shown as a dump of the bytes of the struct instead of its name.
void PrintTo(const ScriptRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolScript : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(ToolScript, PrintsTheResultsAndEventsItBrings) {
    const ScriptRow& row = GetParam();
    // The linger outlasts the slowest script: two rings take 1.5 s from their start.
    const ToolRun run =
        RunTool({row.strAdapters, "--json", "run", "--linger", "2500"}, row.strScript);
    // The checks are EXPECT, not ASSERT, so one failing row shows all of its differences at once.
    // A refused call is no error of the run: the row with Flash and ZhuanBo on hook expects exit
    // code 0 as well.
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    // Sorting by kind drops the order between a call's line and an event's line, so the rows can't
    // state which of the two came first.
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    EXPECT_EQ(output.eventsByLine, row.events);
    EXPECT_EQ(output.calls, row.calls);
    EXPECT_EQ(output.messages, row.messages);
    // The last three lists must be empty, so that output which no field of the row provides for
    // fails the test instead of going unnoticed.
    EXPECT_EQ(output.errors, Lines{});
    EXPECT_EQ(output.others, Lines{});
    EXPECT_EQ(output.notJson, Lines{});
}

const ScriptRow SCRIPTS[] = {
    {"RingsWithTheCallerNumber",
     "--simulate",
     "sim callerid 0 13800138000\n"
     "sim ring 0 2\n",
     {{0,
       {Plugged(0),
        R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"13800138000"})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})j"}}},
     {INIT_OK},
     {}},
    // Hold sets the control's hold flag at once: the off-hook report must have been handled
    // before, or it would end the hold instead.
    {"GoesOffHookHoldsAndTakesBack",
     "--simulate",
     "OffHand 0\n"
     "sleep 1000\n"
     "Hold 0 1\n"
     "Hold 0 0\n"
     "OnHand 0\n",
     {{0,
       {Plugged(0), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnHoldKey","lAudioDeviceID":0,"param":1})j",
        R"j({"event":"OnHoldKey","lAudioDeviceID":0,"param":0})j",
        R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":0})j"}}},
     {INIT_OK, R"j({"call":"OffHand","args":[0],"result":1})j",
      R"j({"call":"Hold","args":[0,1],"result":1})j",
      R"j({"call":"Hold","args":[0,0],"result":1})j",
      R"j({"call":"OnHand","args":[0],"result":1})j"},
     {}},
    {"HangsUpAHeldLineInTwoSteps",
     "--simulate",
     "OffHand 0\n"
     "sleep 1000\n"
     "Hold 0 1\n"
     "OnHand 0\n"
     "OnHand 0\n",
     {{0,
       {Plugged(0), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnHoldKey","lAudioDeviceID":0,"param":1})j",
        R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":2})j",
        R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":0})j"}}},
     {INIT_OK, R"j({"call":"OffHand","args":[0],"result":1})j",
      R"j({"call":"Hold","args":[0,1],"result":1})j",
      R"j({"call":"OnHand","args":[0],"result":1})j",
      R"j({"call":"OnHand","args":[0],"result":1})j"},
     {}},
    {"RefusesFlashAndTransferOnHookWithTheirMessages",
     "--simulate",
     "Flash 0 10\n"
     "ZhuanBo 0 20\n",
     {{0, {Plugged(0)}}},
     {INIT_OK, R"j({"call":"Flash","args":[0,10],"result":0})j",
      R"j({"call":"ZhuanBo","args":[0,20],"result":0})j"},
     {R"j({"message":"Flash只有在摘机状态下可用!","box":"control"})j",
      R"j({"message":"转拨只有在摘机状态下可用!","box":"control"})j"}},
    {"FlashesOffHookWithoutAMessage",
     "--simulate",
     "OffHand 0\n"
     "sleep 1000\n"
     "Flash 0 10\n",
     {{0, {Plugged(0), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j"}}},
     {INIT_OK, R"j({"call":"OffHand","args":[0],"result":1})j",
      R"j({"call":"Flash","args":[0,10],"result":1})j"},
     {}},
    {"WritesTheSerialNumberAndReadsItBack",
     "--simulate",
     "GetSerialNo 0\n"
     "SetSerialNo 0 ABC123\n"
     "GetSerialNo 0\n"
     "SetSerialNo 0 TOOLONG8\n"
     "GetSerialNo 0\n",
     {{0, {Plugged(0)}}},
     {INIT_OK, R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"SIM0000","lpnumber":"SIM0000"})j",
      R"j({"call":"SetSerialNo","args":[0,"ABC123"],"result":1})j",
      R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"ABC123","lpnumber":"ABC123"})j",
      R"j({"call":"SetSerialNo","args":[0,"TOOLONG8"],"result":0})j",
      R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"ABC123","lpnumber":"ABC123"})j"},
     {}},
    {"NumbersTheSerialNumbersOfSeveralAdapters",
     "--simulate=3",
     "GetSerialNo 0\n"
     "GetSerialNo 2\n"
     "GetSerialNo 3\n",
     {{0, {Plugged(0)}}, {1, {Plugged(1)}}, {2, {Plugged(2)}}},
     {INIT_OK, R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"SIM0000","lpnumber":"SIM0000"})j",
      R"j({"call":"GetSerialNo","args":[2],"result":1,"serialNo":"SIM0002","lpnumber":"SIM0002"})j",
      R"j({"call":"GetSerialNo","args":[3],"result":0,"serialNo":"","lpnumber":""})j"},
     {}},
    {"AnnouncesAnUnplugAndAPlugAgain",
     "--simulate",
     "sim unplug 0\n"
     "sleep 1000\n"
     "sim plug\n",
     {{0,
       {Plugged(0), R"j({"event":"OnDeviceDetect","bState":0,"lAudioDeviceID":0})j", Plugged(0)}}},
     {INIT_OK},
     {}},
    {"PassesKeysOnWithTheirCharacters",
     "--simulate",
     "sim key 0 11\n"
     "sim key 0 13\n"
     "sim key 0 0x0A\n"
     "sim key 0 5\n"
     "sim mutekey 0 0xC8\n"
     "sim stopliuyan 0 1\n",
     {{0,
       {Plugged(0), R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":42,"Position":0})j",
        R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":112,"Position":0})j",
        R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":0,"Position":0})j",
        R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":53,"Position":0})j",
        R"j({"event":"OnMuteKey","lAudioDeviceID":0,"bStatus":200})j",
        R"j({"event":"OnStopLiuyan","lAudioDeviceID":0})j"}}},
     {INIT_OK},
     {}},
    {"TakesReportsExactlyAsTheAdapterSendsThem",
     "--simulate",
     "sim report 0 00 02 11 FF FF FF FF FF FF\n"
     "sim report 0 00 02 00 FF FF FF FF FF FF\n"
     "sim report 0 00 03 12 34 5A BC DE F0 FF\n"
     "sim report 0 00 07 01 FF FF FF FF FF FF\n",
     {{0,
       {Plugged(0), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})j",
        R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":0})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})j",
        R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"12345:*#0"})j"}}},
     {INIT_OK},
     {}},
    {"DialsAnEmptyNumberByGoingOffHookOnly",
     "--simulate",
     "Dial 0 \"\"\n",
     {{0, {Plugged(0), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j"}}},
     {INIT_OK, R"j({"call":"Dial","args":[0,""],"result":1})j"},
     {}},
    {"KeepsTheLinesOfSeveralAdaptersApart",
     "--simulate=2",
     "sim plug\n"
     "sim offhook 2\n"
     "sim ring 1\n"
     "sim onhook 2\n",
     {{0, {Plugged(0)}},
      {1,
       {Plugged(1), R"j({"event":"OnPhoneRing","lAudioDeviceID":1,"bState":1})j",
        R"j({"event":"OnPhoneRing","lAudioDeviceID":1,"bState":0})j"}},
      {2,
       {Plugged(2), R"j({"event":"OnPhoneStateChange","lAudioDeviceID":2,"bState":1})j",
        R"j({"event":"OnPhoneStateChange","lAudioDeviceID":2,"bState":0})j"}}},
     {INIT_OK},
     {}},
    {"TakesMethodNamesInAnyCase",
     "--simulate",
     "getphonestate 0\n"
     "GETSERIALNO 0  # the same method as GetSerialNo\n",
     {{0, {Plugged(0)}}},
     {INIT_OK, R"j({"call":"GetPhoneState","args":[0],"result":0})j",
      R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"SIM0000","lpnumber":"SIM0000"})j"},
     {}},
};

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters, digits and underscores only, or GoogleTest rejects it when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Scripts, ToolScript, ::testing::ValuesIn(SCRIPTS),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(ToolScriptErrors, NameTheirLineAndTheRunGoesOn) {
    const ToolRun run = RunTool({"--simulate", "--json", "run", "--linger", "0"},
                                "# a comment, then an empty line\n"
                                "\n"
                                "Dail 0 123\n"
                                "Dial 0\n"
                                "Flash 0 40000\n"
                                "Dial 0 \"12\n"
                                "sim ring 5\n"
                                "GetPhoneState 0\n"
                                "sim frob 0\n"
                                "Hold 0 x\n"
                                "sim report 0 00 02 1FF\n"
                                "sleep soon\n"
                                "GetPhoneState 1\n");
    // The script runs to its end, yet its faulty lines still turn the exit code into 2.
    EXPECT_EQ(run.nExit, 2);
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    // Errors come in script order, one for each faulty line. 40000 is refused because a signed
    // 16-bit integer ends at 32767, and 1FF because it has three digits where a byte takes two.
    EXPECT_EQ(
        output.errors,
        (Lines{
            R"j({"error":"unknown method \"Dail\"; did you mean Dial?","line":3})j",
            R"j({"error":"wrong argument count: Dial takes 2 arguments: lAudioDeviceID OutNum, 1 given","line":4})j",
            R"j({"error":"bad number \"40000\" for nFlashTime (16-bit integer)","line":5})j",
            R"j({"error":"unterminated quote","line":6})j",
            R"j({"error":"no adapter on line 5","line":7})j",
            R"j({"error":"unknown sim command \"frob\"","line":9})j",
            R"j({"error":"bad number \"x\" for bOn (16-bit integer)","line":10})j",
            R"j({"error":"bad byte \"1FF\" (two hexadecimal digits, like 0F)","line":11})j",
            R"j({"error":"bad number \"soon\" for MS","line":12})j"}));
    EXPECT_EQ(output.calls, (Lines{INIT_OK, R"j({"call":"GetPhoneState","args":[0],"result":0})j",
                                   R"j({"call":"GetPhoneState","args":[1],"result":2})j"}));
    // With --json the errors must be JSON lines on stdout too, not plain text between them.
    EXPECT_EQ(output.notJson, Lines{});
}

// The same one-line script runs twice and only the --simulate option differs, so the option alone
// decides between exit code 0 and the error.
TEST(ToolScriptErrors, SimLinesWantSimulatedAdapters) {
    const ToolRun run = RunTool({"--simulate", "--json", "run", "--linger", "0"}, "sim plug\n");
    EXPECT_EQ(run.nExit, 0);
    // Without --simulate the system's devices are used, of which there may be none.
    const ToolRun hidraw = RunTool({"--json", "run", "--linger", "0"}, "sim plug\n");
    // Only the exit code and the errors are checked. What Init returns and which devices are
    // announced depend on the machine that runs the test.
    EXPECT_EQ(hidraw.nExit, 2);
    EXPECT_EQ(SortJsonLines(hidraw.stdoutLines).errors,
              Lines{R"j({"error":"sim lines need simulated adapters (--simulate)","line":1})j"});
}

}  // namespace
}  // namespace velmarik::test
