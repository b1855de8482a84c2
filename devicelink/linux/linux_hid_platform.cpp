// Listing and identity through udev and sysfs; events, reads and writes live in their own files
// beside this one.
#include "devicelink/linux/linux_hid_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock_thread.h"
#include "base/linux/unique_fd.h"
#include "devicelink/linux/hidraw_read_handle.h"
#include "devicelink/linux/hidraw_transfer.h"
#include "devicelink/linux/hidraw_write_handle.h"
#include "devicelink/linux/linux_event.h"
#include "devicelink/linux/report_descriptor.h"
#include "devicelink/linux/udev_ptr.h"

namespace velmarik {
namespace {

constexpr const char* DEV_PREFIX = "/dev/";
constexpr const char* HIDRAW_CLASS_DIR = "/sys/class/hidraw";
constexpr std::string_view HIDRAW_PREFIX = "hidraw";

// The snapshot of one ListInterfaces call. One thread at a time (the pass's).
class CHidrawInterfaceList final : public IHidInterfaceList {
  public:
    explicit CHidrawInterfaceList(std::vector<std::string> paths) : m_paths(std::move(paths)) {}

    EntryResult GetInterfacePath(std::uint32_t nIndex, std::string& strPath) override {
        if (nIndex >= m_paths.size()) {
            return EntryResult::End;
        }
        strPath = m_paths[nIndex];
        return EntryResult::Path;
    }

