// Walks the short items of a report descriptor, summing each report's fields per report
// identifier; long items, local items and collections do not change a report's size.
#include "devicelink/linux/report_descriptor.h"

#include <array>
#include <map>
#include <vector>

namespace velmarik {
namespace {

// A short item's prefix byte holds the tag in its top four bits, the type in the next two and a
// size code in the lowest two, so 0x81 is tag 8 of type 0 with one data byte: an Input item.
constexpr std::uint8_t ITEM_TYPE_MAIN = 0;
constexpr std::uint8_t ITEM_TYPE_GLOBAL = 1;
// Its bits would also pass for a short item's prefix, so the parser tests for it before taking
// them apart.
constexpr std::uint8_t ITEM_LONG_PREFIX = 0xFE;

constexpr std::uint8_t MAIN_INPUT = 0x8;
constexpr std::uint8_t MAIN_OUTPUT = 0x9;

constexpr std::uint8_t GLOBAL_REPORT_SIZE = 0x7;
constexpr std::uint8_t GLOBAL_REPORT_ID = 0x8;
constexpr std::uint8_t GLOBAL_REPORT_COUNT = 0x9;
constexpr std::uint8_t GLOBAL_PUSH = 0xA;
constexpr std::uint8_t GLOBAL_POP = 0xB;

// Deeper nesting than any real device uses; it only bounds what a hostile descriptor can make us
// allocate.
constexpr std::size_t MAX_PUSH_DEPTH = 32;
// The longest report whose length, identifier byte included, still fits 16 bits.
constexpr std::uint64_t MAX_REPORT_BITS = (0xFFFFull - 1) * 8;

// Push copies this record and Pop restores it whole, so a field added here is saved along with the
// others.
struct GlobalState {
    std::uint32_t nReportSize = 0;
    std::uint32_t nReportCount = 0;
    std::uint8_t nReportId = 0;
};

// Bits per report identifier of one report kind.
using ReportBits = std::map<std::uint8_t, std::uint64_t>;

// The sum cannot wrap: the product of two 32-bit values stays at least 2^33 - 1 below 2^64, and
// the parser gives up at the first false, so the total it is added to is at most 524272 bits.
bool AddField(ReportBits& reports, const GlobalState& state) {
    std::uint64_t& nBits = reports[state.nReportId];
    nBits += std::uint64_t{state.nReportSize} * state.nReportCount;
    return nBits <= MAX_REPORT_BITS;
}

std::uint16_t LongestReport(const ReportBits& reports) {
    std::uint64_t nLongest = 0;
    for (const auto& [nId, nBits] : reports) {
        // A partial last byte counts as a whole one: 12 bits take 2 bytes, returned as 3 with the
        // identifier byte.
        nLongest = std::max(nLongest, (nBits + 7) / 8);
    }
    // Windows counts the identifier byte even for a device that declares no identifiers.
    return reports.empty() ? 0 : static_cast<std::uint16_t>(nLongest + 1);
}

}  // namespace

std::optional<HidReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    GlobalState state;
    std::vector<GlobalState> pushed;
    ReportBits inputs;
    ReportBits outputs;
    bool bNumbered = false;

    std::size_t nPos = 0;
    while (nPos < descriptor.size()) {
        const std::uint8_t nPrefix = descriptor[nPos];
        if (nPrefix == ITEM_LONG_PREFIX) {
            // The prefix, the data size and the long item's tag must all be present before the
            // size byte is read.
            if (nPos + 3 > descriptor.size()) {
                return std::nullopt;
            }
            const std::size_t nDataSize = descriptor[nPos + 1];
            nPos += 3 + nDataSize;
            if (nPos > descriptor.size()) {
                return std::nullopt;
            }
            continue;
        }
        // Size code 3 stands for four data bytes, not three.
        static constexpr std::array<std::size_t, 4> DATA_SIZES = {0, 1, 2, 4};
        const std::size_t nDataSize = DATA_SIZES[nPrefix & 0x3];
        if (nPos + 1 + nDataSize > descriptor.size()) {
            return std::nullopt;
        }
        // Data bytes come lowest first, so 96 2C 01 sets a report count of 0x012C, or 300; an item
        // without data reads as 0.
        std::uint32_t nData = 0;
        for (std::size_t i = 0; i < nDataSize; ++i) {
            nData |= std::uint32_t{descriptor[nPos + 1 + i]} << (8 * i);
        }
        nPos += 1 + nDataSize;

        const std::uint8_t nType = (nPrefix >> 2) & 0x3;
        const std::uint8_t nTag = nPrefix >> 4;
        if (nType == ITEM_TYPE_MAIN) {
            if (nTag == MAIN_INPUT && !AddField(inputs, state)) {
                return std::nullopt;
            }
            if (nTag == MAIN_OUTPUT && !AddField(outputs, state)) {
                return std::nullopt;
            }
        } else if (nType == ITEM_TYPE_GLOBAL) {
            switch (nTag) {
                case GLOBAL_REPORT_SIZE:
                    state.nReportSize = nData;
                    break;
                case GLOBAL_REPORT_COUNT:
                    state.nReportCount = nData;
                    break;
                case GLOBAL_REPORT_ID:
                    if (nData == 0 || nData > 0xFF) {
                        return std::nullopt;
                    }
                    // Later fields count towards this identifier; naming an earlier one again
                    // resumes its sum, since the maps keep each total.
                    state.nReportId = static_cast<std::uint8_t>(nData);
                    bNumbered = true;
                    break;
                case GLOBAL_PUSH:
                    if (pushed.size() == MAX_PUSH_DEPTH) {
                        return std::nullopt;
                    }
                    pushed.push_back(state);
                    break;
                case GLOBAL_POP:
                    if (pushed.empty()) {
                        return std::nullopt;
                    }
                    // The identifier goes back as well, so the next field may belong to an earlier
                    // report; bNumbered is kept outside the record and stays set.
                    state = pushed.back();
                    pushed.pop_back();
                    break;
                default:
                    break;
            }
        }
    }
    // For 75 08 95 40 81 02 the input total is 8 * 64 = 512 bits, which gives an input length of
    // 65 and an output length of 0.
    return HidReportLayout{LongestReport(inputs), LongestReport(outputs), bNumbered};
}

}  // namespace velmarik
