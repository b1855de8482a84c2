// Caller names in the installed tool: the events of velmarik run, a name the lookup server finds
// after the event, and velmarik contacts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "tests/tool/json_lines.h"
#include "tests/tool/tool_process.h"

// POSIX leaves it to the program to declare this; Spawn passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace velmarik::contacts {
namespace {

using namespace std::chrono_literals;
using test::CTempFolder;
using velmarik::test::CToolProcess;
using velmarik::test::RunTool;
using velmarik::test::SortJsonLines;
using velmarik::test::ToolPath;
using velmarik::test::ToolRun;
using Lines = std::vector<std::string>;

// Two cards, one number in international form and one in national form. The second has no country
// code and becomes +49407654321 only through --region DE, and its name checks that UTF-8 reaches
// the JSON output unchanged.
constexpr const char* BOOK =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Becker\r\nTEL;TYPE=work:+49 40 1234567\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nTEL;TYPE=cell:040 765 43 21\r\nEND:VCARD\r\n";

// Builds the full event line for an exact text comparison, so the order of the keys counts.
// strNameJson and strSource are pasted in as raw JSON: a name has to bring its own quotes, and
// null goes in without them.
std::string Caller(const std::string& strNumber, const std::string& strNameJson,
                   const std::string& strSource = "null") {
    return R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":")j" + strNumber +
           R"j(","callerName":)j" + strNameJson + R"j(,"nameSource":)j" + strSource + "}";
}

// The first call comes before SetOutcode and is matched as sent. The second, 90407654321, loses
// the 9 for the match and finds 040 765 43 21, while IncomingNum still shows the digits the line
// sent. The third does not begin with 9 and is in no card, so both name fields are null.
TEST(ToolCallerNames, EveryCallerNumberCarriesItsNameAndSetOutcodeTakesTheLinesCodeOff) {
    CTempFolder folder;
    const std::string strBook = folder.Write("book.vcf", BOOK);
    const ToolRun run = RunTool(
        {"--simulate", "--json", "--contacts", strBook, "--region", "DE", "run", "--linger", "500"},
        "sim callerid 0 0401234567\n"
        "SetOutcode 0 9\n"
        "sim callerid 0 90407654321\n"
        "sim callerid 0 0409999999\n");
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    const auto output = SortJsonLines(run.stdoutLines);
    EXPECT_EQ(
        output.eventsByLine.at(0),
        (Lines{R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
               Caller("0401234567", R"("Anna Becker")", R"("contacts")"),
               Caller("90407654321", R"("张三")", R"("contacts")"), Caller("0409999999", "null")}));
}

// Without contacts the two name keys are missing altogether, which is not the same as being null,
// so that readers of the older event format see no change.
TEST(ToolCallerNames, WithoutAddressBooksTheEventsAreAsBefore) {
    const ToolRun run =
        RunTool({"--simulate", "--json", "run", "--linger", "300"}, "sim callerid 0 0401234567\n");
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    // Index 0 holds the OnDeviceDetect event of the simulated line, so the call is at index 1.
    EXPECT_EQ(SortJsonLines(run.stdoutLines).eventsByLine.at(0).at(1),
              R"j({"event":"OnIncomingPhone","lAudioDeviceID":0,"IncomingNum":"0401234567"})j");
}

