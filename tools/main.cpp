// velmarik: the command-line tool on the public C++ API. Lists the adapters, prints their events,
// runs calls from a file or standard input or the command line, and plays a demo call.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "contacts/call_name_feeder.h"
#include "contacts/outcode_tracking_control.h"
#include "tools/contacts/caller_name_options.h"
#include "tools/contacts/contacts_command.h"
#include "tools/calls/calls_command.h"
#include "tools/calls/calls_host.h"
#include "tools/core/call_checks.h"
#include "tools/core/interrupt.h"
#include "tools/core/method_table.h"
#include "tools/core/reference.h"
#include "tools/core/script_runner.h"
#include "tools/core/tool_output.h"
#include "tools/demo.h"
#include "tools/mqtt/mqtt_command.h"
#include "tools/node_diagnostics.h"
#include "tools/serve/serve_command.h"
#include "velmarik/velmarik.h"

namespace velmarik::tool {

namespace {

// The statuses that the help footer promises to scripts. Those for a signal, 130 and 143, come
// from CInterrupt::ExitCode instead.
constexpr int EXIT_OK = 0;
constexpr int EXIT_CALL_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// The device table's slots; more simulated adapters would find no line.
constexpr int MAX_SIMULATED_ADAPTERS = 8;

constexpr const char* DEMO_WAV_NAME = "velmarik-demo.wav";

struct ToolOptions {
    int nSimulate = -1;  // -1: the system's hidraw devices
    std::string strAudioDevice;
    bool bJson = false;
    bool bVerbose = false;
    int nVerbose = 0;  // -vv: every report written and read, too
    int nLingerMs = 1000;
    std::string strMatch;  // a serial number or device path that picks the line of a call
    std::string strColor = "auto";
    contacts::CallerNameSettings names;
    CallsOptions calls;
};

const char* HELP_FOOTER = R"(Commands:
  list              Init, then one row per line with an adapter: line, device, vendor:product,
                    report lengths, serial number (GetSerialNo). Exit 1 when there is none.
  monitor           Init, then every event and every call as it happens, until SIGINT or
                    SIGTERM (exit 0); with --simulate, standard input plays the far end.
  calls             The calls that monitor, serve and mqtt kept (--calls): --since, --until,
                    --line, --number, --missed, --direction; --csv, --summary, or --json.
  run [FILE]        Init, then the calls of FILE (default: standard input), one per line, each
                    result and every event printed as it happens; then --linger, then exit.
  METHOD ARG...     Init, one call, --linger, exit: velmarik Dial 0 123. With --match, the
                    line is left out: velmarik --match SIM0000 Dial 123
  demo [FILE]       A call on a simulated adapter from the first ring to the hang-up, with a
                    recording into the WAV file FILE (default velmarik-demo.wav, under the
                    record directory unless absolute); its path is printed at the end.
  serve             The control for web pages, on 127.0.0.1 and ::1 only: a WebSocket bridge
                    at /control and a phone console at the address printed at the start.
  mqtt              Every line's state and every event on an MQTT broker (--broker URL), under
                    velmarik/NODE/; calls from velmarik/NODE/call with --allow-calls.
  contacts lookup NUMBER | list | check
                    The address books of --contacts: what a caller number is called and why,
                    every number in them, every entry that cannot be read or normalised.
  help [NAME]       This text, the options of a command, or what a method or an event does.

Lines of run: METHOD ARG... with the automation names, in any case; words separated by blanks,
texts optionally in double quotes (Dial 0 "" dials nothing); a # that begins a word starts a
comment; sleep MS waits while events are printed. Methods:
  Dial LINE NUMBER, OnHand LINE, GetPhoneState LINE, Init, Flash LINE TIME, StopRecord LINE,
  OffHand LINE, RingSet LINE N, SetVOIPIO LINE ON, SetTalkRecIO LINE ON, SetLiuyanRecIO LINE ON,
  SetSerialNo LINE TEXT, GetSerialNo LINE, Mute LINE ON, Hold LINE ON, SetDialTone LINE ON,
  SetAutoAnswer LINE ON, SetFlashTime LINE TIME, SetOutcode LINE TEXT,
  StartRecordFile LINE FILE TYPE, ZhuanBo LINE TIME
With --simulate, sim lines drive the far end (numbers decimal or 0x hexadecimal):
  sim plug | sim unplug LINE | sim ring LINE [COUNT] | sim callerid LINE NUMBER |
  sim key LINE CODE | sim offhook LINE | sim onhook LINE | sim mutekey LINE BYTE |
  sim stopliuyan LINE BYTE | sim report LINE HEX... (the input report, identifier first)

Caller names: with --contacts (vCard or CSV files, or folders of them) or --lookup-url, every
OnIncomingPhone carries callerName and nameSource (contacts or lookup; null without a name);
a name the lookup finds after the event follows as a CallerName event.

Without adapters: velmarik -v list tells which hidraw nodes were seen and whether this user may
open them (the udev rule 70-velmarik.rules grants access); --simulate runs on simulated ones.

Environment: NO_COLOR (not empty) turns colour off unless --color=always. mqtt logs in with
VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD unless given --credentials FILE; a
postgresql:// --calls with VELMARIK_CALLS_USERNAME and VELMARIK_CALLS_PASSWORD (or libpq's
PGPASSWORD, ~/.pgpass) unless given --calls-credentials FILE.

Exit status: 0 success; 1 the single call failed (0, -1 for Init, 2 for GetPhoneState), or list
found no adapter, or --match none, or the demo failed; 2 usage error (unknown method or option,
wrong argument count, bad number; for run, any such line); 130 interrupted by SIGINT, 143 by
SIGTERM (monitor, serve and mqtt: 0).)";

