// libFuzzer target: feeds arbitrary bytes to what a remote caller's message meets first, the
// request reader of the bridges (JSON to a checked call) and the rule for recording names. A call
// comes out only of a message that is one JSON object and nothing else, with arguments within
// their bounds; an accepted recording name never leads out of the record directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "control/record_path.h"
#include "tools/core/call_checks.h"
#include "tools/remote/bridge_protocol.h"

namespace {

void Require(bool bCondition) {
    if (!bCondition) {
        std::abort();
    }
}

constexpr std::string_view RECORD_DIR = "/home/user/Record";

void CheckRecordName(std::string_view name) {
    if (!velmarik::tool::IsPlainRecordName(name)) {
        return;
    }
    Require(name.size() <= velmarik::tool::MAX_RECORD_NAME);
    Require(name.find('\0') == std::string_view::npos);
    const std::string strPath =
        velmarik::MakeRecordPath(RECORD_DIR, name, velmarik::PathStyle::Posix);
    const std::filesystem::path normal = std::filesystem::path(strPath).lexically_normal();
    // Right inside the directory: one more element, and nothing of it climbs.
    Require(normal.parent_path() == std::filesystem::path(RECORD_DIR));
    Require(normal.filename() != ".." && normal.filename() != ".");
    // Nor on Windows, where a drive or a backslash would make it a path of its own.
    const std::string strWindows =
        velmarik::MakeRecordPath("C:\\Users\\user\\Record", name, velmarik::PathStyle::Windows);
    Require(strWindows.rfind("C:\\Users\\user\\Record\\", 0) == 0);
    Require(strWindows.find('\\', 21) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    CheckRecordName(text);

    const velmarik::remote::BridgeMessage message = velmarik::remote::ParseMessage(text);
    if (const auto* pCall = std::get_if<velmarik::remote::BridgeCall>(&message)) {
        Require(text.find('\0') == std::string_view::npos);
        const std::optional<velmarik::tool::Json> json = velmarik::tool::ParseJsonText(text);
        Require(json && json->is_object());
        Require(pCall->pMethod != nullptr);
        Require(pCall->args.size() == pCall->pMethod->params.size());
        Require(!velmarik::tool::CheckRemoteCall(*pCall->pMethod, pCall->args));
        Require(pCall->id.is_number() || pCall->id.is_string());
        if (std::string_view(pCall->pMethod->szName) == "StartRecordFile") {
            const auto& name = std::get<std::string>(pCall->args[1]);
            Require(velmarik::tool::IsPlainRecordName(name));
            CheckRecordName(name);
        }
        // What the answer repeats of the request is valid JSON again.
        const std::string strAnswer =
            velmarik::remote::ResultJson(pCall->id, velmarik::tool::CallResult{1, std::nullopt});
        Require(velmarik::tool::ParseJsonText(strAnswer).has_value());
    } else if (const auto* pError = std::get_if<velmarik::remote::BridgeError>(&message)) {
        Require(!pError->strError.empty());
        Require(
            velmarik::tool::ParseJsonText(velmarik::remote::ErrorJson(pError->id, pError->strError))
                .has_value());
    }
    return 0;
}
