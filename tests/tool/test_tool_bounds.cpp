// What the tool refuses before the control sees it, and how fast it lets go: over-long texts and
// lines, and SIGINT or SIGTERM in the middle of a long call, as separate processes of the
// installed tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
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

}  // namespace
}  // namespace velmarik::test
