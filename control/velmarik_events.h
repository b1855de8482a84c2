// The event interface _DVelmarikEvents: DISPIDs, names and parameter types, shared by every host
// (COM connection points, the C++ API, the tool's JSON).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace velmarik {

using DISPID_T = std::int32_t;

inline constexpr DISPID_T DISPID_ON_INCOMING_PHONE = 1;
inline constexpr DISPID_T DISPID_ON_PHONE_KBD_PRESS = 2;
inline constexpr DISPID_T DISPID_ON_DEVICE_DETECT = 3;
inline constexpr DISPID_T DISPID_ON_PHONE_STATE_CHANGE = 4;
inline constexpr DISPID_T DISPID_ON_PHONE_RING = 5;
inline constexpr DISPID_T DISPID_ON_STOP_LIUYAN = 6;
inline constexpr DISPID_T DISPID_ON_MUTE_KEY = 7;
inline constexpr DISPID_T DISPID_ON_HOLD_KEY = 8;

// Automation types of the parameters: I2, I4 and BSTR (an 8-bit string in the logic).
enum class ParamType { I2, I4, BSTR };

// An event argument; the alternative matches the parameter's ParamType.
using EventArg = std::variant<std::int16_t, std::int32_t, std::string>;

struct EventParam {
    const char* pszName;
    ParamType type;
};

struct EventInfo {
    DISPID_T dispid;
    const char* pszName;
    std::array<EventParam, 3> params;
    std::size_t nParams;
};

inline constexpr std::array<EventInfo, 8> VELMARIK_EVENTS = {{
    {DISPID_ON_INCOMING_PHONE,
     "OnIncomingPhone",
     {{{"lAudioDeviceID", ParamType::I4}, {"IncomingNum", ParamType::BSTR}}},
     2},
    {DISPID_ON_PHONE_KBD_PRESS,
     "OnPhoneKBDPress",
     {{{"lAudioDeviceID", ParamType::I4}, {"Key", ParamType::I4}, {"Position", ParamType::I4}}},
     3},
    {DISPID_ON_DEVICE_DETECT,
     "OnDeviceDetect",
     {{{"bState", ParamType::I2}, {"lAudioDeviceID", ParamType::I4}}},
     2},
    {DISPID_ON_PHONE_STATE_CHANGE,
     "OnPhoneStateChange",
     {{{"lAudioDeviceID", ParamType::I4}, {"bState", ParamType::I2}}},
     2},
    {DISPID_ON_PHONE_RING,
     "OnPhoneRing",
     {{{"lAudioDeviceID", ParamType::I4}, {"bState", ParamType::I2}}},
     2},
    {DISPID_ON_STOP_LIUYAN, "OnStopLiuyan", {{{"lAudioDeviceID", ParamType::I4}}}, 1},
    {DISPID_ON_MUTE_KEY,
     "OnMuteKey",
     {{{"lAudioDeviceID", ParamType::I4}, {"bStatus", ParamType::I2}}},
     2},
    {DISPID_ON_HOLD_KEY,
     "OnHoldKey",
     {{{"lAudioDeviceID", ParamType::I4}, {"param", ParamType::I2}}},
     2},
}};

// nullptr for a DISPID that is not an event.
constexpr const EventInfo* FindEvent(DISPID_T dispid) {
    for (const EventInfo& info : VELMARIK_EVENTS) {
        if (info.dispid == dispid) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace velmarik