// CLI11 spells a flag's value when given bare into its name ("--simulate{1}"); help shows the
// name as a user types it.
class CHelpFormatter final : public CLI::Formatter {
  public:
    std::string make_option_name(const CLI::Option* pOption, bool bPositional) const override {
        std::string strName = CLI::Formatter::make_option_name(pOption, bPositional);
        if (const auto nOpen = strName.find('{'); nOpen != std::string::npos) {
            // For "--simulate{1}" the brace is at 10 and its partner at 12, so 3 characters go and
            // "--simulate" is left.
            strName.erase(nOpen, strName.find('}', nOpen) - nOpen + 1);
        }
        return strName;
    }

    // CLI11 names a value with the words of its check too ("INT:INT in [0 - 65535]=8765",
    // "TEXT:{never,auto,always}"): the value is shown by its kind alone, and a range goes to the
    // end of the description in words.
    std::string make_option_opts(const CLI::Option* pOption) const override {
        static const std::regex CHECK(R"(:(?:[A-Z]+ in \[[^\]]*\]|\{[^}]*\}|[A-Z]+))");
        return std::regex_replace(CLI::Formatter::make_option_opts(pOption), CHECK, "");
    }
    std::string make_option_desc(const CLI::Option* pOption) const override {
        static const std::regex RANGE(R"( in \[(\S+) - (\S+)\])");
        std::string strDesc = CLI::Formatter::make_option_desc(pOption);
        std::smatch range;
        const std::string strType = pOption->get_type_name();
        if (std::regex_search(strType, range, RANGE) &&
            strDesc.find(range[1].str() + " to " + range[2].str()) == std::string::npos) {
            strDesc += " (" + range[1].str() + " to " + range[2].str() + ")";
        }
        return strDesc;
    }

    // The commands are listed once, in the footer, with what they do; --help-all (which the man
    // page is made from) adds each command's own options and arguments.
    std::string make_subcommands(const CLI::App* pApp, CLI::AppFormatMode eMode) const override {
        if (eMode != CLI::AppFormatMode::All) {
            return {};
        }
        std::string strText;
        for (const CLI::App* pCommand : pApp->get_subcommands({})) {
            const std::string strName = "velmarik " + pCommand->get_name();
            // The command's arguments or its named options, by the flag given. The help flags are
            // left out, since they would otherwise come up again under every command.
            const auto own = [pCommand](bool bPositional) {
                return pCommand->get_options([pCommand, bPositional](const CLI::Option* pOption) {
                    return pOption != pCommand->get_help_ptr() &&
                           pOption != pCommand->get_help_all_ptr() &&
                           pOption->nonpositional() != bPositional;
                });
            };
            const std::vector<const CLI::Option*> arguments = own(true);
            const std::vector<const CLI::Option*> options = own(false);
            if (!arguments.empty()) {
                strText += make_group("Arguments of " + strName, true, arguments);
            }
            if (!options.empty()) {
                strText += make_group("Options of " + strName, false, options);
            }
        }
        return strText;
    }

    // A command's help names the options every command takes, too.
    std::string make_footer(const CLI::App* pApp) const override {
        // A command has the tool as its parent, the tool has none. So the long footer appears in
        // the tool's help alone, and a command's help ends with the tool's named options instead;
        // METHOD, being positional, is filtered out.
        const CLI::App* pParent = pApp->get_parent();
        if (pParent == nullptr) {
            return CLI::Formatter::make_footer(pApp);
        }
        std::vector<const CLI::Option*> options =
            pParent->get_options([pParent](const CLI::Option* pOption) {
                return pOption->nonpositional() && pOption != pParent->get_help_ptr() &&
                       pOption != pParent->get_help_all_ptr() && pOption->get_name() != "--version";
            });
        return make_group("Options of every command", false, options);
    }
};

