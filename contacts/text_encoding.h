// The byte-level pieces of address-book files: UTF-8 checks, other character sets,
// quoted-printable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarik::contacts {

// The length of the well-formed UTF-8 sequence at i (shortest form, no surrogate, at most
// U+10FFFF) and its code point; 0 for anything else (a stray or cut-short byte).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, std::uint32_t& nCode);
bool IsUtf8(std::string_view text);
// Text in a named character set ("UTF-8", "ISO-8859-1", "GBK", ...) as UTF-8; nullopt when the
// set is unknown or the bytes are not of it. Empty: UTF-8, or Windows-1252 where the bytes are no
// UTF-8 (what older exports write without saying so).
std::optional<std::string> ToUtf8(std::string_view text, std::string_view charset);
// nullopt for a malformed escape; "=" at the very end (a soft break the unfolding left) is dropped.
std::optional<std::string> DecodeQuotedPrintable(std::string_view text);
std::string_view Trim(std::string_view text);
std::string Lower(std::string_view text);
// Control characters out, runs of white space as one blank, at most nMaxBytes (cut at a
// character's boundary): what may go into a name that is shown and sent on.
std::string CleanName(std::string_view text, std::size_t nMaxBytes);

}  // namespace velmarik::contacts
