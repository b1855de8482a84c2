// Text and JSON forms of everything the tool prints, with the ordering rule that puts the events
// that follow a call after the call's result.
#include "tools/core/tool_output.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "contacts/text_encoding.h"
#include "tools/core/event_table.h"
#include "tools/core/reference.h"

namespace velmarik::tool {

namespace {

using Json = nlohmann::ordered_json;

// Texts from an adapter (a serial number) may hold any byte; JSON wants UTF-8.
std::string Dump(const Json& json) {
    // An indent of -1 keeps the object on one line, as the one-object-per-line output needs. With
    // the replace handler, invalid bytes become U+FFFD; the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The length of the UTF-8 sequence at i that a terminal shows as a character: a code point from
// U+00A0 up, in shortest form; 0 for anything else (C1 controls, stray or cut-short bytes).
std::size_t PrintableSequence(std::string_view text, std::size_t i) {
    std::uint32_t nCode = 0;
    const std::size_t nLength = contacts::Utf8SequenceAt(text, i, nCode);
    return nCode >= 0xA0 ? nLength : 0;
}

}  // namespace

// Control characters (C0, DEL, C1) and bytes that are no UTF-8 would act on a terminal (ESC [2J
// clears it) rather than be shown; each becomes \xNN.
std::string TerminalSafe(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string strSafe;
    // The loop has no step of its own: each branch moves i by what it consumed, either a whole
    // sequence or a single byte. After a bad byte the next one is therefore examined afresh.
    for (std::size_t i = 0; i < text.size();) {
        const auto nByte = static_cast<unsigned char>(text[i]);
        if (nByte >= 0x20 && nByte < 0x7F) {
            strSafe += text[i++];
        } else if (const std::size_t nLength = nByte >= 0x80 ? PrintableSequence(text, i) : 0;
                   nLength > 0) {
            strSafe.append(text.substr(i, nLength));
            i += nLength;
        } else {
            // The two nibbles index HEX: 0x1B gives 1 and b, so \x1b. A newline becomes \x0a,
            // which keeps a text from breaking the output line.
            strSafe += "\\x";
            strSafe += HEX[nByte >> 4];
            strSafe += HEX[nByte & 0x0F];
            ++i;
        }
    }
    return strSafe;
}

namespace {

// In double quotes, with \" and \\ as the line grammar reads them, and nothing a terminal acts on.
std::string Quoted(const std::string& strText) {
    // Quotes and backslashes are escaped before TerminalSafe runs. The other way round, the
    // backslash of its \x1b would be doubled and look like one that was in the text.
    std::string strQuoted = "\"";
    for (const char c : strText) {
        if (c == '"' || c == '\\') {
            strQuoted += '\\';
        }
        strQuoted += c;
    }
    return TerminalSafe(strQuoted) + "\"";
}

std::string LinePrefix(std::int32_t nLine) {
    return "line " + std::to_string(nLine) + ": ";
}

// The control's Chinese texts are followed by their English, as the console page shows them.
std::string English(const std::string& strText) {
    const char* szEnglish = BoxTextInEnglish(strText);
    return szEnglish != nullptr ? std::string(" (") + szEnglish + ")" : std::string();
}

std::string KeyText(std::int32_t nKey) {
    // Codes 33 to 126 are shown as their character. A space would be invisible, so 32 prints as
    // "code 32", as do other codes outside the range except 0.
    if (nKey > 32 && nKey < 127) {
        return std::string(1, static_cast<char>(nKey));
    }
    return nKey == 0 ? "(none)" : "code " + std::to_string(nKey);
}

// Select Graphic Rendition sequences: the text in a colour, then back to the terminal's own.
constexpr const char* SGR_RED = "31";
constexpr const char* SGR_GREEN = "32";
constexpr const char* SGR_YELLOW = "33";

// Must be applied after TerminalSafe, which would turn these escape sequences into visible \x1b
// text.
std::string Paint(const std::string& strText, const char* szSgr, bool bColour) {
    return bColour ? std::string("\x1b[") + szSgr + "m" + strText + "\x1b[0m" : strText;
}

}  // namespace

// EFD_NONBLOCK lets DrainEventFd return at once when no event is pending. A failed eventfd leaves
// -1, which the destructor checks for.
CToolOutput::CToolOutput(OutputMode eMode)
    : m_eMode(eMode), m_nEventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The subscribed callback holds this, so it is removed before the members go. The names object
// must therefore still exist at this point.
CToolOutput::~CToolOutput() {
    if (m_pNames != nullptr) {
        m_pNames->Unsubscribe(m_nNamesSubscription);
    }
    if (m_nEventFd >= 0) {
        close(m_nEventFd);
    }
}

// The subscription number is kept for the destructor. Names that arrive later come back through
// OnLateName and are printed as events of their own.
void CToolOutput::SetCallerNames(contacts::CCallerNames* pNames) {
    m_pNames = pNames;
    if (pNames != nullptr) {
        m_nNamesSubscription =
            pNames->Subscribe([this](std::int32_t nLine, const contacts::CallerIdentity& identity) {
                OnLateName(nLine, identity);
            });
    }
}

// Both keys are written even when nothing is known, so a reader finds null rather than a missing
// key.
void AddCallerName(Json& json, const contacts::CallerIdentity& identity) {
    json["callerName"] = identity.strName.empty() ? Json(nullptr) : Json(identity.strName);
    json["nameSource"] = identity.strSource.empty() ? Json(nullptr) : Json(identity.strSource);
}

namespace {

// Begins with a space so that it can be appended directly, and is empty when there is no name. A
// withheld number is reported as such before any name is considered.
std::string NameText(const contacts::CallerIdentity& identity) {
    if (identity.bWithheld) {
        return " (withheld)";
    }
    return identity.strName.empty()
               ? std::string()
               : " " + TerminalSafe(identity.strName) + " (" + identity.strSource + ")";
}

}  // namespace

// The JSON and the text are built side by side, and Emit picks one. The event record and the JSON
// keep the number as received; only the text form goes through TerminalSafe.
void CToolOutput::OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) {
    Json json{{"event", "OnIncomingPhone"},
              {"lAudioDeviceID", lAudioDeviceID},
              {"IncomingNum", IncomingNum}};
    std::string strText =
        LinePrefix(lAudioDeviceID) + "caller " +
        (IncomingNum.empty() ? std::string("(no number)") : TerminalSafe(IncomingNum));
    // Identify runs before EmitLine takes m_mutex. The mutex is not recursive and OnLateName ends
    // up taking it too, so keep this lookup outside the lock. Without a names object, the JSON has
    // no callerName or nameSource keys at all.
    if (m_pNames != nullptr) {
        const contacts::CallerIdentity identity = m_pNames->Identify(lAudioDeviceID, IncomingNum);
        AddCallerName(json, identity);
        strText += NameText(identity);
    }
    Emit({"OnIncomingPhone", lAudioDeviceID, 0, IncomingNum}, json, strText);
}

// Uses its own event name, so a wait for OnIncomingPhone does not match it. The record's strText
// holds the name here, not the number.
void CToolOutput::OnLateName(std::int32_t lAudioDeviceID,
                             const contacts::CallerIdentity& identity) {
    Json json{{"event", "CallerName"},
              {"lAudioDeviceID", lAudioDeviceID},
              {"IncomingNum", identity.strNumber}};
    AddCallerName(json, identity);
    Emit({"CallerName", lAudioDeviceID, 0, identity.strName}, json,
         LinePrefix(lAudioDeviceID) + "caller " + TerminalSafe(identity.strNumber) + " is" +
             NameText(identity));
}

// Position appears only in the JSON; the record keeps Key as its value, so FindEvent can match the
// key but not the position.
void CToolOutput::OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                                  std::int32_t Position) {
    Emit({"OnPhoneKBDPress", lAudioDeviceID, Key, {}},
         Json{{"event", "OnPhoneKBDPress"},
              {"lAudioDeviceID", lAudioDeviceID},
              {"Key", Key},
              {"Position", Position}},
         LinePrefix(lAudioDeviceID) + "key " + KeyText(Key));
}

