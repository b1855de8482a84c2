// Preparing and running the tool's lines: method calls through the method table, sleeps that
// keep printing events, and sim lines turned into the simulation's far-end calls.
#include "tools/core/script_runner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "tools/core/call_checks.h"
#include "tools/core/script_syntax.h"

namespace velmarik::tool {

namespace {

struct SimSyntax {
    const char* szName;
    SimCommand::Kind eKind;
    std::size_t nMinArgs;  // after the command's name
    std::size_t nMaxArgs;
    const char* szUsage;
};

constexpr std::size_t MAX_REPORT_BYTES = 64;

const SimSyntax SIM_COMMANDS[] = {
    {"plug", SimCommand::Kind::Plug, 0, 0, "sim plug"},
    {"unplug", SimCommand::Kind::Unplug, 1, 1, "sim unplug LINE"},
    {"ring", SimCommand::Kind::Ring, 1, 2, "sim ring LINE [COUNT]"},
    {"callerid", SimCommand::Kind::CallerId, 2, 2, "sim callerid LINE NUMBER"},
    {"key", SimCommand::Kind::Key, 2, 2, "sim key LINE CODE"},
    {"offhook", SimCommand::Kind::OffHook, 1, 1, "sim offhook LINE"},
    {"onhook", SimCommand::Kind::OnHook, 1, 1, "sim onhook LINE"},
    {"mutekey", SimCommand::Kind::MuteKey, 2, 2, "sim mutekey LINE BYTE"},
    {"stopliuyan", SimCommand::Kind::StopLiuyan, 2, 2, "sim stopliuyan LINE BYTE"},
    {"report", SimCommand::Kind::Report, 2, 1 + MAX_REPORT_BYTES, "sim report LINE HEX..."},
};

// A number of a sim line within [nMin, nMax]; the error text otherwise.
std::variant<int, std::string> SimNumber(const std::string& strWord, const char* szWhat,
                                         std::int64_t nMin, std::int64_t nMax) {
    const std::optional<std::int64_t> nValue = ParseInteger(strWord);
    if (!nValue || *nValue < nMin || *nValue > nMax) {
        return "bad number \"" + strWord + "\" for " + szWhat + " (" + std::to_string(nMin) +
               " to " + std::to_string(nMax) + ")";
    }
    return static_cast<int>(*nValue);
}

bool IsCallerNumber(const std::string& strNumber) {
    return strNumber.size() <= 14 && std::all_of(strNumber.begin(), strNumber.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == ':' || c == '*' || c == '#';
           });
}

std::variant<ScriptLine, std::string> PrepareSim(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        return std::string(
            "sim wants a command: plug, unplug, ring, callerid, key, offhook, "
            "onhook, mutekey, stopliuyan or report");
    }
    const std::string strName = ToUpper(words[1]);
    const auto pSyntax =
        std::find_if(std::begin(SIM_COMMANDS), std::end(SIM_COMMANDS),
                     [&](const SimSyntax& s) { return ToUpper(s.szName) == strName; });
    if (pSyntax == std::end(SIM_COMMANDS)) {
        return "unknown sim command \"" + words[1] + "\"";
    }
    const std::size_t nArgs = words.size() - 2;
    if (nArgs < pSyntax->nMinArgs || nArgs > pSyntax->nMaxArgs) {
        return "wrong argument count: " + std::string(pSyntax->szUsage);
    }
    SimCommand command;
    command.eKind = pSyntax->eKind;
    if (nArgs == 0) {
        return ScriptLine{command};
    }
    const auto line = SimNumber(words[2], "LINE", 0, 7);
    if (const auto* pError = std::get_if<std::string>(&line)) {
        return *pError;
    }
    command.nLine = std::get<int>(line);
    const auto TakeNumber = [&](const char* szWhat, std::int64_t nMin,
                                std::int64_t nMax) -> std::optional<std::string> {
        const auto value = SimNumber(words[3], szWhat, nMin, nMax);
        if (const auto* pError = std::get_if<std::string>(&value)) {
            return *pError;
        }
        command.nValue = std::get<int>(value);
        return std::nullopt;
    };
    std::optional<std::string> error;
    switch (command.eKind) {
        case SimCommand::Kind::Ring:
            command.nValue = 1;
            if (nArgs == 2) {
                error = TakeNumber("COUNT", 0, 1000);
            }
            break;
        case SimCommand::Kind::CallerId:
            if (!IsCallerNumber(words[3])) {
                error = "a caller number holds up to 14 of 0-9 : * #, not \"" + words[3] + "\"";
            }
            command.strNumber = words[3];
            break;
        case SimCommand::Kind::Key:
            error = TakeNumber("CODE", 0, 15);
            break;
        case SimCommand::Kind::MuteKey:
        case SimCommand::Kind::StopLiuyan:
            error = TakeNumber("BYTE", 0, 255);
            break;
        case SimCommand::Kind::Report:
            for (std::size_t i = 3; i < words.size(); ++i) {
                const std::optional<std::uint8_t> nByte = ParseHexByte(words[i]);
                if (!nByte) {
                    return "bad byte \"" + words[i] + "\" (two hexadecimal digits, like 0F)";
                }
                command.bytes.push_back(*nByte);
            }
            break;
        default:
            break;
    }
    if (error) {
        return *error;
    }
    return ScriptLine{command};
}

}  // namespace

