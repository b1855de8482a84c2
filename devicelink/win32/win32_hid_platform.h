// The device link's platform on Windows: HID interfaces listed through SetupAPI, identified through
// hid.dll, and read and written with overlapped file I/O on kernel events.
#pragma once

#include <memory>

#include "devicelink/hid_platform.h"

namespace velmarik {

// Any thread; each handle is used by one thread at a time. Paths are the interfaces' device paths
// in the ANSI code page. Events, transfers and waits must all come from this platform.
class CWin32HidPlatform final : public IHidPlatform {
  public:
    // The interfaces of the HID class whose devices are present, taken once: the listing does not
    // change while it is walked.
    std::unique_ptr<IHidInterfaceList> ListInterfaces() override;

    std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) override;

    std::unique_ptr<IEvent> CreateEvent() override;
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override;

    std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) override;

    std::unique_ptr<IHidThread> StartThread(std::function<void()> body) override;
};

std::unique_ptr<IHidPlatform> CreateWin32HidPlatform();

}  // namespace velmarik