// The test for emptiness is needed because all_of is true for an empty word. A sign is not a
// digit, so "-1" is not decimal here.
bool IsDecimal(const std::string& strWord) {
    return !strWord.empty() &&
           std::all_of(strWord.begin(), strWord.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Colour where people read: a terminal that can show it, unless NO_COLOR or --color say no.
bool WantsColour(const std::string& strColor, int fd) {
    if (strColor == "always") {
        return true;
    }
    if (strColor == "never") {
        return false;
    }
    // Reached only for auto, so --color=always wins over NO_COLOR. An empty NO_COLOR counts as
    // unset, and a missing TERM does not speak against colour. The descriptor is the stream to be
    // written: with standard output piped into a file, errors on the terminal can still be red.
    const char* szNoColor = std::getenv("NO_COLOR");
    const char* szTerm = std::getenv("TERM");
    return (szNoColor == nullptr || *szNoColor == '\0') && isatty(fd) == 1 &&
           (szTerm == nullptr || std::string_view(szTerm) != "dumb");
}

// In JSON mode, a usage error is one more object on standard output, as run's errors are; as
// text, it is shown as every other error is: control characters escaped, red where colour is on.
void PrintUsageError(const ToolOptions& tool, const std::string& strError) {
    if (tool.bJson) {
        // The text may quote words of the command line, which need not be UTF-8. By default dump
        // throws on such bytes; with replace they come out as the replacement character and the
        // line stays valid JSON.
        std::printf("%s\n",
                    nlohmann::ordered_json{{"error", strError}}
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                        .c_str());
        std::fflush(stdout);
        return;
    }
    const bool bColour = WantsColour(tool.strColor, STDERR_FILENO);
    std::fprintf(stderr, "%svelmarik: %s%s\nRun velmarik help for more information.\n",
                 bColour ? "\x1b[31m" : "", TerminalSafe(strError).c_str(),
                 bColour ? "\x1b[0m" : "");
}

VelmarikOptions MakeControlOptions(const ToolOptions& tool, CToolOutput& output, bool bSimulated,
                                   int nAdapters) {
    VelmarikOptions options;
    options.adapters =
        bSimulated ? VelmarikOptions::Adapters::Simulated : VelmarikOptions::Adapters::Hidraw;
    options.nSimulatedAdapters = nAdapters;
    options.strAudioDevice =
        !tool.strAudioDevice.empty() ? tool.strAudioDevice : (bSimulated ? "sim" : "default");
    options.messageBoxHook = [&output](VelmarikMessageBox eKind, const std::string& strText,
                                       bool bBeep) {
        output.PrintMessageBox(eKind, strText, bBeep);
    };
    if (tool.bVerbose) {
        options.diagnosticHook = [&output](const std::string& strLine) {
            output.PrintDiagnostic(strLine);
        };
    }
    if (tool.nVerbose > 1) {
        options.reportHook = ReportTrace(output);
    }
    options.recordingEndedHook = [&output](std::int32_t lAudioDeviceID,
                                           const std::string& strReason) {
        output.RecordingEnded(lAudioDeviceID, strReason);
    };
    return options;
}

// The tool's side of -v: the nodes as this user sees them, before the control looks at them.
void DescribeSystemNodes(const ToolOptions& tool, CToolOutput& output) {
    // Skipped with simulated adapters, for which the system's nodes do not matter.
    if (tool.bVerbose && tool.nSimulate < 0) {
        for (const std::string& strLine : DescribeNodes(ScanHidrawNodes())) {
            output.PrintDiagnostic(strLine);
        }
    }
}

// Of use only after Init, once the lines have their adapters. The index in Lines() is the line
// number that the calls take, and an empty device path marks a line without an adapter.
void DescribeOpenedLines(const ToolOptions& tool, CToolOutput& output, CVelmarikControl& control) {
    if (!tool.bVerbose) {
        return;
    }
    const std::vector<VelmarikLineInfo> lines = control.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].strDevicePath.empty()) {
            output.PrintDiagnostic("line " + std::to_string(i) + ": " + lines[i].strDevicePath +
                                   " opened");
        }
    }
}

bool HasAdapters(CVelmarikControl& control) {
    const std::vector<VelmarikLineInfo> lines = control.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const VelmarikLineInfo& line) { return !line.strDevicePath.empty(); });
}