// Starts a program and returns its pid, or -1 if it could not be started. The first argument must
// be the program's path, since posix_spawn does not search PATH. The caller owns the child and has
// to end it and wait for it.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& strArg : args) {
        // The pointers refer to the strings in args, which outlive the call. The cast is there
        // because posix_spawn takes pointers to non-const char.
        argv.push_back(const_cast<char*>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Follows a number that is in no card through the lookup server: first as a late event of the
// running tool, then as a single contacts lookup command against the same server.
TEST(ToolCallerNames, ANameTheLookupFindsFollowsAsItsOwnEvent) {
    CTempFolder folder;
    const std::string strPortFile = (folder.Path() / "port").string();
    const pid_t server = Spawn({VELMARIK_PYTHON, VELMARIK_LOOKUP_SERVER, strPortFile,
                                (folder.Path() / "requests.log").string()});
    // This must stop the test on -1, because a later kill with pid -1 would signal every process
    // the user is allowed to signal.
    ASSERT_GT(server, 0);
    // The server tells its port through this file. 3000 turns of 10 ms give it up to 30 seconds to
    // start.
    for (int i = 0; i < 3000 && !std::filesystem::exists(strPortFile); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // If the file is missing or holds no number, nPort stays 0 and the check below stops the test.
    int nPort = 0;
    std::ifstream(strPortFile) >> nPort;
    ASSERT_GT(nPort, 0);

    const std::string strBook = folder.Write("book.vcf", BOOK);
    CToolProcess tool(
        {ToolPath(), "--simulate", "--json", "--contacts", strBook, "--region", "DE",
         "--lookup-url", "http://127.0.0.1:" + std::to_string(nPort) + "/json?n={e164}",
         "--lookup-field", "contact.name", "--lookup-timeout", "20000", "run", "--linger", "0"});
    tool.Write("sim callerid 0 0409999999\n");
    // 0409999999 under DE is +49409999999. That number fills {e164} in the URL, and the server's
    // answer in contact.name comes back as the name.
    const std::string strLate =
        R"j({"event":"CallerName","lAudioDeviceID":0,"IncomingNum":"0409999999","callerName":"CRM +49409999999","nameSource":"lookup"})j";
    EXPECT_TRUE(tool.WaitForStdout([&](const Lines& lines) {
        return std::find(lines.begin(), lines.end(), strLate) != lines.end();
    })) << tool.Stderr();
    // Input stays open until the late event has been seen, because with --linger 0 the tool is not
    // asked to stay on after its input ends.
    tool.CloseStdin();
    EXPECT_EQ(tool.WaitExit(), 0);
    // The first event goes out at once with null names and is not held back for the server; the
    // name arrives as a separate event behind it.
    const Lines events = SortJsonLines(tool.StdoutLines()).eventsByLine.at(0);
    EXPECT_EQ(events, (Lines{R"j({"event":"OnDeviceDetect","bState":1,"lAudioDeviceID":0})j",
                             Caller("0409999999", "null"), strLate}));

    // velmarik contacts lookup asks the server as a ring would, and waits for it.
    const ToolRun lookup =
        RunTool({"--contacts", strBook, "--region", "DE", "--outcode", "9", "--lookup-url",
                 "http://127.0.0.1:" + std::to_string(nPort) + "/json?n={e164}&d={number}",
                 "--lookup-field", "contact.name", "--json", "contacts", "lookup", "90407777777"});
    EXPECT_EQ(lookup.nExit, 0) << lookup.strStderr;
    ASSERT_EQ(lookup.stdoutLines.size(), 1u);
    const nlohmann::json answer = nlohmann::json::parse(lookup.stdoutLines[0]);
    // The outside-line code comes off before the lookup: 90407777777 becomes 0407777777 and then
    // +49407777777.
    EXPECT_EQ(answer["callerName"], "CRM +49407777777");
    EXPECT_EQ(answer["nameSource"], "lookup");
    std::ifstream log(folder.Path() / "requests.log");
    const std::string strLog((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(strLog.find("/json?n=%2B49407777777&d=0407777777"), std::string::npos) << strLog;
    // waitpid collects the killed server, so no zombie remains and the server is gone before the
    // folder it logs into is removed.
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

// One call is taken through ring, number, answer and hang-up in the monitor, and a second run of
// the tool then reads the stored call back. Each step waits for the event of the one before, so
// that the call's order does not depend on timing.
TEST(ToolCallerNames, TheCallHistoryKeepsTheCallersName) {
    CTempFolder folder;
    const std::string strBook = folder.Write("book.vcf", BOOK);
    const std::string strCalls = (folder.Path() / "calls.sqlite").string();
    CToolProcess monitor({ToolPath(), "--json", "--simulate=1", "--calls", strCalls, "--contacts",
                          strBook, "--region", "DE", "monitor"},
                         folder.Path().string());
    // Looks for the event name in quotes in the output so far, so an event printed before the wait
    // began counts too. It can't tell a second event of the same name from the first, which is
    // enough for a single call.
    const auto Printed = [&monitor](const char* szEvent) {
        return monitor.WaitForStdout([szEvent](const Lines& lines) {
            return std::any_of(lines.begin(), lines.end(), [szEvent](const std::string& strLine) {
                return strLine.find(std::string("\"") + szEvent + "\"") != std::string::npos;
            });
        });
    };
    // The ring comes from the simulated line's own thread: the call is open before the number
    // and the answer follow, as on a real line.
    monitor.Write("sim ring 0 1\n");
    ASSERT_TRUE(Printed("CallStarted")) << monitor.Stderr();
    // Both commands go in one write with the number first, so the caller is known before the call
    // is answered.
    monitor.Write("sim callerid 0 0401234567\nsim offhook 0\n");
    ASSERT_TRUE(Printed("CallAnswered")) << monitor.Stderr();
    monitor.Write("sim onhook 0\n");
    EXPECT_TRUE(Printed("CallEnded")) << monitor.Stderr();
    // The monitor is ended and waited for before the database is read, and SIGTERM has to count as
    // a normal exit with code 0.
    monitor.Signal(SIGTERM);
    ASSERT_EQ(monitor.WaitExit(), 0) << monitor.Stderr();

    const ToolRun listed = RunTool({"--calls", strCalls, "--json", "calls"});
    ASSERT_EQ(listed.nExit, 0) << listed.strStderr;
    ASSERT_EQ(listed.stdoutLines.size(), 1u);
    const nlohmann::json call = nlohmann::json::parse(listed.stdoutLines[0]);
    EXPECT_EQ(call["src"], "0401234567");
    EXPECT_EQ(call["caller_name"], "Anna Becker");
    EXPECT_EQ(call["name_source"], "contacts");
    // The stored clid joins both parts as a quoted name followed by the number in angle brackets.
    EXPECT_EQ(call["clid"], "\"Anna Becker\" <0401234567>");
}

// Exit codes carry meaning throughout: 0 for a result, 1 for no name found or a book with remarks,
// and 2 for a command that can't be carried out as given.
TEST(ToolContactsCommand, LookupListAndCheck) {
    CTempFolder folder;
    const std::string strBook = folder.Write("book.csv",
                                             "Name,Phone\n"
                                             "Frank Miller,(650) 253-0000\n"
                                             ",212 555 0142\n"
                                             "Front Desk,100\n");
    const std::vector<std::string> common{"--contacts", strBook, "--region", "US"};
    // Puts the common options in front of the command's own. It takes args by value, so the
    // insertion works on a copy.
    const auto With = [&common](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return args;
    };
    // 916502530000 loses the 9 and then the trunk 1 to give +16502530000. --outcode stands behind
    // the subcommand here, so options have to be accepted there too.
    ToolRun run = RunTool(With({"--json", "contacts", "lookup", "916502530000", "--outcode", "9"}));
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    EXPECT_EQ(
        run.stdoutLines,
        Lines{
            R"j({"number":"916502530000","e164":"+16502530000","region":"US","withheld":false,"callerName":"Frank Miller","nameSource":"contacts","where":")j" +
            strBook + R"j(:2","matchedBy":"number"})j"});

    run = RunTool(With({"contacts", "lookup", "2125550199"}));
    // The number itself is valid and its international form is printed; the 1 says that no name
    // belongs to it.
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.stdoutLines, Lines{"2125550199: +12125550199; no name"});

    run = RunTool(With({"contacts", "lookup", "100"}));
    EXPECT_EQ(run.nExit, 0);
    // 100 has no international form, so it is matched digit by digit, and the answer says so with
    // "same digits" in place of a match by number.
    EXPECT_EQ(run.stdoutLines, Lines{"100: fits no numbering plan of US, compared by its digits; "
                                     "Front Desk (contacts, same digits, " +
                                     strBook + ":4)"});

    run = RunTool(With({"contacts", "list"}));
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.stdoutLines,
              (Lines{"Frank Miller\t(650) 253-0000\t+16502530000\t" + strBook + ":2",
                     "Front Desk\t100\t-\t" + strBook + ":4"}));
    // The row without a name was told once, as the book was read.
    EXPECT_NE(run.strStderr.find(strBook + ":3: a row with numbers but no name"),
              std::string::npos);

    // check prints the remarks on stdout as its result, and its exit code is 1 because there are
    // some. It also reports the short number 100, which list shows without complaint as "-".
    run = RunTool(With({"contacts", "check"}));
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.stdoutLines,
              (Lines{strBook + ":3: a row with numbers but no name",
                     strBook + ":4: the number \"100\" of Front Desk fits no numbering plan of "
                               "US: compared by its digits only"}));

    // There is nothing to list without --contacts, so this counts as wrong usage and not as an
    // empty book.
    run = RunTool({"contacts", "list"});
    EXPECT_EQ(run.nExit, 2);
    // A header file's line that is no header is refused without its value shown.
    const std::string strHeaders =
        folder.Write("headers", "# the CRM's key\nX Api Key: topsecret\n");
    // 6502530000 is in the book and could be answered without the server, yet the bad header file
    // still makes the command fail.
    run = RunTool(With({"--lookup-url", "http://127.0.0.1:9/find?n={e164}", "--lookup-header-file",
                        strHeaders, "contacts", "lookup", "6502530000"}));
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.strStderr.find("topsecret"), std::string::npos) << run.strStderr;
    // The message shows the expected form of a header line instead of quoting the line that
    // failed.
    EXPECT_NE(run.strStderr.find("Name: value"), std::string::npos) << run.strStderr;
    // With puts the common options first, so Q1 comes after --region US on the command line.
    run = RunTool(With({"--region", "Q1", "contacts", "list"}));
    EXPECT_EQ(run.nExit, 2);
}

}  // namespace
}  // namespace velmarik::contacts
