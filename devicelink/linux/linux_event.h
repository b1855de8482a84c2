// The Linux platform's events: manual-reset events on eventfd, and the wait over them that also
// carries out the reads bound to them, since a hidraw read completes only when someone reads.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/linux/unique_fd.h"

namespace velmarik {

// A read that has been started but not yet carried out. The thread that started it drives it: its
// waits poll the descriptor and hand every readiness on.
class IPendingRead {
  public:
    virtual int GetReadFd() const = 0;
    // poll() reported nRevents on the descriptor: read now, ending the read (which sets its event)
    // or leaving it pending when there was nothing to read after all.
    virtual void OnReadable(short nRevents) = 0;

  protected:
    ~IPendingRead() = default;
};

// Any thread may set, reset and test the event; the read bound to it is bound and driven by the
// thread that started that read.
class CLinuxEvent final : public IEvent {
  public:
    // Unsignalled; nullptr when no eventfd can be had.
    static std::unique_ptr<CLinuxEvent> Create();

    void Set() override;
    void Reset() override;
    bool IsSet() const override;

    int GetFd() const { return m_fd.Get(); }
    void BindPendingRead(IPendingRead* pRead) { m_pPendingRead = pRead; }
    IPendingRead* GetPendingRead() const { return m_pPendingRead; }

  private:
    explicit CLinuxEvent(CUniqueFd fd) : m_fd(std::move(fd)) {}

    CUniqueFd m_fd;
    IPendingRead* m_pPendingRead = nullptr;
};

// IHidPlatform::WaitAny over CLinuxEvents: the index of the first set event (the lowest wins),
// WAIT_TIMED_OUT when the time-out passes first; no time-out waits for ever. Reads bound to the
// events are carried out while it waits.
int WaitAnyLinuxEvent(std::initializer_list<IEvent*> events, std::optional<Millis> timeout);

}  // namespace velmarik