// What a user without adapters needs first: where to look, and how to go on without hardware.
void HintWithoutAdapters(const ToolOptions& tool, CToolOutput& output, CVelmarikControl& control,
                         const char* szWhat) {
    if (HasAdapters(control)) {
        return;
    }
    // True for --simulate=0 as well, where advice about hidraw nodes and the udev rule would lead
    // nowhere.
    if (tool.nSimulate >= 0) {
        output.PrintDiagnostic(std::string("no adapter") + szWhat +
                               "; --simulate=N plugs N in, a sim plug line one more");
        return;
    }
    output.PrintDiagnostic(
        std::string("no adapter found") + szWhat + "; " +
        (tool.bVerbose ? "the lines above tell which hidraw nodes were seen"
                       : "velmarik -v tells which hidraw nodes were seen and whether this user "
                         "may open them") +
        " (the udev rule 70-velmarik.rules grants access); --simulate runs on a simulated "
        "adapter");
}

class CCommands {
  public:
    CCommands(const ToolOptions& tool, CInterrupt& interrupt)
        : m_tool(tool),
          m_interrupt(interrupt),
          m_output(tool.bJson ? OutputMode::Json : OutputMode::Text) {
        if (!tool.bJson) {
            m_output.SetColour(WantsColour(tool.strColor, STDOUT_FILENO),
                               WantsColour(tool.strColor, STDERR_FILENO));
        }
    }

    // The caller names of --contacts and --lookup-url, before the first control: false after a
    // usage error, told.
    bool PrepareNames() {
        bool bUsageError = false;
        m_pNames = MakeCallerNames(m_tool.names, m_output, bUsageError);
        m_output.SetCallerNames(m_pNames.get());
        return !bUsageError;
    }

