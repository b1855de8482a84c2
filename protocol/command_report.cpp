// Encoders for the command reports sent to an adapter.
#include "protocol/command_report.h"

#include <algorithm>

namespace velmarik {

namespace {

inline constexpr std::uint8_t REPORT_ID = 0;
inline constexpr std::uint8_t UNUSED_PARAMETER = 0xFF;
inline constexpr std::size_t FIRST_PARAMETER_BYTE = 2;
// The adapter reads a missing outside-line digit as 10, a code DigitCode never yields.
inline constexpr std::uint8_t OUTCODE_NO_DIGIT = 10;

CommandReport BlankReport(std::uint8_t nCommand, std::uint8_t nFill) {
    CommandReport report;
    report.fill(nFill);
    report[0] = REPORT_ID;
    report[1] = nCommand;
    return report;
}

}  // namespace

std::uint8_t DigitCode(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    switch (c) {
        case '*':
            return 11;
        case '#':
            return 12;
        case 'P':
        case 'p':
            return 13;
        default:
            // 15 is also an empty half byte in a dial report, so an unknown character keeps its
            // place but the adapter skips it.
            return 15;
    }
}

CommandReport EncodeCommand(std::uint8_t nCommand, std::int32_t nParameter) {
    CommandReport report = BlankReport(nCommand, UNUSED_PARAMETER);
    report[FIRST_PARAMETER_BYTE] = static_cast<std::uint8_t>(nParameter & 0xFF);
    return report;
}

std::vector<CommandReport> EncodeDial(std::string_view number) {
    std::vector<CommandReport> reports;
    reports.reserve((number.size() + DIAL_DIGITS_PER_REPORT - 1) / DIAL_DIGITS_PER_REPORT);
    for (std::size_t nStart = 0; nStart < number.size(); nStart += DIAL_DIGITS_PER_REPORT) {
        const std::string_view piece = number.substr(nStart, DIAL_DIGITS_PER_REPORT);
        // Half bytes left without a character must read as 0xF, so the report starts all ones.
        CommandReport report = BlankReport(PHONE_CMD_DIAL, UNUSED_PARAMETER);
        for (std::size_t j = 0; j < piece.size(); ++j) {
            const std::uint8_t nCode = DigitCode(piece[j]);
            std::uint8_t& byte = report[FIRST_PARAMETER_BYTE + j / 2];
            if (j % 2 == 0) {
                byte = static_cast<std::uint8_t>((byte & 0x0F) | (nCode << 4));
            } else {
                byte = static_cast<std::uint8_t>((byte & 0xF0) | nCode);
            }
        }
        reports.push_back(report);
    }
    return reports;
}

CommandReport EncodeOutcode(std::string_view outcode) {
    CommandReport report = BlankReport(PHONE_CMD_OUTCODE, UNUSED_PARAMETER);
    for (std::size_t i = 0; i < MAX_OUTCODE_LENGTH; ++i) {
        report[FIRST_PARAMETER_BYTE + i] =
            i < outcode.size() ? DigitCode(outcode[i]) : OUTCODE_NO_DIGIT;
    }
    return report;
}

CommandReport EncodeSerialNo(std::string_view serial) {
    // The adapter stores the bytes verbatim and reads a zero as the end of a shorter number.
    CommandReport report = BlankReport(PHONE_CMD_WRITE_SERIAL, 0);
    const std::size_t nLength = std::min(serial.size(), MAX_SERIAL_LENGTH);
    for (std::size_t i = 0; i < nLength; ++i) {
        report[FIRST_PARAMETER_BYTE + i] = static_cast<std::uint8_t>(serial[i]);
    }
    return report;
}

}  // namespace velmarik
