// The event table: one row per automation event, with the meaning of each of its values.
#include "tools/core/event_table.h"

#include <string>

#include "tools/core/script_syntax.h"

namespace velmarik::tool {

namespace {

// Describes the control's events and key codes as constant tables, so that other code can look up
// names, parameters and labels as data. Events builds its table on the first call; FindEvent
// searches it for a whole row, and EventValueLabel goes down from event to parameter to value for
// one label. Line supplies the line parameter that every event has. KeyCodes is a table of its
// own, which the two searches do not use.
EventParam Line() {
    // The empty list means that the values have no labels, so EventValueLabel gives nullptr for a
    // line number.
    return {"lAudioDeviceID", "I4", "the line, 0 to 7", {}};
}

}  // namespace

// The table is a function-local static: built once, even with several threads calling, and alive
// until the program exits. That is why FindEvent can return pointers into it.
const std::vector<EventInfo>& Events() {
    // A row holds the event's name, its parameters in the order of the arguments, when it fires
    // and, for some, a note. The order matters: OnDeviceDetect has bState before the line. A value
    // is its number, a short label and a longer meaning; parameters that take a free range leave
    // the values empty.
    static const std::vector<EventInfo> events = {
        {"OnIncomingPhone",
         {Line(),
          {"IncomingNum",
           "BSTR",
           "the caller's number as the adapter sent it: 0 to 14 of 0-9, *, # and :, possibly "
           "empty",
           {}}},
         "The adapter sent the caller's number (caller ID), as a rule between the first ring "
         "and the second.",
         "With --contacts or --lookup-url, the tool's and the bridges' JSON add callerName and "
         "nameSource (contacts or lookup; null without a name), and a name the lookup server "
         "finds later follows as a CallerName event with the same three fields "
         "(docs/contacts.md)."},
        {"OnPhoneKBDPress",
         {Line(),
          {"Key",
           "I4",
           "the key's character code: 48 to 57 for 0 to 9, 42 for *, 35 for #, 112 for p; 0 for "
           "a key code without a character (see the key codes)",
           {}},
          {"Position", "I4", "always 0", {}}},
         "A key was pressed on the handset's keypad (the adapter's key report)."},
        {"OnDeviceDetect",
         {{"bState",
           "I2",
           "whether the adapter came or went",
           {{1, "adapter plugged in",
             "an adapter arrived and took this line (the lowest free one), at Init or later"},
            {0, "adapter removed", "the line's adapter is gone; the line is free again"}}},
          Line()},
         "An adapter arrived on a line or left it: after Init, at the system's hot-plug notice, "
         "or at the discovery pass every two seconds.",
         "The state comes first and the line second, unlike every other event."},
        {"OnPhoneStateChange",
         {Line(),
          {"bState",
           "I2",
           "the hook state the adapter reported",
           {{1, "off hook",
             "the adapter reported off hook: the handset lifted, or after OffHand or Dial; "
             "with every such report, also while already off hook"},
            {0, "on hook",
             "the adapter reported on hook while the line was off hook or a hang-up had been "
             "asked for (OnHand)"},
            {2, "hold ended (on hook while held)",
             "the adapter reported on hook while the line was held: the hold is over, and the "
             "control still counts the line off hook until the next on-hook report, which gives "
             "0"}}}},
         "The adapter's status report changed the line's hook state."},
        {"OnPhoneRing",
         {Line(),
          {"bState",
           "I2",
           "whether the line rings",
           {{1, "ringing", "a status report with the ring bit: one with every such report"},
            {0, "ringing stopped",
             "the first status report without the ring bit after ringing: between two rings "
             "and after the last"}}}},
         "The line rings, or a ring ended."},
        {"OnStopLiuyan",
         {Line()},
         "The adapter reported the stop of message recording (liuyan, its report of type 4); the "
         "report's data byte is not passed on."},
        {"OnMuteKey",
         {Line(),
          {"bStatus",
           "I2",
           "the data byte of the adapter's mute-key report, 0 to 255, as it came (200 stays "
           "200); the control gives it no meaning of its own and changes no state",
           {}}},
         "The adapter's mute key was pressed (its report of type 5). Mute, the method, is not "
         "reported here."},
        {"OnHoldKey",
         {Line(),
          {"param",
           "I2",
           "whether the line is held",
           {{1, "held",
             "the adapter reported the hold while the line was off hook: its hold key, or after "
             "Hold(line, 1)"},
            {0, "back from hold",
             "the adapter reported off hook while the line was held: the call is taken back"}}}},
         "The line went on hold or came back from it."},
    };
    return events;
}

// Ignores case by comparing both names in upper case: "onphonering" finds OnPhoneRing, but
// "PhoneRing" finds nothing, as the whole name must match. An unknown name gives nullptr.
const EventInfo* FindEvent(std::string_view name) {
    const std::string strUpper = ToUpper(name);
    for (const EventInfo& event : Events()) {
        if (ToUpper(event.szName) == strUpper) {
            return &event;
        }
    }
    return nullptr;
}

// Matches the names exactly, case included, unlike FindEvent. The event is needed as well as the
// parameter, because several events have a bState: 0 is "adapter removed" for OnDeviceDetect and
// "ringing stopped" for OnPhoneRing.
const char* EventValueLabel(std::string_view event, std::string_view param, std::int32_t nValue) {
    for (const EventInfo& info : Events()) {
        if (info.szName != event) {
            continue;
        }
        for (const EventParam& eventParam : info.params) {
            if (eventParam.szName != param) {
                continue;
            }
            for (const EventValue& value : eventParam.values) {
                // Compared by number and not used as an index, since the rows are not sorted:
                // OnPhoneStateChange lists 1, 0, 2.
                if (value.nValue == nValue) {
                    return value.szLabel;
                }
            }
        }
    }
    // Reached for an unknown event or parameter and for a value without a label, such as the mute
    // key's data byte, so a caller must test the result before using it as text.
    return nullptr;
}

// Each row is the code, its character and a label, with code n at index n from 0 to 15. A
// character of 0 marks the codes without one (10, 14 and 15), which is not the same as code 0,
// whose character is '0', or 48. Code 11 gives '*', the 42 that OnPhoneKBDPress describes.
const std::vector<KeyCode>& KeyCodes() {
    static const std::vector<KeyCode> codes = {
        {0, '0', "0"},  {1, '1', "1"},  {2, '2', "2"},   {3, '3', "3"},
        {4, '4', "4"},  {5, '5', "5"},  {6, '6', "6"},   {7, '7', "7"},
        {8, '8', "8"},  {9, '9', "9"},  {10, 0, "none"}, {11, '*', "*"},
        {12, '#', "#"}, {13, 'p', "p"}, {14, 0, "none"}, {15, 0, "none"},
    };
    return codes;
}

}  // namespace velmarik::tool
