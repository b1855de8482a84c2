// A host's calls: the model, the recorder, the printer and the serial numbers, put together.
#include "tools/calls/calls_host.h"

#include "calls/call_json.h"

namespace velmarik::tool {

namespace {

// Keeps an event on one line and replaces bytes that are not valid UTF-8, where the default
// handler would throw out of the observer's callback.
std::string Dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Names the other end of the call: the source number of an inbound call, the dialled one
// otherwise. With a name it reads "name (number)", and with neither name nor number "an unknown
// number". The parts from the record pass through TerminalSafe here, so the callers can join the
// result into their text.
std::string Party(const calls::CallRecord& record) {
    const std::string& strNumber =
        record.direction == calls::DIRECTION_INBOUND ? record.src : record.dst;
    if (!record.caller_name.empty()) {
        return TerminalSafe(record.caller_name) + " (" + TerminalSafe(strNumber) + ")";
    }
    return strNumber.empty() ? std::string("an unknown number") : TerminalSafe(strNumber);
}

}  // namespace

// Gives PrintCallEvent the same event in two forms: a JSON object with the full record, and a
// short text that this method prefixes with the line number.
void CCallEventsPrinter::Print(const char* szEvent, const calls::CallRecord& record,
                               const std::string& strText) {
    nlohmann::ordered_json json{{"event", szEvent},
                                {"lAudioDeviceID", record.line},
                                {"call", calls::CallRecordJson(record)}};
    m_output.PrintCallEvent(szEvent, record.line, Dump(json),
                            "line " + std::to_string(record.line) + ": " + strText);
}

void CCallEventsPrinter::OnCallStarted(const calls::CallRecord& record) {
    Print("CallStarted", record,
          record.direction == calls::DIRECTION_INBOUND
              ? "call from " + Party(record) + " ringing"
              : "call out" + (record.dst.empty() ? std::string() : " to " + Party(record)));
}

void CCallEventsPrinter::OnCallAnswered(const calls::CallRecord& record) {
    Print("CallAnswered", record, "call from " + Party(record) + " answered");
}

void CCallEventsPrinter::OnCallEnded(const calls::CallRecord& record) {
    std::string strText =
        "call " + std::string(record.direction == calls::DIRECTION_INBOUND ? "from " : "to ") +
        Party(record) + " ended: " + record.disposition + ", " + std::to_string(record.duration) +
        " s";
    if (record.billsec > 0) {
        strText += ", " + std::to_string(record.billsec) + " s talk";
    }
    Print("CallEnded", record, strText);
}

CCallsHost::CCallsHost(CallsOptions options, std::string strNode, Diagnostic diagnostic)
    : m_options(std::move(options)),
      m_strNode(std::move(strNode)),
      m_diagnostic(std::move(diagnostic)) {}

// The tracked control goes first, as it refers to the model. EndAll comes while the recorder is
// still there to hear of the ended calls, and Flush comes last so that it covers what they queued.
CCallsHost::~CCallsHost() {
    Detach();
    if (m_pModel) {
        m_pModel->EndAll();
        // The model goes first: its recording thread may still tell of a file made final.
        m_pModel.reset();
    }
    if (m_pRecorder) {
        m_pRecorder->Flush(std::chrono::seconds(5));
    }
}

// Must return empty before Attach or Model is used: after a usage error there is no model to refer
// to.
std::string CCallsHost::Start() {
    m_target = ResolveCallsTarget(m_options);
    if (!m_target.strError.empty()) {
        return m_target.strError;
    }
    if (!m_target.strWarning.empty() && m_diagnostic) {
        m_diagnostic(m_target.strWarning);
    }
    calls::CallModelSettings settings;
    settings.strNode = m_strNode;
    // Seconds with a fraction become whole milliseconds: 8 gives 8000, 1.5 gives 1500.
    settings.ringGap =
        std::chrono::milliseconds(static_cast<std::int64_t>(m_options.dRingGapSeconds * 1000));
    m_pModel = std::make_unique<calls::CCallModel>(settings);
    // With calls off the model still exists, because Attach and Model need it; it just gets no
    // recorder.
    if (m_target.bOff) {
        return {};
    }
    calls::CallRecorderSettings recorder;
    recorder.strLogPath = m_target.strLogPath;
    recorder.strServerUrl = m_target.strServerUrl;
    recorder.credentials = m_target.credentials;
    recorder.nKeepDays = m_options.nKeepDays;
    recorder.diagnostic = m_diagnostic;
    auto pRecorder = std::make_unique<calls::CCallRecorder>(recorder);
    std::string strError;
    if (!pRecorder->Start(strError)) {
        if (m_diagnostic) {
            m_diagnostic(strError + "; calls are not kept");
        }
        return {};
    }
    // The recorder becomes a member only once it has started, so IsRecording is false after a
    // failure. The model gets a bare pointer to it, which is why the recorder must outlive the
    // model.
    m_pRecorder = std::move(pRecorder);
    m_pModel->AddObserver(m_pRecorder.get());
    return {};
}

CVelmarikControl& CCallsHost::Attach(CVelmarikControl& control) {
    // The wrapper refers to both the control and the model and owns neither. The returned
    // reference is good until Detach or the next Attach.
    m_pTracked = std::make_unique<calls::CCallTrackedControl>(control, *m_pModel);
    return *m_pTracked;
}

void CCallsHost::Detach() {
    m_pTracked.reset();
}

}  // namespace velmarik::tool
