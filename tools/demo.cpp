// The demo's steps. Each waits for the events that show it happened, with a deadline generous
// enough for a loaded machine, before the next begins.
#include "tools/demo.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/core/script_runner.h"

namespace velmarik::tool {

namespace {

// A limit for each single wait, not for the whole demo: WaitFor and WaitUntilComplete both count
// it afresh.
constexpr Millis EVENT_DEADLINE{10000};
constexpr Millis RECORDING_LENGTH{3000};
constexpr std::int32_t LINE = 0;
constexpr const char* CALLER_NUMBER = "13800138000";
constexpr const char* DIALLED_NUMBER = "10086";
constexpr std::int16_t TALK_RECORDING = 1;  // nType: the talk-recording route

class CDemo {
  public:
    CDemo(CVelmarikControl& control, CToolOutput& output, CInterrupt& interrupt)
        : m_control(control),
          m_output(output),
          m_interrupt(interrupt),
          m_runner(control, output, interrupt) {}

    bool IsInterrupted() const { return m_bInterrupted; }
    const std::string& Failure() const { return m_strFailure; }

    // False at the first step that did not happen, or when interrupted.
    bool Run(const std::string& strFileName) {
        ISimulatedAdapters& adapters = *m_control.Simulation();

        m_output.PrintStep("the host starts the control; no adapter is plugged in yet");
        Call("Init", {});

        m_output.PrintStep("an adapter is plugged in");
        const std::string strPath = adapters.PlugNext();
        if (!WaitFor("OnDeviceDetect", 1)) {
            return false;
        }

        m_output.PrintStep(std::string("the line rings twice; the caller's number ") +
                           CALLER_NUMBER + " comes between the rings");
        adapters.Ring(strPath, 2);
        if (!WaitFor("OnPhoneRing", 0)) {
            return false;
        }
        adapters.SendCallerId(strPath, CALLER_NUMBER);
        // OnIncomingPhone is taken with any value. The OnPhoneRing after it has the same name and
        // value as the first ring's; only m_nNextEvent, which already stands behind the first,
        // tells the two apart.
        if (!WaitFor("OnIncomingPhone", std::nullopt) || !WaitFor("OnPhoneRing", 0)) {
            return false;
        }

        m_output.PrintStep("the handset is lifted");
        adapters.SetHandset(strPath, true);
        if (!WaitFor("OnPhoneStateChange", 1)) {
            return false;
        }

        m_output.PrintStep("the host records " + std::to_string(RECORDING_LENGTH.count() / 1000) +
                           " seconds of the call");
        if (Call("StartRecordFile", {LINE, strFileName, std::int32_t{TALK_RECORDING}}) != 1) {
            return Fail("the recording did not start");
        }
        if (!Sleep(RECORDING_LENGTH)) {
            return false;
        }
        Call("StopRecord", {LINE});

        m_output.PrintStep("keys 1, 2 and 3 are pressed on the handset");
        for (const char chKey : {'1', '2', '3'}) {
            // The key goes in as a number and comes back as a character: for '1' PressKey gets 1,
            // and the event must carry 49.
            adapters.PressKey(strPath, chKey - '0');
            if (!WaitFor("OnPhoneKBDPress", chKey)) {
                return false;
            }
        }

        m_output.PrintStep(std::string("the host dials ") + DIALLED_NUMBER);
        Call("Dial", {LINE, std::string(DIALLED_NUMBER)});

        m_output.PrintStep("the host hangs up");
        Call("OnHand", {LINE});
        if (!WaitFor("OnPhoneStateChange", 0)) {
            return false;
        }

        const std::string strWavPath =
            strFileName.starts_with('/') ? strFileName : m_control.RecordDir() + "/" + strFileName;
        if (!WaitUntilComplete(strWavPath)) {
            return false;
        }
        m_output.PrintWavFile(strWavPath);
        return true;
    }

  private:
    // szMethod must be a name in the method table, as FindMethod's result is used without a test.
    std::int32_t Call(const char* szMethod, const std::vector<ArgValue>& args) {
        return m_runner.Call(*FindMethod(szMethod), args).nResult;
    }

