// Reading the bridge's requests against the method table, and writing its answers.
#include "tools/remote/bridge_protocol.h"

#include <cstdint>

namespace velmarik::remote {

namespace {

constexpr std::size_t MAX_RECORD_NAME = 128;

std::string Shown(const Json& value) {
    std::string strShown = Dump(value);
    if (strShown.size() > 40) {
        strShown = strShown.substr(0, 37) + "...";
    }
    return strShown;
}

// One argument as its parameter wants it: integers for I4 and I2, within their range (a JSON
// 1.0 is not an integer), texts for BSTR.
std::variant<tool::ArgValue, std::string> TakeArg(const tool::Param& param, const Json& value) {
    if (param.eKind == tool::ParamKind::Text) {
        if (!value.is_string()) {
            return "bad argument for " + std::string(param.szName) + ": a text is wanted, not " +
                   Shown(value);
        }
        const std::string& strText = value.get_ref<const std::string&>();
        // The control takes texts as C strings: a NUL would silently cut them short.
        if (strText.find('\0') != std::string::npos) {
            return "bad argument for " + std::string(param.szName) + ": a text without NUL";
        }
        return tool::ArgValue{strText};
    }
    const bool bShort = param.eKind == tool::ParamKind::I2;
    const std::int64_t nMin = bShort ? INT16_MIN : INT32_MIN;
    const std::int64_t nMax = bShort ? INT16_MAX : INT32_MAX;
    bool bFits = false;
    std::int64_t nValue = 0;
    if (value.is_number_unsigned()) {
        const std::uint64_t nUnsigned = value.get<std::uint64_t>();
        bFits = nUnsigned <= static_cast<std::uint64_t>(nMax);
        nValue = static_cast<std::int64_t>(bFits ? nUnsigned : 0);
    } else if (value.is_number_integer()) {
        nValue = value.get<std::int64_t>();
        bFits = nValue >= nMin && nValue <= nMax;
    }
    if (!bFits) {
        return "bad argument for " + std::string(param.szName) + ": a " + (bShort ? "16" : "32") +
               "-bit integer is wanted, not " + Shown(value);
    }
    return tool::ArgValue{static_cast<std::int32_t>(nValue)};
}

}  // namespace

BridgeMessage ParseMessage(std::string_view text) {
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return BridgeError{nullptr, "a message is a JSON object"};
    }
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
        return BridgeError{id, "unknown method \"" + strName + "\""};
    }
    const auto itArgs = json.find("args");
    const Json noArgs = Json::array();
    const Json& args = itArgs == json.end() ? noArgs : *itArgs;
    if (!args.is_array()) {
        return BridgeError{id, "\"args\" is an array"};
    }
    if (args.size() != pMethod->params.size()) {
        return BridgeError{id, "wrong argument count: " + tool::Signature(*pMethod) + ", " +
                                   std::to_string(args.size()) + " given"};
    }
    BridgeCall call{id, pMethod, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto arg = TakeArg(pMethod->params[i], args[i]);
        if (const auto* pError = std::get_if<std::string>(&arg)) {
            return BridgeError{id, *pError};
        }
        call.args.push_back(std::get<tool::ArgValue>(std::move(arg)));
    }
    if (std::string_view(pMethod->szName) == "StartRecordFile" &&
        !IsPlainRecordName(std::get<std::string>(call.args[1]))) {
        return BridgeError{id,
                           "strFileName is a plain file name in the record directory: no /, \\, "
                           ":, .. or control characters, at most 128 bytes"};
    }
    return call;
}

bool IsPlainRecordName(std::string_view name) {
    if (name.size() > MAX_RECORD_NAME || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    // ":" too: on Windows a drive letter makes a name a full path.
    for (const char c : name) {
        const auto nByte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || nByte < 0x20 || nByte == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string ResultJson(const Json& id, const tool::CallResult& result) {
    Json json{{"id", id}, {"result", result.nResult}};
    if (result.lpnumber) {
        json["lpnumber"] = *result.lpnumber;
    }
    return Dump(json);
}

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

std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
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
        strText += ", lpnumber " + Dump(Json(*result.lpnumber));
    }
    return strText;
}

}  // namespace velmarik::remote
