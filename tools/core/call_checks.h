// What a caller from outside the process (a script, a web page, a broker's client) may ask of the
// control: bounds on texts and lines, the plain-name rule for recordings, and JSON arguments
// checked against the method table. Every bridge calls these, so all of them refuse the same.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/core/method_table.h"

namespace velmarik::tool {

using Json = nlohmann::ordered_json;

// A dialled number, an outside-line code or a serial number. An international number has at most
// 15 digits; with an outside-line code, pauses and the tones dialled after the answer (an
// extension, a conference PIN) 64 leave room, and cost the control at most five dial reports of a
// second each, where a longer text would hold every other caller and event up for minutes.
inline constexpr std::size_t MAX_NUMBER_TEXT = 64;
// strFileName from a script: the longest full path the control can record to at all.
inline constexpr std::size_t MAX_FILE_NAME_TEXT = 259;
// A recording's name from a remote caller: a plain name in the record directory.
inline constexpr std::size_t MAX_RECORD_NAME = 128;
// One line of a script; what is longer is no script line, and nothing of it is kept.
inline constexpr std::size_t MAX_SCRIPT_LINE = 64 * 1024;
// "a line over 65536 bytes; nothing more of the input is read"
std::string TooLongLineError();

// What is wrong with the arguments' sizes, for every caller but the C++ API's own; nothing when
// they are within bounds. Shorter texts that the control refuses (a four-digit outcode) still
// reach it and get its 0.
std::optional<std::string> CheckArgBounds(const MethodInfo& method,
                                          const std::vector<ArgValue>& args);

// A page must not choose where files are written, nor what a terminal or a file manager shows: a
// recording's name is valid UTF-8, printable (no C0 or C1 control, no format character such as
// the bidirectional ones, zero-width ones, the byte order mark or tag characters, no filler or
// variation selector drawn as nothing, no line separator, no noncharacter), does not begin with
// "-", "." or a space, holds no "/", "\", ":" or "..", and has at most 128 bytes; or it is
// empty, for the control's own default there.
bool IsPlainRecordName(std::string_view name);

// The bounds, and for StartRecordFile the plain-name rule: what a remote caller's call must pass.
std::optional<std::string> CheckRemoteCall(const MethodInfo& method,
                                           const std::vector<ArgValue>& args);

// How deep a caller's JSON may nest: a request is two levels deep, and what reads it (error
// texts that quote a value) may then recurse without a care.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// One JSON value and nothing else around it but blanks; nothing for anything else. A NUL byte
// anywhere refuses the text (a JSON text cannot hold one), and so do an object that gives a key
// twice and a value nested deeper than MAX_JSON_DEPTH, which *pError then names.
std::optional<Json> ParseJsonText(std::string_view text, std::string* pError = nullptr);

// A JSON array as the method's arguments: integers within I4 and I2 for numbers (1.0 is not
// one), texts without NUL for BSTR, as many as the method takes; then CheckRemoteCall. The
// error text otherwise.
std::variant<std::vector<ArgValue>, std::string> ArgsFromJson(const MethodInfo& method,
                                                              const Json& args);

// A value as an error text may quote it: short, and valid JSON.
std::string QuoteJson(const Json& value);

}  // namespace velmarik::tool
