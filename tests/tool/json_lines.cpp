// Sorting --json lines by the key that opens each object.
#include "tests/tool/json_lines.h"

#include <nlohmann/json.hpp>

namespace velmarik::test {

// Files each line unchanged, in input order, under the first of event, call, message and error
// that its object contains, at whatever position, or else under others.
JsonOutput SortJsonLines(const std::vector<std::string>& lines) {
    JsonOutput output;
    for (const std::string& strLine : lines) {
        // With exceptions off, malformed text gives a discarded value, which is no object and so
        // ends in notJson.
        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(strLine, nullptr, false);
        if (!json.is_object() || json.empty()) {
            output.notJson.push_back(strLine);
        } else if (json.contains("event")) {
            // An event without lAudioDeviceID is kept under -1.
            output.eventsByLine[json.value("lAudioDeviceID", -1)].push_back(strLine);
        } else if (json.contains("call")) {
            output.calls.push_back(strLine);
        } else if (json.contains("message")) {
            output.messages.push_back(strLine);
        } else if (json.contains("error")) {
            output.errors.push_back(strLine);
        } else {
            output.others.push_back(strLine);
        }
    }
    return output;
}

}  // namespace velmarik::test
