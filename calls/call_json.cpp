// The record's JSON form.
#include "calls/call_json.h"

namespace velmarik::calls {

namespace {

// Zero stands for a time that has not come, so it becomes null rather than a moment in 1970.
nlohmann::ordered_json Time(std::int64_t nMs) {
    return nMs == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(FormatTime(nMs));
}

}  // namespace

nlohmann::ordered_json CallRecordJson(const CallRecord& record) {
    // The ordered type keeps the fields as listed here, where nlohmann's default object would sort
    // them by key. The list becomes an object because each element is a pair that begins with a
    // string; an element of another shape would turn the whole into an array.
    return nlohmann::ordered_json{
        {"uniqueid", record.uniqueid},
        {"node", record.node},
        {"line", record.line},
        {"serial", record.serial},
        {"direction", record.direction},
        {"src", record.src},
        {"dst", record.dst},
        {"clid", record.clid},
        {"caller_name", record.caller_name},
        {"name_source", record.name_source},
        {"start", Time(record.start)},
        {"answer", Time(record.answer)},
        {"end", Time(record.end)},
        {"rings", record.rings},
        {"duration", record.duration},
        {"billsec", record.billsec},
        {"heldsec", record.heldsec},
        {"disposition", record.disposition},
        {"recordingfile", record.recordingfile},
        {"recording_seconds", record.recording_seconds},
        {"recording_bytes", record.recording_bytes},
        {"recording_sha256", record.recording_sha256},
    };
}

}  // namespace velmarik::calls