void CToolOutput::OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) {
    // The label is looked up with 0 or 1, so any non-zero state reads the same in text, while the
    // record and the JSON keep the number as it came.
    Emit({"OnDeviceDetect", lAudioDeviceID, bState, {}},
         Json{{"event", "OnDeviceDetect"}, {"bState", bState}, {"lAudioDeviceID", lAudioDeviceID}},
         LinePrefix(lAudioDeviceID) + EventValueLabel("OnDeviceDetect", "bState", bState != 0));
}

void CToolOutput::OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) {
    // The state is looked up as it came, not reduced to 0 or 1, so a value without a label is
    // possible and is printed as its number, for example "state 9" if 9 has none.
    const char* szLabel = EventValueLabel("OnPhoneStateChange", "bState", bState);
    const std::string strState =
        szLabel != nullptr ? std::string(szLabel) : "state " + std::to_string(bState);
    Emit({"OnPhoneStateChange", lAudioDeviceID, bState, {}},
         Json{{"event", "OnPhoneStateChange"},
              {"lAudioDeviceID", lAudioDeviceID},
              {"bState", bState}},
         LinePrefix(lAudioDeviceID) + strState);
}

void CToolOutput::OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) {
    Emit({"OnPhoneRing", lAudioDeviceID, bState, {}},
         Json{{"event", "OnPhoneRing"}, {"lAudioDeviceID", lAudioDeviceID}, {"bState", bState}},
         LinePrefix(lAudioDeviceID) + EventValueLabel("OnPhoneRing", "bState", bState != 0));
}

