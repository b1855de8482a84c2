// Tells the control when a hidraw node comes or goes, so that it runs a discovery pass as the
// Windows control does on the system's device-change message.
#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "base/linux/unique_fd.h"
#include "devicelink/linux/udev_ptr.h"

namespace velmarik {

// Start, Stop and the destructor from one owning thread; the callback runs on the monitor's own
// thread and must not wait for the owning thread.
class CUdevHotplugMonitor {
  public:
    // Called once for every add or remove event of a hidraw node, with nothing to say which: a
    // discovery pass finds out for itself.
    // onDiagnostic, when given, hears on the monitor's thread why the monitor gave up.
    explicit CUdevHotplugMonitor(std::function<void()> onDeviceChange,
                                 std::function<void(std::string_view)> onDiagnostic = {});
    ~CUdevHotplugMonitor();
    CUdevHotplugMonitor(const CUdevHotplugMonitor&) = delete;
    CUdevHotplugMonitor& operator=(const CUdevHotplugMonitor&) = delete;

    // Listens from now on; false when udev's monitor or the thread cannot be set up, or when
    // already started. A socket that hangs up or fails for good ends the thread with one
    // diagnostic line and no further callback; Stop is still to be called.
    bool Start();
    // Blocks until the monitor's thread has ended, a callback in progress included; no callback
    // comes after it returns.
    void Stop();

  private:
    void MonitorThreadProc();

    const std::function<void()> m_fnOnDeviceChange;
    const std::function<void(std::string_view)> m_fnOnDiagnostic;
    CUdevPtr m_pUdev;
    CUdevMonitorPtr m_pMonitor;
    CUniqueFd m_stopEvent;  // an eventfd
    std::thread m_monitorThread;
};

}  // namespace velmarik
