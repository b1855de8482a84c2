// SHA-256 (FIPS 180-4), for the recordings' checksums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmarik::calls {

// One thread at a time.
class CSha256 {
  public:
    CSha256();
    void Update(const void* pData, std::size_t nBytes);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string FinishHex();

  private:
    void Block(const std::uint8_t* pBlock);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_nBuffered = 0;
    std::uint64_t m_nTotalBytes = 0;
};

}  // namespace velmarik::calls