void CToolOutput::OnStopLiuyan(std::int32_t lAudioDeviceID) {
    Emit({"OnStopLiuyan", lAudioDeviceID, 0, {}},
         Json{{"event", "OnStopLiuyan"}, {"lAudioDeviceID", lAudioDeviceID}},
         LinePrefix(lAudioDeviceID) + "stop key of message recording");
}

void CToolOutput::RecordingEnded(std::int32_t lAudioDeviceID, const std::string& strReason) {
    // The reason is printed but not recorded: strText is left empty, so code that searches the
    // events sees only that the recording ended.
    Emit(
        {"RecordingEnded", lAudioDeviceID, 0, {}},
        Json{
            {"event", "RecordingEnded"}, {"lAudioDeviceID", lAudioDeviceID}, {"reason", strReason}},
        LinePrefix(lAudioDeviceID) + "recording ended: " + TerminalSafe(strReason));
}

void CToolOutput::OnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus) {
    Emit({"OnMuteKey", lAudioDeviceID, bStatus, {}},
         Json{{"event", "OnMuteKey"}, {"lAudioDeviceID", lAudioDeviceID}, {"bStatus", bStatus}},
         LinePrefix(lAudioDeviceID) + "mute key " + std::to_string(bStatus));
}

void CToolOutput::OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) {
    Emit({"OnHoldKey", lAudioDeviceID, param, {}},
         Json{{"event", "OnHoldKey"}, {"lAudioDeviceID", lAudioDeviceID}, {"param", param}},
         LinePrefix(lAudioDeviceID) + EventValueLabel("OnHoldKey", "param", param != 0));
}

template <typename JsonValue>
void CToolOutput::Emit(EventRecord record, const JsonValue& json, const std::string& strText) {
    EmitLine(std::move(record), m_eMode == OutputMode::Json ? Dump(json) : strText);
}

// Goes through EmitLine, so a call event is recorded, held back during a call and signalled like
// the control's own events. Both strings are printed as given, without Dump or TerminalSafe, so
// the caller must pass single lines fit for the stream.
void CToolOutput::PrintCallEvent(const std::string& strEvent, std::int32_t nLine,
                                 const std::string& strJson, const std::string& strText) {
    EmitLine({strEvent, nLine, 0, {}}, m_eMode == OutputMode::Json ? strJson : strText);
}

// The event is recorded at once even if its line is held back, so FindEvent can see it before it
// has been printed.
void CToolOutput::EmitLine(EventRecord record, const std::string& strLine) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(record));
        // The control fires events only between calls, never while a call runs (no box of this
        // host runs a message loop). So an event seen before the caller has printed the result
        // came after the call: it waits for the result.
        if (m_bInCall) {
            m_heldBack.push_back(strLine);
        } else {
            WriteLocked(stdout, strLine);
        }
    }
    // Signalled after the record is stored, so whoever wakes on the descriptor finds the event in
    // m_events. The write adds 1 to the counter; it would be refused only with the counter at its
    // limit, when the descriptor is readable anyway, so the result is ignored.
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t nWritten = write(m_nEventFd, &nOne, sizeof nOne);
}

// Must be followed by PrintResult, the one place that ends the holding back and prints the held
// lines. Without it, later events would pile up in m_heldBack unseen.
void CToolOutput::BeginCall() {
    std::lock_guard lock(m_mutex);
    m_bInCall = true;
}

