// What the tool refuses before the control sees it, and how fast it lets go: over-long texts and
// lines, and a signal in the middle of a long call, as separate processes of the installed tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/json_lines.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Far beyond the second that the tool is meant to take, so that a loaded machine under
// sanitizers passes; what it catches is a tool that goes on for minutes, or never ends.
constexpr Millis PROMPT_EXIT{10000};

bool Contains(const std::string& strText, const std::string& strPart) {
    return strText.find(strPart) != std::string::npos;
}

TEST(ToolBounds, AnEndlessLineEndsTheRunWithAnError) {
    CToolProcess tool({ToolPath(), "--simulate", "run", "/dev/zero"});
    const std::optional<int> nExit = tool.WaitExit(PROMPT_EXIT);
    ASSERT_TRUE(nExit) << "still reading /dev/zero";
    EXPECT_EQ(*nExit, 2);
    EXPECT_TRUE(Contains(tool.Stderr(), "line 1: a line over 65536 bytes")) << tool.Stderr();
}

TEST(ToolBounds, ALongLineIsRefusedAndWhatCameBeforeItRan) {
    const ToolRun run = RunTool({"--simulate", "--json", "--linger", "0", "run"},
                                "GetPhoneState 0\n" + std::string(70000, '1') + "\nOffHand 0\n");
    EXPECT_EQ(run.nExit, 2);
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    EXPECT_EQ(output.calls, (Lines{R"j({"call":"Init","args":[],"result":0})j",
                                   R"j({"call":"GetPhoneState","args":[0],"result":0})j"}));
    EXPECT_EQ(
        output.errors,
        (Lines{
            R"j({"error":"a line over 65536 bytes; nothing more of the input is read","line":2})j"}));
}

TEST(ToolBounds, AnOverlongNumberIsRefusedBeforeAnythingIsDialled) {
    const std::string strNumber(10000, '1');
    const ToolRun run = RunTool({"--simulate", "--json", "--linger", "0", "run"},
                                "Dial 0 " + strNumber + "\nGetPhoneState 0\n");
    EXPECT_EQ(run.nExit, 2);
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    EXPECT_EQ(
        output.errors,
        (Lines{
            R"j({"error":"bad argument for OutNum: at most 64 characters, not 10000","line":1})j"}));
    // Nothing went off hook, and the run went on.
    EXPECT_EQ(output.calls, (Lines{R"j({"call":"Init","args":[],"result":0})j",
                                   R"j({"call":"GetPhoneState","args":[0],"result":0})j"}));

    // On the command line the same is a usage error, and nothing runs.
    const ToolRun single = RunTool({"--simulate", "--linger", "0", "Dial", "0", strNumber});
    EXPECT_EQ(single.nExit, 2);
    EXPECT_EQ(single.stdoutLines, Lines{});
    EXPECT_TRUE(Contains(single.strStderr, "bad argument for OutNum: at most 64 characters"))
        << single.strStderr;
}

TEST(ToolTextOutput, ShowsControlCharactersEscapedAndJsonExact) {
    const std::string strScript = "SetSerialNo 0 \"\x1b[2J\x1b[H\"\nGetSerialNo 0\nDail\x07 0\n";
    const ToolRun text = RunTool({"--simulate", "--linger", "0", "run"}, strScript);
    EXPECT_EQ(text.nExit, 2);
    const Lines expected = {R"j(SetSerialNo(0, "\x1b[2J\x1b[H") = 1)j",
                            R"j(GetSerialNo(0) = 1, serialNo "\x1b[2J\x1b[H")j"};
    Lines calls;
    for (const std::string& strLine : text.stdoutLines) {
        EXPECT_EQ(strLine.find('\x1b'), std::string::npos) << strLine;
        if (strLine.rfind("SetSerialNo", 0) == 0 || strLine.rfind("GetSerialNo", 0) == 0) {
            calls.push_back(strLine);
        }
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(text.strStderr.find('\x07'), std::string::npos) << text.strStderr;
    EXPECT_TRUE(Contains(text.strStderr, R"j(unknown method "Dail\x07")j")) << text.strStderr;

    const ToolRun json = RunTool({"--simulate", "--json", "--linger", "0", "run"}, strScript);
    const JsonOutput output = SortJsonLines(json.stdoutLines);
    ASSERT_EQ(output.calls.size(), 3u);
    EXPECT_EQ(output.calls[2],
              R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"\u001b[2J\u001b[H","lpnumber":"\u001b[2J\u001b[H"})j");
}

std::uint32_t Le32(const std::string& strBytes, std::size_t nAt) {
    std::uint32_t nValue = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        nValue |= static_cast<std::uint32_t>(static_cast<unsigned char>(strBytes[nAt + i]))
                  << (8 * i);
    }
    return nValue;
}

TEST(ToolShutdown, ASignalDuringADialEndsTheRunAndFinalizesTheRecording) {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-shutdown-XXXXXX").string();
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    const std::filesystem::path workDir = strTemplate;
    const std::string strNumber(64, '5');
    {
        CToolProcess tool({ToolPath(), "--simulate", "--json", "run"}, workDir.string());
        tool.Write("StartRecordFile 0 call.wav 1\nDial 0 " + strNumber + "\nDial 0 " + strNumber +
                   "\n");
        ASSERT_TRUE(tool.WaitForStdout([](const Lines& lines) {
            for (const std::string& strLine : lines) {
                if (Contains(strLine, R"j("call":"StartRecordFile")j")) {
                    return true;
                }
            }
            return false;
        })) << tool.Stderr();
        // Well into the first Dial's five seconds, with some sound recorded.
        std::this_thread::sleep_for(Millis(1500));
        tool.Signal(SIGINT);
        const auto signalled = Clock::now();
        ASSERT_EQ(tool.WaitExit(PROMPT_EXIT), 130) << tool.Stderr();
        // What remains of two Dials is over eight seconds.
        EXPECT_LT(Clock::now() - signalled, Millis(8000));
        // The Dial under way returned; the next one never ran.
        const Lines calls = SortJsonLines(tool.StdoutLines()).calls;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(),
                  R"j({"call":"Dial","args":[0,")j" + strNumber + R"j("],"result":1})j");
        EXPECT_EQ(calls.size(), 3u);
    }
    // RIFF, an 18-byte fmt chunk and the data chunk, every size filled in.
    std::ifstream file(workDir / "Record" / "call.wav", std::ios::binary);
    const std::string strWav{std::istreambuf_iterator<char>(file), {}};
    std::filesystem::remove_all(workDir);
    ASSERT_GE(strWav.size(), 46u);
    EXPECT_EQ(strWav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(strWav, 4), strWav.size() - 8);
    EXPECT_EQ(strWav.substr(12, 4), "fmt ");
    EXPECT_EQ(Le32(strWav, 16), 18u);
    EXPECT_EQ(strWav.substr(38, 4), "data");
    EXPECT_EQ(Le32(strWav, 42), strWav.size() - 46);
    EXPECT_GT(strWav.size(), 46u);
}

}  // namespace
}  // namespace velmarik::test
