// Reading the bridge's requests against the method table, and writing its answers.
#include "tools/remote/bridge_protocol.h"

#include <cstdint>

#include "tools/core/call_checks.h"

namespace velmarik::remote {

BridgeMessage ParseMessage(std::string_view text) {
    std::string strWhy;
    const std::optional<Json> parsed = tool::ParseJsonText(text, &strWhy);
    if (!parsed || !parsed->is_object()) {
        return BridgeError{nullptr,
                           "a message is a JSON object" + (strWhy.empty() ? "" : ": " + strWhy)};
    }
    const Json& json = *parsed;
    if (json.contains("token") && !json.contains("call")) {
        if (!json["token"].is_string()) {
            return BridgeError{nullptr, "the token is a text"};
        }
        return BridgeToken{json["token"].get<std::string>()};
    }
    const auto itId = json.find("id");
    if (itId == json.end() || !(itId->is_number() || itId->is_string())) {
        return BridgeError{nullptr, "a request has an \"id\", a number or a text"};
    }
    const Json& id = *itId;
    const auto itCall = json.find("call");
    if (itCall == json.end() || !itCall->is_string()) {
        return BridgeError{id, "a request names its method in \"call\""};
    }
    const std::string& strName = itCall->get_ref<const std::string&>();
    const tool::MethodInfo* pMethod = tool::FindMethod(strName);
    if (pMethod == nullptr) {
        return BridgeError{id, tool::UnknownMethodError(strName)};
    }
    const auto itArgs = json.find("args");
    auto args = tool::ArgsFromJson(*pMethod, itArgs == json.end() ? Json::array() : *itArgs);
    if (const auto* pError = std::get_if<std::string>(&args)) {
        return BridgeError{id, *pError};
    }
    return BridgeCall{id, pMethod, std::get<std::vector<tool::ArgValue>>(std::move(args))};
}

std::string ResultJson(const Json& id, const tool::CallResult& result) {
    Json json{{"id", id}, {"result", result.nResult}};
    if (result.lpnumber) {
        json["serialNo"] = *result.lpnumber;  // lpnumber stays for the clients that read it
        json["lpnumber"] = *result.lpnumber;
    }
    return Dump(json);
}

// Without an id the key is left out rather than written as null.
std::string ErrorJson(const Json& id, const std::string& strError) {
    if (id.is_null()) {
        return Dump(Json{{"error", strError}});
    }
    return Dump(Json{{"id", id}, {"error", strError}});
}

std::string MessageBoxJson(VelmarikMessageBox eKind, const std::string& strText, bool bBeep) {
    Json json{{"message", strText},
              {"box", eKind == VelmarikMessageBox::Control ? "control" : "module"}};
    if (bBeep) {
        json["beep"] = true;
    }
    return Dump(json);
}

// The indent of -1 keeps the JSON on one line. With the replace handler, bytes that are not valid
// UTF-8 become U+FFFD; the library's default would throw instead.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CallRecordJson(const BridgeCall& call, const tool::CallResult& result) {
    Json args = Json::array();
    for (const tool::ArgValue& arg : call.args) {
        if (const auto* pNumber = std::get_if<std::int32_t>(&arg)) {
            args.push_back(*pNumber);
        } else {
            args.push_back(std::get<std::string>(arg));
        }
    }
    Json json{{"call", call.pMethod->szName}, {"args", args}, {"result", result.nResult}};
    if (result.lpnumber) {
        json["serialNo"] = *result.lpnumber;  // lpnumber stays for the clients that read it
        json["lpnumber"] = *result.lpnumber;
    }
    return Dump(json);
}

std::string DescribeCall(const BridgeCall& call, const tool::CallResult& result) {
    std::string strText = std::string(call.pMethod->szName) + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        strText += i == 0 ? "" : ", ";
        if (const auto* pNumber = std::get_if<std::int32_t>(&call.args[i])) {
            strText += std::to_string(*pNumber);
        } else {
            strText += Dump(Json(std::get<std::string>(call.args[i])));
        }
    }
    strText += ") = " + std::to_string(result.nResult);
    if (result.lpnumber) {
        strText += ", serialNo " + Dump(Json(*result.lpnumber));
    }
    return strText;
}

}  // namespace velmarik::remote