// Formats the result without the lock, then takes it once to print the result, print the held
// lines in arrival order and clear m_bInCall. Releasing it in between would let a new event get
// ahead of older ones.
void CToolOutput::PrintResult(const MethodInfo& method, const std::vector<ArgValue>& args,
                              const CallResult& result) {
    std::string strLine;
    if (m_eMode == OutputMode::Json) {
        Json jsonArgs = Json::array();
        for (const ArgValue& arg : args) {
            if (const auto* pNumber = std::get_if<std::int32_t>(&arg)) {
                jsonArgs.push_back(*pNumber);
            } else {
                jsonArgs.push_back(std::get<std::string>(arg));
            }
        }
        Json json{{"call", method.szName}, {"args", jsonArgs}, {"result", result.nResult}};
        if (result.lpnumber) {
            // serialNo, as list and the broker's line state name it; lpnumber, the type
            // library's name, for those who read it already.
            json["serialNo"] = *result.lpnumber;
            json["lpnumber"] = *result.lpnumber;
        }
        strLine = Dump(json);
    } else {
        // Written like a call: arguments 0 and the text 123# with result 0 give Dial(0, "123#") =
        // 0 for the method Dial. Texts are quoted so that they can be told from numbers.
        strLine = std::string(method.szName) + "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            strLine += i == 0 ? "" : ", ";
            if (const auto* pNumber = std::get_if<std::int32_t>(&args[i])) {
                strLine += std::to_string(*pNumber);
            } else {
                strLine += Quoted(std::get<std::string>(args[i]));
            }
        }
        strLine += ") = " + std::to_string(result.nResult);
        if (result.lpnumber) {
            strLine += ", serialNo " + Quoted(*result.lpnumber);
        }
        // IsFailure gets the method along with the number, so the colour does not rest on the
        // result alone. JSON lines are not painted.
        strLine = Paint(strLine, IsFailure(method, result.nResult) ? SGR_RED : SGR_GREEN,
                        m_bColourStdout);
    }
    std::lock_guard lock(m_mutex);
    WriteLocked(stdout, strLine);
    for (const std::string& strHeld : m_heldBack) {
        WriteLocked(stdout, strHeld);
    }
    m_heldBack.clear();
    m_bInCall = false;
}

// A box is output only: unlike an event it is not added to m_events and does not signal the
// descriptor, so FindEvent cannot wait for one.
void CToolOutput::PrintMessageBox(VelmarikMessageBox eKind, const std::string& strText,
                                  bool bBeep) {
    const char* szBox = eKind == VelmarikMessageBox::Control ? "control" : "module";
    std::string strLine;
    if (m_eMode == OutputMode::Json) {
        Json json{{"message", strText}, {"box", szBox}};
        if (bBeep) {
            json["beep"] = true;
        }
        strLine = Dump(json);
    } else {
        // English looks up the text as the control gave it, not the escaped form, which might no
        // longer match.
        strLine =
            Paint(std::string("message box (") + szBox + (bBeep ? ", after a warning sound" : "") +
                      "): " + TerminalSafe(strText) + English(strText),
                  SGR_YELLOW, m_bColourStdout);
    }
    std::lock_guard lock(m_mutex);
    // The control's thread, which is the only one that runs calls: the answer stays true while
    // this box is up if it belongs to the call.
    if (m_bInCall && m_pControl != nullptr && !m_pControl->IsCallRunning()) {
        m_heldBack.push_back(strLine);
    } else {
        WriteLocked(stdout, strLine);
    }
}

// Takes the lock because PrintMessageBox reads the pointer on the control's thread. The control
// must stay alive for as long as it is set here.
void CToolOutput::SetControl(const CVelmarikControl* pControl) {
    std::lock_guard lock(m_mutex);
    m_pControl = pControl;
}

void CToolOutput::PrintError(const std::string& strText, int nLine) {
    std::lock_guard lock(m_mutex);
    if (m_eMode == OutputMode::Json) {
        Json json{{"error", strText}};
        if (nLine > 0) {
            json["line"] = nLine;
        }
        WriteLocked(stdout, Dump(json));
    } else {
        WriteLocked(
            stderr,
            Paint("velmarik: " + (nLine > 0 ? "input line " + std::to_string(nLine) + ": " : "") +
                      TerminalSafe(strText),
                  SGR_RED, m_bColourStderr));
    }
}

