// The JSON messages of a remote caller (the web bridge, the broker bridge): requests in, results
// and errors out, with the tool's method table for names and argument types, and the rule for
// recording file names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/core/call_checks.h"
#include "tools/core/method_table.h"
#include "velmarik/velmarik.h"

namespace velmarik::remote {

using Json = nlohmann::ordered_json;
using tool::IsPlainRecordName;

// {"id":1,"call":"Dial","args":[0,"123"]}: the id comes back with the answer as it was given.
struct BridgeCall {
    Json id;
    const tool::MethodInfo* pMethod = nullptr;
    std::vector<tool::ArgValue> args;
};

// {"token":"…"}: a client that did not put the token into the address sends it first.
struct BridgeToken {
    std::string strToken;
};

// What is wrong with a message; id is null when the message had none that could be read.
struct BridgeError {
    Json id;
    std::string strError;
};

using BridgeMessage = std::variant<BridgeCall, BridgeToken, BridgeError>;

BridgeMessage ParseMessage(std::string_view text);

std::string ResultJson(const Json& id, const tool::CallResult& result);
std::string ErrorJson(const Json& id, const std::string& strError);
// As the tool prints it: {"message":"…","box":"control"}, "beep":true before a warning sound.
std::string MessageBoxJson(VelmarikMessageBox eKind, const std::string& strText, bool bBeep);

// Texts from an adapter (a serial number) may hold any byte; JSON wants UTF-8.
std::string Dump(const Json& json);

// As the tool prints a call that returned: {"call":"Dial","args":[0,"123"],"result":1}.
std::string CallRecordJson(const BridgeCall& call, const tool::CallResult& result);

// Dial(0, "123") = 1, for the log.
std::string DescribeCall(const BridgeCall& call, const tool::CallResult& result);

}  // namespace velmarik::remote
