// One poll() over udev's netlink monitor and a stop eventfd; udev filters by subsystem in the
// kernel, so the thread wakes only for hidraw nodes.
#include "devicelink/linux/udev_hotplug_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace velmarik {

namespace {

// The socket's pending error, which reading it clears; 0 when there is none.
int TakeSocketError(int fd) {
    int nError = 0;
    socklen_t nLength = sizeof nError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLength) < 0) {
        return errno;
    }
    return nError;
}

}  // namespace

CUdevHotplugMonitor::CUdevHotplugMonitor(std::function<void()> onDeviceChange,
                                         std::function<void(std::string_view)> onDiagnostic)
    : m_fnOnDeviceChange(std::move(onDeviceChange)), m_fnOnDiagnostic(std::move(onDiagnostic)) {}

CUdevHotplugMonitor::~CUdevHotplugMonitor() {
    Stop();
}

bool CUdevHotplugMonitor::Start() {
    if (m_monitorThread.joinable()) {
        return false;
    }
    CUdevPtr pUdev(udev_new());
    if (!pUdev) {
        return false;
    }
    // "udev", not "kernel": events after udev has made the node and set its permissions, so the
    // pass they start can open it.
    CUdevMonitorPtr pMonitor(udev_monitor_new_from_netlink(pUdev.get(), "udev"));
    if (!pMonitor ||
        udev_monitor_filter_add_match_subsystem_devtype(pMonitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(pMonitor.get()) < 0) {
        return false;
    }
    CUniqueFd stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopEvent.IsValid()) {
        return false;
    }
    m_pUdev = std::move(pUdev);
    m_pMonitor = std::move(pMonitor);
    m_stopEvent = std::move(stopEvent);
    try {
        m_monitorThread = std::thread([this] { MonitorThreadProc(); });
    } catch (const std::system_error&) {
        m_pMonitor.reset();
        m_pUdev.reset();
        m_stopEvent.Reset();
        return false;
    }
    return true;
}

void CUdevHotplugMonitor::Stop() {
    if (!m_monitorThread.joinable()) {
        return;
    }
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopEvent.Get(), &nOne, sizeof nOne);
    m_monitorThread.join();
    m_pMonitor.reset();
    m_pUdev.reset();
    m_stopEvent.Reset();
}

void CUdevHotplugMonitor::MonitorThreadProc() {
    pollfd entries[2] = {{m_stopEvent.Get(), POLLIN, 0},
                         {udev_monitor_get_fd(m_pMonitor.get()), POLLIN, 0}};
    for (;;) {
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (entries[0].revents != 0) {
            return;
        }
        const short nEvents = entries[1].revents;
        if (nEvents == 0) {
            continue;
        }
        if ((nEvents & POLLERR) != 0 && TakeSocketError(entries[1].fd) == ENOBUFS) {
            // The socket's queue overflowed: events were lost, and a pass finds out what they said.
            m_fnOnDeviceChange();
            continue;
        }
        // poll() keeps reporting a socket that has hung up or failed, so the thread would spin;
        // the control's periodic passes still find every adapter, only later.
        if ((nEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if (m_fnOnDiagnostic) {
                m_fnOnDiagnostic("udev monitor: its socket " +
                                 std::string((nEvents & POLLHUP) != 0 ? "hung up" : "failed") +
                                 "; adapters are found every 2 s from now on");
            }
            return;
        }
        // The monitor's socket is non-blocking: one receive per wake, nullptr for a message that
        // udev dropped (a wrong sender or a filtered one).
        const CUdevDevicePtr pDevice(udev_monitor_receive_device(m_pMonitor.get()));
        if (!pDevice) {
            continue;
        }
        const char* szAction = udev_device_get_action(pDevice.get());
        if (szAction != nullptr &&
            (std::strcmp(szAction, "add") == 0 || std::strcmp(szAction, "remove") == 0)) {
            m_fnOnDeviceChange();
        }
    }
}

}  // namespace velmarik
