// Everything the tool prints: events, call results, message boxes, errors, the rows of list and
// the steps of demo, as text for people or as one JSON object per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/caller_names.h"
#include "tools/core/method_table.h"
#include "velmarik/velmarik.h"

namespace velmarik::tool {

enum class OutputMode { Text, Json };

// The text as a terminal may be given it: control characters (C0, DEL, C1) and bytes that are no
// UTF-8 as \xNN (an ESC as \x1b), everything else as it is. Text mode only; JSON stays exact.
std::string TerminalSafe(std::string_view text);

// callerName and nameSource beside a caller number, null where no name is known: the same in
// the tool's events and the bridges'.
void AddCallerName(nlohmann::ordered_json& json, const contacts::CallerIdentity& identity);

// An event as it was fired, for the demo to wait on. nValue is the event's second number (a
// state, a key, a status), 0 where it has none; strText its text.
struct EventRecord {
    std::string strEvent;
    std::int32_t nLine = 0;
    std::int32_t nValue = 0;
    std::string strText;
};

// One row of list.
struct AdapterRow {
    std::int32_t nLine = 0;
    std::string strDevicePath;
    std::uint16_t nInputReportLength = 0;
    std::uint16_t nOutputReportLength = 0;
    std::string strSerialNo;
};

// Any thread: events and message boxes come on the control's thread, the rest on the main
// thread. Each line is written whole and flushed at once; in JSON mode standard output carries
// nothing else, and errors and diagnostics go to standard error in text mode.
class CToolOutput final : public IVelmarikEvents {
  public:
    explicit CToolOutput(OutputMode eMode);
    ~CToolOutput() override;
    CToolOutput(const CToolOutput&) = delete;
    CToolOutput& operator=(const CToolOutput&) = delete;

    OutputMode Mode() const { return m_eMode; }
    // Text mode on a terminal: results, refusals and errors in colour on the stream asked for.
    // Before the first line is printed.
    void SetColour(bool bStdout, bool bStderr) {
        m_bColourStdout = bStdout;
        m_bColourStderr = bStderr;
    }
    // Caller numbers with their names (callerName, nameSource), and a CallerName event for a
    // name the lookup finds later. Before the first event; the names outlive this object's use.
    void SetCallerNames(contacts::CCallerNames* pNames);

    void OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) override;
    void OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                         std::int32_t Position) override;
    void OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) override;
    void OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnStopLiuyan(std::int32_t lAudioDeviceID) override;
    void OnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus) override;
    void OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) override;
    // A recording that its file ended, printed as an event: {"event":"RecordingEnded",…}.
    void RecordingEnded(std::int32_t lAudioDeviceID, const std::string& strReason);

    // What the call model tells (CallStarted, CallAnswered, CallEnded): strJson, one object, in
    // JSON mode, strText else; ordered with the events as they are.
    void PrintCallEvent(const std::string& strEvent, std::int32_t nLine, const std::string& strJson,
                        const std::string& strText);

    // From BeginCall to PrintResult, events are held back and printed right after the result.
    void BeginCall();
    void PrintResult(const MethodInfo& method, const std::vector<ArgValue>& args,
                     const CallResult& result);
    // A box shown while no call runs on the control's thread, between BeginCall and PrintResult,
    // came after the call returned: like an event, it waits for the result.
    void PrintMessageBox(VelmarikMessageBox eKind, const std::string& strText, bool bBeep);
    // The control whose IsCallRunning tells the two apart; nullptr: every box is printed at once.
    void SetControl(const CVelmarikControl* pControl);
    // nLine: the 1-based line of the input, "input line N" in text (a "line" alone is a phone
    // line) and "line" in JSON; 0 when the error is of no input line.
    void PrintError(const std::string& strText, int nLine);
    void PrintRow(const AdapterRow& row);
    void PrintStep(const std::string& strText);
    void PrintWavFile(const std::string& strPath);
    // Standard error, in both modes.
    void PrintDiagnostic(const std::string& strText);

    std::size_t EventCount() const;
    // The first event from index nFrom on that has this name, line and (unless nullopt) value;
    // its index, or nullopt.
    std::optional<std::size_t> FindEvent(std::size_t nFrom, const std::string& strEvent,
                                         std::int32_t nLine,
                                         std::optional<std::int32_t> nValue) const;
    // Readable after every event; Drain makes it quiet again.
    int EventFd() const { return m_nEventFd; }
    void DrainEventFd();

  private:
    template <typename Json>
    void Emit(EventRecord record, const Json& json, const std::string& strText);
    void OnLateName(std::int32_t lAudioDeviceID, const contacts::CallerIdentity& identity);
    void EmitLine(EventRecord record, const std::string& strLine);
    void WriteLocked(std::FILE* pFile, const std::string& strLine);

    const OutputMode m_eMode;
    mutable std::mutex m_mutex;
    bool m_bInCall = false;
    std::vector<std::string> m_heldBack;  // printed lines of events fired during a call
    const CVelmarikControl* m_pControl = nullptr;
    std::vector<EventRecord> m_events;
    bool m_bListHeaderDone = false;
    int m_nEventFd = -1;
    bool m_bColourStdout = false;
    bool m_bColourStderr = false;
    contacts::CCallerNames* m_pNames = nullptr;
    int m_nNamesSubscription = 0;
};

// -vv: every report written and read, as one diagnostic line each:
// "12:04:31.250 line 0 wrote 00 04 01 FF FF FF FF FF FF". The output must outlive the control.
VelmarikReportHook ReportTrace(CToolOutput& output);

}  // namespace velmarik::tool
