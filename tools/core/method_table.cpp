// The method table: one row per automation method, each with its parameters and its call.
#include "tools/core/method_table.h"

#include <algorithm>
#include <cctype>

#include "tools/core/script_syntax.h"

namespace velmarik::tool {

namespace {

std::int32_t I4(const std::vector<ArgValue>& args, std::size_t i) {
    return std::get<std::int32_t>(args[i]);
}
std::int16_t I2(const std::vector<ArgValue>& args, std::size_t i) {
    return static_cast<std::int16_t>(std::get<std::int32_t>(args[i]));
}
const std::string& Text(const std::vector<ArgValue>& args, std::size_t i) {
    return std::get<std::string>(args[i]);
}

constexpr Param LINE{"lAudioDeviceID", ParamKind::I4,
                     "the line, 0 to 7: the place of its adapter in the device table, where a new "
                     "adapter takes the lowest free one"};

// The texts that several methods share.
constexpr const char* SENT =
    "1 when the command went to the line's adapter; 0 for a line outside "
    "0 to 7 or without an adapter (nothing sent). A 1 says nothing of "
    "what the adapter did.";
constexpr const char* ONE_REPORT =
    "No pause: up to 500 ms for its report when the adapter does "
    "not take it at once.";
constexpr const char* NO_EVENT = "None.";
constexpr const char* ON_OFF = "0 off; any other value on";
constexpr const char* FLASH_TIME =
    "the length of the flash, in the adapter's own unit, unscaled: "
    "only the low 8 bits are sent, 0 to 255 (300 goes as 44, -1 "
    "as 255)";
constexpr const char* TRANSFER_TIME =
    "the length of the transfer's flash, in the adapter's own "
    "unit, unscaled: only the low 8 bits are sent, 0 to 255";

// A method of one line and one 16-bit parameter, the commonest shape.
template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t, std::int16_t)>
CallResult LineAndShort(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0), I2(a, 1)), std::nullopt};
}

template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t)>
CallResult LineOnly(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0)), std::nullopt};
}

template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t, const std::string&)>
CallResult LineAndText(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0), Text(a, 1)), std::nullopt};
}

CallResult CallInit(CVelmarikControl& c, const std::vector<ArgValue>&) {
    return {c.Init(), std::nullopt};
}

CallResult CallGetSerialNo(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    std::string number;
    const std::int16_t nResult = c.GetSerialNo(I4(a, 0), number);
    return {nResult, number};
}

CallResult CallStartRecordFile(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {c.StartRecordFile(I4(a, 0), Text(a, 1), I2(a, 2)), std::nullopt};
}

using C = CVelmarikControl;

}  // namespace

