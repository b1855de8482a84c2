// The control's eight automation events as every way in shows them: their names and parameters,
// what each value means, the words the tool prints for it, and the key codes of the keypad.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmarik::tool {

struct EventValue {
    std::int32_t nValue;
    const char* szLabel;    // what the tool prints for it: "off hook"
    const char* szMeaning;  // when it comes, for the reference
};

struct EventParam {
    const char* szName;  // the type library's
    const char* szType;  // I2, I4 or BSTR
    const char* szMeaning;
    // The values that have a meaning of their own, where the parameter is a state.
    std::vector<EventValue> values;
};

struct EventInfo {
    const char* szName;
    std::vector<EventParam> params;  // in the type library's order
    const char* szWhen;
    const char* szNote = "";
};

// In DISPID order: an event's DISPID is its index plus 1.
const std::vector<EventInfo>& Events();
// Case-insensitive; nullptr for a name that is no event.
const EventInfo* FindEvent(std::string_view name);
// The tool's words for a state value of an event's parameter; nullptr for a value without any.
const char* EventValueLabel(std::string_view event, std::string_view param, std::int32_t nValue);

// A key report's code, 0 to 15, and what OnPhoneKBDPress carries for it.
struct KeyCode {
    int nCode;
    std::int32_t nKey;  // the character's code, 0 for none
    const char* szKey;  // the character, or "none"
};
const std::vector<KeyCode>& KeyCodes();

}  // namespace velmarik::tool