  private:
    const std::vector<std::string> m_paths;
};

// What udev and sysfs hold for a node's HID device: its identity (HID_ID=bus:vendor:product)
// and where its report descriptor is. Nothing here opens the node itself, so that a pass never
// reaches other devices' drivers (security keys, game pads) just to learn they are not adapters.
struct HidDeviceRecord {
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    std::string strHidSyspath;
};

std::optional<HidDeviceRecord> ReadHidDeviceRecord(const std::string& strPath) {
    if (strPath.rfind(DEV_PREFIX, 0) != 0) {
        return std::nullopt;
    }
    const CUdevPtr pUdev(udev_new());
    if (!pUdev) {
        return std::nullopt;
    }
    const std::string strName = strPath.substr(std::char_traits<char>::length(DEV_PREFIX));
    const CUdevDevicePtr pNode(
        udev_device_new_from_subsystem_sysname(pUdev.get(), "hidraw", strName.c_str()));
    if (!pNode) {
        return std::nullopt;
    }
    // Owned by pNode.
    udev_device* pHid = udev_device_get_parent_with_subsystem_devtype(pNode.get(), "hid", nullptr);
    const char* szHidId =
        pHid != nullptr ? udev_device_get_property_value(pHid, "HID_ID") : nullptr;
    const char* szHidSyspath = pHid != nullptr ? udev_device_get_syspath(pHid) : nullptr;
    unsigned int nBus = 0;
    unsigned int nVendor = 0;
    unsigned int nProduct = 0;
    if (szHidId == nullptr || szHidSyspath == nullptr ||
        std::sscanf(szHidId, "%x:%x:%x", &nBus, &nVendor, &nProduct) != 3) {
        return std::nullopt;
    }
    return HidDeviceRecord{static_cast<std::uint16_t>(nVendor),
                           static_cast<std::uint16_t>(nProduct), szHidSyspath};
}

// The descriptor as sysfs gives it, the same bytes as HIDIOCGRDESC without opening the node.
std::optional<std::vector<std::uint8_t>> ReadSysfsReportDescriptor(const std::string& strHid) {
    const CUniqueFd fd(::open((strHid + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> descriptor(HID_MAX_DESCRIPTOR_SIZE + 1);
    std::size_t nTotal = 0;
    while (nTotal < descriptor.size()) {
        const ssize_t nRead =
            ::read(fd.Get(), descriptor.data() + nTotal, descriptor.size() - nTotal);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead < 0) {
            return std::nullopt;
        }
        if (nRead == 0) {
            break;
        }
        nTotal += static_cast<std::size_t>(nRead);
    }
    if (nTotal == 0 || nTotal > HID_MAX_DESCRIPTOR_SIZE) {
        return std::nullopt;
    }
    descriptor.resize(nTotal);
    return descriptor;
}

// One thread at a time (the discovery pass's). Holds no descriptor: identity and lengths come
// from udev and sysfs, and only an adapter's node is opened, for its I/O handles.
class CHidrawAttributeHandle final : public IHidAttributeHandle {
  public:
    explicit CHidrawAttributeHandle(HidDeviceRecord record) : m_record(std::move(record)) {}

    bool GetAttributes(std::uint16_t& nVendorId, std::uint16_t& nProductId) override {
        nVendorId = m_record.nVendorId;
        nProductId = m_record.nProductId;
        return true;
    }

    bool GetReportLengths(std::uint16_t& nInputLength, std::uint16_t& nOutputLength) override {
        const auto descriptor = ReadSysfsReportDescriptor(m_record.strHidSyspath);
        if (!descriptor) {
            return false;
        }
        const auto layout = ParseReportDescriptor(*descriptor);
        if (!layout) {
            return false;
        }
        nInputLength = layout->nInputLength;
        nOutputLength = layout->nOutputLength;
        return true;
    }

  private:
    const HidDeviceRecord m_record;
};

// Owned by the thread that started it; the destructor joins.
class CLinuxHidThread final : public IHidThread {
  public:
    bool Start(IClock& clock, std::function<void()> body) {
        return m_thread.Start(clock, std::move(body));
    }
    void Join() override { m_thread.Join(); }

  private:
    CClockThread m_thread;
};

}  // namespace

CLinuxHidPlatform::CLinuxHidPlatform()
    : m_pClock(CreateSystemClock()), m_pWriter(CHidrawWriter::Create()) {}

std::unique_ptr<IHidInterfaceList> CLinuxHidPlatform::ListInterfaces() {
    // The kernel's own list of hidraw nodes: one directory read, where udev would read every
    // node's uevent file on every pass. The kernel names each node hidrawN, and udev makes its
    // device node /dev/hidrawN (rules add links, never other names).
    DIR* pDir = ::opendir(HIDRAW_CLASS_DIR);
    if (pDir == nullptr) {
        // No hidraw node has ever existed since boot (the class appears with the first one).
        return errno == ENOENT ? std::make_unique<CHidrawInterfaceList>(std::vector<std::string>{})
                               : nullptr;
    }
    std::vector<unsigned long> numbers;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string_view name = pEntry->d_name;
        if (name.size() <= HIDRAW_PREFIX.size() || !name.starts_with(HIDRAW_PREFIX) ||
            name.find_first_not_of("0123456789", HIDRAW_PREFIX.size()) != std::string_view::npos) {
            continue;
        }
        numbers.push_back(std::strtoul(name.data() + HIDRAW_PREFIX.size(), nullptr, 10));
    }
    ::closedir(pDir);
    // In the order the nodes were made, which is the order the adapters were plugged in.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> paths;
    paths.reserve(numbers.size());
    for (const unsigned long nNumber : numbers) {
        paths.push_back(std::string(DEV_PREFIX) + std::string(HIDRAW_PREFIX) +
                        std::to_string(nNumber));
    }
    return std::make_unique<CHidrawInterfaceList>(std::move(paths));
}

std::unique_ptr<IHidAttributeHandle> CLinuxHidPlatform::OpenForAttributes(
    const std::string& strPath) {
    std::optional<HidDeviceRecord> record = ReadHidDeviceRecord(strPath);
    if (!record) {
        return nullptr;
    }
    return std::make_unique<CHidrawAttributeHandle>(std::move(*record));
}

std::unique_ptr<IHidIoHandle> CLinuxHidPlatform::OpenForRead(const std::string& strPath) {
    return CHidrawReadHandle::Open(strPath);
}

std::unique_ptr<IHidIoHandle> CLinuxHidPlatform::OpenForWrite(const std::string& strPath) {
    return CHidrawWriteHandle::Open(strPath, m_pWriter);
}

std::unique_ptr<IEvent> CLinuxHidPlatform::CreateEvent() {
    return CLinuxEvent::Create();
}

int CLinuxHidPlatform::WaitAny(std::initializer_list<IEvent*> events,
                               std::optional<Millis> timeout) {
    return WaitAnyLinuxEvent(events, timeout);
}

std::unique_ptr<IHidTransfer> CLinuxHidPlatform::CreateTransfer(IEvent& completion) {
    return std::make_unique<CHidrawTransfer>(static_cast<CLinuxEvent&>(completion));
}

std::unique_ptr<IHidThread> CLinuxHidPlatform::StartThread(std::function<void()> body) {
    auto pThread = std::make_unique<CLinuxHidThread>();
    if (!pThread->Start(*m_pClock, std::move(body))) {
        return nullptr;
    }
    return pThread;
}

std::unique_ptr<IHidPlatform> CreateLinuxHidPlatform() {
    return std::make_unique<CLinuxHidPlatform>();
}

}  // namespace velmarik
