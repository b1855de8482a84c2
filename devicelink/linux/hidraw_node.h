// Opening a hidraw node and reading its report descriptor, shared by the attribute and the read
// handles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/linux/unique_fd.h"

namespace velmarik {

// Any thread. Read and write access, the way the device's udev rules grant it; an invalid
// descriptor when the node cannot be opened. nExtraFlags adds O_NONBLOCK and the like.
CUniqueFd OpenHidrawNode(const std::string& strPath, int nExtraFlags = 0);

// Any thread. The descriptor as the kernel keeps it (HIDIOCGRDESCSIZE, HIDIOCGRDESC).
std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(int nFd);

}  // namespace velmarik
