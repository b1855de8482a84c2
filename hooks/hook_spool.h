// The events a webhook has not yet delivered, kept on disk in the order they came: one file each
// in a folder of the receiver's own, so that what a stop, a crash or a long outage leaves behind
// is sent when the receiver is back, and memory holds only their numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace velmarik::hooks {

// One thread at a time (the sender's).
class CHookSpool {
  public:
    // strDir is made (mode 0700) when missing; nLimit events at most, the oldest given up first.
    CHookSpool(std::string strDir, std::size_t nLimit);

    // Makes the folder and finds what an earlier run left, oldest first. False with the reason.
    bool Open(std::string& strError);
    // Keeps one more event at the back. False with the reason (disk full, folder gone).
    bool Append(const std::string& strEventJson, std::string& strError);
    // The oldest event kept; false when none (or its file cannot be read, then it is dropped
    // and the reason given).
    bool Front(std::string& strEventJson, std::string& strError);
    void PopFront();

    std::size_t Size() const { return m_sequence.size(); }
    bool Empty() const { return m_sequence.empty(); }
    // Events given up because the spool was full, since Open.
    std::uint64_t Dropped() const { return m_nDropped; }
    const std::string& Dir() const { return m_strDir; }

  private:
    std::string PathOf(std::uint64_t nSequence) const;

    std::string m_strDir;
    std::size_t m_nLimit;
    std::deque<std::uint64_t> m_sequence;
    // The events appended by this run while they are few: the sender need not read back what it
    // has just written. Older ones (and an earlier run's) are read from their files.
    std::deque<std::pair<std::uint64_t, std::string>> m_recent;
    std::size_t m_nRecentBytes = 0;
    std::uint64_t m_nNext = 1;
    std::uint64_t m_nDropped = 0;
};

}  // namespace velmarik::hooks
