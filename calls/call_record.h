// One telephone call of one line as the call model keeps it and the stores, the tool's JSON and
// the broker show it: one record per call, from the first ring or the off hook to the hang-up.
#pragma once

#include <cstdint>
#include <string>

namespace velmarik::calls {

// The field names are the columns that call-detail tools already read (Asterisk's CDR: src, dst,
// clid, start, answer, end, duration, billsec, disposition, uniqueid, recordingfile), so that a
// store, a CSV file and the JSON say the same thing in the same words; the rest is what those
// tools lack on an analogue line. Times are milliseconds since the Unix epoch (UTC), 0 when the
// moment has not come; durations are whole seconds.
struct CallRecord {
    std::string uniqueid;     // a time-ordered UUID (version 7): ids sort as the calls began
    std::string node;         // the host that kept the call
    std::int32_t line = 0;    // 0 to 7
    std::string serial;       // the adapter's serial number, when it was known
    std::string direction;    // "inbound" or "outbound"
    std::string src;          // inbound: the caller's number, as the adapter reported it
    std::string dst;          // outbound: the digits dialled
    std::string clid;         // the caller as call-detail tools show it: "name" <number>, or number
    std::string caller_name;  // empty until a name source has found one
    std::string name_source;  // which source gave caller_name: "contacts", ...
    std::int64_t start = 0;
    std::int64_t answer = 0;  // inbound: off hook while ringing; outbound: the off hook itself
    std::int64_t end = 0;
    std::int32_t rings = 0;
    std::int64_t duration = 0;  // start to end
    std::int64_t billsec = 0;   // answer to end: the talk
    std::int64_t heldsec = 0;   // time on hold within the talk
    std::string disposition;    // empty while open; "answered", "missed", "outbound", "interrupted"
    std::string recordingfile;  // the WAV file recorded on the line during the call, if any
    double recording_seconds = 0;
    std::int64_t recording_bytes = 0;
    std::string recording_sha256;  // hex; empty until the file is final
};

// The state of an open call, for a live view (the broker's retained call state); stable across
// the ring cadence.
enum class CallState { Ringing, Talking, Held, Ended };

const char* CallStateName(CallState eState);

constexpr const char* DIRECTION_INBOUND = "inbound";
constexpr const char* DIRECTION_OUTBOUND = "outbound";
constexpr const char* DISPOSITION_ANSWERED = "answered";
constexpr const char* DISPOSITION_MISSED = "missed";
constexpr const char* DISPOSITION_OUTBOUND = "outbound";
constexpr const char* DISPOSITION_INTERRUPTED = "interrupted";

// "2027-01-04T12:31:05.123Z"; empty for 0.
std::string FormatTime(std::int64_t nMs);
// The inverse of FormatTime; also takes "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.mmm]]" and a "T"
// between, all UTC. False for anything else.
bool ParseTime(const std::string& strText, std::int64_t& nMs);

// The clid of call-detail tools from a name and a number.
std::string MakeClid(const std::string& strName, const std::string& strNumber);

// Durations in whole seconds, rounded down, from the record's times; what the model fills in.
void FillDurations(CallRecord& record);

}  // namespace velmarik::calls
