// The velmarik tool's command line as separate processes of the installed tool: exit codes and
// usage errors, single calls with their linger, run from a file, monitor's clean end on a
// signal, and the demo's recording checked by soxi.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tool/json_lines.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {
namespace {

using Lines = std::vector<std::string>;

// A directory of the test's own, removed afterwards.
class CTempDir {
  public:
    // mkdtemp creates the directory under a fresh name and writes that name over the six X's, so
    // it needs a writable string of its own, not a literal.
    CTempDir() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "velmarik-tool-XXXXXX").string();
        m_path = mkdtemp(strTemplate.data());
    }
    // Removes the whole tree, recordings under Record included. The tests hold the object as a
    // local, so this also runs when an ASSERT returns early.
    ~CTempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The standard output of a command.
std::string Capture(const std::string& strCommand) {
    std::string strOutput;
    // popen hands the command to the shell, which is why callers put paths in single quotes. If no
    // pipe can be opened, the result is an empty string.
    if (FILE* pPipe = popen(strCommand.c_str(), "r")) {
        char chunk[256];
        // fgets takes at most 255 characters at a time; a longer line comes in pieces that are
        // simply joined, newlines kept.
        while (std::fgets(chunk, sizeof chunk, pPipe) != nullptr) {
            strOutput += chunk;
        }
        // pclose waits for the command and gives its status. The prefix makes a failed command
        // differ from the expected output while still showing what it printed.
        if (pclose(pPipe) != 0) {
            return "(failed) " + strOutput;
        }
    }
    return strOutput;
}

// --simulate=N for every N from 0 to 8, "=0" too, runs on simulated adapters: the diagnostics
// speak of simulation and never of the system's hidraw nodes, a sim plug is taken, and it gives
// exactly the one line more.
class SimulateCount : public ::testing::TestWithParam<int> {};

TEST_P(SimulateCount, RunsOnSimulatedAdaptersOnly) {
    const int nCount = GetParam();
    // Eight fill the table: no plug is left to take.
    const ToolRun run = RunTool(
        {"--simulate=" + std::to_string(nCount), "-v", "--json", "--linger", "0", "run"},
        nCount < 8 ? "sim plug\nGetPhoneState " + std::to_string(nCount) + "\n"
                   : std::string("GetPhoneState 7\n"));
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    EXPECT_EQ(run.strStderr.find("hidraw node"), std::string::npos) << run.strStderr;
    EXPECT_EQ(run.strStderr.find("/dev/hidraw"), std::string::npos) << run.strStderr;
    bool bAnswered = false;
    for (const std::string& strLine : run.stdoutLines) {
        const auto json = nlohmann::json::parse(strLine, nullptr, false);
        if (json.is_object() && json.value("call", "") == "GetPhoneState") {
            EXPECT_EQ(json.value("result", -1), 0) << strLine;  // on hook: the plugged one
            bAnswered = true;
        }
        EXPECT_FALSE(json.is_object() && json.contains("error")) << strLine;
    }
    EXPECT_TRUE(bAnswered) << run.strStderr;
}

INSTANTIATE_TEST_SUITE_P(ZeroToEight, SimulateCount, ::testing::Range(0, 9));

// One invocation and the exit code it must give. The arguments leave out --json and --linger 0,
// which the test appends; without szError, a usage error is checked for its presence but not its
// wording.
struct ExitRow {
    const char* szName;
    Lines args;
    int nExit;
    const char* szError = nullptr;  // the usage error word for word, where it matters
};

// GoogleTest finds this overload by the type's namespace and uses it to name the row in failure
// messages, instead of dumping its bytes.
void PrintTo(const ExitRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolExit : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ToolExit, GivesItsCode) {
    const ExitRow& row = GetParam();
    Lines args = row.args;
    // Put at the end, so every row also relies on options being accepted after a command or call.
    args.insert(args.end(), {"--json", "--linger", "0"});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.nExit, row.nExit) << run.strStderr;
    if (row.nExit == 2) {
        // With --json, a usage error is one object on standard output, as run's errors are.
        ASSERT_EQ(run.stdoutLines.size(), 1u) << run.strStderr;
        // With exceptions turned off, text that is no JSON gives a discarded value, which is no
        // object, so the assertion below stops the test before the value is used.
        const auto json = nlohmann::json::parse(run.stdoutLines[0], nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.stdoutLines[0];
        EXPECT_TRUE(json.contains("error")) << run.stdoutLines[0];
        if (row.szError != nullptr) {
            EXPECT_EQ(json.value("error", ""), row.szError);
        }
    } else {
        // Codes 0 and 1 mean that the invocation was understood; whatever it printed must then be
        // JSON throughout.
        EXPECT_EQ(SortJsonLines(run.stdoutLines).notJson, Lines{});
    }
}

