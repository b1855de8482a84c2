// The checks every way into the control from outside shares.
#include "tools/core/call_checks.h"

#include <cstdint>

namespace velmarik::tool {

namespace {

// The next code point of valid UTF-8 (shortest form, no surrogates), or nothing.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i) {
    const auto Byte = [&](std::size_t n) { return static_cast<unsigned char>(text[n]); };
    const unsigned char nLead = Byte(i);
    std::size_t nLength = 0;
    char32_t nCode = 0;
    char32_t nMin = 0;
    if (nLead < 0x80) {
        ++i;
        return nLead;
    } else if ((nLead & 0xE0) == 0xC0) {
        nLength = 2;
        nCode = nLead & 0x1F;
        nMin = 0x80;
    } else if ((nLead & 0xF0) == 0xE0) {
        nLength = 3;
        nCode = nLead & 0x0F;
        nMin = 0x800;
    } else if ((nLead & 0xF8) == 0xF0) {
        nLength = 4;
        nCode = nLead & 0x07;
        nMin = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + nLength > text.size()) {
        return std::nullopt;
    }
    for (std::size_t n = 1; n < nLength; ++n) {
        if ((Byte(i + n) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        nCode = (nCode << 6) | (Byte(i + n) & 0x3F);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) {
        return std::nullopt;
    }
    i += nLength;
    return nCode;
}

// Characters that are not shown as themselves: controls, and those that reorder or break the
// text around them, so that a name could read as another one.
bool IsUnprintable(char32_t nCode) {
    return nCode < 0x20 || (nCode >= 0x7F && nCode <= 0x9F) || nCode == 0x061C || nCode == 0x200E ||
           nCode == 0x200F || (nCode >= 0x202A && nCode <= 0x202E) ||
           (nCode >= 0x2066 && nCode <= 0x2069) || nCode == 0x2028 || nCode == 0x2029;
}

std::optional<std::string> CheckText(const Param& param, const std::string& strText,
                                     std::size_t nMax) {
    if (strText.size() <= nMax) {
        return std::nullopt;
    }
    return "bad argument for " + std::string(param.szName) + ": at most " + std::to_string(nMax) +
           " characters, not " + std::to_string(strText.size());
}

// One argument as its parameter wants it.
std::variant<ArgValue, std::string> TakeArg(const Param& param, const Json& value) {
    if (param.eKind == ParamKind::Text) {
        if (!value.is_string()) {
            return "bad argument for " + std::string(param.szName) + ": a text is wanted, not " +
                   QuoteJson(value);
        }
        const std::string& strText = value.get_ref<const std::string&>();
        // The control takes texts as C strings: a NUL would silently cut them short.
        if (strText.find('\0') != std::string::npos) {
            return "bad argument for " + std::string(param.szName) + ": a text without NUL";
        }
        return ArgValue{strText};
    }
    const bool bShort = param.eKind == ParamKind::I2;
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
               "-bit integer is wanted, not " + QuoteJson(value);
    }
    return ArgValue{static_cast<std::int32_t>(nValue)};
}

}  // namespace

std::string TooLongLineError() {
    return "a line over " + std::to_string(MAX_SCRIPT_LINE) +
           " bytes; nothing more of the input is read";
}

std::optional<std::string> CheckArgBounds(const MethodInfo& method,
                                          const std::vector<ArgValue>& args) {
    for (std::size_t i = 0; i < method.params.size() && i < args.size(); ++i) {
        const Param& param = method.params[i];
        const auto* pText = std::get_if<std::string>(&args[i]);
        if (param.eKind != ParamKind::Text || pText == nullptr) {
            continue;
        }
        const bool bFileName = std::string_view(param.szName) == "strFileName";
        if (auto error =
                CheckText(param, *pText, bFileName ? MAX_FILE_NAME_TEXT : MAX_NUMBER_TEXT)) {
            return error;
        }
    }
    return std::nullopt;
}

bool IsPlainRecordName(std::string_view name) {
    if (name.empty()) {
        return true;
    }
    if (name.size() > MAX_RECORD_NAME || name.front() == '-' || name.front() == '.' ||
        name.front() == ' ' || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        // ":" too: on Windows a drive letter makes a name a full path.
        if (c == '/' || c == '\\' || c == ':') {
            return false;
        }
        const std::optional<char32_t> nCode = NextCodePoint(name, i);
        if (!nCode || IsUnprintable(*nCode)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> CheckRemoteCall(const MethodInfo& method,
                                           const std::vector<ArgValue>& args) {
    if (auto error = CheckArgBounds(method, args)) {
        return error;
    }
    if (std::string_view(method.szName) == "StartRecordFile" && args.size() > 1) {
        const auto* pName = std::get_if<std::string>(&args[1]);
        if (pName != nullptr && !IsPlainRecordName(*pName)) {
            return std::string(
                "strFileName is a plain file name in the record directory: printable UTF-8, "
                "not beginning with -, . or a space, no /, \\, :, .. or control characters, at "
                "most 128 bytes");
        }
    }
    return std::nullopt;
}

std::optional<Json> ParseJsonText(std::string_view text) {
    // The parser would take a NUL for the end of the text and ignore what follows it.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

std::variant<std::vector<ArgValue>, std::string> ArgsFromJson(const MethodInfo& method,
                                                              const Json& args) {
    if (!args.is_array()) {
        return std::string("\"args\" is an array");
    }
    if (args.size() != method.params.size()) {
        return "wrong argument count: " + Signature(method) + ", " + std::to_string(args.size()) +
               " given";
    }
    std::vector<ArgValue> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto arg = TakeArg(method.params[i], args[i]);
        if (const auto* pError = std::get_if<std::string>(&arg)) {
            return *pError;
        }
        values.push_back(std::get<ArgValue>(std::move(arg)));
    }
    if (auto error = CheckRemoteCall(method, values)) {
        return *error;
    }
    return values;
}

std::string QuoteJson(const Json& value) {
    std::string strShown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (strShown.size() > 40) {
        strShown = strShown.substr(0, 37) + "...";
    }
    return strShown;
}

}  // namespace velmarik::tool