    // Init is called on the control itself and m_output is not advised, so neither goes through
    // the script runner or the event output: what List prints is its rows.
    int List() {
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        const CInterruptHook hook(m_interrupt, [&pControl] { pControl->Interrupt(); });
        pControl->Init();
        DescribeOpenedLines(m_tool, m_output, *pControl);
        const std::vector<VelmarikLineInfo> lines = pControl->Lines();
        int nRows = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].strDevicePath.empty()) {
                continue;
            }
            AdapterRow row{static_cast<std::int32_t>(i),
                           lines[i].strDevicePath,
                           lines[i].nInputReportLength,
                           lines[i].nOutputReportLength,
                           {}};
            // The result is not looked at: an adapter that gives no serial number still has its
            // row.
            pControl->GetSerialNo(row.nLine, row.strSerialNo);
            // Asked after the call and before the row is printed, since Interrupt may have ended
            // GetSerialNo early and the row would then lack a number that the adapter has.
            if (m_interrupt.IsRaised()) {
                return m_interrupt.ExitCode();
            }
            m_output.PrintRow(row);
            ++nRows;
        }
        if (nRows == 0) {
            HintWithoutAdapters(m_tool, m_output, *pControl, "");
            return EXIT_CALL_FAILED;
        }
        return EXIT_OK;
    }

    int Monitor() {
        // Destroyed after the control: the calls still open end as the control goes.
        CCallsHost calls(m_tool.calls, {},
                         [this](const std::string& strLine) { m_output.PrintDiagnostic(strLine); });
        if (const std::string strError = calls.Start(); !strError.empty()) {
            PrintUsageError(m_tool, strError);
            return EXIT_USAGE;
        }
        // The caller's name into the record, before the printer hears of the call.
        std::unique_ptr<contacts::CCallNameFeeder> pNameFeeder;
        if (m_pNames) {
            pNameFeeder = std::make_unique<contacts::CCallNameFeeder>(calls.Model(), *m_pNames);
        }
        CCallEventsPrinter printer(m_output);
        calls.Model().AddObserver(&printer);
        // The callers' names into the call records, and so into the history.
        std::optional<contacts::CCallNameFeeder> names;
        if (m_pNames) {
            names.emplace(calls.Model(), *m_pNames);
        }
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        const CInterruptHook hook(m_interrupt, [&pControl] { pControl->Interrupt(); });
        pControl->Advise(&m_output);
        CVelmarikControl& control = calls.Attach(*pControl);
        CScriptRunner runner(Called(control), m_output, m_interrupt);
        runner.Call(*FindMethod("Init"), {});
        DescribeOpenedLines(m_tool, m_output, control);
        HintWithoutAdapters(m_tool, m_output, control, " yet; waiting for one to be plugged in");
        runner.TakeTypedLines(STDIN_FILENO, m_tool.nSimulate >= 0, "velmarik monitor");
        calls.Detach();
        m_interrupt.SetHook({});
        pControl.reset();
        calls.Model().EndAll();
        calls.Model().RemoveObserver(&printer);
        return EXIT_OK;
    }

    int Run(const std::string& strFile) {
        int fd = STDIN_FILENO;
        if (!strFile.empty() && strFile != "-") {
            // O_NONBLOCK: a FIFO opens at once, without waiting for its writer, so that the wait
            // is the line reader's, which a signal ends.
            fd = open(strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                m_output.PrintError("cannot read " + strFile + ": " + std::strerror(errno), 0);
                return EXIT_USAGE;
            }
        }
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        const CInterruptHook hook(m_interrupt, [&pControl] { pControl->Interrupt(); });
        pControl->Advise(&m_output);
        CScriptRunner runner(Called(*pControl), m_output, m_interrupt);
        runner.Call(*FindMethod("Init"), {});
        DescribeOpenedLines(m_tool, m_output, *pControl);
        HintWithoutAdapters(m_tool, m_output, *pControl, "");

        CLineReader reader(fd, MAX_SCRIPT_LINE);
        std::string strLine;
        bool bErrors = false;
        int nLine = 0;
        for (;;) {
            const CLineReader::Status eStatus = reader.ReadLine(m_interrupt, strLine);
            if (eStatus == CLineReader::Status::Interrupted) {
                return Close(fd, m_interrupt.ExitCode());
            }
            if (eStatus == CLineReader::Status::TooLong) {
                // Not a script: what follows would be as little one, so the run ends here.
                m_output.PrintError(TooLongLineError(), nLine + 1);
                return Close(fd, EXIT_USAGE);
            }
            if (eStatus != CLineReader::Status::Line) {
                if (eStatus == CLineReader::Status::Failed) {
                    m_output.PrintError(
                        std::string("cannot read the input: ") + std::strerror(errno), nLine + 1);
                    bErrors = true;
                }
                break;
            }
            const CScriptRunner::Outcome eOutcome = runner.RunLine(strLine, ++nLine);
            if (eOutcome == CScriptRunner::Outcome::Interrupted) {
                return Close(fd, m_interrupt.ExitCode());
            }
            bErrors = bErrors || eOutcome == CScriptRunner::Outcome::Error;
        }
        if (!m_interrupt.SleepFor(Millis(m_tool.nLingerMs))) {
            return Close(fd, m_interrupt.ExitCode());
        }
        return Close(fd, bErrors ? EXIT_USAGE : EXIT_OK);
    }

    int SingleCall(std::vector<std::string> words) {
        const bool bMatch = !m_tool.strMatch.empty();
        if (bMatch) {
            const MethodInfo* pMethod = FindMethod(words[0]);
            if (pMethod == nullptr || pMethod->params.empty() ||
                std::string_view(pMethod->params[0].szName) != "lAudioDeviceID") {
                PrintUsageError(m_tool, "--match picks the line of a method that takes one");
                return EXIT_USAGE;
            }
            // Counted without the line, which --match supplies, as the user wrote the call.
            if (const std::size_t nWanted = pMethod->params.size() - 1;
                words.size() - 1 != nWanted) {
                std::string strError = "wrong argument count: with --match, " +
                                       std::string(pMethod->szName) + " takes " +
                                       std::to_string(nWanted) +
                                       (nWanted == 1 ? " argument" : " arguments");
                for (std::size_t i = 1; i < pMethod->params.size(); ++i) {
                    strError += (i == 1 ? ": " : " ") + std::string(pMethod->params[i].szName);
                }
                PrintUsageError(m_tool,
                                strError + ", " + std::to_string(words.size() - 1) + " given");
                return EXIT_USAGE;
            }
            // Checked with a line in its place, so that a usage error costs no Init.
            words.insert(words.begin() + 1, "0");
        }
        auto prepared = PrepareLine(words, m_tool.nSimulate >= 0);
        if (const auto* pError = std::get_if<std::string>(&prepared)) {
            PrintUsageError(m_tool, *pError);
            return EXIT_USAGE;
        }
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        const CInterruptHook hook(m_interrupt, [&pControl] { pControl->Interrupt(); });
        pControl->Advise(&m_output);
        CScriptRunner runner(Called(*pControl), m_output, m_interrupt);
        const auto* pMethod = std::get_if<MethodLine>(&std::get<ScriptLine>(prepared));
        if (pMethod == nullptr || std::string_view(pMethod->pMethod->szName) != "Init") {
            runner.Call(*FindMethod("Init"), {});
        }
        DescribeOpenedLines(m_tool, m_output, *pControl);
        if (bMatch) {
            const std::optional<std::int32_t> nLine = MatchLine(*pControl);
            if (!nLine) {
                m_output.PrintError(
                    "no adapter with the serial number or device path \"" + m_tool.strMatch + "\"",
                    0);
                return EXIT_CALL_FAILED;
            }
            words[1] = std::to_string(*nLine);
            prepared = PrepareLine(words, m_tool.nSimulate >= 0);
        }
        const CScriptRunner::Outcome eOutcome = runner.Run(std::get<ScriptLine>(prepared), 1);
        if (eOutcome == CScriptRunner::Outcome::CallFailed) {
            HintWithoutAdapters(m_tool, m_output, *pControl, "");
        }
        if (eOutcome == CScriptRunner::Outcome::Interrupted ||
            !m_interrupt.SleepFor(Millis(m_tool.nLingerMs))) {
            return m_interrupt.ExitCode();
        }
        return eOutcome == CScriptRunner::Outcome::Done ? EXIT_OK : EXIT_CALL_FAILED;
    }

    // Create is not used, since it would follow --simulate: the demo wants simulated adapters
    // whatever the options say, and none plugged in at the start. Init is left to RunDemo, which
    // announces it as a step.
    int Demo(const std::string& strWavFile) {
        // The demo plugs its adapter in itself, so that the arrival is part of the story.
        auto pControl = CVelmarikControl::Create(MakeControlOptions(m_tool, m_output, true, 0));
        m_output.SetControl(pControl.get());
        const CInterruptHook hook(m_interrupt, [&pControl] { pControl->Interrupt(); });
        pControl->Advise(&m_output);
        return RunDemo(*pControl, m_output, m_interrupt,
                       strWavFile.empty() ? DEMO_WAV_NAME : strWavFile);
    }

  private:
    // The line whose adapter has the device path (as given, or the node a link points to) or
    // answers GetSerialNo with the serial number of --match; the lowest such line.
    std::optional<std::int32_t> MatchLine(CVelmarikControl& control) {
        // With an error code canonical does not throw. A serial number such as SIM0000 normally
        // names no file, so wanted stays empty and only the plain comparison of texts counts. A
        // link to /dev/hidraw3 becomes that path and matches the line that holds it.
        std::error_code error;
        const std::filesystem::path wanted = std::filesystem::canonical(m_tool.strMatch, error);
        const std::vector<VelmarikLineInfo> lines = control.Lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& strPath = lines[i].strDevicePath;
            if (!strPath.empty() &&
                (strPath == m_tool.strMatch ||
                 (!wanted.empty() && std::filesystem::path(strPath) == wanted))) {
                return static_cast<std::int32_t>(i);
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string strSerial;
            if (!lines[i].strDevicePath.empty() &&
                control.GetSerialNo(static_cast<std::int32_t>(i), strSerial) == 1 &&
                strSerial == m_tool.strMatch) {
                return static_cast<std::int32_t>(i);
            }
        }
        return std::nullopt;
    }

    // The control the calls go to: with caller names, one that tells them SetOutcode's codes.
    CVelmarikControl& Called(CVelmarikControl& control) {
        if (!m_pNames) {
            return control;
        }
        m_pTracked = std::make_unique<contacts::COutcodeTrackingControl>(control, *m_pNames);
        return *m_pTracked;
    }

    // nSimulate is -1 for the system's devices; as a count of simulated adapters that is raised to
    // 0. The output gets a plain pointer while the caller owns the control.
    std::unique_ptr<CVelmarikControl> Create() {
        auto pControl = CVelmarikControl::Create(MakeControlOptions(
            m_tool, m_output, m_tool.nSimulate >= 0, std::max(m_tool.nSimulate, 0)));
        m_output.SetControl(pControl.get());
        return pControl;
    }

    // Standard input was not opened here and is left open. Run goes through this on every way out
    // once its file is open.
    static int Close(int fd, int nExitCode) {
        if (fd != STDIN_FILENO) {
            close(fd);
        }
        return nExitCode;
    }

    const ToolOptions& m_tool;
    CInterrupt& m_interrupt;
    // Before the output, which asks them while events come.
    std::unique_ptr<contacts::CCallerNames> m_pNames;
    // Before every control, so that it outlives the events and boxes they print.
    CToolOutput m_output;
    std::unique_ptr<contacts::COutcodeTrackingControl> m_pTracked;
};