const ExitRow EXITS[] = {
    {"ASucceedingCall", {"--simulate", "OffHand", "0"}, 0},
    {"AFailingCall", {"--simulate", "OffHand", "3"}, 1},
    {"InitWithoutAdapters", {"--simulate=0", "Init"}, 1},
    {"GetPhoneStateOnHook", {"--simulate", "GetPhoneState", "0"}, 0},
    {"GetPhoneStateWithoutAdapter", {"--simulate", "GetPhoneState", "1"}, 1},
    {"ASimLineOnItsOwn", {"--simulate", "sim", "ring", "0"}, 0},
    {"ASimLineForNoAdapter", {"--simulate", "sim", "ring", "4"}, 1},
    {"OptionsAfterTheCall", {"GetSerialNo", "0", "--simulate=2"}, 0},
    {"ListWithAdapters", {"--simulate=2", "list"}, 0},
    {"ListWithoutAdapters", {"--simulate=0", "list"}, 1},
    {"AnUnknownMethod", {"--simulate", "Dail", "0", "123"}, 2},
    {"TooFewArguments", {"--simulate", "Dial", "0"}, 2},
    {"TooManyArguments", {"--simulate", "OnHand", "0", "1"}, 2},
    {"ABadNumber", {"--simulate", "Flash", "0", "ten"}, 2},
    {"ANumberTooBigForSixteenBits", {"--simulate", "Flash", "0", "32768"}, 2},
    {"AnUnknownOption", {"--simulate", "--frobnicate", "list"}, 2},
    {"ABadSimulateCount", {"--simulate=many", "list"}, 2},
    {"ASimulateCountOverEight", {"--simulate=9", "list"}, 2},
    {"ANegativeSimulateCount", {"--simulate=-1", "list"}, 2},
    {"ACommandAndACall", {"--simulate", "list", "OnHand", "0"}, 2},
    {"NeitherCommandNorCall", {"--simulate"}, 2},
    {"ASimLineWithoutSimulation", {"sim", "plug"}, 2},
    {"AScriptThatCannotBeRead", {"--simulate", "run", "/nonexistent/velmarik-script"}, 2},
    {"ASimulateCountWithoutItsEquals",
     {"--simulate", "3", "list"},
     2,
     "--simulate takes its count after an =: --simulate=3"},
    {"MoreSimulatedAdaptersThanLines", {"--simulate=9", "list"}, 2},
    {"AMisspeltMethodGetsASuggestion",
     {"--simulate", "Dail", "0", "123"},
     2,
     R"(unknown method "Dail"; did you mean Dial?)"},
    {"ASuggestionInAnyCase",
     {"--simulate", "getserialn", "0"},
     2,
     R"(unknown method "getserialn"; did you mean GetSerialNo?)"},
    {"MatchForACommand", {"--simulate", "--match", "SIM0000", "list"}, 2},
    {"MatchForAMethodWithoutALine", {"--simulate", "--match", "SIM0000", "Init"}, 2},
    {"MatchThatFindsNoAdapter", {"--simulate", "--match", "SIM9999", "OnHand"}, 1},
    {"ABadColor", {"--simulate", "--color=sometimes", "list"}, 2},
    {"HelpOfNoSuchTopic",
     {"help", "Dail"},
     2,
     R"(no command, method or event "Dail"; did you mean Dial?)"},
};

// GoogleTest takes only letters, digits and underscores in these names, and no name twice in a
// suite, so szName has to keep to that.
INSTANTIATE_TEST_SUITE_P(Invocations, ToolExit, ::testing::ValuesIn(EXITS),
                         [](const auto& info) { return std::string(info.param.szName); });

