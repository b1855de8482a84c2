// The tool's --json output sorted by kind, each kind in the order printed, events per line: the
// events of one line come in a fixed order, while their interleaving with other lines and with
// call results depends on timing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmarik::test {

struct JsonOutput {
    std::map<int, std::vector<std::string>> eventsByLine;  // by lAudioDeviceID
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> others;  // steps, wav, list rows
    std::vector<std::string> notJson;
};

JsonOutput SortJsonLines(const std::vector<std::string>& lines);

}  // namespace velmarik::test
