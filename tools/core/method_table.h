// The control's 21 automation methods as the tool calls them: their names, the parameters a line
// gives them, the call on the public API, and the reference that velmarik help, the man page and
// docs/reference.md show for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmarik/velmarik.h"

namespace velmarik::tool {

enum class ParamKind { I4, I2, Text };

struct Param {
    const char* szName;  // the type library's
    ParamKind eKind;
    const char* szMeaning = "";  // what it is, its unit and its range
};

// An argument keeps its type: a number for I4 and I2, a text for BSTR.
using ArgValue = std::variant<std::int32_t, std::string>;

struct CallResult {
    std::int32_t nResult = 0;
    std::optional<std::string> lpnumber;  // GetSerialNo's output parameter
};

struct MethodInfo {
    const char* szName;
    // The parameters a line gives, in order; GetSerialNo's lpnumber is part of the result.
    std::vector<Param> params;
    CallResult (*pInvoke)(CVelmarikControl& control, const std::vector<ArgValue>& args);
    // The reference: what the method does, what it answers, how long it may hold the caller (the
    // control's thread, and with it every other call and event), and the events that follow.
    const char* szDoes = "";
    const char* szResult = "";
    const char* szBlocks = "";
    const char* szLeadsTo = "";
};

// In DISPID order: a method's DISPID is its index plus 1.
const std::vector<MethodInfo>& Methods();
// Case-insensitive; nullptr for a name that is no method.
const MethodInfo* FindMethod(std::string_view name);

// "unknown method \"Dail\"; did you mean Dial?", the suggestion where one is near: the words of
// the tool, serve and mqtt alike.
std::string UnknownMethodError(std::string_view name);

// The method whose name is closest to a misspelt one (a letter missing, extra, wrong or two
// swapped, a third of the name at most, case ignored); nullptr when none is that close.
const MethodInfo* SuggestMethod(std::string_view name);

// What the exit status counts as a failed call: 0 from the methods that succeed with 1, -1 from
// Init, and 2 (no adapter) from GetPhoneState, whose 0 and 1 are states.
bool IsFailure(const MethodInfo& method, std::int32_t nResult);

// The argument for one parameter; an error text when the word does not fit it.
std::variant<ArgValue, std::string> ParseArg(const Param& param, std::string_view word);

// "Dial takes 2 arguments: lAudioDeviceID OutNum".
std::string Signature(const MethodInfo& method);

}  // namespace velmarik::tool
