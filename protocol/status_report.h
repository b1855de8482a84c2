// Status reports: the HID input reports through which an adapter tells about its line, handset
// and keypad, and the pure decoder that turns one report into a value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace velmarik {

// Byte 1 of a status report. Any other value is a report to ignore.
inline constexpr std::uint8_t PHONE_RPT_KEY = 1;
inline constexpr std::uint8_t PHONE_RPT_STATE = 2;
inline constexpr std::uint8_t PHONE_RPT_CALLER_ID = 3;
inline constexpr std::uint8_t PHONE_RPT_STOP_LIUYAN = 4;
inline constexpr std::uint8_t PHONE_RPT_MUTE_KEY = 5;
inline constexpr std::uint8_t PHONE_RPT_SERIAL = 6;

// A keypad key; 0 for a key code that has no character, which is still worth notifying.
struct KeyReport {
    std::int8_t chKey;
    bool operator==(const KeyReport&) const = default;
};

// The line status byte, all eight bits: state code in bits 0-3, ringing in bit 4.
struct StateReport {
    std::uint8_t nStatus;
    bool operator==(const StateReport&) const = default;
};

// 0 to 14 characters from "0123456789:*#"; empty is a valid number and is notified.
struct CallerIdReport {
    std::string strNumber;
    bool operator==(const CallerIdReport&) const = default;
};

struct StopLiuyanReport {
    std::uint8_t nData;
    bool operator==(const StopLiuyanReport&) const = default;
};

struct MuteKeyReport {
    std::uint8_t nData;
    bool operator==(const MuteKeyReport&) const = default;
};

// The serial-number reply exactly as sent, zero padding included; it goes to the serial-number
// query rather than to the control.
struct SerialReport {
    std::array<std::uint8_t, 7> data;
    bool operator==(const SerialReport&) const = default;
};

using StatusReport = std::variant<KeyReport, StateReport, CallerIdReport, StopLiuyanReport,
                                  MuteKeyReport, SerialReport>;

// Byte 0 (report identifier) is not examined; only the first nine bytes are interpreted. Returns
// nothing for a report to ignore: fewer than two bytes, an unknown type, or too short to hold the
// data bytes its type needs. Never reads past nLength.
std::optional<StatusReport> DecodeStatusReport(const std::uint8_t* pReport, std::size_t nLength);
std::optional<StatusReport> DecodeStatusReport(std::span<const std::uint8_t> report);

// Key code map of the keypad: '0'-'9', '*' for 11, '#' for 12, 'p' for 13, else 0.
std::int8_t KeyCharFromCode(std::uint8_t nKeyCode);

// Fourteen packed 4-bit codes, high half first. Differs from the key map: 10 gives ':' here, and 13
// gives nothing.
std::string DecodeCallerNumber(std::span<const std::uint8_t, 7> data);

}  // namespace velmarik
