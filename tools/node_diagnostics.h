// What -v says about the system's hidraw nodes: which are adapters, and which of those this user
// may not open, with the udev rule that would let them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmarik::tool {

struct HidrawNode {
    std::string strDevNode;  // /dev/hidrawN
    unsigned nVendorId = 0;  // from the hid parent's HID_ID; 0 when it has none
    unsigned nProductId = 0;
    bool bAdapter = false;
    int nOpenErrno = 0;  // of open(O_RDWR) on an adapter's node; 0 when it opened
};

// Every hidraw node udev knows, in udev's order.
std::vector<HidrawNode> ScanHidrawNodes();

// The installed udev rule, where it can be found beside the running tool; otherwise its name.
std::string UdevRuleLocation();

// One line per node, for -v.
std::vector<std::string> DescribeNodes(const std::vector<HidrawNode>& nodes);

}  // namespace velmarik::tool
