// Version-7 UUIDs: 48 bits of Unix milliseconds, the version, 12 bits of sequence, the variant
// and 62 random bits.
#include "calls/call_id.h"

#include <array>

namespace velmarik::calls {

CCallIdGenerator::CCallIdGenerator() {
    std::random_device device;
    // One 32-bit draw is widened and moved into the upper half before the second is mixed in, so
    // the seed spans 64 bits.
    m_random.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

std::string CCallIdGenerator::Next(std::int64_t nUnixMs) {
    std::uint64_t nMs = 0;
    std::uint32_t nSequence = 0;
    std::uint64_t nRandom = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The same or an earlier millisecond keeps m_nLastMs and counts on: a clock set back from
        // 1000 to 990 still gives ids stamped 1000.
        if (nUnixMs > m_nLastMs) {
            m_nLastMs = nUnixMs;
            // Starts between 0 and 511, which leaves at least 3584 more ids before the count
            // passes 0xFFF.
            m_nSequence = static_cast<std::uint32_t>(m_random() & 0x1FF);  // room to count on
        } else if (++m_nSequence > 0xFFF) {
            ++m_nLastMs;  // the sequence ran out: borrow the next millisecond
            m_nSequence = 0;
        }
        nMs = static_cast<std::uint64_t>(m_nLastMs);
        nSequence = m_nSequence;
        nRandom = m_random();
    }
    std::array<std::uint8_t, 16> bytes{};
    // Highest byte first (shifts of 40, 32, down to 0), so that comparing the text compares the
    // times.
    for (int i = 0; i < 6; ++i) {
        bytes[i] = static_cast<std::uint8_t>(nMs >> (40 - 8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>(0x70 | ((nSequence >> 8) & 0x0F));
    bytes[7] = static_cast<std::uint8_t>(nSequence);
    for (int i = 8; i < 16; ++i) {
        bytes[i] = static_cast<std::uint8_t>(nRandom >> (8 * (i - 8)));
    }
    bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string strId;
    strId.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            strId += '-';
        }
        strId += HEX[bytes[i] >> 4];
        strId += HEX[bytes[i] & 0x0F];
    }
    return strId;
}

// Looks at length, dash places and hex digits alone; the version and variant digits are not
// checked.
bool IsCallId(const std::string& strId) {
    if (strId.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < strId.size(); ++i) {
        const char c = strId[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace velmarik::calls