    bool Fail(std::string strWhat) {
        m_strFailure = std::move(strWhat);
        return false;
    }

    // The flag is what lets RunDemo tell a false that came from a signal from one that came from
    // Fail.
    bool Sleep(Millis duration) {
        m_bInterrupted = !m_interrupt.SleepFor(duration);
        return !m_bInterrupted;
    }

    // Waits for the next event of this kind on the demo's line, after those already waited for.
    bool WaitFor(const std::string& strEvent, std::optional<std::int32_t> nValue) {
        const auto deadline = std::chrono::steady_clock::now() + EVENT_DEADLINE;
        for (;;) {
            // Searched before the first wait, because the event may have come while the step's own
            // call was running. Events passed over on the way end up behind m_nNextEvent too, so
            // the steps must wait for events in the order in which they come.
            if (const auto nIndex = m_output.FindEvent(m_nNextEvent, strEvent, LINE, nValue)) {
                m_nNextEvent = *nIndex + 1;
                return true;
            }
            // Rounded up, so that a last 0.4 ms is waited for as 1 ms; rounded down it would be 0
            // and fail the step before its deadline.
            const auto remaining =
                std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
            if (remaining <= Millis(0)) {
                return Fail(strEvent + " did not come");
            }
            if (m_interrupt.WaitReadable(m_output.EventFd(), remaining) ==
                WaitResult::Interrupted) {
                m_bInterrupted = true;
                return false;
            }
            // Drained before the next search, not after it: a wake-up for an event that the search
            // had just missed would otherwise be thrown away. After a time-out the search runs
            // once more before the step fails.
            m_output.DrainEventFd();
        }
    }

    // StopRecord returns before the file is complete: the recorder writes each buffer that was
    // out at the stop as it comes back, and no event tells when the last one has. The header's
    // sizes fit the file twice a second while it records, so only the recorder's end says that
    // all of it is there; the header is then checked against the file.
    bool WaitUntilComplete(const std::string& strPath) {
        const auto deadline = std::chrono::steady_clock::now() + EVENT_DEADLINE;
        while (m_control.IsRecording()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return Fail("the recording " + strPath + " was not finished");
            }
            if (!Sleep(Millis(50))) {
                return false;
            }
        }
        if (!IsCompleteWav(strPath)) {
            return Fail("the recording " + strPath + " was not written");
        }
        return true;
    }

    // The RIFF size in the header is that of the file.
    static bool IsCompleteWav(const std::string& strPath) {
        std::ifstream file(strPath, std::ios::binary | std::ios::ate);
        if (!file) {
            return false;
        }
        const std::streamoff nSize = file.tellg();
        unsigned char header[8] = {};
        file.seekg(0);
        if (nSize < 46 || !file.read(reinterpret_cast<char*>(header), sizeof header)) {
            return false;
        }
        // Little-endian: the bytes A6 BB 00 00 give 48038, which fits a file of 48046 bytes. The
        // last byte is made unsigned before its shift, since from 0x80 on it would reach the sign
        // bit of an int.
        const std::uint32_t nRiffSize = header[4] | header[5] << 8 | header[6] << 16 |
                                        static_cast<std::uint32_t>(header[7]) << 24;
        return std::string_view(reinterpret_cast<char*>(header), 4) == "RIFF" &&
               static_cast<std::streamoff>(nRiffSize) + 8 == nSize;
    }

    CVelmarikControl& m_control;
    CToolOutput& m_output;
    CInterrupt& m_interrupt;
    CScriptRunner m_runner;
    std::size_t m_nNextEvent = 0;
    bool m_bInterrupted = false;
    std::string m_strFailure;
};

}  // namespace

// An interrupted demo prints no error and returns the signal's status; any other false from Run is
// printed with its reason.
int RunDemo(CVelmarikControl& control, CToolOutput& output, CInterrupt& interrupt,
            const std::string& strFileName) {
    CDemo demo(control, output, interrupt);
    if (demo.Run(strFileName)) {
        return 0;
    }
    if (demo.IsInterrupted()) {
        return interrupt.ExitCode();
    }
    output.PrintError("demo: " + demo.Failure(), 0);
    return 1;
}

}  // namespace velmarik::tool
