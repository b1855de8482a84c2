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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/call_checks.h"
#include "tools/demo.h"
#include "tools/interrupt.h"
#include "tools/node_diagnostics.h"
#include "tools/script_runner.h"
#include "tools/serve/serve_command.h"
#include "tools/tool_output.h"
#include "velmarik/velmarik.h"

#ifndef VELMARIK_VERSION
#define VELMARIK_VERSION "unknown"
#endif

namespace velmarik::tool {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_CALL_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

constexpr const char* DEMO_WAV_NAME = "velmarik-demo.wav";

struct ToolOptions {
    int nSimulate = -1;  // -1: the system's hidraw devices
    std::string strAudioDevice;
    bool bJson = false;
    bool bVerbose = false;
    int nLingerMs = 1000;
};

const char* HELP_FOOTER = R"(Commands:
  list              Init, then one row per line with an adapter: line, device, vendor:product,
                    report lengths, serial number (GetSerialNo). Exit 1 when there is none.
  monitor           Init, then every event as it happens, until SIGINT or SIGTERM (exit 0).
  run [FILE]        Init, then the calls of FILE (default: standard input), one per line, each
                    result and every event printed as it happens; then --linger, then exit.
  METHOD ARG...     Init, one call, --linger, exit: velmarik Dial 0 123
  demo [FILE]       A call on a simulated adapter from the first ring to the hang-up, with a
                    recording into the WAV file FILE (default velmarik-demo.wav, under the
                    record directory unless absolute); its path is printed at the end.
  serve             The control for web pages, on 127.0.0.1 and ::1 only: a WebSocket bridge
                    at /control and a phone console at the address printed at the start
                    (--port N, default 8765; --allow-origin ORIGIN for another page's origin).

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

Exit status: 0 success; 1 the single call failed (0, -1 for Init, 2 for GetPhoneState), or list
found no adapter, or the demo failed; 2 usage error (unknown method or option, wrong argument
count, bad number; for run, any such line); 130 interrupted (monitor: 0).)";

// CLI11 spells a flag's value when given bare into its name ("--simulate{1}"); help shows the
// name as a user types it.
class CHelpFormatter final : public CLI::Formatter {
  public:
    std::string make_option_name(const CLI::Option* pOption, bool bPositional) const override {
        std::string strName = CLI::Formatter::make_option_name(pOption, bPositional);
        if (const auto nOpen = strName.find('{'); nOpen != std::string::npos) {
            strName.erase(nOpen, strName.find('}', nOpen) - nOpen + 1);
        }
        return strName;
    }
};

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
    return options;
}

// The tool's side of -v: the nodes as this user sees them, before the control looks at them.
void DescribeSystemNodes(const ToolOptions& tool, CToolOutput& output) {
    if (tool.bVerbose && tool.nSimulate < 0) {
        for (const std::string& strLine : DescribeNodes(ScanHidrawNodes())) {
            output.PrintDiagnostic(strLine);
        }
    }
}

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

class CCommands {
  public:
    CCommands(const ToolOptions& tool, CInterrupt& interrupt)
        : m_tool(tool),
          m_interrupt(interrupt),
          m_output(tool.bJson ? OutputMode::Json : OutputMode::Text) {}