std::variant<ScriptLine, std::string> PrepareLine(const std::vector<std::string>& words,
                                                  bool bSimulated) {
    if (words.empty()) {
        return ScriptLine{EmptyLine{}};
    }
    const std::string strFirst = ToUpper(words[0]);
    if (strFirst == "SLEEP") {
        if (words.size() != 2) {
            return std::string("wrong argument count: sleep MS");
        }
        const std::optional<std::int64_t> nMs = ParseInteger(words[1]);
        if (!nMs || *nMs < 0 || *nMs > 24 * 3600 * 1000) {
            return "bad number \"" + words[1] + "\" for MS";
        }
        return ScriptLine{SleepLine{Millis(*nMs)}};
    }
    if (strFirst == "SIM") {
        if (!bSimulated) {
            return std::string("sim lines need simulated adapters (--simulate)");
        }
        return PrepareSim(words);
    }
    const MethodInfo* pMethod = FindMethod(words[0]);
    if (pMethod == nullptr) {
        return UnknownMethodError(words[0]);
    }
    if (words.size() - 1 != pMethod->params.size()) {
        return "wrong argument count: " + Signature(*pMethod) + ", " +
               std::to_string(words.size() - 1) + " given";
    }
    MethodLine line{pMethod, {}};
    for (std::size_t i = 0; i < pMethod->params.size(); ++i) {
        auto arg = ParseArg(pMethod->params[i], words[i + 1]);
        if (auto* pError = std::get_if<std::string>(&arg)) {
            return *pError;
        }
        line.args.push_back(std::get<ArgValue>(std::move(arg)));
    }
    if (auto error = CheckArgBounds(*pMethod, line.args)) {
        return *error;
    }
    return ScriptLine{std::move(line)};
}

CScriptRunner::Outcome CScriptRunner::RunLine(const std::string& strText, int nLine) {
    Tokenized tokens = Tokenize(strText);
    if (!tokens.strError.empty()) {
        m_output.PrintError(tokens.strError, nLine);
        return Outcome::Error;
    }
    return RunWords(tokens.words, nLine);
}

CScriptRunner::Outcome CScriptRunner::RunWords(const std::vector<std::string>& words, int nLine) {
    auto prepared = PrepareLine(words, m_control.Simulation() != nullptr);
    if (const auto* pError = std::get_if<std::string>(&prepared)) {
        m_output.PrintError(*pError, nLine);
        return Outcome::Error;
    }
    return Run(std::get<ScriptLine>(prepared), nLine);
}

CScriptRunner::Outcome CScriptRunner::Run(const ScriptLine& line, int nLine) {
    if (const auto* pMethod = std::get_if<MethodLine>(&line)) {
        const CallResult result = Call(*pMethod->pMethod, pMethod->args);
        // A signal during the call cut it short; nothing after it is run.
        if (m_interrupt.IsRaised()) {
            return Outcome::Interrupted;
        }
        return IsFailure(*pMethod->pMethod, result.nResult) ? Outcome::CallFailed : Outcome::Done;
    }
    if (const auto* pSleep = std::get_if<SleepLine>(&line)) {
        return m_interrupt.SleepFor(pSleep->duration) ? Outcome::Done : Outcome::Interrupted;
    }
    if (const auto* pSim = std::get_if<SimCommand>(&line)) {
        return RunSim(*pSim, nLine);
    }
    return Outcome::Done;
}

CallResult CScriptRunner::Call(const MethodInfo& method, const std::vector<ArgValue>& args) {
    // The control's thread takes calls and notifications in the order they were queued, so a
    // call that does nothing lets every notification queued so far fire first: its event is
    // printed before this call, not held back behind its result.
    m_control.RecordDir();
    m_output.BeginCall();
    const CallResult result = method.pInvoke(m_control, args);
    m_output.PrintResult(method, args, result);
    return result;
}

