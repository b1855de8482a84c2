// velmarik serve: the control, its event relay, the call thread and the web server put together,
// and standard input as the far end of simulated adapters.
#include "tools/serve/serve_command.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "contacts/call_name_feeder.h"
#include "contacts/outcode_tracking_control.h"
#include "tools/contacts/caller_name_options.h"
#include "calls/call_json.h"
#include "calls/sqlite_store.h"
#include "tools/calls/calls_host.h"
#include "tools/core/method_table.h"
#include "tools/core/script_runner.h"
#include "tools/core/tool_output.h"
#include "tools/remote/bridge_protocol.h"
#include "tools/remote/call_worker.h"
#include "tools/remote/event_relay.h"
#include "tools/serve/access_policy.h"
#include "tools/serve/token_file.h"
#include "tools/serve/web_server.h"
#include "velmarik/velmarik.h"

namespace velmarik::serve {

using remote::CCallWorker;
using remote::CEventRelay;
using remote::DescribeCall;
using remote::Dump;
using remote::ResultJson;

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_SERVING = 1;
constexpr int EXIT_USAGE = 2;

using LogLine = std::function<void(const std::string&)>;

// The calls of all clients together that wait for the control: four clients' worth of the 16
// each may have, so that reconnecting gets a client no more room.
constexpr std::size_t MAX_CALLS_WAITING = 64;

// The console's history: the newest calls of the node's own file.
constexpr std::size_t HISTORY_CALLS = 200;
// A recording larger than this is not sent whole through the console.
constexpr std::uintmax_t MAX_RECORDING_BYTES = 256u << 20;

// The clients' calls on the call thread. The network thread only queues them.
class CBridgeHost final : public IBridgeHost {
  public:
    CBridgeHost(CVelmarikControl& control, CEventRelay& relay, CCallWorker& worker,
                const tool::CInterrupt& interrupt, LogLine log, std::string strCallLog)
        : m_control(control),
          m_relay(relay),
          m_worker(worker),
          m_interrupt(interrupt),
          m_log(std::move(log)),
          m_strCallLog(std::move(strCallLog)) {}

    std::string RecentCalls() override {
        Json json{{"kept", !m_strCallLog.empty()}, {"calls", Json::array()}};
        if (m_strCallLog.empty()) {
            return Dump(json);
        }
        std::string strError;
        auto pLog = calls::CSqliteCallStore::Open(
            m_strCallLog, calls::CSqliteCallStore::Mode::ReadOnly, strError);
        std::vector<calls::CallRecord> records;
        calls::CallFilter filter;
        filter.nLimit = HISTORY_CALLS;
        if (!pLog || !pLog->Query(filter, records)) {
            json["error"] = pLog ? pLog->LastError() : strError;
        }
        for (const calls::CallRecord& record : records) {
            json["calls"].push_back(calls::CallRecordJson(record));
        }
        return Dump(json);
    }

    bool Recording(const std::string& strUniqueId, std::string& strWav) override {
        if (m_strCallLog.empty() || strUniqueId.empty()) {
            return false;
        }
        std::string strError;
        auto pLog = calls::CSqliteCallStore::Open(
            m_strCallLog, calls::CSqliteCallStore::Mode::ReadOnly, strError);
        std::vector<calls::CallRecord> records;
        calls::CallFilter filter;
        filter.strUniqueId = strUniqueId;
        if (!pLog || !pLog->Query(filter, records)) {
            return false;
        }
        for (const calls::CallRecord& record : records) {
            if (record.uniqueid != strUniqueId || record.recordingfile.empty()) {
                continue;
            }
            std::error_code error;
            const std::uintmax_t nSize = std::filesystem::file_size(record.recordingfile, error);
            if (error || nSize > MAX_RECORDING_BYTES) {
                return false;
            }
            std::ifstream file(record.recordingfile, std::ios::binary);
            strWav.assign(std::istreambuf_iterator<char>(file), {});
            return static_cast<bool>(file) || file.eof();
        }
        return false;
    }

    void Submit(std::uint64_t nClient, BridgeCall call,
                std::function<void(std::string strJson)> reply) override {
        const Json id = call.id;
        const bool bQueued = m_worker.Post([this, nClient, call = std::move(call), reply] {
            // The service is stopping: what still waits is dropped unanswered, like the jobs the
            // worker drops when it stops.
            if (m_interrupt.IsRaised()) {
                return;
            }
            // The control's thread takes calls and notifications in the order they were queued:
            // a call that does nothing lets every notification queued so far fire first, so its
            // event goes out now rather than held behind this call's result.
            m_control.RecordDir();
            m_relay.BeginCall();
            const tool::CallResult result = call.pMethod->pInvoke(m_control, call.args);
            m_relay.EndCall([&] { reply(ResultJson(call.id, result)); });
            if (m_log) {
                m_log("client " + std::to_string(nClient) + ": " + DescribeCall(call, result));
            }
        }, nClient);
        if (!bQueued) {
            const std::string strWhy = "too many calls waiting for the control (at most " +
                                       std::to_string(MAX_CALLS_WAITING) +
                                       " of all clients); this one was not run";
            if (m_log) {
                m_log("client " + std::to_string(nClient) + ": a call refused: " + strWhy);
            }
            reply(ErrorJson(id, strWhy));
        }
    }