const std::vector<MethodInfo>& Methods() {
    static const std::vector<MethodInfo> methods = {
        {"Dial",
         {LINE,
          {"OutNum", ParamKind::Text,
           "the number: 0-9, * and #, P or p for a pause; any other character keeps its place "
           "as an empty digit. The tool and the bridges take at most 64 characters"}},
         LineAndText<&C::Dial>,
         "Dials a number. A line on hook goes off hook first (the hook command 1) and waits "
         "100 ms; then the number goes out in dial reports of up to 14 digits, each after a pause "
         "of 1000 ms. An empty number dials nothing.",
         "1 when dialled, whether or not each report reached the adapter; 0 for a line outside 0 "
         "to 7, or when going off hook failed (a line without an adapter): nothing dialled, no "
         "pause.",
         "1000 ms for every 14 digits, and 100 ms more from on hook: 1.1 s for up to 14 digits, "
         "2.1 s for up to 28, 5.1 s for 64; plus up to 500 ms for every report the adapter does "
         "not take at once.",
         "From on hook: OnPhoneStateChange(line, 1) when the adapter reports going off hook."},
        {"OnHand",
         {LINE},
         LineOnly<&C::OnHand>,
         "Hangs up: the hook command 0. The control notes the hang-up, so that the adapter's next "
         "on-hook report gives OnPhoneStateChange(line, 0) even where the line was not known to be "
         "off hook.",
         SENT,
         ONE_REPORT,
         "OnPhoneStateChange(line, 0) when the adapter reports on hook; from a held line "
         "OnPhoneStateChange(line, 2) first, then 0 with the next on-hook report."},
        {"GetPhoneState",
         {LINE},
         LineOnly<&C::GetPhoneState>,
         "Tells the line's state as the control knows it from the adapter's reports. Sends "
         "nothing.",
         "2 no adapter on the line (also for a line outside 0 to 7); 1 off hook, held included; "
         "0 on hook.",
         "Never, beyond the control's queue.",
         NO_EVENT},
        {"Init",
         {},
         CallInit,
         "Starts the control: the record directory becomes Record under the current directory, "
         "and a discovery pass opens every adapter plugged in, each into the lowest free line. "
         "May be called again at any time: adapters already open keep their lines. The tool "
         "calls it before every command's first call.",
         "0 when at least one adapter is in the device table; -1 when none is.",
         "100 ms for every adapter it opens, and the reading of the system's device list.",
         "OnDeviceDetect(1, line) for every adapter it opened, after Init has returned; "
         "OnDeviceDetect(0, line) for lines whose adapter is gone."},
        {"Flash",
         {LINE, {"nFlashTime", ParamKind::I2, FLASH_TIME}},
         LineAndShort<&C::Flash>,
         "A hook flash, as a call waiting or the exchange's services want it; only while off "
         "hook. Sends the flash time, waits 50 ms, then the flash itself (the execute command "
         "1).",
         "1 when both commands went out; 0 on hook, after the control's box "
         "\"Flash只有在摘机状态下可用!\" (flash works only while off hook) and with nothing sent; "
         "0 for a line outside 0 to 7 or without an adapter.",
         "50 ms, plus up to 500 ms for each of its two reports. On hook: as long as the host's "
         "box takes (the tool prints it and goes on at once).",
         "None of its own; on hook, the control's box."},
        {"StopRecord",
         {LINE},
         LineOnly<&C::StopRecord>,
         "Stops the running recording, which must be this line's: the line's audio route is "
         "switched off and the sound input stopped. The file is complete a moment later, when "
         "the first buffer after the stop is back.",
         "1 when no recording runs or the stop has been issued; 0 when the recording is another "
         "line's (it goes on) or the sound input refuses to stop.",
         ONE_REPORT,
         "The module's box \"Time is too short, there is no data!\" when not one sample was "
         "recorded (the file is written all the same, with no data)."},
        {"OffHand",
         {LINE},
         LineOnly<&C::OffHand>,
         "Goes off hook, as lifting the handset does: the hook command 1. It changes no state "
         "itself; the adapter's report does.",
         SENT,
         ONE_REPORT,
         "OnPhoneStateChange(line, 1) when the adapter reports off hook (OnHoldKey(line, 0) "
         "instead on a held line)."},
        {"RingSet",
         {LINE,
          {"nRing", ParamKind::I2,
           "0 the adapter rings for incoming calls; any other value silences it"}},
         LineAndShort<&C::RingSet>,
         "Lets the adapter's ringer sound or silences it, a setting of the adapter (the ring "
         "command carries 1 for nRing 0, else 0). The line's OnPhoneRing events come either way.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetVOIPIO",
         {LINE, {"nStatus", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::SetVOIPIO>,
         "Switches the adapter's VOIP audio route (route value 1) on or off: the line's audio to "
         "and from the PC's sound card, for a softphone. Each call sends one route value; 0 "
         "switches the route off. StartRecordFile with nType 0 switches it on by itself.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetTalkRecIO",
         {LINE, {"nStatus", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::SetTalkRecIO>,
         "Switches the adapter's talk-recording route (route value 64) on or off: the call's "
         "audio to the PC's sound input, to record the call. StartRecordFile with nType 1 "
         "switches it on by itself, and StopRecord off.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetLiuyanRecIO",
         {LINE, {"nStatus", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::SetLiuyanRecIO>,
         "Switches the adapter's message-recording route (liuyan, route value 16) on or off: the "
         "audio of a message left on the line to the PC's sound input. StartRecordFile with nType "
         "2 switches it on by itself.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetSerialNo",
         {LINE, {"number", ParamKind::Text, "the serial number, 1 to 7 bytes, stored as they are"}},
         LineAndText<&C::SetSerialNo>,
         "Stores a serial number in the adapter, which answers GetSerialNo with it from then "
         "on.",
         "1 when sent; 0 with nothing sent for an empty number or one of more than 7 bytes, for a "
         "line outside 0 to 7 or without an adapter.",
         ONE_REPORT,
         NO_EVENT},
        {"GetSerialNo",
         {LINE},
         CallGetSerialNo,
         "Asks the adapter for its serial number and waits for the answer. The number read is "
         "part of the result: \"serialNo\" (and \"lpnumber\", the type library's name) in JSON, "
         "after the result in text.",
         "1 and the number, up to 7 characters (to the first zero byte); 0 and an empty number "
         "when the line has no adapter (at once) or no answer came within 2 s.",
         "Up to 2000 ms for the answer, plus up to 500 ms for the query's report.",
         NO_EVENT},
        {"Mute",
         {LINE, {"bOn", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::Mute>,
         "Turns the adapter's mute on or off (the mute command). The adapter's own mute key is "
         "another thing: it is reported as OnMuteKey.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"Hold",
         {LINE,
          {"bOn", ParamKind::I2,
           "1 hold; 0 take the call back; any other value sends hold too, but the control "
           "then does not count the line as held"}},
         LineAndShort<&C::Hold>,
         "Puts the call on hold or takes it back (the hold command). When sent, the control "
         "counts the line as held if bOn is exactly 1 and as not held for any other value.",
         SENT,
         ONE_REPORT,
         "OnHoldKey(line, 1) when the adapter reports the hold while off hook; after taking "
         "back, OnHoldKey(line, 0) when it reports off hook again."},
        {"SetDialTone",
         {LINE, {"bOn", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::SetDialTone>,
         "Turns the adapter's dial tone on or off, a setting of the adapter.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetAutoAnswer",
         {LINE, {"bOn", ParamKind::I2, ON_OFF}},
         LineAndShort<&C::SetAutoAnswer>,
         "Lets the adapter answer incoming calls by itself, or not: a setting of the adapter.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetFlashTime",
         {LINE, {"nFlashTime", ParamKind::I2, FLASH_TIME}},
         LineAndShort<&C::SetFlashTime>,
         "Sends the flash time alone, without a flash: the length the adapter gives its next "
         "flashes.",
         SENT,
         ONE_REPORT,
         NO_EVENT},
        {"SetOutcode",
         {LINE,
          {"outcode", ParamKind::Text, "0 to 3 of 0-9, * and #, P or p; empty clears the code"}},
         LineAndText<&C::SetOutcode>,
         "Stores the adapter's outside-line code: the digits that reach an outside line from an "
         "extension, 9 for instance.",
         "1 when sent; 0 with nothing sent for a code of 4 or more characters, for a line "
         "outside 0 to 7 or without an adapter.",
         ONE_REPORT,
         NO_EVENT},
        {"StartRecordFile",
         {LINE,
          {"strFileName", ParamKind::Text,
           "the WAV file: an absolute path as it is, anything else under the record directory "
           "(Record under the directory of the last Init); empty: sound.wav there. Through serve "
           "and mqtt, a plain file name only, at most 128 bytes"},
          {"nType", ParamKind::I2,
           "the audio route it switches on: 0 VOIP, 1 the talk, 2 a message (liuyan); any other "
           "value switches none"}},
         CallStartRecordFile,
         "Records the PC's sound input (--audio-device) into a WAV file, 8-bit mono at 16000 "
         "samples a second, and switches the line's audio route by nType. One recording at a "
         "time for the whole control; the header is kept up to date every half second, so a "
         "crash loses at most that.",
         "1 while recording; 0 when a recording runs or is still closing (the control's box "
         "\"Is recording or playing...!\"), when the sound input cannot be opened (the module's "
         "box \"Audio can not be open!\"), or when the file cannot be created (no box; -v says "
         "why).",
         "No pause: opening the sound input and the file, and up to 500 ms for the route's "
         "report.",
         "None; StopRecord ends it."},
        {"ZhuanBo",
         {LINE, {"nZhuanboTime", ParamKind::I2, TRANSFER_TIME}},
         LineAndShort<&C::ZhuanBo>,
         "Transfers the call (zhuanbo): only while off hook. Sends the transfer time, waits "
         "50 ms, then the transfer itself (the execute command 0).",
         "1 when both commands went out; 0 on hook, after the control's box "
         "\"转拨只有在摘机状态下可用!\" (transfer works only while off hook) and with nothing "
         "sent; 0 for a line outside 0 to 7 or without an adapter.",
         "50 ms, plus up to 500 ms for each of its two reports.",
         "None of its own; on hook, the control's box."},
    };
    return methods;
}

const MethodInfo* FindMethod(std::string_view name) {
    const std::string strUpper = ToUpper(name);
    for (const MethodInfo& method : Methods()) {
        if (ToUpper(method.szName) == strUpper) {
            return &method;
        }
    }
    return nullptr;
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and adjacent swaps.
// Three rows of the table are all it looks back on, so they are all it keeps: every unknown word
// of a script or a request pays this once per method.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    std::vector<std::size_t> beforeLast(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t nCost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + nCost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], beforeLast[j - 2] + 1);
            }
        }
        std::swap(beforeLast, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

}  // namespace

const MethodInfo* SuggestMethod(std::string_view name) {
    // Long enough a name to be a misspelling rather than a different word.
    constexpr std::size_t MAX_NAME = 64;
    if (name.empty() || name.size() > MAX_NAME) {
        return nullptr;
    }
    const MethodInfo* pBest = nullptr;
    std::size_t nBest = std::max<std::size_t>(1, name.size() / 3) + 1;
    for (const MethodInfo& method : Methods()) {
        const std::size_t nDistance = EditDistance(name, method.szName);
        if (nDistance < nBest) {
            nBest = nDistance;
            pBest = &method;
        }
    }
    return pBest;
}

std::string UnknownMethodError(std::string_view name) {
    const MethodInfo* pNear = SuggestMethod(name);
    return "unknown method \"" + std::string(name) + "\"" +
           (pNear != nullptr ? std::string("; did you mean ") + pNear->szName + "?" : "");
}

bool IsFailure(const MethodInfo& method, std::int32_t nResult) {
    const std::string_view name = method.szName;
    if (name == "Init") {
        return nResult != 0;
    }
    if (name == "GetPhoneState") {
        return nResult == 2;
    }
    return nResult == 0;
}

std::variant<ArgValue, std::string> ParseArg(const Param& param, std::string_view word) {
    if (param.eKind == ParamKind::Text) {
        return ArgValue{std::string(word)};
    }
    const bool bShort = param.eKind == ParamKind::I2;
    const std::int64_t nMin = bShort ? INT16_MIN : INT32_MIN;
    const std::int64_t nMax = bShort ? INT16_MAX : INT32_MAX;
    const std::optional<std::int64_t> nValue = ParseInteger(word);
    if (!nValue || *nValue < nMin || *nValue > nMax) {
        return "bad number \"" + std::string(word) + "\" for " + param.szName + " (" +
               (bShort ? "16" : "32") + "-bit integer)";
    }
    return ArgValue{static_cast<std::int32_t>(*nValue)};
}

std::string Signature(const MethodInfo& method) {
    std::string strSignature = std::string(method.szName) + " takes " +
                               std::to_string(method.params.size()) +
                               (method.params.size() == 1 ? " argument" : " arguments");
    if (!method.params.empty()) {
        strSignature += ":";
        for (const Param& param : method.params) {
            strSignature += std::string(" ") + param.szName;
        }
    }
    return strSignature;
}

}  // namespace velmarik::tool
