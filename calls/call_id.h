// Call ids: UUIDs of version 7, whose first 48 bits are the millisecond of the call's start, so
// that ids sort as the calls began across nodes and a store's index on them stays in time order.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace velmarik::calls {

// Any thread.
class CCallIdGenerator {
  public:
    CCallIdGenerator();
    // Ids made within one millisecond (or with a clock that went back) still sort in the order
    // they were made: the 12 bits after the time count on.
    std::string Next(std::int64_t nUnixMs);

  private:
    std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::int64_t m_nLastMs = -1;
    std::uint32_t m_nSequence = 0;
};

// True for the 36-character form with lower-case hex digits that Next gives.
bool IsCallId(const std::string& strId);

}  // namespace velmarik::calls