// The counterpart of the --json case, where the same mistake is reported on standard output: here
// that stream must stay empty, so that a pipe reading results gets no error text.
TEST(ToolUsageError, InTextModeGoesToStandardErrorAlone) {
    const ToolRun run = RunTool({"--simulate", "Dail", "0", "123"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.stdoutLines, Lines{});
    EXPECT_NE(run.strStderr.find("did you mean Dial?"), std::string::npos) << run.strStderr;
}

// As every other error: control characters of the words given shown escaped, never sent to the
// terminal, and red when colour is on.
TEST(ToolUsageError, InTextModeShowsControlCharactersEscapedAndInRedWhenAsked) {
    const ToolRun run = RunTool({"--color=always", "--simulate", "Da\x1b]0;x\ail", "0"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.strStderr,
              "\x1b[31mvelmarik: unknown method \"Da\\x1b]0;x\\x07il\"\x1b[0m\n"
              "Run velmarik help for more information.\n");
    const ToolRun plain = RunTool({"--color=never", "help", "Da\x1bil"});
    EXPECT_EQ(plain.nExit, 2);
    EXPECT_EQ(plain.strStderr,
              "velmarik: no command, method or event \"Da\\x1bil\"\n"
              "Run velmarik help for more information.\n");
}

// Puts back the line break after each line. The first line has none before it, so a search that
// begins with a line break cannot match there.
std::string Joined(const Lines& lines) {
    std::string strText;
    for (const std::string& strLine : lines) {
        strText += strLine + "\n";
    }
    return strText;
}

// Counts occurrences, overlapping ones too, as the search goes on one character after the last
// find: "aa" is found twice in "aaa".
std::size_t CountOf(const std::string& strText, const std::string& strWord) {
    std::size_t nCount = 0;
    for (auto n = strText.find(strWord); n != std::string::npos; n = strText.find(strWord, n + 1)) {
        ++nCount;
    }
    return nCount;
}

TEST(ToolHelp, ListsEachCommandOnce) {
    const ToolRun help = RunTool({"--help"});
    ASSERT_EQ(help.nExit, 0);
    const std::string strHelp = Joined(help.stdoutLines);
    EXPECT_EQ(strHelp.find("Subcommands"), std::string::npos) << strHelp;
    for (const char* szCommand :
         {"\n  list ", "\n  monitor ", "\n  run [FILE] ", "\n  demo [FILE] ", "\n  serve ",
          "\n  mqtt ", "\n  help [NAME] "}) {
        EXPECT_EQ(CountOf(strHelp, szCommand), 1u) << szCommand << "\n" << strHelp;
    }
    EXPECT_EQ(Joined(RunTool({"help"}).stdoutLines), strHelp);
}

struct HelpRow {
    const char* szName;
    Lines args;
    std::vector<const char*> words;  // each somewhere in the help
};

void PrintTo(const HelpRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolCommandHelp : public ::testing::TestWithParam<HelpRow> {};

// Looks for the row's words anywhere in the text, in no order. An option added to a command is
// checked only once it is also added to that command's row.
TEST_P(ToolCommandHelp, NamesEveryOptionTheCommandTakes) {
    const ToolRun run = RunTool(GetParam().args);
    ASSERT_EQ(run.nExit, 0) << run.strStderr;
    const std::string strHelp = Joined(run.stdoutLines);
    for (const char* szWord : GetParam().words) {
        EXPECT_NE(strHelp.find(szWord), std::string::npos) << szWord << "\n" << strHelp;
    }
}

const HelpRow COMMAND_HELPS[] = {
    {"ServeWithDashDashHelp",
     {"serve", "--help"},
     {"velmarik serve", "--port", "--allow-origin", "--simulate", "--audio-device", "--json",
      "--verbose", "--color"}},
    {"ServeThroughHelp", {"help", "serve"}, {"velmarik serve", "--port", "--simulate"}},
    {"MqttThroughHelp",
     {"help", "mqtt"},
     {"velmarik mqtt", "--broker", "--node", "--prefix", "--allow-calls", "--cafile", "--cert",
      "--key", "--credentials", "--queue", "--calls-waiting", "--simulate"}},
    {"RunThroughHelp", {"help", "run"}, {"velmarik run", "FILE", "--linger", "--json"}},
    {"AMethod", {"help", "dial"}, {"Dial lAudioDeviceID OutNum", "--match"}},
    {"HelpItself", {"help", "help"}, {"velmarik help", "NAME"}},
    {"EveryCommandAtOnce",
     {"--help-all"},
     {"Options of velmarik serve", "--token-file", "Options of velmarik mqtt", "--broker",
      "Arguments of velmarik run", "FILE"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, ToolCommandHelp, ::testing::ValuesIn(COMMAND_HELPS),
                         [](const auto& info) { return std::string(info.param.szName); });

// Every method and event has its reference behind velmarik help, in any case: what it does, and
// for a method its result, pauses and events; for an event, what its values mean.
TEST(ToolHelp, GivesTheReferenceOfEveryMethodAndEvent) {
    for (const char* szMethod :
         {"Dial",           "OnHand",        "GetPhoneState", "Init",       "Flash",
          "StopRecord",     "OffHand",       "RingSet",       "SetVOIPIO",  "SetTalkRecIO",
          "SetLiuyanRecIO", "SetSerialNo",   "GetSerialNo",   "Mute",       "Hold",
          "SetDialTone",    "SetAutoAnswer", "SetFlashTime",  "SetOutcode", "StartRecordFile",
          "ZhuanBo"}) {
        const ToolRun run = RunTool({"help", szMethod});
        ASSERT_EQ(run.nExit, 0) << szMethod << ": " << run.strStderr;
        const std::string strHelp = Joined(run.stdoutLines);
        for (const char* szPart : {"(DISPID ", "Result: ", "Blocks: ", "Events: "}) {
            EXPECT_NE(strHelp.find(szPart), std::string::npos) << szMethod << "\n" << strHelp;
        }
    }
    for (const char* szEvent :
         {"OnIncomingPhone", "OnPhoneKBDPress", "OnDeviceDetect", "OnPhoneStateChange",
          "OnPhoneRing", "OnStopLiuyan", "OnMuteKey", "oNhOLDkEY"}) {
        const ToolRun run = RunTool({"help", szEvent});
        ASSERT_EQ(run.nExit, 0) << szEvent << ": " << run.strStderr;
        EXPECT_NE(Joined(run.stdoutLines).find("(event, DISPID "), std::string::npos) << szEvent;
    }
}

TEST(ToolHelp, SaysWhatEachValueOfAnEventMeans) {
    // The words as one line, however the help wrapped them.
    const std::string strHelp = std::regex_replace(
        Joined(RunTool({"help", "OnPhoneStateChange"}).stdoutLines), std::regex("\\s+"), " ");
    for (const char* szWord : {"bState", "the hook state", "hold ended (on hook while held)",
                               "the tool prints \"off hook\""}) {
        EXPECT_NE(strHelp.find(szWord), std::string::npos) << szWord << "\n" << strHelp;
    }
    const std::string strKeys = Joined(RunTool({"help", "OnPhoneKBDPress"}).stdoutLines);
    EXPECT_NE(strKeys.find("13  112  p"), std::string::npos) << strKeys;
}

TEST(ToolHelp, ShowsNoWordsOfTheOptionParsersChecks) {
    const std::string strHelp = Joined(RunTool({"--help-all"}).stdoutLines);
    for (const char* szResidue : {"INT:", "TEXT:", "FLOAT:", "NONNEGATIVE", " in ["}) {
        EXPECT_EQ(strHelp.find(szResidue), std::string::npos) << szResidue << "\n" << strHelp;
    }
    EXPECT_NE(strHelp.find("--port INT=8765"), std::string::npos) << strHelp;
    EXPECT_NE(strHelp.find("(0 to 65535)"), std::string::npos) << strHelp;
}

TEST(ToolHelp, ListsTheCommandsAndExitsZero) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.nExit, 0);
    std::string strHelp;
    for (const std::string& strLine : help.stdoutLines) {
        strHelp += strLine + "\n";
    }
    for (const char* szWord : {"list", "monitor", "run [FILE]", "demo", "--simulate", "--json",
                               "--audio-device", "--verbose", "--linger", "sim ring"}) {
        EXPECT_NE(strHelp.find(szWord), std::string::npos) << szWord;
    }
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.nExit, 0);
    // The macro has to be a string literal, since it is joined to the text before it at compile
    // time. The comparison also requires that --version prints this one line and nothing more.
    EXPECT_EQ(version.stdoutLines, Lines{"velmarik " VELMARIK_VERSION});
}

struct SingleCallRow {
    const char* szName;
    Lines args;
    Lines output;  // all of standard output, in order
};

void PrintTo(const SingleCallRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolSingleCall : public ::testing::TestWithParam<SingleCallRow> {};

// No row gives --linger, so the tool's default applies, and it has to be long enough for the
// off-hook event that follows Dial. The whole output is compared, so the order counts as well as
// the lines.
TEST_P(ToolSingleCall, PrintsInitTheCallAndTheEventsOfItsLinger) {
    const SingleCallRow& row = GetParam();
    const ToolRun run = RunTool(row.args);
    EXPECT_EQ(run.stdoutLines, row.output) << run.strStderr;
}

const SingleCallRow SINGLE_CALLS[] = {
    {"DialGoesOffHookAndTheAdapterSaysSo",
     {"--simulate", "--json", "Dial", "0", "123"},
     {R"j({"call":"Init","args":[],"result":0})j",
      R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
      R"j({"call":"Dial","args":[0,"123"],"result":1})j",
      R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j"}},
    {"FlashOnHookShowsItsMessageBeforeItsResult",
     {"--simulate", "--json", "Flash", "0", "10"},
     {R"j({"call":"Init","args":[],"result":0})j",
      R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
      R"j({"message":"Flash只有在摘机状态下可用!","box":"control"})j",
      R"j({"call":"Flash","args":[0,10],"result":0})j"}},
    {"InitAloneIsCalledOnce",
     {"--simulate=0", "--json", "Init"},
     {R"j({"call":"Init","args":[],"result":-1})j"}},
    {"TextsKeepTheirQuotesAndNumbersTheirSign",
     {"--simulate", "--json", "SetOutcode", "-1", "9,"},
     {R"j({"call":"Init","args":[],"result":0})j",
      R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
      R"j({"call":"SetOutcode","args":[-1,"9,"],"result":0})j"}},
    {"TextModeIsForPeople",
     {"--simulate", "Dial", "0", "123"},
     {"Init() = 0", "line 0: adapter plugged in", R"j(Dial(0, "123") = 1)j", "line 0: off hook"}},
    {"TextModeGivesABoxInBothItsTexts",
     {"--simulate", "--color=never", "ZhuanBo", "0", "10"},
     {"Init() = 0", "line 0: adapter plugged in",
      "message box (control): 转拨只有在摘机状态下可用! (Transfer works only while the line is "
      "off hook.)",
      "ZhuanBo(0, 10) = 0"}},
};

INSTANTIATE_TEST_SUITE_P(Calls, ToolSingleCall, ::testing::ValuesIn(SINGLE_CALLS),
                         [](const auto& info) { return std::string(info.param.szName); });

// The no-data box comes from the buffers that the stop sends back, handled on the control's
// thread after StopRecord has returned, while the tool has yet to print the result. A stop within
// the tone's first 32 ms finds no sample; a later one records some and shows no box, so the order
// is looked at wherever a box came, over a few recordings.
TEST(ToolRunOrder, ABoxShownAfterACallReturnedFollowsItsResult) {
    const CTempDir dir;
    std::string strScript;
    // Each stop follows its start at once, to make a recording without samples likely; four rounds
    // give the box several chances to appear.
    for (int i = 0; i < 4; ++i) {
        strScript += "StartRecordFile 0 \"r.wav\" 1\nStopRecord 0\n";
    }
    // The linger of 300 leaves time for a box that the last StopRecord brings, which would
    // otherwise be lost at the end of the input.
    const ToolRun run =
        RunTool({"--simulate", "--json", "run", "--linger", "300"}, strScript, dir.Path());
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    const std::string strStop = R"j({"call":"StopRecord","args":[0],"result":1})j";
    const std::string strBox =
        R"j({"message":"Time is too short, there is no data!","box":"module"})j";
    // The results are certain and all four must be there; the number of boxes depends on timing
    // and is not checked.
    EXPECT_EQ(std::count(run.stdoutLines.begin(), run.stdoutLines.end(), strStop), 4);
    for (std::size_t i = 0; i < run.stdoutLines.size(); ++i) {
        if (run.stdoutLines[i] == strBox) {
            // Stops before i - 1 could wrap around, as the index is unsigned, should a box be the
            // very first line.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(run.stdoutLines[i - 1], strStop) << "line " << i;
        }
    }
}

// Names that are no regular file: refused at once with 0 and the reason under -v; an open that
// waited for a FIFO's reader would hold the tool until the deadline.
class ToolRecordInto : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolRecordInto, ANameThatIsNoRegularFileIsRefusedAtOnce) {
    const CTempDir dir;
    // Also creates Record itself, which mkfifo below needs, as it makes no parent directories. All
    // three names are prepared or present whichever one the parameter picks.
    std::filesystem::create_directories(dir.Path() / "Record" / "folder.wav");
    ASSERT_EQ(mkfifo((dir.Path() / "Record" / "fifo.wav").c_str(), 0666), 0);
    const ToolRun run = RunTool(
        {"--simulate", "--json", "-v", "--linger", "0", "StartRecordFile", "0", GetParam(), "1"},
        {}, dir.Path().string());
    EXPECT_EQ(run.nExit, 1) << run.strStderr;
    // The refusal is an ordinary result of 0, not a usage error, which is why the exit code is 1
    // and not 2.
    EXPECT_EQ(SortJsonLines(run.stdoutLines).calls.back(),
              std::string(R"j({"call":"StartRecordFile","args":[0,")j") + GetParam() +
                  R"j(",1],"result":0})j");
    EXPECT_NE(run.strStderr.find("not a regular file"), std::string::npos) << run.strStderr;
}

INSTANTIATE_TEST_SUITE_P(Names, ToolRecordInto,
                         ::testing::Values("fifo.wav", "folder.wav", "/dev/null"),
                         [](const auto& info) {
                             // A dot or slash is not allowed in a test name, so fifo.wav becomes
                             // "fifo", cut at its dot, and /dev/null gets a name of its own.
                             const std::string strName = info.param;
                             return strName == "/dev/null" ? std::string("DevNull")
                                                           : strName.substr(0, strName.find('.'));
                         });

// SIGKILL two seconds and more into a recording: nothing is finalized, yet soxi and Python's wave
// read the file, with every sample up to the header's last update, at most a second behind what
// reached the file.
TEST(ToolRecording, AKilledToolLeavesAFileThatReadersTake) {
    // Declared before the tool and so destroyed after it: the directory stays in place for as long
    // as the process object exists.
    const CTempDir dir;
    const std::filesystem::path wav = dir.Path() / "Record" / "k.wav";
    CToolProcess tool({ToolPath(), "--simulate", "--json", "run", "--linger", "0"},
                      dir.Path().string());
    // The sleep keeps the run busy with the recording open, so that neither a StopRecord nor the
    // end of the input can finalize the file before the kill.
    tool.Write("StartRecordFile 0 \"k.wav\" 1\nsleep 60000\n");
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_DEADLINE;
    // The overload with an error code does not throw while the file has yet to be created; such a
    // failure counts as size 0, and the polling goes on.
    const auto size = [&] {
        std::error_code error;
        const std::uintmax_t nSize = std::filesystem::file_size(wav, error);
        return error ? 0 : nSize;
    };
    // 46 bytes of header, two seconds at 16000 one-byte samples each, and half a second more:
    // 40046 bytes. If the deadline passes first, the loop just ends, and the size assertion after
    // the kill decides.
    while (size() < 46 + 2 * 16000 + 8000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(Millis{20});
    }
    tool.Signal(SIGKILL);
    // SIGKILL is signal 9, so the status is 137. It cannot be caught, which is what rules out any
    // finalizing by the tool.
    EXPECT_EQ(tool.WaitExit(), 128 + SIGKILL);

    std::ifstream file(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(bytes.size(), 46u + 2 * 16000);
    // Reads four bytes with the lowest first by starting at the last: 00 7D 00 00 gives 0, 0, 0x7D
    // and then 0x7D00, which is 32000. The cast keeps a byte over 0x7F from being extended as a
    // negative char.
    const auto le32 = [&](std::size_t nAt) {
        std::uint32_t nValue = 0;
        for (int i = 3; i >= 0; --i) {
            nValue = nValue << 8 | static_cast<std::uint8_t>(bytes[nAt + i]);
        }
        return nValue;
    };
    // The samples start at byte 46, right after the data chunk's size at byte 42. With one byte a
    // sample, sizes in bytes and counts of samples are the same number.
    const std::size_t nWritten = bytes.size() - 46;
    const std::uint32_t nSamples = le32(42);
    // The header may lag behind the samples but must not promise more than the file holds, or a
    // reader would run past its end.
    EXPECT_LE(nSamples, nWritten);
    EXPECT_LE(nWritten - nSamples, 16000u) << "within one second";
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 bytes of header plus the
    // samples, so 32038 for 32000 samples.
    EXPECT_EQ(le32(4), 38 + nSamples);

    const std::string strSamples = std::to_string(nSamples) + "\n";
    EXPECT_EQ(Capture("soxi -s '" + wav.string() + "'"), strSamples);
    // The script stands in single quotes for the shell and therefore must not contain one itself.
    // Reading the frames, and not just their count, shows that the data is really there: mono at
    // one byte a sample gives as many bytes as samples.
    EXPECT_EQ(Capture("python3 -c 'import sys, wave\n"
                      "w = wave.open(sys.argv[1])\n"
                      "print(w.getnchannels(), w.getsampwidth(), w.getframerate())\n"
                      "print(len(w.readframes(w.getnframes())))' '" +
                      wav.string() + "'"),
              "1 1 16000\n" + strSamples);
}

TEST(ToolRunFile, ReadsTheCallsOfAFileLikeThoseOfStandardInput) {
    const CTempDir dir;
    const std::string strScript = (dir.Path() / "calls.txt").string();
    std::ofstream(strScript) << "GetSerialNo 0\nsim key 0 1\n";
    const ToolRun run = RunTool({"run", strScript, "--simulate", "--json", "--linger", "1000"});
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    EXPECT_EQ(output.calls,
              (Lines{R"j({"call":"Init","args":[],"result":0})j",
                     R"j({"call":"GetSerialNo","args":[0],"result":1,"serialNo":"SIM0000","lpnumber":"SIM0000"})j"}));
    EXPECT_EQ(output.eventsByLine.at(0),
              (Lines{R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
                     R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":49,"Position":0})j"}));
}

TEST(ToolRunInteractive, RunsEachLineAsItComes) {
    CToolProcess tool({ToolPath(), "--simulate", "--json", "run", "--linger", "0"});
    tool.Write("OffHand 0\n");
    // The result of a line is there before the next line is even written.
    EXPECT_TRUE(tool.WaitForStdout([](const Lines& lines) {
        return std::find(lines.begin(), lines.end(),
                         R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j") !=
               lines.end();
    }));
    tool.Write("GetPhoneState 0\n");
    // The end of the input is what ends the run; without it the tool would go on waiting for
    // lines.
    tool.CloseStdin();
    EXPECT_EQ(tool.WaitExit(), 0);
    // 1 is off hook, as left by the first line: the lines of one run work on the same control and
    // see each other's effects.
    EXPECT_EQ(SortJsonLines(tool.StdoutLines()).calls.back(),
              R"j({"call":"GetPhoneState","args":[0],"result":1})j");
}

TEST(ToolList, PrintsOneRowPerAdapter) {
    const ToolRun run = RunTool({"--simulate=2", "--json", "list"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(
        run.stdoutLines,
        (Lines{
            R"j({"lAudioDeviceID":0,"device":"/sim/hidraw0","id":"1267:5aa5","inputReportLength":9,"outputReportLength":9,"serialNo":"SIM0000","lpnumber":"SIM0000"})j",
            R"j({"lAudioDeviceID":1,"device":"/sim/hidraw1","id":"1267:5aa5","inputReportLength":9,"outputReportLength":9,"serialNo":"SIM0001","lpnumber":"SIM0001"})j"}));
}

struct MatchRow {
    const char* szName;
    const char* szMatch;
    const char* szResult;  // the call's result line
};

void PrintTo(const MatchRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolMatch : public ::testing::TestWithParam<MatchRow> {};

TEST_P(ToolMatch, CallsTheLineOfTheAdapterMatched) {
    const ToolRun run = RunTool(
        {"--simulate=3", "--json", "--linger", "0", "--match", GetParam().szMatch, "GetSerialNo"});
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    ASSERT_FALSE(run.stdoutLines.empty());
    EXPECT_EQ(SortJsonLines(run.stdoutLines).calls,
              (Lines{R"j({"call":"Init","args":[],"result":0})j", GetParam().szResult}));
}

const MatchRow MATCHES[] = {
    {"BySerialNumber", "SIM0002",
     R"j({"call":"GetSerialNo","args":[2],"result":1,"serialNo":"SIM0002","lpnumber":"SIM0002"})j"},
    {"ByDevicePath", "/sim/hidraw1",
     R"j({"call":"GetSerialNo","args":[1],"result":1,"serialNo":"SIM0001","lpnumber":"SIM0001"})j"},
};

INSTANTIATE_TEST_SUITE_P(Lines, ToolMatch, ::testing::ValuesIn(MATCHES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The count the user is told is that of the call as written, without the line --match supplies.
TEST(ToolMatch, CountsTheArgumentsWithoutTheLine) {
    const ToolRun run = RunTool({"--simulate", "--match", "SIM0000", "Dial", "0", "123"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_NE(run.strStderr.find(
                  "wrong argument count: with --match, Dial takes 1 argument: OutNum, 2 given"),
              std::string::npos)
        << run.strStderr;
}

// One way of asking for colour, or for none, through the options, the environment or both.
struct ColourRow {
    const char* szName;
    Lines args;
    const char* szNoColor;  // NO_COLOR's value; nullptr: unset
    bool bColour;
};

void PrintTo(const ColourRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolColour : public ::testing::TestWithParam<ColourRow> {};

// Standard output is a pipe here, which auto takes for no terminal.
TEST_P(ToolColour, PaintsOnlyWhenAsked) {
    const ColourRow& row = GetParam();
    // Run through env, so that a NO_COLOR in the environment of whoever runs the tests cannot
    // decide the outcome: it is removed here, or set to the row's value below.
    Lines args = {"/usr/bin/env", "-u", "NO_COLOR"};
    if (row.szNoColor != nullptr) {
        args = {"/usr/bin/env", std::string("NO_COLOR=") + row.szNoColor};
    }
    args.insert(args.end(), {ToolPath(), "--simulate", "--linger", "0"});
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Flash on a line that is on hook fails with 0, so there is an error to paint red, and the
    // exit code of 1 is the expected one.
    args.insert(args.end(), {"Flash", "0", "10"});
    CToolProcess tool(args);
    ASSERT_EQ(tool.WaitExit(), 1) << tool.Stderr();
    const std::string strOutput = Joined(tool.StdoutLines());
    // An escape character anywhere counts as colour, so the rows without colour allow none in the
    // whole output, not just in the result line.
    EXPECT_EQ(strOutput.find('\x1b') != std::string::npos, row.bColour) << strOutput;
    if (row.bColour) {
        EXPECT_NE(strOutput.find("\x1b[31mFlash(0, 10) = 0\x1b[0m"), std::string::npos)
            << strOutput;
    }
}

// Always wins over NO_COLOR, as an explicit request does over the environment. That row also
// writes the value as a separate word, the others with an equals sign.
const ColourRow COLOURS[] = {
    {"AutoOnAPipe", {}, nullptr, false},
    {"Always", {"--color=always"}, nullptr, true},
    {"AlwaysOverNoColor", {"--color", "always"}, "1", true},
    {"Never", {"--color=never"}, nullptr, false},
    {"AutoWithNoColor", {"--color=auto"}, "1", false},
};

INSTANTIATE_TEST_SUITE_P(Modes, ToolColour, ::testing::ValuesIn(COLOURS),
                         [](const auto& info) { return std::string(info.param.szName); });

class ToolInterrupted : public ::testing::TestWithParam<int> {};

// The shell's convention: 128 + the signal's number.
TEST_P(ToolInterrupted, ExitsWithTheSignalsStatus) {
    CToolProcess tool({ToolPath(), "--simulate", "--json", "run"});
    // The first output shows that the tool is up. A signal sent sooner might reach the process
    // before it is ready to handle one.
    ASSERT_TRUE(tool.WaitForStdout([](const Lines& lines) { return !lines.empty(); }));
    tool.Signal(GetParam());
    // 130 for SIGINT and 143 for SIGTERM.
    EXPECT_EQ(tool.WaitExit(), 128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// Blocks until the process holds the path open, at most a while; false when it never does.
bool WaitUntilOpen(pid_t pid, const std::filesystem::path& path) {
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int nTry = 0; nTry < 1000; ++nTry) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path(), linkError) == path) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct FifoRow {
    const char* szName;
    Lines args;  // FIFO stands for the FIFO's path
    int nExitAfterSignal;  // -1: the shell's 128 + the signal
};

void PrintTo(const FifoRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ToolFifo : public ::testing::TestWithParam<std::tuple<FifoRow, int>> {};

// A FIFO that nobody writes to: the command waits for it, and a signal still ends it at once,
// however long its writer stays away.
TEST_P(ToolFifo, ASignalEndsTheWaitForItsWriter) {
    const auto& [row, nSignal] = GetParam();
    CTempDir dir;
    const std::filesystem::path fifo = dir.Path() / "input";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Lines argv{ToolPath()};
    for (const std::string& strArg : row.args) {
        argv.push_back(strArg == "FIFO" ? fifo.string() : strArg);
    }
    CToolProcess tool(argv, dir.Path().string());
    EXPECT_TRUE(WaitUntilOpen(tool.Pid(), fifo)) << "the FIFO was never opened: " << tool.Stderr();
    tool.Signal(nSignal);
    EXPECT_EQ(tool.WaitExit(Millis(10000)),
              row.nExitAfterSignal < 0 ? 128 + nSignal : row.nExitAfterSignal)
        << tool.Stderr();
}

const FifoRow FIFO_ROWS[] = {
    {"RunReadsItsScriptFromAFifo", {"--simulate", "--json", "run", "FIFO"}, -1},
    {"MqttReadsItsCredentialsFromAFifo",
     {"--simulate", "mqtt", "--broker", "mqtt://127.0.0.1:9", "--credentials", "FIFO"},
     0},
};

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolFifo,
    ::testing::Combine(::testing::ValuesIn(FIFO_ROWS), ::testing::Values(SIGINT, SIGTERM)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).szName) +
               (std::get<1>(info.param) == SIGINT ? "_SIGINT" : "_SIGTERM");
    });

class ToolMonitor : public ::testing::TestWithParam<int> {};

// How soon it ends is measured by hand (well under a second); the test only asks that it ends,
// cleanly, so a loaded machine cannot make it fail.
TEST_P(ToolMonitor, EndsCleanlyOnTheSignal) {
    CToolProcess tool({ToolPath(), "--simulate=8", "--json", "monitor"});
    // The signal waits until all eight adapters have had time to show up. The count is exact, so a
    // change to what monitor prints at its start has to be made here too.
    ASSERT_TRUE(tool.WaitForStdout([](const Lines& lines) { return lines.size() == 9; }));
    // The same signals that make run exit with 128 and their number are monitor's normal way to
    // end, hence the 0 below.
    tool.Signal(GetParam());
    // The control is destroyed, and every slot closed, before the process ends.
    EXPECT_EQ(tool.WaitExit(), 0);
    EXPECT_EQ(tool.Stderr(), "");
    // One entry per line that had an event: none of the eight adapters may be missing.
    EXPECT_EQ(SortJsonLines(tool.StdoutLines()).eventsByLine.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolMonitor, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// With simulated adapters, monitor takes typed lines as run does: the far end's sim lines and
// calls, until the signal.
TEST(ToolMonitor, RunsTypedSimLinesAndCallsOnTheSimulatedAdapters) {
    CToolProcess tool({ToolPath(), "--simulate", "--json", "monitor"});
    tool.Write("sim callerid 0 5551234\nsim offhook 0\nsleep 300\nGetPhoneState 0\n");
    const auto has = [](const Lines& lines, const std::string& strLine) {
        return std::find(lines.begin(), lines.end(), strLine) != lines.end();
    };
    const std::string strCaller =
        R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"5551234"})j";
    const std::string strState = R"j({"call":"GetPhoneState","args":[0],"result":1})j";
    ASSERT_TRUE(tool.WaitForStdout([&](const Lines& lines) {
        return has(lines, strCaller) && has(lines, strState);
    })) << Joined(tool.StdoutLines());
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.WaitExit(), 0);
    EXPECT_EQ(tool.Stderr(), "");
}

// -vv traces every report with its time and line: the hook command written, and the simulated
// adapter's answer read; -v alone shows none.
TEST(ToolVerbose, TwiceTracesEveryReportWrittenAndRead) {
    const ToolRun traced = RunTool({"--simulate", "-vv", "--linger", "300", "OffHand", "0"});
    ASSERT_EQ(traced.nExit, 0) << traced.strStderr;
    const std::string strTime = R"(\d\d:\d\d:\d\d\.\d\d\d)";
    EXPECT_TRUE(std::regex_search(
        traced.strStderr,
        std::regex("velmarik: " + strTime + " line 0 wrote 00 04 01 FF FF FF FF FF FF\n")))
        << traced.strStderr;
    EXPECT_TRUE(std::regex_search(
        traced.strStderr,
        std::regex("velmarik: " + strTime + " line 0 read 00 02 01 FF FF FF FF FF FF\n")))
        << traced.strStderr;
    const ToolRun verbose = RunTool({"--simulate", "-v", "--linger", "300", "OffHand", "0"});
    EXPECT_EQ(verbose.strStderr.find(" wrote "), std::string::npos) << verbose.strStderr;
}

TEST(ToolDemo, PlaysTheCallAndItsRecordingPassesSoxi) {
    const CTempDir dir;
    const ToolRun run = RunTool({"--json", "demo"}, {}, dir.Path().string());
    ASSERT_EQ(run.nExit, 0) << run.strStderr;
    const JsonOutput output = SortJsonLines(run.stdoutLines);
    // The exact order of the line's events: two rings with the caller's number between them, the
    // handset lifted, the keys 1, 2 and 3 by their character codes, and the line on hook again at
    // the end.
    EXPECT_EQ(
        output.eventsByLine.at(0),
        (Lines{R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
               R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})j",
               R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})j",
               R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"13800138000"})j",
               R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":1})j",
               R"j({"event":"OnPhoneRing","lAudioDeviceID":0,"bState":0})j",
               R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":1})j",
               R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":49,"Position":0})j",
               R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":50,"Position":0})j",
               R"j({"event":"OnPhoneKBDPress","lAudioDeviceID":0,"Key":51,"Position":0})j",
               R"j({"event":"OnPhoneStateChange","lAudioDeviceID":0,"bState":0})j"}));
    // Init gives -1, its result without adapters, and yet OnDeviceDetect is among the events: the
    // demo's adapter is plugged in after Init.
    EXPECT_EQ(output.calls,
              (Lines{R"j({"call":"Init","args":[],"result":-1})j",
                     R"j({"call":"StartRecordFile","args":[0,"velmarik-demo.wav",1],"result":1})j",
                     R"j({"call":"StopRecord","args":[0],"result":1})j",
                     R"j({"call":"Dial","args":[0,"10086"],"result":1})j",
                     R"j({"call":"OnHand","args":[0],"result":1})j"}));
    EXPECT_GE(output.others.size(), 7u);  // the steps, then the file
    const std::string strWav = (dir.Path() / "Record" / "velmarik-demo.wav").string();
    // The path is the working directory's Record folder and the name given to StartRecordFile. It
    // has to be the very last line, where a script can pick it up.
    EXPECT_EQ(run.stdoutLines.back(), R"j({"wav":")j" + strWav + "\"}");

    // soxi ends its answer with a line break, which Capture keeps, so the expected texts have one
    // too.
    EXPECT_EQ(Capture("soxi -t '" + strWav + "'"), "wav\n");
    EXPECT_EQ(Capture("soxi -r '" + strWav + "'"), "16000\n");
    EXPECT_EQ(Capture("soxi -c '" + strWav + "'"), "1\n");
    EXPECT_EQ(Capture("soxi -b '" + strWav + "'"), "8\n");
    // Some of the three seconds, however slow the machine: the tone is paced in real time.
    EXPECT_GT(std::stod(Capture("soxi -D '" + strWav + "'")), 1.0);
}

}  // namespace
}  // namespace velmarik::test
