// The state machine of a line as the events and calls show it.
#include "tools/mqtt/line_states.h"

#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

// The one place where a line's state is written. It compares all fields, so setting a value the
// line already has gives false. The caller must have checked nLine, as the index is not tested
// here.
bool CLineStates::Change(std::int32_t nLine, const LineState& state) {
    LineState& current = m_lines[static_cast<std::size_t>(nLine)];
    if (current == state) {
        return false;
    }
    current = state;
    return true;
}

bool CLineStates::Arrived(std::int32_t nLine, const std::string& strDevice) {
    if (!IsLine(nLine)) {
        return false;
    }
    // A new adapter starts on hook, and nothing of the one before it carries over.
    LineState state;
    state.bPresent = true;
    state.strDevice = strDevice;
    return Change(nLine, state);
}

// The default state has bPresent false, so Json then gives nothing. A second removal finds the
// line already at the default and returns false.
bool CLineStates::Removed(std::int32_t nLine) {
    return IsLine(nLine) && Change(nLine, LineState{});
}

// 1 is off hook, 0 on hook, and 2 ends only the hold; another value leaves the state as it was and
// returns false.
bool CLineStates::PhoneState(std::int32_t nLine, std::int16_t bState) {
    if (!IsLine(nLine)) {
        return false;
    }
    // A copy is edited, here and in the other updates: changed in place, the state would always
    // equal itself in Change and no update would be reported.
    LineState state = Line(nLine);
    if (bState == 1) {
        state.bOffHook = true;
    } else if (bState == 0) {
        // Only going from off hook to on hook drops the caller. A 0 reported while the line is
        // already on hook, say between the caller's number and the answer, leaves the number in
        // place.
        if (state.bOffHook) {
            // The call is over.
            state.strCallerNumber.clear();
            state.strCallerName.clear();
            state.strNameSource.clear();
        }
        state.bOffHook = false;
        state.bHeld = false;
    } else if (bState == 2) {
        // A held line put down leaves the hold; the hook goes with the next on-hook report.
        state.bHeld = false;
    }
    return Change(nLine, state);
}

// Any value but 0 counts as ringing. bCallRinging is left alone, so a 0 in a pause of the cadence
// does not turn the phase to "idle" while the call still rings.
bool CLineStates::Ring(std::int32_t nLine, std::int16_t bState) {
    if (!IsLine(nLine)) {
        return false;
    }
    LineState state = Line(nLine);
    state.bRinging = bState != 0;
    return Change(nLine, state);
}

// 1 holds the line, and any other value ends the hold. 0 also marks the line off hook, so its
// phase goes from "held" to "off_hook".
bool CLineStates::HoldKey(std::int32_t nLine, std::int16_t param) {
    if (!IsLine(nLine)) {
        return false;
    }
    LineState state = Line(nLine);
    state.bHeld = param == 1;
    if (param == 0) {
        state.bOffHook = true;
    }
    return Change(nLine, state);
}

// After a StopRecord already seen by Observe the flag is false, and this returns false.
bool CLineStates::RecordingEnded(std::int32_t nLine) {
    if (!IsLine(nLine)) {
        return false;
    }
    LineState state = Line(nLine);
    state.bRecording = false;
    return Change(nLine, state);
}

// All three fields are replaced together, so a new number that comes without a name does not keep
// the name of the caller before it.
bool CLineStates::Caller(std::int32_t nLine, const std::string& strNumber,
                         const std::string& strName, const std::string& strSource) {
    if (!IsLine(nLine) || !Line(nLine).bPresent) {
        return false;
    }
    LineState state = Line(nLine);
    state.strCallerNumber = strNumber;
    state.strCallerName = strName;
    state.strNameSource = strSource;
    return Change(nLine, state);
}

// The number must still match: a name found for 100 is dropped once the line shows 200.
bool CLineStates::CallerNamed(std::int32_t nLine, const std::string& strNumber,
                              const std::string& strName, const std::string& strSource) {
    if (!IsLine(nLine) || Line(nLine).strCallerNumber != strNumber) {
        return false;
    }
    return Caller(nLine, strNumber, strName, strSource);
}

