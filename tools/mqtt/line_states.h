// What a wallboard wants of each line, kept from the control's events and from the results of the
// calls that change what no event reports (mute, hold, recording, the serial number read).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarik::mqtt {

inline constexpr int LINE_COUNT = 8;

struct LineState {
    bool bPresent = false;
    std::string strDevice;
    std::string strSerialNo;
    bool bOffHook = false;
    bool bRinging = false;  // the ring signal as the adapter reports it
    // The call model's ringing call, held across the pauses of the ring cadence: what "ringing"
    // shows beside the signal.
    bool bCallRinging = false;
    bool bHeld = false;
    bool bMuted = false;
    bool bRecording = false;
    // With caller names: the line's caller from the number's arrival until the line is put
    // down, and the name once known.
    std::string strCallerNumber;
    std::string strCallerName;
    std::string strNameSource;

    bool operator==(const LineState&) const = default;
};

// The line at a glance, for an enumeration in a dashboard: "idle", "ringing", "off_hook",
// "held".
std::string_view Phase(const LineState& state);

// A call that returned, as far as the line's state cares: the line, the call's one number (bOn,
// nType) and the text it gave or got back (the file name, the serial number).
struct ObservedCall {
    std::string_view method;  // the automation name
    std::int32_t nLine = 0;
    std::int32_t nValue = 0;
    std::string strText;
    std::int32_t nResult = 0;
};

// Not thread-safe: the bridge holds its lock around each use. Each update says whether the
// line's state changed, so that only changes are published.
class CLineStates {
  public:
    bool Arrived(std::int32_t nLine, const std::string& strDevice);
    bool Removed(std::int32_t nLine);
    bool PhoneState(std::int32_t nLine, std::int16_t bState);
    bool Ring(std::int32_t nLine, std::int16_t bState);
    bool HoldKey(std::int32_t nLine, std::int16_t param);
    // The recording of the line ended by its file, not by a StopRecord.
    bool RecordingEnded(std::int32_t nLine);
    bool Caller(std::int32_t nLine, const std::string& strNumber, const std::string& strName,
                const std::string& strSource);
    // A name that came later, for the caller still on the line only.
    bool CallerNamed(std::int32_t nLine, const std::string& strNumber, const std::string& strName,
                     const std::string& strSource);
    // The call model's view: a call ringing or not, and its caller's number (empty: none).
    bool CallRinging(std::int32_t nLine, bool bRinging, const std::string& strNumber);
    // The call is over: no ringing, no caller, whether or not it was answered.
    bool CallEnded(std::int32_t nLine);
    // Lines whose state changed: a recording starting on one line ends the record of any other.
    std::array<bool, LINE_COUNT> Observe(const ObservedCall& call);

    const LineState& Line(std::int32_t nLine) const {
        return m_lines[static_cast<std::size_t>(nLine)];
    }
    // The retained message of the line: its JSON, or nothing (an empty message clears the
    // retained one) when no adapter is there. strTime: when it last changed (ISO 8601), or
    // nothing.
    std::string Json(std::int32_t nLine, const std::string& strTime = {}) const;

  private:
    static bool IsLine(std::int32_t nLine) { return nLine >= 0 && nLine < LINE_COUNT; }
    bool Change(std::int32_t nLine, const LineState& state);

    std::array<LineState, LINE_COUNT> m_lines{};
};

}  // namespace velmarik::mqtt
