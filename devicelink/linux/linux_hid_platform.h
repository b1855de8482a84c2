// The device link's platform on Linux: hidraw nodes found through udev, eventfd events, and
// transfers that behave like Win32's overlapped reads and writes.
#pragma once

#include <memory>

#include "base/clock.h"
#include "devicelink/hid_platform.h"

namespace velmarik {

class CHidrawWriter;

// Any thread; each handle is used by one thread at a time. Paths are device nodes (/dev/hidrawN).
// A read delivers the report with its identifier byte first, 0 for a device without report
// identifiers, as on Windows; a write takes the report the same way.
class CLinuxHidPlatform final : public IHidPlatform {
  public:
    CLinuxHidPlatform();

    // Every hidraw node present, from the kernel's class directory, taken once: the listing does
    // not change while it is walked.
    std::unique_ptr<IHidInterfaceList> ListInterfaces() override;

    // Opens nothing: the identity is the HID device's HID_ID in udev and the lengths come from
    // its report descriptor in sysfs, so other devices' nodes are never opened. nullptr when udev
    // knows no HID device behind the node.
    std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) override;

    std::unique_ptr<IEvent> CreateEvent() override;
    // Reads bound to the events are carried out while their events are waited for, so a read
    // handle's reports arrive only through waits on its transfer's event (or GetTransferResult).
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override;

    std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) override;

    std::unique_ptr<IHidThread> StartThread(std::function<void()> body) override;

  private:
    // Threads run on the wall clock, whose bookkeeping CClockThread keeps.
    std::unique_ptr<IClock> m_pClock;
    // The writes of every handle this platform opens for writing.
    const std::shared_ptr<CHidrawWriter> m_pWriter;
};

std::unique_ptr<IHidPlatform> CreateLinuxHidPlatform();

}  // namespace velmarik
