// The installed tool against adapters emulated by umockdev: list and a single call on hidraw
// nodes, and what -v says about them. This process is the adapters' end of the nodes; the tool,
// started from here, inherits the bed through the environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/umockdev_bed.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Runs the installed tool as a child process against emulated HID devices and checks its exit
// code, its standard output as whole lines and its standard error by fragments. A test plugs its
// devices into the bed before starting the tool, so the tool finds them at its first look. The
// test then plays the adapter: it waits for an output report through ReceiveCommand and, where the
// scenario needs one, sends an input report back. Exact comparison of the output comes after
// WaitExit, because until then the collecting threads may still be reading.
constexpr std::uint8_t CMD_DIAL = 0x01;
constexpr std::uint8_t CMD_HOOK = 0x04;
constexpr std::uint8_t CMD_READ_SERIAL = 0x0F;

struct ToolUmockdev : ::testing::Test {
    CUmockdevBed bed;

    void SetUp() override {
        // A skip inside SetUp also keeps GoogleTest from running the test body, so no test touches
        // an inactive bed.
        if (!bed.IsActive()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
    }

    // The next report the tool writes with this command code; the heartbeats in between are
    // passed over.
    std::optional<Bytes> ReceiveCommand(const std::string& strNode, std::uint8_t nCommand) {
        // The deadline bounds the whole search, and the one-second time-out below bounds a single
        // receive. A steady flow of heartbeats therefore cannot keep the loop alive for ever.
        const auto deadline = std::chrono::steady_clock::now() + PROCESS_DEADLINE;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto report = bed.ReceiveOutputReport(strNode, 9, Millis(1000));
            // Byte 0 is the report number, zero here, and the command code follows it: 00 04 01
            // FF... matches CMD_HOOK.
            if (report && (*report)[1] == nCommand) {
                return report;
            }
        }
        return std::nullopt;
    }
};

// A HID device with identifiers other than the adapters' 1267:5aa5, for the tool to find and pass
// over.
BedHidDevice Keyboard() {
    BedHidDevice keyboard;
    keyboard.nVendorId = 0x046D;
    keyboard.nProductId = 0xC31C;
    keyboard.reportDescriptor = KeyboardReportDescriptor();
    return keyboard;
}

TEST_F(ToolUmockdev, ListShowsTheAdaptersAndTheirSerialNumbers) {
    const std::string strFirst = bed.Plug();
    const std::string strKeyboard = bed.Plug(Keyboard());
    const std::string strSecond = bed.Plug();
    CToolProcess tool({ToolPath(), "--json", "-v", "list"});
    // The adapters' answers to the serial-number query, line 0 first: list asks in line order.
    for (const auto& [strNode, strSerial] : {std::pair{strFirst, std::string("BED0000")},
                                             std::pair{strSecond, std::string("BED0002")}}) {
        ASSERT_TRUE(ReceiveCommand(strNode, CMD_READ_SERIAL)) << strNode;
        // The code 0x06 and then the serial number as plain characters: "BED0000" gives the eight
        // bytes 06 42 45 44 30 30 30 30.
        Bytes reply{0x06};
        reply.insert(reply.end(), strSerial.begin(), strSerial.end());
        ASSERT_TRUE(bed.SendInputReport(strNode, reply));
    }
    ASSERT_EQ(tool.WaitExit(), 0) << tool.Stderr();
    EXPECT_EQ(
        tool.StdoutLines(),
        (Lines{
            R"j({"lAudioDeviceID":0,"device":")j" + strFirst +
                R"j(","id":"1267:5aa5","inputReportLength":9,"outputReportLength":9,"serialNo":"BED0000","lpnumber":"BED0000"})j",
            R"j({"lAudioDeviceID":1,"device":")j" + strSecond +
                R"j(","id":"1267:5aa5","inputReportLength":9,"outputReportLength":9,"serialNo":"BED0002","lpnumber":"BED0002"})j"}));
    const std::string strStderr = tool.Stderr();
    // Searched for one by one, so other messages and a different order do not fail the test.
    for (const std::string& strSaid :
         {"velmarik: " + strFirst + " (1267:5aa5): adapter, can be opened\n",
          "velmarik: " + strKeyboard + " (046d:c31c): not an adapter, skipped\n",
          "velmarik: line 0: " + strFirst + " opened\n",
          "velmarik: line 1: " + strSecond + " opened\n"}) {
        EXPECT_NE(strStderr.find(strSaid), std::string::npos) << strSaid << " in\n" << strStderr;
    }
}

