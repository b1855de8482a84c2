// The record of one transfer on a hidraw node, the Linux counterpart of Win32's OVERLAPPED: the
// event that is set when the transfer ends, and the byte count it ended with.
#pragma once

#include <cstddef>

#include "devicelink/hid_platform.h"
#include "devicelink/linux/linux_event.h"

namespace velmarik {

// Used under the rules of the handle that runs the transfer (the read handle's thread, or the
// write handle's lock).
class CHidrawTransfer final : public IHidTransfer {
  public:
    // The event must outlive every transfer started with this record.
    explicit CHidrawTransfer(CLinuxEvent& completion) : m_completion(completion) {}

    CLinuxEvent& Completion() const { return m_completion; }

    void Begin() {
        m_nCount = 0;
        m_bEnded = false;
    }
    void End(std::size_t nCount) {
        Finish(nCount);
        Signal();
    }
    // Ended, with its event still to be set by Signal: a writer with more to do sets the events of
    // its writes together.
    void Finish(std::size_t nCount) {
        m_nCount = nCount;
        m_bEnded = true;
    }
    void Signal() { m_completion.Set(); }
    bool HasEnded() const { return m_bEnded; }
    std::size_t Count() const { return m_nCount; }

  private:
    CLinuxEvent& m_completion;
    std::size_t m_nCount = 0;
    // A record that has run no transfer has none to wait for.
    bool m_bEnded = true;
};

}  // namespace velmarik