CScriptRunner::Outcome CScriptRunner::RunSim(const SimCommand& command, int nLine) {
    ISimulatedAdapters* pSimulation = m_control.Simulation();
    if (pSimulation == nullptr) {
        m_output.PrintError("sim lines need simulated adapters (--simulate)", nLine);
        return Outcome::Error;
    }
    if (command.eKind == SimCommand::Kind::Plug) {
        pSimulation->PlugNext();
        return Outcome::Done;
    }
    // The line's adapter as the device table has it; one just plugged that no pass has taken
    // yet is found by the number it will most likely get.
    std::string strPath = m_control.Lines()[static_cast<std::size_t>(command.nLine)].strDevicePath;
    if (strPath.empty()) {
        const std::string strExpected = "/sim/hidraw" + std::to_string(command.nLine);
        const std::vector<std::string> plugged = pSimulation->Plugged();
        if (std::find(plugged.begin(), plugged.end(), strExpected) != plugged.end()) {
            strPath = strExpected;
        }
    }
    if (strPath.empty()) {
        m_output.PrintError("no adapter on line " + std::to_string(command.nLine), nLine);
        return Outcome::Error;
    }
    bool bDone = true;
    switch (command.eKind) {
        case SimCommand::Kind::Unplug:
            pSimulation->Unplug(strPath);
            break;
        case SimCommand::Kind::Ring:
            bDone = pSimulation->Ring(strPath, command.nValue);
            break;
        case SimCommand::Kind::CallerId:
            bDone = pSimulation->SendCallerId(strPath, command.strNumber);
            break;
        case SimCommand::Kind::Key:
            bDone = pSimulation->PressKey(strPath, command.nValue);
            break;
        case SimCommand::Kind::OffHook:
        case SimCommand::Kind::OnHook:
            bDone = pSimulation->SetHandset(strPath, command.eKind == SimCommand::Kind::OffHook);
            break;
        case SimCommand::Kind::MuteKey:
            bDone = pSimulation->PressMuteKey(strPath, command.nValue);
            break;
        case SimCommand::Kind::StopLiuyan:
            bDone = pSimulation->PressStopLiuyan(strPath, command.nValue);
            break;
        case SimCommand::Kind::Report:
            bDone = pSimulation->SendReport(strPath, command.bytes);
            break;
        case SimCommand::Kind::Plug:
            break;
    }
    if (!bDone) {
        // The adapter went between the look-up and the report.
        m_output.PrintError("no adapter on line " + std::to_string(command.nLine), nLine);
        return Outcome::Error;
    }
    return Outcome::Done;
}

void CScriptRunner::TakeTypedLines(int fd, bool bSimulated, const std::string& strCommand) {
    // Read in the background of a shell, standard input fails instead of stopping the command.
    signal(SIGTTIN, SIG_IGN);
    if (bSimulated) {
        RunUntilSignal(fd);
        return;
    }
    if (isatty(fd) != 1) {
        m_interrupt.WaitReadable(-1, std::nullopt);
        return;
    }
    CLineReader reader(fd, MAX_SCRIPT_LINE);
    std::string strLine;
    for (int nLine = 1;; ++nLine) {
        const CLineReader::Status eStatus = reader.ReadLine(m_interrupt, strLine);
        if (eStatus == CLineReader::Status::Interrupted) {
            return;
        }
        if (eStatus != CLineReader::Status::Line && eStatus != CLineReader::Status::TooLong) {
            break;
        }
        if (strLine.find_first_not_of(" \t\r") != std::string::npos) {
            m_output.PrintError(strCommand +
                                    " takes typed lines only with --simulate, where sim lines "
                                    "play the simulated adapters' far end; calls on these "
                                    "adapters go through velmarik run",
                                nLine);
        }
    }
    m_interrupt.WaitReadable(-1, std::nullopt);
}

void CScriptRunner::RunUntilSignal(int fd) {
    CLineReader reader(fd, MAX_SCRIPT_LINE);
    std::string strLine;
    for (int nLine = 1;; ++nLine) {
        const CLineReader::Status eStatus = reader.ReadLine(m_interrupt, strLine);
        if (eStatus == CLineReader::Status::Interrupted) {
            return;
        }
        if (eStatus == CLineReader::Status::TooLong) {
            m_output.PrintError(TooLongLineError(), nLine);
            break;
        }
        if (eStatus != CLineReader::Status::Line) {
            break;
        }
        if (RunLine(strLine, nLine) == Outcome::Interrupted) {
            return;
        }
    }
    m_interrupt.WaitReadable(-1, std::nullopt);
}

}  // namespace velmarik::tool
