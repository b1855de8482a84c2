// vCard as address-book programs export it: folded lines, groups (item1.TEL), 2.1's bare
// parameters and quoted-printable soft breaks, 4.0's tel: URIs.
#include <optional>

#include "contacts/contact_readers.h"
#include "contacts/text_encoding.h"

namespace velmarik::contacts {

namespace {

constexpr std::size_t MAX_NAME_BYTES = 256;

struct PhysicalLine {
    std::string_view text;
    std::uint32_t nLine = 0;
};

std::vector<PhysicalLine> SplitLines(std::string_view text) {
    std::vector<PhysicalLine> lines;
    std::uint32_t nLine = 1;
    std::size_t nStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (i < text.size() || nStart < i) {
                lines.push_back({text.substr(nStart, i - nStart), nLine});
            }
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
                ++i;
            }
            ++nLine;
            nStart = i + 1;
        }
    }
    return lines;
}

struct Property {
    std::string strName;                                      // upper case, without its group
    std::vector<std::pair<std::string, std::string>> params;  // names upper case
    std::string strValue;
    std::uint32_t nLine = 0;

    std::optional<std::string> Param(std::string_view name) const {
        for (const auto& [strKey, strParam] : params) {
            if (strKey == name) {
                return strParam;
            }
        }
        return std::nullopt;
    }
    bool IsQuotedPrintable() const {
        const std::optional<std::string> encoding = Param("ENCODING");
        return (encoding && Lower(*encoding) == "quoted-printable") ||
               Param("QUOTED-PRINTABLE").has_value();
    }
};

std::string Upper(std::string_view text) {
    std::string strUpper(text);
    for (char& c : strUpper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return strUpper;
}

// "item1.TEL;TYPE=cell;PREF=1:value"; parameter values may be quoted and hold ':' then.
std::optional<Property> ParseProperty(std::string_view line, std::uint32_t nLine) {
    Property property;
    property.nLine = nLine;
    std::size_t i = 0;
    while (i < line.size() && line[i] != ';' && line[i] != ':') {
        ++i;
    }
    if (i == line.size()) {
        return std::nullopt;
    }
    std::string_view name = line.substr(0, i);
    if (const std::size_t nDot = name.rfind('.'); nDot != std::string_view::npos) {
        name.remove_prefix(nDot + 1);
    }
    property.strName = Upper(Trim(name));
    while (i < line.size() && line[i] == ';') {
        const std::size_t nStart = ++i;
        bool bQuoted = false;
        while (i < line.size() && (bQuoted || (line[i] != ';' && line[i] != ':'))) {
            if (line[i] == '"') {
                bQuoted = !bQuoted;
            }
            ++i;
        }
        const std::string_view param = line.substr(nStart, i - nStart);
        const std::size_t nEquals = param.find('=');
        std::string strValue(nEquals == std::string_view::npos ? "" : param.substr(nEquals + 1));
        std::erase(strValue, '"');
        property.params.emplace_back(Upper(Trim(param.substr(0, nEquals))), std::move(strValue));
    }
    if (i == line.size()) {
        return std::nullopt;
    }
    property.strValue = std::string(line.substr(i + 1));
    return property;
}

// Logical lines: a line that begins with a blank continues the one before (the blank goes); a
// quoted-printable value that ends in "=" continues on the next line as it is.
std::vector<Property> Unfold(const std::vector<PhysicalLine>& lines,
                             std::vector<FileDiagnostic>& diagnostics, const std::string& strFile) {
    std::vector<std::pair<std::string, std::uint32_t>> logical;
    bool bSoftBreak = false;
    for (const PhysicalLine& line : lines) {
        const bool bFolded = !line.text.empty() && (line.text[0] == ' ' || line.text[0] == '\t');
        if (!logical.empty() && bSoftBreak) {
            logical.back().first.append(line.text);
        } else if (!logical.empty() && bFolded) {
            logical.back().first.append(line.text.substr(1));
        } else if (Trim(line.text).empty()) {
            bSoftBreak = false;
            continue;
        } else {
            logical.emplace_back(std::string(line.text), line.nLine);
        }
        const std::string& strNow = logical.back().first;
        bSoftBreak =
            !strNow.empty() && strNow.back() == '=' &&
            Upper(strNow.substr(0, strNow.find(':'))).find("QUOTED-PRINTABLE") != std::string::npos;
        if (bSoftBreak) {
            logical.back().first.pop_back();
        }
    }
    std::vector<Property> properties;
    for (const auto& [strLine, nLine] : logical) {
        if (std::optional<Property> property = ParseProperty(strLine, nLine)) {
            properties.push_back(std::move(*property));
        } else {
            diagnostics.push_back({strFile, nLine, "not a vCard property (no \":\")"});
        }
    }
    return properties;
}

// The value as UTF-8 text, its transfer encoding and character set undone.
std::optional<std::string> DecodeValue(const Property& property) {
    std::string strValue = property.strValue;
    if (property.IsQuotedPrintable()) {
        std::optional<std::string> decoded = DecodeQuotedPrintable(strValue);
        if (!decoded) {
            return std::nullopt;
        }
        strValue = std::move(*decoded);
    }
    return ToUtf8(strValue, property.Param("CHARSET").value_or(""));
}

// 3.0's and 4.0's backslash escapes of a text value.
std::string Unescape(std::string_view text) {
    std::string strOut;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            strOut += c == 'n' || c == 'N' ? ' ' : c;
        } else {
            strOut += text[i];
        }
    }
    return strOut;
}