bool CLineStates::CallRinging(std::int32_t nLine, bool bRinging, const std::string& strNumber) {
    if (!IsLine(nLine) || !Line(nLine).bPresent) {
        return false;
    }
    LineState state = Line(nLine);
    state.bCallRinging = bRinging;
    // The call's number only fills a gap. One already set by Caller stays, along with the name
    // that belongs to it.
    if (!strNumber.empty() && state.strCallerNumber.empty()) {
        state.strCallerNumber = strNumber;
    }
    return Change(nLine, state);
}

// Hook, hold and mute stay as they are; the hook and the hold follow the adapter's own reports.
bool CLineStates::CallEnded(std::int32_t nLine) {
    if (!IsLine(nLine) || !Line(nLine).bPresent) {
        return false;
    }
    LineState state = Line(nLine);
    state.bCallRinging = false;
    state.strCallerNumber.clear();
    state.strCallerName.clear();
    state.strNameSource.clear();
    return Change(nLine, state);
}

// Only a result of 1 counts as done; a call with another result, or a method not named below,
// changes nothing.
std::array<bool, LINE_COUNT> CLineStates::Observe(const ObservedCall& call) {
    std::array<bool, LINE_COUNT> changed{};
    if (!IsLine(call.nLine) || call.nResult != 1) {
        return changed;
    }
    const auto nLine = static_cast<std::size_t>(call.nLine);
    LineState state = Line(call.nLine);
    if (call.method == "Mute") {
        state.bMuted = call.nValue != 0;
    } else if (call.method == "Hold") {
        state.bHeld = call.nValue == 1;
    } else if (call.method == "GetSerialNo") {
        state.strSerialNo = call.strText;
    } else if (call.method == "StopRecord") {
        state.bRecording = false;
    } else if (call.method == "StartRecordFile") {
        // The control records one line at a time.
        for (std::int32_t nOther = 0; nOther < LINE_COUNT; ++nOther) {
            if (nOther != call.nLine && Line(nOther).bRecording) {
                LineState other = Line(nOther);
                other.bRecording = false;
                changed[static_cast<std::size_t>(nOther)] = Change(nOther, other);
            }
        }
        state.bRecording = true;
    }
    // The state of a line without an adapter is no state at all.
    if (state.bPresent) {
        // The adapter may go while a call is under way: a serial number that arrives after Removed
        // is not written to the empty line.
        changed[nLine] = Change(call.nLine, state);
    }
    return changed;
}

// The order decides when several flags are set: held and off hook gives "held", off hook and
// ringing gives "off_hook".
std::string_view Phase(const LineState& state) {
    if (state.bHeld) {
        return "held";
    }
    if (state.bOffHook) {
        return "off_hook";
    }
    return state.bRinging || state.bCallRinging ? "ringing" : "idle";
}

// nLine must be from 0 to 7, as Line does not check it.
std::string CLineStates::Json(std::int32_t nLine, const std::string& strTime) const {
    const LineState& state = Line(nLine);
    if (!state.bPresent) {
        return {};
    }
    remote::Json json{
        {"lAudioDeviceID", nLine},      {"present", true},
        {"device", state.strDevice},    {"serialNo", state.strSerialNo},
        {"offHook", state.bOffHook},    {"ringing", state.bRinging || state.bCallRinging},
        {"held", state.bHeld},          {"muted", state.bMuted},
        {"recording", state.bRecording}};
    // Without a number the three caller keys are left out altogether; with one, the name and its
    // source are null until known.
    if (!state.strCallerNumber.empty()) {
        const auto OrNull = [](const std::string& strText) {
            return strText.empty() ? remote::Json(nullptr) : remote::Json(strText);
        };
        json["callerNumber"] = state.strCallerNumber;
        json["callerName"] = OrNull(state.strCallerName);
        json["nameSource"] = OrNull(state.strNameSource);
    }
    json["phase"] = Phase(state);
    if (!strTime.empty()) {
        json["time"] = strTime;
    }
    return remote::Dump(json);
}

}  // namespace velmarik::mqtt
