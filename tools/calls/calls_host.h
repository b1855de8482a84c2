// What a host (monitor, serve, mqtt) needs to keep calls: the call model on its control, the
// recorder into the file or the site's server, and the call events in the tool's output.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "calls/call_model.h"
#include "calls/call_recorder.h"
#include "calls/tracked_control.h"
#include "tools/calls/calls_options.h"
#include "tools/core/tool_output.h"

namespace velmarik::tool {

// Prints CallStarted, CallAnswered and CallEnded as the tool prints events. Any thread.
class CCallEventsPrinter final : public calls::ICallObserver {
  public:
    explicit CCallEventsPrinter(CToolOutput& output) : m_output(output) {}
    void OnCallStarted(const calls::CallRecord& record) override;
    void OnCallAnswered(const calls::CallRecord& record) override;
    void OnCallEnded(const calls::CallRecord& record) override;

  private:
    void Print(const char* szEvent, const calls::CallRecord& record, const std::string& strText);
    CToolOutput& m_output;
};

// The main thread.
class CCallsHost {
  public:
    using Diagnostic = std::function<void(const std::string& strLine)>;
    CCallsHost(CallsOptions options, std::string strNode, Diagnostic diagnostic);
    // Ends the calls still open (interrupted) and writes what is queued: after the control went.
    ~CCallsHost();
    CCallsHost(const CCallsHost&) = delete;
    CCallsHost& operator=(const CCallsHost&) = delete;

    // Checks the options: a usage error's text, else empty. Then opens the file; a file that
    // cannot be used is told through the diagnostic, and the lines work without it.
    std::string Start();
    // The control to call from now on: the same control, its Dial and recordings told to the
    // model, and the serial numbers its callers read (the records carry them). Nothing reads a
    // serial number of its own accord: an adapter that does not answer would hold the control's
    // thread, and every event behind it, for two seconds.
    CVelmarikControl& Attach(CVelmarikControl& control);
    // Before the control is destroyed.
    void Detach();

    calls::CCallModel& Model() { return *m_pModel; }
    // Where the calls are kept, for a host that reads them back (the console's history).
    const CallsTarget& Target() const { return m_target; }
    bool IsRecording() const { return m_pRecorder != nullptr; }

  private:
    CallsOptions m_options;
    std::string m_strNode;
    Diagnostic m_diagnostic;
    CallsTarget m_target;
    std::unique_ptr<calls::CCallRecorder> m_pRecorder;
    std::unique_ptr<calls::CCallModel> m_pModel;
    std::unique_ptr<calls::CCallTrackedControl> m_pTracked;
};

}  // namespace velmarik::tool
