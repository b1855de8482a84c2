// The words of one input line of the tool (blanks between them, double quotes around texts, "#"
// before a comment) and the numbers they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarik::tool {

struct Tokenized {
    std::vector<std::string> words;
    std::string strError;  // set when the line cannot be split (an unterminated quote)
};

// Words are separated by blanks (spaces, tabs, a trailing carriage return). A word that begins
// with a double quote runs to the next unescaped one, \" and \\ standing for " and \, so ""
// is an empty word. A "#" that begins a word starts a comment, so Dial 0 123# dials "123#".
Tokenized Tokenize(std::string_view line);

// Decimal with an optional sign, or hexadecimal after 0x; nothing for anything else, or for a
// value beyond 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view word);

// One byte in hexadecimal, with or without 0x: "FF", "0x1f", "7".
std::optional<std::uint8_t> ParseHexByte(std::string_view word);

// Upper-case ASCII, for matching names regardless of case.
std::string ToUpper(std::string_view text);

}  // namespace velmarik::tool
