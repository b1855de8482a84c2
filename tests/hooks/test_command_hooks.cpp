// Programs started on call events: their arguments, environment and input as the event gives
// them, whole however the values read; their failures and time limits told; never a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hooks/command_hooks.h"
#include "tests/hooks/hook_test_support.h"

namespace velmarik::hooks::test {
namespace {

struct ParseCase {
    const char* szName;
    std::vector<std::string> words;
    std::vector<std::string> events;  // empty: refused
    std::vector<std::string> args;
    const char* szError;
};

void PrintTo(const ParseCase& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsEventProgramAndArguments) {
    const ParseCase& row = GetParam();
    CommandHookSpec spec;
    std::string strError;
    const bool bOk = ParseCommandHook(row.words, spec, strError);
    if (row.events.empty()) {
        EXPECT_FALSE(bOk);
        EXPECT_NE(strError.find(row.szError), std::string::npos) << strError;
        return;
    }
    ASSERT_TRUE(bOk) << strError;
    EXPECT_EQ(spec.events, row.events);
    EXPECT_EQ(spec.args, row.args);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ParseTable,
    ::testing::Values(
        ParseCase{"SeparateWords",
                  {"ringing=xdg-open", "https://crm.example/?n={number}"},
                  {"ringing"},
                  {"xdg-open", "https://crm.example/?n={number}"},
                  ""},
        ParseCase{"OneWordSplitLikeAShell",
                  {"ended,missed=notify-send 'Call from {name}' \"line {line}\" a\\ b"},
                  {"ended", "missed"},
                  {"notify-send", "Call from {name}", "line {line}", "a b"},
                  ""},
        ParseCase{"NothingExpanded",
                  {"ringing=echo $HOME `id` $(id) ; rm"},
                  {"ringing"},
                  {"echo", "$HOME", "`id`", "$(id)", ";", "rm"},
                  ""},
        ParseCase{"BracesThatAreNoPlaceholderStay",
                  {"ended=jq {.line} {} {Name"},
                  {"ended"},
                  {"jq", "{.line}", "{}", "{Name"},
                  ""},
        ParseCase{"UnknownEvent", {"rang=echo"}, {}, {}, "\"rang\" is no call event"},
        ParseCase{"NoEquals", {"echo hello"}, {}, {}, "is not EVENT=PROGRAM"},
        ParseCase{"NoProgram", {"ringing="}, {}, {}, "no program"},
        ParseCase{
            "UnknownPlaceholder", {"ringing=echo {numbr}"}, {}, {}, "{numbr} is no placeholder"},
        ParseCase{"OpenQuote", {"ringing=echo 'abc"}, {}, {}, "single quote is not closed"}));

HookEvent Event(const std::string& strEvent, const std::string& strName) {
    HookEvent event;
    event.strId = "0190d6a0-0000-7000-8000-000000000001";
    event.strEvent = strEvent;
    event.nTimeMs = 1'800'000'000'000;
    event.record.uniqueid = "0190d6a0-0000-7000-8000-0000000000aa";
    event.record.node = "desk";
    event.record.line = 3;
    event.record.direction = "inbound";
    event.record.src = "+4940123456";
    event.record.caller_name = strName;
    event.record.recordingfile = "/var/lib/velmarik/Record/a b.wav";
    return event;
}

// Every placeholder filled wherever it stands, braces of the argument's own around it or not.
TEST(FillCommandArguments, FillsPlaceholdersBesideBracesOfTheArgumentsOwn) {
    const HookEvent event = Event("ringing", "Ann {line}");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://crm.example/?n={number}&l={line}", "https://crm.example/?n=+4940123456&l=3"},
        {R"({"n":"{number}","name":"{name}"})", R"({"n":"+4940123456","name":"Ann {line}"})"},
        {"{ {number} }", "{ +4940123456 }"},
        {"{{number}}", "{+4940123456}"},
        {"{.line} {} {Name {event", "{.line} {} {Name {event"},
        {"{url}", "file:///var/lib/velmarik/Record/a%20b.wav"},
    };
    for (const auto& [strTemplate, strExpected] : cases) {
        EXPECT_EQ(FillCommandArguments({strTemplate}, event), std::vector<std::string>{strExpected})
            << strTemplate;
    }
}

class CommandHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("velmarik-hooks-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A program of the test's, written as a file: a hook runs what it is given, never a shell.
    std::string Script(const std::string& strName, const std::string& strBody) {
        const auto path = m_dir / strName;
        std::ofstream(path) << "#!/bin/sh\n" << strBody << "\n";
        chmod(path.c_str(), 0700);
        return path.string();
    }
    std::string Read(const std::string& strName) {
        std::ifstream file(m_dir / strName);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string Out(const std::string& strName) { return (m_dir / strName).string(); }

    void Diagnose(const std::string& strLine) {
        std::lock_guard lock(m_mutex);
        m_diagnostics.push_back(strLine);
    }
    std::vector<std::string> Diagnostics() {
        std::lock_guard lock(m_mutex);
        return m_diagnostics;
    }
    bool Told(const std::string& strPart) {
        for (const std::string& strLine : Diagnostics()) {
            if (strLine.find(strPart) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    CCommandHooks::Diagnose Sink() {
        return [this](const std::string& strLine) { Diagnose(strLine); };
    }

    std::filesystem::path m_dir;
    std::mutex m_mutex;
    std::vector<std::string> m_diagnostics;
};

TEST_F(CommandHooks, NameWithShellAndQuoteCharactersIsOneArgument) {
    const std::string strProgram =
        Script("args",
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n"
               "env | grep '^VELMARIK_' | grep -v JSON | sort > \"$OUT.env\"\n"
               "cat > \"$OUT.in\"");
    setenv("OUT", Out("args.out").c_str(), 1);
    CCommandHooks hooks({{{"ringing"}, {strProgram, "n={number}", "{name}", "{line}", "{url}"}}},
                        {}, Sink());
    const std::string strName = "O'Brien \"Pat\" $(touch pwned); `id` & rm -rf ~ | x";
    hooks.Post(Event("answered", strName));  // not asked for
    hooks.Post(Event("ringing", strName));
    ASSERT_TRUE(WaitUntil(
        [&] { return hooks.GetCounters().nStarted == 1 && !Read("args.out.in").empty(); }));
    hooks.Stop();
    EXPECT_EQ(Read("args.out"), "[n=+4940123456]\n[" + strName +
                                    "]\n[3]\n[file:///var/lib/velmarik/Record/a%20b.wav]\n");
    const std::string strEnvironment = Read("args.out.env");
    EXPECT_NE(strEnvironment.find("VELMARIK_NAME=" + strName + "\n"), std::string::npos)
        << strEnvironment;
    EXPECT_NE(strEnvironment.find("VELMARIK_EVENT=ringing\n"), std::string::npos);
    EXPECT_NE(strEnvironment.find("VELMARIK_CALL_ID=0190d6a0-0000-7000-8000-0000000000aa\n"),
              std::string::npos);
    const auto input = nlohmann::json::parse(Read("args.out.in"));
    EXPECT_EQ(input["event"], "ringing");
    EXPECT_EQ(input["name"], strName);
    EXPECT_EQ(input["call"]["line"], 3);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "pwned"));
    EXPECT_TRUE(Diagnostics().empty());
    unsetenv("OUT");
}

// A program gets its standard input, output and error, and no descriptor of the host's, even one
// opened without close-on-exec.
TEST_F(CommandHooks, ProgramInheritsNoDescriptorOfTheHost) {
    const int nInheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(nInheritable, 3);
    const std::string strProgram =
        Script("fds", "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi > \"$2\"");
    CCommandHooks hooks({{{"ringing"}, {strProgram, std::to_string(nInheritable), Out("fds.out")}}},
                        {}, Sink());
    hooks.Post(Event("ringing", ""));
    ASSERT_TRUE(WaitUntil([&] { return !Read("fds.out").empty(); }));
    hooks.Stop();
    close(nInheritable);
    EXPECT_EQ(Read("fds.out"), "closed\n");
}

TEST_F(CommandHooks, FailuresAndOutputAreTold) {
    CCommandHooks hooks({{{"ended"}, {Script("fails", "echo 'no CRM today'; exit 3")}},
                         {{"ended"}, {(m_dir / "missing").string()}}},
                        {}, Sink());
    hooks.Post(Event("ended", ""));
    ASSERT_TRUE(WaitUntil([&] { return hooks.GetCounters().nFailed == 2; }));
    hooks.Stop();
    EXPECT_TRUE(Told("fails: no CRM today"));
    EXPECT_TRUE(Told("fails: failed with exit status 3"));
    EXPECT_TRUE(Told("missing: could not start: No such file or directory"));
}

TEST_F(CommandHooks, HangingProgramEndsAtItsLimitWithWhatItStarted) {
    CommandHookSettings settings;
    settings.timeLimit = std::chrono::milliseconds(300);
    // It ignores SIGTERM and leaves a child behind: both must be gone.
    const std::string strProgram = Script(
        "hangs", "trap '' TERM; sleep 3600 & echo $! > \"$0.child\"; while :; do sleep 1; done");
    CCommandHooks hooks({{{"ringing"}, {strProgram}}}, settings, Sink());
    hooks.Post(Event("ringing", ""));
    ASSERT_TRUE(WaitUntil([&] { return hooks.GetCounters().nTimedOut == 1; }));
    EXPECT_TRUE(Told("hangs: ended at its time limit of 300 ms"));
    const pid_t nChild = std::stoi(Read("hangs.child"));
    EXPECT_TRUE(WaitUntil([&] { return kill(nChild, 0) != 0; }));
    hooks.Stop();
}

TEST_F(CommandHooks, StopEndsRunningProgramsAndStartsNoMore) {
    CommandHookSettings settings;
    settings.nParallel = 1;
    CCommandHooks hooks(
        {{{"ringing"}, {Script("sleeps", "touch \"$0.$VELMARIK_EVENT_ID\"; exec sleep 3600")}}},
        settings, Sink());
    HookEvent first = Event("ringing", "");
    HookEvent second = first;
    second.strId = "second";
    hooks.Post(first);
    hooks.Post(second);
    ASSERT_TRUE(WaitUntil([&] { return hooks.GetCounters().nStarted == 1; }));
    hooks.Stop();
    EXPECT_TRUE(Told("sleeps: ended: the host is stopping"));
    EXPECT_TRUE(Told("1 programs not started"));
    EXPECT_FALSE(std::filesystem::exists(Out("sleeps.second")));
}

}  // namespace
}  // namespace velmarik::hooks::test
