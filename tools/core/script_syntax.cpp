// Splitting input lines into words and reading numbers, as the tool's line grammar wants.
#include "tools/core/script_syntax.h"

#include <charconv>

namespace velmarik::tool {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Fills words left to right and returns at the first error with words cleared, so a caller gets
// either the whole line or strError, not a partly read command. An empty line, or one with only a
// comment, gives no words and no error.
Tokenized Tokenize(std::string_view line) {
    Tokenized result;
    std::size_t i = 0;
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            break;
        }
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool bClosed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    bClosed = true;
                    break;
                }
                // i already points past the backslash, so line[i] is the character it may escape.
                // Only a quote or another backslash is taken that way; in "a\n" the backslash and
                // the n both stay in the word.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else {
                    word += c;
                }
            }
            if (!bClosed) {
                result.words.clear();
                result.strError = "unterminated quote";
                return result;
            }
            // Refuses "ab"cd rather than splitting it in two or joining it into one word.
            if (i < line.size() && !IsBlank(line[i])) {
                result.words.clear();
                result.strError = "a blank must follow a closing quote";
                return result;
            }
        } else {
            // A quote inside a bare word is an ordinary character here: ab"c stays ab"c.
            while (i < line.size() && !IsBlank(line[i])) {
                word += line[i++];
            }
        }
        result.words.push_back(std::move(word));
    }
    return result;
}

// Takes off the sign, then the 0x, reads the rest as an unsigned magnitude and applies the sign
// last. So -0x10 gives -16.
std::optional<std::int64_t> ParseInteger(std::string_view word) {
    bool bNegative = false;
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
        bNegative = word.front() == '-';
        word.remove_prefix(1);
    }
    int nBase = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        nBase = 16;
        word.remove_prefix(2);
    }
    // from_chars would take a second sign after the one handled above; digits only from here.
    if (word.empty() || word.front() == '-' || word.front() == '+') {
        return std::nullopt;
    }
    std::uint64_t nMagnitude = 0;
    const auto [pEnd, ec] =
        std::from_chars(word.data(), word.data() + word.size(), nMagnitude, nBase);
    // pEnd must reach the end of the word, or 12a would pass as 12.
    if (ec != std::errc() || pEnd != word.data() + word.size()) {
        return std::nullopt;
    }
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 63;
    if (nMagnitude > LIMIT || (!bNegative && nMagnitude == LIMIT)) {
        return std::nullopt;
    }
    if (bNegative) {
        // 2^63 does not fit a positive int64, so the lowest value is returned directly instead of
        // by negation.
        return nMagnitude == LIMIT ? INT64_MIN : -static_cast<std::int64_t>(nMagnitude);
    }
    return static_cast<std::int64_t>(nMagnitude);
}

std::optional<std::uint8_t> ParseHexByte(std::string_view word) {
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    // At most two digits remain, so the value cannot exceed 0xFF and the cast below loses nothing.
    if (word.empty() || word.size() > 2) {
        return std::nullopt;
    }
    unsigned nValue = 0;
    const auto [pEnd, ec] = std::from_chars(word.data(), word.data() + word.size(), nValue, 16);
    if (ec != std::errc() || pEnd != word.data() + word.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(nValue);
}

std::string ToUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace velmarik::tool
