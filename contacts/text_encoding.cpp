// Character sets through the C library's iconv, so that exports in GBK or Windows-1252 read too.
#include "contacts/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace velmarik::contacts {

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, std::uint32_t& nCode) {
    const auto Byte = [&](std::size_t n) { return static_cast<unsigned char>(text[n]); };
    const unsigned char nLead = Byte(i);
    if (nLead < 0x80) {
        nCode = nLead;
        return 1;
    }
    const std::size_t nLength = nLead >= 0xF0 && nLead <= 0xF4   ? 4
                                : nLead >= 0xE0 && nLead <= 0xEF ? 3
                                : nLead >= 0xC2 && nLead <= 0xDF ? 2
                                                                 : 0;
    if (nLength == 0 || i + nLength > text.size()) {
        return 0;
    }
    nCode = nLead & (0x7F >> nLength);
    for (std::size_t n = 1; n < nLength; ++n) {
        if ((Byte(i + n) & 0xC0) != 0x80) {
            return 0;
        }
        nCode = (nCode << 6) | (Byte(i + n) & 0x3F);
    }
    const std::uint32_t nMin = nLength == 2 ? 0x80 : nLength == 3 ? 0x800 : 0x10000;
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) {
        return 0;
    }
    return nLength;
}

namespace {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    std::uint32_t nCode = 0;
    return Utf8SequenceAt(text, i, nCode);
}

// Owns one conversion descriptor.
class CIconv {
  public:
    CIconv(const std::string& strTo, const std::string& strFrom)
        : m_cd(iconv_open(strTo.c_str(), strFrom.c_str())) {}
    ~CIconv() {
        if (Ok()) {
            iconv_close(m_cd);
        }
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> Convert(std::string_view text) {
        std::string strOut;
        char* pIn = const_cast<char*>(text.data());
        std::size_t nIn = text.size();
        char buffer[1024];
        while (nIn > 0) {
            char* pOut = buffer;
            std::size_t nOut = sizeof buffer;
            const std::size_t nResult = iconv(m_cd, &pIn, &nIn, &pOut, &nOut);
            strOut.append(buffer, static_cast<std::size_t>(pOut - buffer));
            if (nResult == static_cast<std::size_t>(-1) && errno != E2BIG) {
                return std::nullopt;
            }
        }
        return strOut;
    }

  private:
    iconv_t m_cd;
};

}  // namespace

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t nLength = Utf8SequenceLength(text, i);
        if (nLength == 0) {
            return false;
        }
        i += nLength;
    }
    return true;
}

std::optional<std::string> ToUtf8(std::string_view text, std::string_view charset) {
    const std::string strCharset = Lower(Trim(charset));
    if (strCharset.empty() || strCharset == "utf-8" || strCharset == "utf8") {
        if (IsUtf8(text)) {
            return std::string(text);
        }
        if (!strCharset.empty()) {
            return std::nullopt;
        }
    }
    CIconv converter("UTF-8", strCharset.empty() ? "WINDOWS-1252" : strCharset);
    if (!converter.Ok()) {
        return std::nullopt;
    }
    return converter.Convert(text);
}

std::optional<std::string> DecodeQuotedPrintable(std::string_view text) {
    const auto Hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string strOut;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            strOut += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            break;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int nHigh = Hex(text[i + 1]);
        const int nLow = Hex(text[i + 2]);
        if (nHigh < 0 || nLow < 0) {
            return std::nullopt;
        }
        strOut += static_cast<char>(nHigh * 16 + nLow);
        i += 2;
    }
    return strOut;
}

std::string_view Trim(std::string_view text) {
    const auto IsBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text) {
    std::string strLower(text);
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strLower;
}

std::string CleanName(std::string_view text, std::size_t nMaxBytes) {
    std::string strClean;
    bool bBlank = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t nLength = Utf8SequenceLength(text, i);
        if (nLength == 0) {
            ++i;  // not UTF-8: dropped rather than passed on
            continue;
        }
        const auto nByte = static_cast<unsigned char>(text[i]);
        // C0, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
        const bool bControl = nByte < 0x20 || nByte == 0x7F ||
                              (nByte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (bControl || nByte == ' ') {
            bBlank = !strClean.empty();
            i += nLength;
            continue;
        }
        const std::size_t nNeeded = nLength + (bBlank ? 1 : 0);
        if (strClean.size() + nNeeded > nMaxBytes) {
            break;
        }
        if (bBlank) {
            strClean += ' ';
            bBlank = false;
        }
        strClean.append(text.substr(i, nLength));
        i += nLength;
    }
    return strClean;
}

}  // namespace velmarik::contacts
