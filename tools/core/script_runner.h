// The tool's lines: automation method calls, sleep, and the sim lines that drive the far end of
// simulated adapters. Checked first, then run against one control.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/core/interrupt.h"
#include "tools/core/method_table.h"
#include "tools/core/tool_output.h"
#include "velmarik/velmarik.h"

namespace velmarik::tool {

struct SimCommand {
    enum class Kind {
        Plug,
        Unplug,
        Ring,
        CallerId,
        Key,
        OffHook,
        OnHook,
        MuteKey,
        StopLiuyan,
        Report
    };
    Kind eKind = Kind::Plug;
    std::int32_t nLine = 0;
    int nValue = 0;                   // the ring count, key code or data byte
    std::string strNumber;            // callerid
    std::vector<std::uint8_t> bytes;  // report
};

struct MethodLine {
    const MethodInfo* pMethod = nullptr;
    std::vector<ArgValue> args;
};

struct SleepLine {
    Millis duration{0};
};

struct EmptyLine {};

using ScriptLine = std::variant<EmptyLine, MethodLine, SleepLine, SimCommand>;

// A line's words as something to run, or the text of what is wrong with them: an unknown
// method or sim command, a wrong argument count, a bad number, a sim line without simulation.
std::variant<ScriptLine, std::string> PrepareLine(const std::vector<std::string>& words,
                                                  bool bSimulated);

// The main thread.
class CScriptRunner {
  public:
    CScriptRunner(CVelmarikControl& control, CToolOutput& output, CInterrupt& interrupt)
        : m_control(control), m_output(output), m_interrupt(interrupt) {}

    enum class Outcome { Done, CallFailed, Error, Interrupted };

    // Prepares and runs one input line; what is wrong with it is printed with its line number.
    Outcome RunLine(const std::string& strText, int nLine);
    Outcome RunWords(const std::vector<std::string>& words, int nLine);
    Outcome Run(const ScriptLine& line, int nLine);

    // The call, its result printed like any other; the events it brings follow the result.
    CallResult Call(const MethodInfo& method, const std::vector<ArgValue>& args);

    // For a service with simulated adapters: the lines of fd (the far end of the adapters, and
    // calls, typed or written by a test) run as they come. The end of the input, or a line too
    // long, only ends the reading; returns once a signal has come.
    void RunUntilSignal(int fd);
    // What a command that runs until a signal (monitor, serve, mqtt) does with its standard input:
    // with simulated adapters, RunUntilSignal; without, a line typed at a terminal is refused with
    // why, and input that is no terminal is left alone.
    void TakeTypedLines(int fd, bool bSimulated, const std::string& strCommand);

  private:
    Outcome RunSim(const SimCommand& command, int nLine);

    CVelmarikControl& m_control;
    CToolOutput& m_output;
    CInterrupt& m_interrupt;
};

}  // namespace velmarik::tool
