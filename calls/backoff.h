// Waits between attempts to reach a server that is away, as the broker bridge waits for its
// broker: doubling up to a cap, each drawn from its upper half so that nodes that lost the
// server together do not come back in step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

namespace velmarik::calls {

// The thread that owns it.
class CRetryBackoff {
  public:
    CRetryBackoff(std::uint32_t nFirstMs, std::uint32_t nCapMs, std::uint64_t nSeed)
        : m_nFirstMs(std::max<std::uint32_t>(nFirstMs, 1)),
          m_nCapMs(std::max(nCapMs, m_nFirstMs)),
          m_random(nSeed) {}

    std::uint32_t Next() {
        std::uint64_t nCeiling = m_nFirstMs;
        for (std::uint32_t i = 0; i < m_nAttempt && nCeiling < m_nCapMs; ++i) {
            nCeiling *= 2;
        }
        nCeiling = std::min<std::uint64_t>(nCeiling, m_nCapMs);
        if (nCeiling < m_nCapMs) {
            ++m_nAttempt;
        }
        std::uniform_int_distribution<std::uint64_t> half(nCeiling - nCeiling / 2, nCeiling);
        return static_cast<std::uint32_t>(half(m_random));
    }
    void Reset() { m_nAttempt = 0; }
    // Refused (credentials, rights): asking again soon would not help, so the longest waits.
    void Refused() { m_nAttempt = 64; }

  private:
    std::uint32_t m_nFirstMs;
    std::uint32_t m_nCapMs;
    std::uint32_t m_nAttempt = 0;
    std::mt19937_64 m_random;
};

}  // namespace velmarik::calls