// Structured value components split at unescaped ';'.
std::vector<std::string> Components(std::string_view text) {
    std::vector<std::string> components(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            components.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == ';') {
            components.emplace_back();
        } else {
            components.back() += text[i];
        }
    }
    for (std::string& strComponent : components) {
        strComponent = Unescape(strComponent);
    }
    return components;
}

// N is Family;Given;Additional;Prefixes;Suffixes: shown as people write it in the West.
std::string NameFromN(std::string_view value) {
    const std::vector<std::string> parts = Components(value);
    std::string strName;
    for (const std::size_t n : {3, 1, 2, 0, 4}) {
        if (n < parts.size() && !Trim(parts[n]).empty()) {
            strName += (strName.empty() ? "" : " ") + std::string(Trim(parts[n]));
        }
    }
    return strName;
}

// "tel:+1-555-0100;ext=12" as "+1-555-0100 ext. 12"; other values as they are.
std::string TelValue(std::string_view value) {
    value = Trim(value);
    if (value.size() >= 4 && Lower(value.substr(0, 4)) == "tel:") {
        value.remove_prefix(4);
        std::string strNumber(value.substr(0, value.find(';')));
        for (std::size_t nParam = value.find(';'); nParam != std::string_view::npos;) {
            const std::size_t nNext = value.find(';', nParam + 1);
            const std::string_view param = value.substr(nParam + 1, nNext - nParam - 1);
            if (Lower(param.substr(0, 4)) == "ext=") {
                strNumber += " ext. " + std::string(param.substr(4));
            }
            nParam = nNext;
        }
        return strNumber;
    }
    return std::string(value);
}

struct Card {
    std::uint32_t nBeginLine = 0;
    std::string strFn;
    std::string strN;
    std::string strOrg;
    std::vector<std::pair<std::string, std::uint32_t>> tels;
    std::optional<std::string> error;  // the first thing that made the card unreadable
};

void FinishCard(Card& card, const std::string& strFile, ParsedFile& parsed) {
    if (card.error) {
        parsed.diagnostics.push_back({strFile, card.nBeginLine, *card.error});
        return;
    }
    std::string strName = CleanName(card.strFn, MAX_NAME_BYTES);
    if (strName.empty()) {
        strName = CleanName(card.strN, MAX_NAME_BYTES);
    }
    if (strName.empty()) {
        strName = CleanName(card.strOrg, MAX_NAME_BYTES);
    }
    if (card.tels.empty()) {
        return;  // an address book holds many cards without numbers: nothing to match
    }
    if (strName.empty()) {
        parsed.diagnostics.push_back(
            {strFile, card.nBeginLine, "card with numbers but no name (FN, N or ORG)"});
        return;
    }
    for (auto& [strNumber, nLine] : card.tels) {
        parsed.numbers.push_back({strName, std::move(strNumber), strFile, nLine});
    }
}

}  // namespace

ParsedFile ReadVcard(std::string_view text, const std::string& strFile) {
    ParsedFile parsed;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::optional<Card> card;
    bool bStrayReported = false;
    for (const Property& property : Unfold(SplitLines(text), parsed.diagnostics, strFile)) {
        const std::string strValueUpper = Upper(Trim(property.strValue));
        if (property.strName == "BEGIN" && strValueUpper == "VCARD") {
            if (card) {
                card->error = "card not closed by END:VCARD before the next BEGIN:VCARD";
                FinishCard(*card, strFile, parsed);
            }
            card = Card{};
            card->nBeginLine = property.nLine;
            continue;
        }
        if (!card) {
            if (!bStrayReported) {
                parsed.diagnostics.push_back(
                    {strFile, property.nLine, "outside BEGIN:VCARD and END:VCARD"});
                bStrayReported = true;
            }
            continue;
        }
        if (property.strName == "END" && strValueUpper == "VCARD") {
            FinishCard(*card, strFile, parsed);
            card.reset();
            bStrayReported = false;
            continue;
        }
        const bool bWanted = property.strName == "FN" || property.strName == "N" ||
                             property.strName == "ORG" || property.strName == "TEL";
        if (!bWanted || card->error) {
            continue;
        }
        const std::optional<std::string> value = DecodeValue(property);
        if (!value) {
            card->error = property.strName + " at line " + std::to_string(property.nLine) +
                          ": bad quoted-printable or text not in its character set";
            continue;
        }
        if (property.strName == "FN") {
            card->strFn = Unescape(*value);
        } else if (property.strName == "N") {
            card->strN = NameFromN(*value);
        } else if (property.strName == "ORG") {
            card->strOrg = Components(*value)[0];
        } else if (std::string strTel = TelValue(*value); !strTel.empty()) {
            card->tels.emplace_back(std::move(strTel), property.nLine);
        }
    }
    if (card) {
        // Cut short, as a copy still being written is: what it holds is read, and said.
        parsed.diagnostics.push_back(
            {strFile, card->nBeginLine, "card not closed by END:VCARD at the end of the file"});
        FinishCard(*card, strFile, parsed);
    }
    return parsed;
}

}  // namespace velmarik::contacts