// velmarik help [NAME]: the tool's help, a command's, or the reference of a method or an event.
int Help(CLI::App& app, const std::vector<std::string>& topic, const ToolOptions& tool) {
    if (topic.empty()) {
        // App::help() would give the help of the command parsed, help itself.
        std::fputs(
            app.get_formatter()->make_help(&app, "velmarik", CLI::AppFormatMode::Normal).c_str(),
            stdout);
        return EXIT_OK;
    }
    for (CLI::App* pCommand : app.get_subcommands({})) {
        if (pCommand->get_name() == topic[0]) {
            std::fputs(pCommand->get_formatter()
                           ->make_help(pCommand, "velmarik " + pCommand->get_name(),
                                       CLI::AppFormatMode::Normal)
                           .c_str(),
                       stdout);
            return EXIT_OK;
        }
    }
    if (const MethodInfo* pMethod = FindMethod(topic[0])) {
        std::string strUsage = std::string("Usage: velmarik [OPTIONS] ") + pMethod->szName;
        for (const Param& param : pMethod->params) {
            strUsage += std::string(" ") + param.szName;
        }
        std::printf(
            "%s\n%s; the tool calls Init first. With --match SERIAL|PATH the line is left "
            "out.\n\n%s",
            strUsage.c_str(), Signature(*pMethod).c_str(), MethodHelp(*pMethod).c_str());
        return EXIT_OK;
    }
    if (const EventInfo* pEvent = FindEvent(topic[0])) {
        std::fputs(EventHelp(*pEvent).c_str(), stdout);
        return EXIT_OK;
    }
    const MethodInfo* pNear = SuggestMethod(topic[0]);
    PrintUsageError(
        tool, "no command, method or event \"" + topic[0] + "\"" +
                  (pNear != nullptr ? std::string("; did you mean ") + pNear->szName + "?" : ""));
    return EXIT_USAGE;
}

