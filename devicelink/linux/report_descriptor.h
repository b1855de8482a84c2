// Report lengths from a HID report descriptor, counted the way Windows' HID capabilities count
// them, so that both platforms hand the device link the same lengths for the same device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmarik {

struct HidReportLayout {
    // Bytes of the largest input (output) report with the report identifier byte counted in, also
    // for a device that declares no identifiers; 0 when the device has no report of that kind.
    std::uint16_t nInputLength = 0;
    std::uint16_t nOutputLength = 0;
    // The device declares report identifiers, so hidraw puts the identifier in front of every
    // report it reads; without them hidraw delivers the report alone.
    bool bNumberedReports = false;
    bool operator==(const HidReportLayout&) const = default;
};

// Pure function, any thread. nullopt when the descriptor is malformed: an item that runs past its
// end, report identifier 0, a Pop without its Push, or a report too long for 16 bits.
std::optional<HidReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace velmarik