void CToolOutput::PrintRow(const AdapterRow& row) {
    std::lock_guard lock(m_mutex);
    if (m_eMode == OutputMode::Json) {
        WriteLocked(stdout, Dump(Json{{"lAudioDeviceID", row.nLine},
                                      {"device", row.strDevicePath},
                                      {"id", "1267:5aa5"},
                                      {"inputReportLength", row.nInputReportLength},
                                      {"outputReportLength", row.nOutputReportLength},
                                      {"serialNo", row.strSerialNo},
                                      {"lpnumber", row.strSerialNo}}));
        return;
    }
    // snprintf cuts a row that would not fit in the buffer, so an overlong path or serial number
    // shortens the line rather than overrunning it.
    char szRow[512];
    // The header is printed with the first row and once per object, so a list without adapters
    // prints no header. Its column widths must match those of the row format below.
    if (!m_bListHeaderDone) {
        std::snprintf(szRow, sizeof szRow, "%-5s %-24s %-10s %-3s %-4s %s", "LINE", "DEVICE", "ID",
                      "IN", "OUT", "SERIAL");
        WriteLocked(stdout, szRow);
        m_bListHeaderDone = true;
    }
    // Every slot of the table holds an adapter, and the table takes nothing but 1267:5aa5.
    const std::string strSerial =
        row.strSerialNo.empty() ? "(no answer)" : TerminalSafe(row.strSerialNo);
    // The widths are minimums, so a longer path pushes the later columns right. The temporary
    // behind c_str() lives until this statement ends, which is long enough for snprintf.
    std::snprintf(szRow, sizeof szRow, "%-5d %-24s %-10s %-3u %-4u %s", row.nLine,
                  TerminalSafe(row.strDevicePath).c_str(), "1267:5aa5", row.nInputReportLength,
                  row.nOutputReportLength, strSerial.c_str());
    WriteLocked(stdout, szRow);
}

void CToolOutput::PrintStep(const std::string& strText) {
    std::lock_guard lock(m_mutex);
    WriteLocked(stdout, m_eMode == OutputMode::Json ? Dump(Json{{"step", strText}})
                                                    : "demo: " + TerminalSafe(strText));
}

void CToolOutput::PrintWavFile(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    WriteLocked(stdout, m_eMode == OutputMode::Json ? Dump(Json{{"wav", strPath}})
                                                    : "recording: " + TerminalSafe(strPath));
}

void CToolOutput::PrintDiagnostic(const std::string& strText) {
    std::lock_guard lock(m_mutex);
    WriteLocked(stderr, "velmarik: " + TerminalSafe(strText));
}

// Take this count before doing something that should bring an event, then pass it to FindEvent as
// nFrom, so that earlier events of the same name are not matched. Records are only ever appended,
// so an index stays valid.
std::size_t CToolOutput::EventCount() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

// Looks once and does not wait: nullopt means the event has not come yet, also when nFrom is past
// the end. To wait, poll EventFd and search again.
std::optional<std::size_t> CToolOutput::FindEvent(std::size_t nFrom, const std::string& strEvent,
                                                  std::int32_t nLine,
                                                  std::optional<std::int32_t> nValue) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = nFrom; i < m_events.size(); ++i) {
        const EventRecord& event = m_events[i];
        if (event.strEvent == strEvent && event.nLine == nLine &&
            (!nValue || event.nValue == *nValue)) {
            return i;
        }
    }
    return std::nullopt;
}

// One read returns the whole counter and resets it to 0, so a single drain covers several events.
// Drain before searching: an event that arrives afterwards makes the descriptor readable again,
// whereas draining after the search could swallow its signal.
void CToolOutput::DrainEventFd() {
    std::uint64_t nCount = 0;
    [[maybe_unused]] const ssize_t nRead = read(m_nEventFd, &nCount, sizeof nCount);
}

// The caller must hold m_mutex, which keeps lines from different threads whole; taking it here
// again would deadlock. The flush lets a reader on a pipe see each line as it comes.
void CToolOutput::WriteLocked(std::FILE* pFile, const std::string& strLine) {
    std::fwrite(strLine.data(), 1, strLine.size(), pFile);
    std::fputc('\n', pFile);
    std::fflush(pFile);
}

VelmarikReportHook ReportTrace(CToolOutput& output) {
    // The hook keeps a reference to the output, not a copy, and can be called for as long as its
    // holder lives. PrintDiagnostic takes the lock, so it must not be called with m_mutex held.
    return [&output](std::int32_t lAudioDeviceID, bool bWritten,
                     const std::vector<std::uint8_t>& report) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t nSeconds = std::chrono::system_clock::to_time_t(now);
        // The remainder keeps only the part below a second: a count ending in 31250 gives 250.
        const auto nMillis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        std::tm local{};
        // Fills the local struct; plain localtime returns a shared buffer that another thread
        // could overwrite.
        localtime_r(&nSeconds, &local);
        char szTime[32];
        std::snprintf(szTime, sizeof szTime, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<int>(nMillis));
        std::string strLine = std::string(szTime) + " line " + std::to_string(lAudioDeviceID) +
                              (bWritten ? " wrote" : " read");
        for (const std::uint8_t nByte : report) {
            // Room for a space, two hex digits and the terminating zero; a byte never needs more
            // than two digits.
            char szByte[4];
            std::snprintf(szByte, sizeof szByte, " %02X", nByte);
            strLine += szByte;
        }
        output.PrintDiagnostic(strLine);
    };
}

}  // namespace velmarik::tool
