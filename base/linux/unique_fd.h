// An owning file descriptor, so that every descriptor of the Linux platform is closed exactly
// once, by its owner's destructor, on success and error paths alike.
#pragma once

#include <unistd.h>

#include <utility>

namespace velmarik {

// One owning thread at a time; moving hands the descriptor over.
class CUniqueFd {
  public:
    CUniqueFd() = default;
    explicit CUniqueFd(int nFd) : m_nFd(nFd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_nFd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    // The caller owns the descriptor from here on.
    int Release() { return std::exchange(m_nFd, -1); }
    // Closes the descriptor held so far; close() is not retried on EINTR, since Linux has
    // released the descriptor by then whatever it reports.
    void Reset(int nFd = -1) {
        if (m_nFd >= 0) {
            ::close(m_nFd);
        }
        m_nFd = nFd;
    }

  private:
    int m_nFd = -1;
};

}  // namespace velmarik