    void ClientGone(std::uint64_t nClient) override {
        const std::size_t nDropped = m_worker.DropCaller(nClient);
        if (m_log && nDropped > 0) {
            m_log("client " + std::to_string(nClient) + " gone: " + std::to_string(nDropped) +
                  " of its calls dropped, not run");
        }
    }

  private:
    CVelmarikControl& m_control;
    CEventRelay& m_relay;
    CCallWorker& m_worker;
    const tool::CInterrupt& m_interrupt;
    const LogLine m_log;
    const std::string m_strCallLog;  // empty: no calls kept
};

VelmarikOptions MakeControlOptions(const ServeOptions& options, CEventRelay& relay,
                                   tool::CToolOutput& output) {
    const bool bSimulated = options.nSimulate >= 0;
    VelmarikOptions control;
    control.adapters =
        bSimulated ? VelmarikOptions::Adapters::Simulated : VelmarikOptions::Adapters::Hidraw;
    control.nSimulatedAdapters = bSimulated ? options.nSimulate : 0;
    control.strAudioDevice = !options.strAudioDevice.empty() ? options.strAudioDevice
                             : bSimulated                    ? "sim"
                                                             : "default";
    // Nobody sits at the service's terminal to click a box away: each goes to the clients.
    control.messageBoxHook = [&relay](VelmarikMessageBox eKind, const std::string& strText,
                                      bool bBeep) { relay.MessageBox(eKind, strText, bBeep); };
    if (options.bVerbose) {
        control.diagnosticHook = [&output](const std::string& strLine) {
            output.PrintDiagnostic(strLine);
        };
    }
    if (options.bTraceReports) {
        control.reportHook = tool::ReportTrace(output);
    }
    control.recordingEndedHook = [&relay](std::int32_t lAudioDeviceID,
                                          const std::string& strReason) {
        relay.RecordingEnded(lAudioDeviceID, strReason);
    };
    // The names come from pages: a link planted in the record directory leads nowhere.
    control.bRecordNamesBeneath = true;
    return control;
}

// With a token file, the token stays in it: a service's output goes to a journal that others
// may read, and the file is the one place that keeps it.
void PrintAddress(bool bJson, const CAccessPolicy& policy, const std::string& strTokenFile) {
    const std::string strBase = "127.0.0.1:" + std::to_string(policy.Port());
    const std::string strPage =
        "http://" + strBase + "/" + (strTokenFile.empty() ? "?token=" + policy.Token() : "");
    const std::string strControl = "ws://" + strBase + "/control";
    std::string strLine;
    if (bJson) {
        Json json{{"url", strPage}, {"control", strControl}, {"port", policy.Port()}};
        if (strTokenFile.empty()) {
            json["token"] = policy.Token();
        } else {
            json["tokenFile"] = strTokenFile;
        }
        strLine = Dump(json);
    } else if (strTokenFile.empty()) {
        strLine = "serving " + strPage + "\nWebSocket " + strControl + ", token " + policy.Token();
    } else {
        strLine = "serving " + strPage + "?token=TOKEN\nWebSocket " + strControl +
                  "\nTOKEN: the contents of " + strTokenFile;
    }
    std::printf("%s\n", strLine.c_str());
    std::fflush(stdout);
}

}  // namespace

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
    CLI::App* pServe = app.add_subcommand(
        "serve", "the control for web pages: a WebSocket bridge and a phone console on localhost");
    pServe->add_option("--port", options.nPort, "TCP port on 127.0.0.1 and ::1; 0: any free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    pServe
        ->add_option("--allow-origin", options.allowOrigins,
                     "ORIGIN of another page that may connect, like https://app.example.com "
                     "(repeatable); the service's own page always may")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    pServe->add_option("--token-file", options.strTokenFile,
                       "FILE that keeps the token from one start to the next: read, or created "
                       "with mode 0600; the token is then not printed");
    pServe->fallthrough();
    return pServe;
}

