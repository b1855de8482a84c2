// The checks every way into the control from outside shares.
#include "tools/core/call_checks.h"

#include <cstdint>
#include <set>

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

struct CodeRange {
    char32_t nFirst;
    char32_t nLast;
};

// Characters that are not shown as themselves: controls; the format characters, which reorder
// or join the text around them or show nothing at all (zero-width spaces and joiners, the byte
// order mark, tag characters); other characters drawn as nothing (fillers, variation selectors,
// the combining grapheme joiner); line and paragraph separators; and noncharacters. Two names
// that differ only in these would read as one. Spaces are shown, as blanks, like the space.
constexpr CodeRange UNPRINTABLE[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool IsUnprintable(char32_t nCode) {
    // U+FFFE, U+FFFF and their like at the end of every plane.
    if ((nCode & 0xFFFE) == 0xFFFE) {
        return true;
    }
    for (const CodeRange& range : UNPRINTABLE) {
        if (nCode >= range.nFirst && nCode <= range.nLast) {
            return true;
        }
    }
    return false;
}

// Builds the value as nlohmann's own DOM parser does, and stops the parse (no recursion, no
// memory spent) at the first object that repeats a key or the first value nested deeper than
// MAX_JSON_DEPTH: a repeated key would be read as its last copy here and as its first elsewhere.
class CBoundedJsonSax {
  public:
    explicit CBoundedJsonSax(Json& root) : m_dom(root, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool bValue) { return m_dom.boolean(bValue); }
    bool number_integer(Json::number_integer_t nValue) { return m_dom.number_integer(nValue); }
    bool number_unsigned(Json::number_unsigned_t nValue) {
        return m_dom.number_unsigned(nValue);
    }
    bool number_float(Json::number_float_t dValue, const Json::string_t& strText) {
        return m_dom.number_float(dValue, strText);
    }
    bool string(Json::string_t& strValue) { return m_dom.string(strValue); }
    bool binary(Json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t nElements) {
        m_keys.emplace_back();
        return Deeper() && m_dom.start_object(nElements);
    }
    bool key(Json::string_t& strKey) {
        if (!m_keys.back().insert(strKey).second) {
            m_strError = "a key given twice: " + QuoteJson(Json(strKey));
            return false;
        }
        return m_dom.key(strKey);
    }
    bool end_object() {
        m_keys.pop_back();
        --m_nDepth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t nElements) {
        m_keys.emplace_back();
        return Deeper() && m_dom.start_array(nElements);
    }
    bool end_array() {
        m_keys.pop_back();
        --m_nDepth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t nPosition, const std::string& strToken,
                     const nlohmann::detail::exception& error) {
        return m_dom.parse_error(nPosition, strToken, error);
    }

    const std::string& Error() const { return m_strError; }

  private:
    bool Deeper() {
        if (++m_nDepth > MAX_JSON_DEPTH) {
            m_strError = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::vector<std::set<std::string>> m_keys;  // of each object open, none for an array
    std::size_t m_nDepth = 0;
    std::string m_strError;
};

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
                "not beginning with -, . or a space, no /, \\, :, .., control or invisible characters, at "
                "most 128 bytes");
        }
    }
    return std::nullopt;
}

std::optional<Json> ParseJsonText(std::string_view text, std::string* pError) {
    // The parser would take a NUL for the end of the text and ignore what follows it.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Json json;
    CBoundedJsonSax sax(json);
    if (!Json::sax_parse(text.begin(), text.end(), &sax)) {
        if (pError != nullptr) {
            *pError = sax.Error();
        }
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
