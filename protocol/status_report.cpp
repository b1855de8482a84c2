// Decoder for the status reports read from an adapter.
#include "protocol/status_report.h"

#include <algorithm>

namespace velmarik {

namespace {

inline constexpr std::size_t TYPE_BYTE = 1;
inline constexpr std::size_t FIRST_DATA_BYTE = 2;
inline constexpr std::size_t DATA_BYTES = 7;
inline constexpr std::size_t MAX_CALLER_NUMBER_LENGTH = 2 * DATA_BYTES;

char CallerCharFromCode(std::uint8_t nCode) {
    static constexpr char CALLER_CHARS[] = "0123456789:*#";
    // Codes 13 to 15 fill the places the adapter has no digit for; they contribute nothing.
    return nCode < sizeof(CALLER_CHARS) - 1 ? CALLER_CHARS[nCode] : '\0';
}

}  // namespace

std::int8_t KeyCharFromCode(std::uint8_t nKeyCode) {
    if (nKeyCode <= 9) {
        return static_cast<std::int8_t>('0' + nKeyCode);
    }
    switch (nKeyCode) {
        case 11:
            return '*';
        case 12:
            return '#';
        case 13:
            // Lower case although dialling also takes 'P': this exact value (112) is what hosts
            // receive.
            return 'p';
        default:
            return 0;
    }
}

std::string DecodeCallerNumber(std::span<const std::uint8_t, 7> data) {
    std::string strNumber;
    strNumber.reserve(MAX_CALLER_NUMBER_LENGTH);
    for (const std::uint8_t byte : data) {
        for (const std::uint8_t nCode :
             {static_cast<std::uint8_t>(byte >> 4), static_cast<std::uint8_t>(byte & 0x0F)}) {
            if (const char ch = CallerCharFromCode(nCode); ch != '\0') {
                strNumber.push_back(ch);
            }
        }
    }
    return strNumber;
}

std::optional<StatusReport> DecodeStatusReport(std::span<const std::uint8_t> report) {
    if (report.size() <= TYPE_BYTE) {
        return std::nullopt;
    }
    // A report cut short is ignored rather than padded: inventing 0xFF data could turn a truncated
    // caller number into a wrong one.
    const bool bHasFirstData = report.size() > FIRST_DATA_BYTE;
    const bool bHasAllData = report.size() >= FIRST_DATA_BYTE + DATA_BYTES;
    switch (report[TYPE_BYTE]) {
        case PHONE_RPT_KEY:
            if (!bHasFirstData) {
                return std::nullopt;
            }
            // Bits 4 to 7 carry no key information and must not change the character.
            return KeyReport{KeyCharFromCode(report[FIRST_DATA_BYTE] & 0x0F)};
        case PHONE_RPT_STATE:
            if (!bHasFirstData) {
                return std::nullopt;
            }
            return StateReport{report[FIRST_DATA_BYTE]};
        case PHONE_RPT_STOP_LIUYAN:
            if (!bHasFirstData) {
                return std::nullopt;
            }
            return StopLiuyanReport{report[FIRST_DATA_BYTE]};
        case PHONE_RPT_MUTE_KEY:
            if (!bHasFirstData) {
                return std::nullopt;
            }
            return MuteKeyReport{report[FIRST_DATA_BYTE]};
        case PHONE_RPT_CALLER_ID:
            if (!bHasAllData) {
                return std::nullopt;
            }
            return CallerIdReport{
                DecodeCallerNumber(report.subspan(FIRST_DATA_BYTE).first<DATA_BYTES>())};
        case PHONE_RPT_SERIAL: {
            if (!bHasAllData) {
                return std::nullopt;
            }
            SerialReport serial{};
            std::copy_n(report.begin() + FIRST_DATA_BYTE, DATA_BYTES, serial.data.begin());
            return serial;
        }
        default:
            return std::nullopt;
    }
}

std::optional<StatusReport> DecodeStatusReport(const std::uint8_t* pReport, std::size_t nLength) {
    if (pReport == nullptr) {
        return std::nullopt;
    }
    return DecodeStatusReport(std::span<const std::uint8_t>(pReport, nLength));
}

}  // namespace velmarik