int RunServe(const ServeOptions& options, tool::CInterrupt& interrupt) {
    tool::CToolOutput output(options.bJson ? tool::OutputMode::Json : tool::OutputMode::Text);
    for (const std::string& strOrigin : options.allowOrigins) {
        const OriginCheck check = CheckAllowOrigin(strOrigin);
        if (!check.strError.empty()) {
            output.PrintDiagnostic(check.strError);
            return EXIT_USAGE;
        }
    }
    LogLine log;
    if (options.bVerbose) {
        log = [&output](const std::string& strLine) { output.PrintDiagnostic(strLine); };
    }

    // Before anything is bound or started: a token file that cannot be used ends the start.
    std::string strToken;
    std::string strTokenFile;
    if (options.strTokenFile.empty()) {
        strToken = MakeToken();
    } else {
        std::error_code error;
        strTokenFile = std::filesystem::absolute(options.strTokenFile, error).string();
        const TokenFileResult token = LoadOrCreateToken(strTokenFile, MakeToken);
        if (!token.strError.empty()) {
            output.PrintDiagnostic(token.strError);
            return EXIT_NOT_SERVING;
        }
        if (log) {
            log((token.bCreated ? "token file created: " : "token file read: ") + strTokenFile);
        }
        strToken = token.strToken;
    }

    // Outlives the control, so that the calls still open end as it goes.
    tool::CCallsHost calls(options.calls, {}, [&output](const std::string& strLine) {
        output.PrintDiagnostic(strLine);
    });
    if (const std::string strError = calls.Start(); !strError.empty()) {
        output.PrintDiagnostic(strError);
        return EXIT_USAGE;
    }

    // Bound before the control starts, so that a port in use costs nothing.
    CWebServer server(WebServerLimits{}, log);
    const CWebServer::ListenResult listen = server.Listen(options.nPort);
    if (!listen.strError.empty()) {
        output.PrintDiagnostic(listen.strError);
        return EXIT_NOT_SERVING;
    }
    if (!listen.strNote.empty()) {
        output.PrintDiagnostic(listen.strNote);
    }

    bool bNamesRefused = false;
    const std::unique_ptr<contacts::CCallerNames> pNames =
        tool::MakeCallerNames(options.names, output, bNamesRefused);
    if (bNamesRefused) {
        return EXIT_USAGE;
    }
    // The callers' names into the call records, and so into the console's history.
    std::optional<contacts::CCallNameFeeder> feeder;
    if (pNames) {
        feeder.emplace(calls.Model(), *pNames);
    }

    // Declared after the server and destroyed before it: every event and reply the control and
    // the call thread hand on reaches a server that still exists.
    CEventRelay relay([&server](std::string strJson) { server.Broadcast(std::move(strJson)); });
    relay.SetCallerNames(pNames.get());
    // The caller's name into the calls kept, and so into the console's history.
    std::unique_ptr<contacts::CCallNameFeeder> pNameFeeder;
    if (pNames) {
        pNameFeeder = std::make_unique<contacts::CCallNameFeeder>(calls.Model(), *pNames);
    }
    std::unique_ptr<CVelmarikControl> pControl =
        CVelmarikControl::Create(MakeControlOptions(options, relay, output));
    relay.SetCallRunning([&control = *pControl] { return control.IsCallRunning(); });
    pControl->Advise(&relay);
    CVelmarikControl& control = calls.Attach(*pControl);
    // A signal ends the call that runs (a client's long Dial) at once, before the server stops.
    // Cleared before the control goes, on every way out.
    const tool::CInterruptHook hook(interrupt, [pRaw = pControl.get()] { pRaw->Interrupt(); });
    // SetOutcode of a client sets the outside-line code taken off that line's caller numbers.
    std::unique_ptr<contacts::COutcodeTrackingControl> pTracked;
    if (pNames) {
        pTracked = std::make_unique<contacts::COutcodeTrackingControl>(control, *pNames);
    }
    CVelmarikControl& called = pTracked ? *pTracked : control;
    tool::CScriptRunner runner(called, output, interrupt);
    runner.Call(*tool::FindMethod("Init"), {});
    // The arrivals that Init announces fire before this returns, so that no client connected
    // after the address is printed sees them (the control's thread takes calls and
    // notifications in the order they were queued).
    pControl->RecordDir();

    CCallWorker worker(MAX_CALLS_WAITING);
    CBridgeHost host(called, relay, worker, interrupt, log,
                     calls.IsRecording() ? calls.Target().strLogPath : std::string());
    const CAccessPolicy policy(strToken, listen.nPort, options.allowOrigins);
    server.Start(policy, host);
    if (log) {
        std::string strOrigins;
        for (const std::string& strOrigin : policy.AllowedOrigins()) {
            strOrigins += (strOrigins.empty() ? "" : ", ") + strOrigin;
        }
        log("origins allowed: " + strOrigins);
    }
    PrintAddress(options.bJson, policy, strTokenFile);

    runner.TakeTypedLines(STDIN_FILENO, options.nSimulate >= 0, "velmarik serve");

    // The call under way has been cut short by now; its answer goes out before the clients are
    // closed, and the calls behind it are dropped.
    worker.Stop();
    server.Stop();
    pControl->Unadvise(&relay);
    calls.Detach();
    interrupt.SetHook({});
    pControl.reset();
    if (log) {
        log(std::to_string(server.RefusedCount()) + " refused in all");
    }
    return EXIT_OK;
}

}  // namespace velmarik::serve
