// Command reports: the nine-byte HID output reports that carry every instruction to an adapter,
// and the pure encoders that build them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmarik {

// Byte 0 is the report identifier (always 0), byte 1 the command code, bytes 2 to 8 parameters.
using CommandReport = std::array<std::uint8_t, 9>;
inline constexpr std::size_t COMMAND_REPORT_SIZE = 9;

// There is no command 5; the adapter knows no other codes.
inline constexpr std::uint8_t PHONE_CMD_DIAL = 1;
inline constexpr std::uint8_t PHONE_CMD_HEARTBEAT = 2;
inline constexpr std::uint8_t PHONE_CMD_AUDIO_ROUTE = 3;
inline constexpr std::uint8_t PHONE_CMD_HOOK = 4;
inline constexpr std::uint8_t PHONE_CMD_EXECUTE = 6;
inline constexpr std::uint8_t PHONE_CMD_MUTE = 7;
inline constexpr std::uint8_t PHONE_CMD_HOLD = 8;
inline constexpr std::uint8_t PHONE_CMD_RING = 9;
inline constexpr std::uint8_t PHONE_CMD_FLASH_TIME = 10;
inline constexpr std::uint8_t PHONE_CMD_AUTO_ANSWER = 11;
inline constexpr std::uint8_t PHONE_CMD_DIAL_TONE = 12;
inline constexpr std::uint8_t PHONE_CMD_TRANSFER_TIME = 13;
inline constexpr std::uint8_t PHONE_CMD_OUTCODE = 14;
inline constexpr std::uint8_t PHONE_CMD_READ_SERIAL = 15;
inline constexpr std::uint8_t PHONE_CMD_WRITE_SERIAL = 16;

// Parameter of PHONE_CMD_AUDIO_ROUTE. The adapter takes exactly one route per report; the values
// are never combined, and OFF switches whichever route is on.
inline constexpr std::uint8_t PHONE_ROUTE_OFF = 0;
inline constexpr std::uint8_t PHONE_ROUTE_VOIP = 1;
inline constexpr std::uint8_t PHONE_ROUTE_LIUYAN_REC = 16;
inline constexpr std::uint8_t PHONE_ROUTE_TALK_REC = 64;

inline constexpr std::size_t DIAL_DIGITS_PER_REPORT = 14;
inline constexpr std::size_t MAX_SERIAL_LENGTH = 7;
inline constexpr std::size_t MAX_OUTCODE_LENGTH = 3;

// The 4-bit code of a dialling character: 0-9, 11 for '*', 12 for '#', 13 for 'P' or 'p', and 15
// for anything else. Never 10 or 14.
std::uint8_t DigitCode(char c);

// Generic form: 00, the command code, the low 8 bits of the parameter, six bytes 0xFF. Times pass
// through unscaled, so 300 travels as 0x2C and -1 as 0xFF.
CommandReport EncodeCommand(std::uint8_t nCommand, std::int32_t nParameter);

// One report per piece of DIAL_DIGITS_PER_REPORT characters, in order; an empty number gives none.
// The sender, not this encoder, makes the pause the adapter wants before each report.
std::vector<CommandReport> EncodeDial(std::string_view number);

// Only the first MAX_OUTCODE_LENGTH characters count; a missing one is sent as 10.
CommandReport EncodeOutcode(std::string_view outcode);

// The characters as they are, zero-padded. Callers refuse serial numbers longer than
// MAX_SERIAL_LENGTH; should one arrive anyway, only its first MAX_SERIAL_LENGTH characters go out.
CommandReport EncodeSerialNo(std::string_view serial);

}  // namespace velmarik