TEST_F(ToolUmockdev, ASingleCallReachesTheAdapterAndItsAnswerComesDuringTheLinger) {
    const std::string strNode = bed.Plug();
    CToolProcess tool({ToolPath(), "--json", "--linger", "3000", "OffHand", "0"});
    const auto command = ReceiveCommand(strNode, CMD_HOOK);
    ASSERT_TRUE(command);
    // All nine bytes are compared, so the FF filling after the argument 01 is checked too.
    EXPECT_EQ(*command, (Bytes{0x00, CMD_HOOK, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Sent only once the command has been seen, which puts the state change after the call. The
    // tool must still be in its 3000 ms linger to print it as the last event.
    ASSERT_TRUE(
        bed.SendInputReport(strNode, Bytes{0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(tool.WaitExit(), 0) << tool.Stderr();
    EXPECT_EQ(tool.StdoutLines(),
              (Lines{R"j({"call":"Init","args":[],"result":0})j",
                     R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
                     R"j({"call":"OffHand","args":[0],"result":1})j",
                     R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j"}));
}

TEST_F(ToolUmockdev, TheFirstFailureWithoutAdaptersSaysWhereToLook) {
    // With a keyboard present the tool does find a hidraw node, so the failure comes from having
    // no adapter among the devices.
    bed.Plug(Keyboard());
    CToolProcess tool({ToolPath(), "--linger", "0", "Dial", "0", "123"});
    ASSERT_EQ(tool.WaitExit(), 1) << tool.Stderr();
    EXPECT_EQ(tool.StdoutLines(), (Lines{"Init() = -1", R"(Dial(0, "123") = 0)"}));
    for (const char* szHint :
         {"no adapter found", "velmarik -v", "70-velmarik.rules", "--simulate"}) {
        EXPECT_NE(tool.Stderr().find(szHint), std::string::npos) << szHint << "\n" << tool.Stderr();
    }
}

TEST_F(ToolUmockdev, MonitorWithoutAdaptersSaysItWaits) {
    CToolProcess tool({ToolPath(), "monitor"});
    ASSERT_TRUE(tool.WaitForStdout([](const Lines& lines) { return !lines.empty(); }));
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_DEADLINE;
    // Standard error has its own pipe and thread, so its text may arrive after the first output
    // line. CToolProcess has no wait for it, hence the polling.
    while (tool.Stderr().find("waiting") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(10));
    }
    EXPECT_NE(tool.Stderr().find("no adapter found yet; waiting for one to be plugged in"),
              std::string::npos)
        << tool.Stderr();
    tool.Signal(SIGTERM);
    // Zero means that the tool handled the signal and left by itself; killed by SIGTERM it would
    // give 128 + 15 = 143.
    EXPECT_EQ(tool.WaitExit(), 0);
}

TEST_F(ToolUmockdev, ASignalInTheMiddleOfADialEndsItWithNoFurtherReport) {
    const std::string strNode = bed.Plug();
    // 64 digits: five dial reports, a second before each.
    CToolProcess tool({ToolPath(), "--json", "--linger", "0", "Dial", "0", std::string(64, '7')});
    // The first dial report proves that the dialling is under way before the signal is sent.
    ASSERT_TRUE(ReceiveCommand(strNode, CMD_DIAL)) << tool.Stderr();
    tool.Signal(SIGINT);
    // Generous beside the second that the tool takes; the rest of the Dial alone is four.
    ASSERT_EQ(tool.WaitExit(Millis(10000)), 130) << tool.Stderr();
    // Everything the tool wrote is in the node by now: no dial report after the signal.
    int nDialReports = 0;
    // Reads on until 300 ms bring nothing. The tool has ended, so the supply is finite; reports
    // with other codes are drained without being counted.
    while (const auto report = bed.ReceiveOutputReport(strNode, 9, Millis(300))) {
        nDialReports += (*report)[1] == CMD_DIAL ? 1 : 0;
    }
    EXPECT_EQ(nDialReports, 0);
    EXPECT_NE(tool.StdoutLines(), Lines{});
    // The interrupted call still gets its result line, and it is the last one.
    EXPECT_EQ(tool.StdoutLines().back(),
              R"j({"call":"Dial","args":[0,")j" + std::string(64, '7') + R"j("],"result":1})j");
}

TEST_F(ToolUmockdev, VerboseNamesTheUdevRuleForAnAdapterThisUserMayNotOpen) {
    const std::string strNode = bed.Plug();
    // The preload shows the bed's files in place of /dev and /sys.
    const std::filesystem::path bedDir = std::getenv("UMOCKDEV_DIR");
    std::vector<std::string> argv{ToolPath(), "-v", "list"};
    if (geteuid() == 0) {
        // Root opens every node: the tool runs as nobody, who may use the bed but not the node.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(bedDir)) {
            // Changing permissions follows a symbolic link, which could lead to a file outside the
            // bed.
            if (!entry.is_symlink()) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                             std::filesystem::perm_options::add);
            }
        }
        // The recursive iterator gives what is in the directory but not the directory itself.
        std::filesystem::permissions(bedDir, std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        // Goes before the tool's path, so setpriv is what starts and the tool becomes its
        // argument. Clearing the groups keeps root's supplementary groups from granting access.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // Comes after the loop above, which would otherwise give the node its permissions back. The
    // strings are joined because strNode begins with a slash, and the path operator / would then
    // drop bedDir.
    ASSERT_EQ(chmod((bedDir.string() + strNode).c_str(), 0), 0);
    CToolProcess tool(argv);
    const std::optional<int> nExit = tool.WaitExit();
    // setpriv ends with 126 or 127 when it cannot run the program it was given. Without setpriv
    // the same codes are a failure.
    if (geteuid() == 0 && (nExit == 126 || nExit == 127)) {
        GTEST_SKIP() << "nobody cannot run the installed tool here: " << tool.Stderr();
    }
    EXPECT_EQ(nExit, 1);
    EXPECT_EQ(tool.StdoutLines(), Lines{});
    const std::string strSaid = "velmarik: " + strNode +
                                " (1267:5aa5): adapter, but this user may not open it (Permission "
                                "denied); the udev rule 70-velmarik.rules gives the logged-in "
                                "user access: install " VELMARIK_INSTALLED_RULE;
    EXPECT_NE(tool.Stderr().find(strSaid), std::string::npos) << tool.Stderr();
}

}  // namespace
}  // namespace velmarik::test
