// hidraw's ioctls for the report descriptor, and the flags every open of a node takes.
#include "devicelink/linux/hidraw_node.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

namespace velmarik {

CUniqueFd OpenHidrawNode(const std::string& strPath, int nExtraFlags) {
    // O_NOCTTY: a node is never a terminal on a real system, but a process without one must not
    // adopt a node that is (a test bed's pseudo-terminal) and be hung up with it.
    return CUniqueFd(::open(strPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | nExtraFlags));
}

std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(int nFd) {
    int nSize = 0;
    if (::ioctl(nFd, HIDIOCGRDESCSIZE, &nSize) < 0 || nSize <= 0 ||
        nSize > HID_MAX_DESCRIPTOR_SIZE) {
        return std::nullopt;
    }
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(nSize);
    if (::ioctl(nFd, HIDIOCGRDESC, &descriptor) < 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(descriptor.value, descriptor.value + nSize);
}

}  // namespace velmarik