    int List() {
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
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
            pControl->GetSerialNo(row.nLine, row.strSerialNo);
            m_output.PrintRow(row);
            ++nRows;
        }
        if (nRows == 0) {
            m_output.PrintDiagnostic(
                m_tool.bVerbose || m_tool.nSimulate >= 0
                    ? "no adapter found"
                    : "no adapter found; -v tells which hidraw nodes were seen");
            return EXIT_CALL_FAILED;
        }
        return EXIT_OK;
    }

    int Monitor() {
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        pControl->Advise(&m_output);
        CScriptRunner runner(*pControl, m_output, m_interrupt);
        runner.Call(*FindMethod("Init"), {});
        DescribeOpenedLines(m_tool, m_output, *pControl);
        m_interrupt.WaitReadable(-1, std::nullopt);
        return EXIT_OK;
    }

    int Run(const std::string& strFile) {
        int fd = STDIN_FILENO;
        if (!strFile.empty() && strFile != "-") {
            fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_output.PrintDiagnostic("cannot read " + strFile + ": " + std::strerror(errno));
                return EXIT_USAGE;
            }
        }
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        pControl->Advise(&m_output);
        CScriptRunner runner(*pControl, m_output, m_interrupt);
        runner.Call(*FindMethod("Init"), {});
        DescribeOpenedLines(m_tool, m_output, *pControl);

        CLineReader reader(fd, MAX_SCRIPT_LINE);
        std::string strLine;
        bool bErrors = false;
        int nLine = 0;
        for (;;) {
            const CLineReader::Status eStatus = reader.ReadLine(m_interrupt, strLine);
            if (eStatus == CLineReader::Status::Interrupted) {
                return Close(fd, EXIT_INTERRUPTED);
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
                return Close(fd, EXIT_INTERRUPTED);
            }
            bErrors = bErrors || eOutcome == CScriptRunner::Outcome::Error;
        }
        if (!m_interrupt.SleepFor(Millis(m_tool.nLingerMs))) {
            return Close(fd, EXIT_INTERRUPTED);
        }
        return Close(fd, bErrors ? EXIT_USAGE : EXIT_OK);
    }

    int SingleCall(const std::vector<std::string>& words) {
        auto prepared = PrepareLine(words, m_tool.nSimulate >= 0);
        if (const auto* pError = std::get_if<std::string>(&prepared)) {
            std::fprintf(stderr, "velmarik: %s\nRun with --help for more information.\n",
                         pError->c_str());
            return EXIT_USAGE;
        }
        const ScriptLine& line = std::get<ScriptLine>(prepared);
        DescribeSystemNodes(m_tool, m_output);
        auto pControl = Create();
        pControl->Advise(&m_output);
        CScriptRunner runner(*pControl, m_output, m_interrupt);
        const auto* pMethod = std::get_if<MethodLine>(&line);
        if (pMethod == nullptr || std::string_view(pMethod->pMethod->szName) != "Init") {
            runner.Call(*FindMethod("Init"), {});
        }
        DescribeOpenedLines(m_tool, m_output, *pControl);
        const CScriptRunner::Outcome eOutcome = runner.Run(line, 1);
        if (eOutcome == CScriptRunner::Outcome::Interrupted ||
            !m_interrupt.SleepFor(Millis(m_tool.nLingerMs))) {
            return EXIT_INTERRUPTED;
        }
        return eOutcome == CScriptRunner::Outcome::Done ? EXIT_OK : EXIT_CALL_FAILED;
    }

    int Demo(const std::string& strWavFile) {
        // The demo plugs its adapter in itself, so that the arrival is part of the story.
        auto pControl = CVelmarikControl::Create(MakeControlOptions(m_tool, m_output, true, 0));
        m_output.SetControl(pControl.get());
        pControl->Advise(&m_output);
        return RunDemo(*pControl, m_output, m_interrupt,
                       strWavFile.empty() ? DEMO_WAV_NAME : strWavFile);
    }

  private:
    std::unique_ptr<CVelmarikControl> Create() {
        auto pControl = CVelmarikControl::Create(MakeControlOptions(
            m_tool, m_output, m_tool.nSimulate >= 0, std::max(m_tool.nSimulate, 0)));
        m_output.SetControl(pControl.get());
        return pControl;
    }

    static int Close(int fd, int nExitCode) {
        if (fd != STDIN_FILENO) {
            close(fd);
        }
        return nExitCode;
    }

    const ToolOptions& m_tool;
    CInterrupt& m_interrupt;
    // Before every control, so that it outlives the events and boxes they print.
    CToolOutput m_output;
};

int Main(int argc, char** argv) {
    // Before the control's threads exist, so that they inherit the blocked signals.
    CInterrupt interrupt;
    signal(SIGPIPE, SIG_IGN);

    CLI::App app{"velmarik: drives USB telephone adapters (1267:5aa5) through the Velmarik control",
                 "velmarik"};
    app.formatter(std::make_shared<CHelpFormatter>());
    app.set_version_flag("--version", "velmarik " VELMARIK_VERSION);
    app.footer(HELP_FOOTER);
    ToolOptions tool;
    CLI::Option* pSimulate =
        app.add_flag("--simulate{1}", tool.nSimulate,
                     "N simulated adapters (--simulate=N, default 1) instead of the system's HID "
                     "devices")
            ->check(CLI::Range(0, 64))
            ->option_text("[=N]");
    app.add_option("--audio-device", tool.strAudioDevice,
                   "ALSA capture device (a PCM name) for recordings, or sim for a synthesized "
                   "440 Hz tone; default: sim with --simulate and for demo, else default");
    app.add_flag("--json", tool.bJson, "one JSON object per line on standard output");
    app.add_flag("-v,--verbose", tool.bVerbose,
                 "diagnostics on standard error: hidraw nodes opened or skipped and why, sound "
                 "input errors");
    app.add_option("--linger", tool.nLingerMs,
                   "MS to go on printing events after the input or the single call")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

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
    for (CLI::App* pCommand : {pList, pMonitor, pRun, pDemo}) {
        pCommand->fallthrough();
    }
    std::vector<std::string> call;
    app.add_option("METHOD", call, "an automation method and its arguments: Dial 0 123")
        ->take_all();
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int nExit = app.exit(error);
        return nExit == 0 ? EXIT_OK : EXIT_USAGE;
    }
    if (pSimulate->count() == 0) {
        tool.nSimulate = -1;  // CLI11 gives an absent flag 0, which is a count of adapters here
    }
    const bool bCommand = !app.get_subcommands().empty();
    if (bCommand == !call.empty()) {
        std::fprintf(stderr, "velmarik: %s\nRun with --help for more information.\n",
                     bCommand ? "a command takes no method call after it"
                              : "a command or a method call is wanted");
        return EXIT_USAGE;
    }

    CCommands commands(tool, interrupt);
    if (pList->parsed()) {
        return commands.List();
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
    if (pServe->parsed()) {
        serveOptions.nSimulate = tool.nSimulate;
        serveOptions.strAudioDevice = tool.strAudioDevice;
        serveOptions.bJson = tool.bJson;
        serveOptions.bVerbose = tool.bVerbose;
        return serve::RunServe(serveOptions, interrupt);
    }
    return commands.SingleCall(call);
}

}  // namespace

}  // namespace velmarik::tool

int main(int argc, char** argv) {
    return velmarik::tool::Main(argc, argv);
}
