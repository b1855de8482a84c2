// Command topics to calls.
#include "tools/mqtt/command_topics.h"

#include <array>

#include "tools/core/call_checks.h"
#include "tools/core/method_table.h"

namespace velmarik::mqtt {

namespace {

using remote::BridgeCall;
using remote::BridgeError;
using remote::Json;

struct Command {
    std::string_view name;  // the last topic level
    // The payloads taken, each with the method it calls and the number it passes; an empty
    // payload list: the payload is the method's text (the digits).
    std::string_view method;
    std::array<std::pair<std::string_view, int>, 2> payloads;
    std::array<std::string_view, 2> methods;  // per payload, where they differ
};

// hook: on puts the line on hook, off takes it off; mute and hold: as switches send them.
constexpr std::array<Command, 4> COMMANDS{{
    {"dial", "Dial", {}, {}},
    {"hook", {}, {{{"on", 0}, {"off", 0}}}, {"OnHand", "OffHand"}},
    {"mute", "Mute", {{{"ON", 1}, {"OFF", 0}}}, {}},
    {"hold", "Hold", {{{"ON", 1}, {"OFF", 0}}}, {}},
}};

std::optional<int> ParseLine(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '7') {
        return std::nullopt;
    }
    return text[0] - '0';
}

// A transaction longer than this is not echoed: the answer stays small.
constexpr std::size_t MAX_TRANSACTION = 256;

}  // namespace

Json TransactionOf(std::string_view request) {
    const std::optional<Json> json = tool::ParseJsonText(request);
    if (!json || !json->is_object()) {
        return nullptr;
    }
    const auto it = json->find("transaction");
    if (it == json->end() || !(it->is_string() || it->is_number_integer())) {
        return nullptr;
    }
    if (it->is_string() && it->get_ref<const std::string&>().size() > MAX_TRANSACTION) {
        return nullptr;
    }
    return *it;
}

std::string WithTransaction(const std::string& strAnswer, const Json& transaction) {
    if (transaction.is_null()) {
        return strAnswer;
    }
    std::optional<Json> answer = tool::ParseJsonText(strAnswer);
    if (!answer || !answer->is_object()) {
        return strAnswer;
    }
    (*answer)["transaction"] = transaction;
    return remote::Dump(*answer);
}

std::string CommandFilter(const NodeTopics& topics) {
    return topics.Base() + "/line/+/set/+";
}

std::variant<BridgeCall, BridgeError> CommandCall(const NodeTopics& topics, std::string_view topic,
                                                  std::string_view payload) {
    const std::string strBase = topics.Base() + "/";
    if (!topic.starts_with(strBase)) {
        return BridgeError{nullptr, "not a command topic of this node"};
    }
    const std::string_view own = topic.substr(strBase.size());
    const Json id = std::string(own);
    // line/N/set/NAME
    constexpr std::string_view LINE = "line/";
    const std::size_t nSet = own.find("/set/");
    if (!own.starts_with(LINE) || nSet == std::string_view::npos) {
        return BridgeError{id, "not a command topic of this node"};
    }
    const std::optional<int> nLine = ParseLine(own.substr(LINE.size(), nSet - LINE.size()));
    const std::string_view name = own.substr(nSet + 5);
    if (!nLine) {
        return BridgeError{id, "a command topic names a line from 0 to 7"};
    }
    const Command* pCommand = nullptr;
    for (const Command& command : COMMANDS) {
        if (command.name == name) {
            pCommand = &command;
        }
    }
    if (pCommand == nullptr) {
        return BridgeError{id,
                           "the commands of a line are set/dial, set/hook, set/mute and "
                           "set/hold"};
    }
    Json args = Json::array({*nLine});
    std::string_view method = pCommand->method;
    if (pCommand->payloads[0].first.empty()) {
        // Taken as it came; the method table and the bounds judge it (a NUL, too many digits).
        args.push_back(std::string(payload));
    } else {
        bool bKnown = false;
        for (std::size_t i = 0; i < pCommand->payloads.size(); ++i) {
            if (pCommand->payloads[i].first == payload) {
                bKnown = true;
                if (!pCommand->methods[i].empty()) {
                    method = pCommand->methods[i];
                } else {
                    args.push_back(pCommand->payloads[i].second);
                }
            }
        }
        if (!bKnown) {
            return BridgeError{id, "set/" + std::string(name) + " takes " +
                                       std::string(pCommand->payloads[0].first) + " or " +
                                       std::string(pCommand->payloads[1].first)};
        }
    }
    const tool::MethodInfo* pMethod = tool::FindMethod(method);
    if (pMethod == nullptr) {
        return BridgeError{id, tool::UnknownMethodError(std::string(method))};
    }
    auto checked = tool::ArgsFromJson(*pMethod, args);
    if (const auto* pError = std::get_if<std::string>(&checked)) {
        return BridgeError{id, *pError};
    }
    return BridgeCall{id, pMethod, std::get<std::vector<tool::ArgValue>>(std::move(checked))};
}

}  // namespace velmarik::mqtt