int Main(int argc, char** argv) {
    // Before the control's threads exist, so that they inherit the blocked signals.
    CInterrupt interrupt;
    signal(SIGPIPE, SIG_IGN);

    // Known before parsing, so that a usage error of the command line comes out as JSON too.
    const bool bJsonAsked = std::any_of(
        argv + 1, argv + argc, [](const char* sz) { return std::strcmp(sz, "--json") == 0; });

    CLI::App app{"velmarik: drives USB telephone adapters (1267:5aa5) through the Velmarik control",
                 "velmarik"};
    app.formatter(std::make_shared<CHelpFormatter>());
    // The library's, which is the one running.
    app.set_version_flag("--version", std::string("velmarik ") + VelmarikVersion());
    app.set_help_all_flag("--help-all", "This help with the options of every command, and exit");
    app.footer(HELP_FOOTER);
    ToolOptions tool;
    // Taken as a text: CLI11 reads a flag's "=0" as "false", and an integer flag then counts -1,
    // which is the system's hidraw devices here. The count is checked below.
    std::string strSimulate;
    CLI::Option* pSimulate =
        app.add_flag("--simulate{1}", strSimulate,
                     "N simulated adapters (--simulate=N with an =, 0 to 8, default 1) instead of "
                     "the system's HID devices")
            ->check([](const std::string& strCount) -> std::string {
                return IsDecimal(strCount) && strCount.size() <= 2 &&
                               std::stoi(strCount) <= MAX_SIMULATED_ADAPTERS
                           ? std::string()
                           : "--simulate takes a count from 0 to " +
                                 std::to_string(MAX_SIMULATED_ADAPTERS);
            })
            ->option_text("[=N]");
    app.add_option("--audio-device", tool.strAudioDevice,
                   "ALSA capture device (a PCM name; plughw:C,D converts where hw:C,D cannot) for "
                   "recordings, or sim for a synthesized 440 Hz tone; default: sim with "
                   "--simulate and for demo, else default");
    app.add_flag("--json", tool.bJson, "one JSON object per line on standard output");
    app.add_flag("-v,--verbose", tool.nVerbose,
                 "diagnostics on standard error: hidraw nodes opened or skipped and why, sound "
                 "input errors, recording files that fail and why; twice (-vv), every report "
                 "written to an adapter and read from one, in hex, with its line and time");
    app.add_option("--linger", tool.nLingerMs,
                   "MS to go on printing events after the input or the single call")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--match", tool.strMatch,
                   "SERIAL|PATH: a single call goes to the line whose adapter has this serial "
                   "number (GetSerialNo) or device path; its line argument is left out");
    app.add_option("--color", tool.strColor,
                   "never, auto (on a terminal, unless NO_COLOR is set) or always")
        ->check(CLI::IsMember({"never", "auto", "always"}))
        ->capture_default_str();

    AddCallerNameOptions(app, tool.names);

    CLI::App* pList = app.add_subcommand("list", "one row per line with an adapter");
    CLI::App* pMonitor = app.add_subcommand("monitor", "every event until interrupted");
    CLI::App* pRun = app.add_subcommand("run", "the calls of FILE or standard input");
    std::string strFile;
    pRun->add_option("FILE", strFile, "one call per line; - or none: standard input");
    CLI::App* pDemo = app.add_subcommand("demo", "a call on a simulated adapter, recorded");
    std::string strWavFile;
    pDemo->add_option("FILE", strWavFile, "the WAV file to record into");
    serve::ServeOptions serveOptions;
    CLI::App* pServe = serve::AddServeCommand(app, serveOptions);
    mqtt::MqttOptions mqttOptions;
    CLI::App* pMqtt = mqtt::AddMqttCommand(app, mqttOptions);
    ContactsCommandOptions contactsOptions;
    CLI::App* pContacts = AddContactsCommand(app, contactsOptions);
    AddCallsOptions(app, tool.calls);
    CallsCommandOptions callsCommand;
    CLI::App* pCalls = AddCallsCommand(app, callsCommand);
    CLI::App* pHelp = app.add_subcommand("help", "the tool's help, a command's or a method's");
    std::vector<std::string> helpTopic;
    pHelp->add_option("NAME", helpTopic, "a command, a method or an event");
    for (CLI::App* pCommand : {pList, pMonitor, pRun, pDemo, pCalls, pHelp}) {
        pCommand->fallthrough();
    }
    for (CLI::App* pCommand : app.get_subcommands({})) {
        pCommand->set_help_all_flag();  // one such help is enough, the tool's
    }
    std::vector<std::string> call;
    app.add_option("METHOD", call, "an automation method and its arguments: Dial 0 123")
        ->take_all();
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
        tool.bVerbose = tool.nVerbose > 0;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0 || !bJsonAsked) {
            const int nExit = app.exit(error);
            return nExit == 0 ? EXIT_OK : EXIT_USAGE;
        }
        ToolOptions json;
        json.bJson = true;
        PrintUsageError(json, error.what());
        return EXIT_USAGE;
    }
    tool.nSimulate = pSimulate->count() == 0 ? -1 : std::stoi(strSimulate);
    if (pHelp->parsed()) {
        return Help(app, helpTopic, tool);
    }
    // "--simulate 3": a flag's value must be joined to it, so the 3 became a word of a call.
    if (!call.empty() && IsDecimal(call[0])) {
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--simulate") == 0 && call[0] == argv[i + 1]) {
                PrintUsageError(tool,
                                "--simulate takes its count after an =: --simulate=" + call[0]);
                return EXIT_USAGE;
            }
        }
    }
    const bool bCommand = !app.get_subcommands().empty();
    if (bCommand == !call.empty()) {
        PrintUsageError(tool, bCommand ? "a command takes no method call after it"
                                       : "a command or a method call is wanted");
        return EXIT_USAGE;
    }
    if (!tool.strMatch.empty() && bCommand) {
        PrintUsageError(tool, "--match is for a single method call");
        return EXIT_USAGE;
    }

    if (pContacts->parsed()) {
        return RunContacts(contactsOptions, tool.names, tool.bJson);
    }
    CCommands commands(tool, interrupt);
    if (pList->parsed()) {
        return commands.List();
    }
    if (!pServe->parsed() && !pMqtt->parsed() && !commands.PrepareNames()) {
        return EXIT_USAGE;
    }
    if (pMonitor->parsed()) {
        return commands.Monitor();
    }
    if (pRun->parsed()) {
        return commands.Run(strFile);
    }
    if (pDemo->parsed()) {
        return commands.Demo(strWavFile);
    }
    if (pCalls->parsed()) {
        return RunCallsCommand(callsCommand, tool.calls, tool.bJson);
    }
    if (pServe->parsed()) {
        serveOptions.nSimulate = tool.nSimulate;
        serveOptions.strAudioDevice = tool.strAudioDevice;
        serveOptions.bJson = tool.bJson;
        serveOptions.bVerbose = tool.bVerbose;
        serveOptions.names = tool.names;
        serveOptions.bTraceReports = tool.nVerbose > 1;
        serveOptions.calls = tool.calls;
        return serve::RunServe(serveOptions, interrupt);
    }
    if (pMqtt->parsed()) {
        mqttOptions.nSimulate = tool.nSimulate;
        mqttOptions.strAudioDevice = tool.strAudioDevice;
        mqttOptions.bJson = tool.bJson;
        mqttOptions.bVerbose = tool.bVerbose;
        mqttOptions.names = tool.names;
        mqttOptions.bTraceReports = tool.nVerbose > 1;
        mqttOptions.calls = tool.calls;
        return mqtt::RunMqtt(mqttOptions, interrupt);
    }
    return commands.SingleCall(call);
}

}  // namespace

}  // namespace velmarik::tool

int main(int argc, char** argv) {
    return velmarik::tool::Main(argc, argv);
}
