// The hook event's JSON.
#include "hooks/hook_event.h"

#include <nlohmann/json.hpp>

namespace velmarik::hooks {

bool IsHookEventName(const std::string& strName) {
    for (const char* szName : HOOK_EVENT_NAMES) {
        if (strName == szName) {
            return true;
        }
    }
    return false;
}

const std::string& HookNumber(const calls::CallRecord& record) {
    return record.direction == calls::DIRECTION_OUTBOUND ? record.dst : record.src;
}

namespace {

nlohmann::ordered_json RecordJson(const calls::CallRecord& record) {
    nlohmann::ordered_json call;
    call["uniqueid"] = record.uniqueid;
    call["node"] = record.node;
    call["line"] = record.line;
    call["serial"] = record.serial;
    call["direction"] = record.direction;
    call["src"] = record.src;
    call["dst"] = record.dst;
    call["clid"] = record.clid;
    call["caller_name"] = record.caller_name;
    call["name_source"] = record.name_source;
    call["start"] = calls::FormatTime(record.start);
    call["answer"] = calls::FormatTime(record.answer);
    call["end"] = calls::FormatTime(record.end);
    call["rings"] = record.rings;
    call["duration"] = record.duration;
    call["billsec"] = record.billsec;
    call["heldsec"] = record.heldsec;
    call["disposition"] = record.disposition;
    call["recordingfile"] = record.recordingfile;
    call["recording_seconds"] = record.recording_seconds;
    call["recording_bytes"] = record.recording_bytes;
    call["recording_sha256"] = record.recording_sha256;
    return call;
}

}  // namespace

std::string HookEventJson(const HookEvent& event) {
    nlohmann::ordered_json json;
    json["id"] = event.strId;
    json["event"] = event.strEvent;
    json["time"] = calls::FormatTime(event.nTimeMs);
    json["call_id"] = event.record.uniqueid;
    json["node"] = event.record.node;
    json["line"] = event.record.line;
    json["direction"] = event.record.direction;
    json["number"] = HookNumber(event.record);
    json["name"] = event.record.caller_name;
    json["call"] = RecordJson(event.record);
    // Numbers and names come from the line and from address books: never let a stray byte make
    // the document unreadable.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string HookBodyForAttempt(const std::string& strEventJson, std::int64_t nUnixSeconds) {
    // The event's JSON is an object this module wrote: it ends in '}'.
    std::string strBody = strEventJson.substr(0, strEventJson.size() - 1);
    strBody += ",\"timestamp\":";
    strBody += std::to_string(nUnixSeconds);
    strBody += '}';
    return strBody;
}

}  // namespace velmarik::hooks
