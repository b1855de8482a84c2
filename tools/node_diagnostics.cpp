// The hidraw scan behind -v: libudev for the nodes and their HID identity, open() for the access
// this user has, the tool's own location for the udev rule that grants it.
#include "tools/node_diagnostics.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#ifndef VELMARIK_UDEV_RULE_FROM_BIN
// The path is relative to the directory of the running executable, not to the working directory. A
// tool in /usr/bin is led to /usr/lib/udev/rules.d/70-velmarik.rules. A build with another layout
// defines the macro itself.
#define VELMARIK_UDEV_RULE_FROM_BIN "../lib/udev/rules.d/70-velmarik.rules"
#endif

namespace velmarik::tool {

namespace {

// Both ids have to match before a node counts as an adapter; the vendor alone is not enough.
constexpr unsigned ADAPTER_VENDOR_ID = 0x1267;
constexpr unsigned ADAPTER_PRODUCT_ID = 0x5AA5;
constexpr const char* RULE_NAME = "70-velmarik.rules";

// The overload is chosen by the handle's type, so one deleter serves the three kinds of libudev
// object. unique_ptr does not call it for a null handle.
struct CUdevDeleter {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, CUdevDeleter>;

}  // namespace

// A failure to set up libudev gives an empty list, which DescribeNodes reports in the same words
// as a system without hidraw nodes.
std::vector<HidrawNode> ScanHidrawNodes() {
    std::vector<HidrawNode> nodes;
    const UdevPtr<udev> pUdev(udev_new());
    if (!pUdev) {
        return nodes;
    }
    const UdevPtr<udev_enumerate> pEnumerate(udev_enumerate_new(pUdev.get()));
    if (!pEnumerate) {
        return nodes;
    }
    // The filter has to be set before the scan, because the scan is what fills the list.
    udev_enumerate_add_match_subsystem(pEnumerate.get(), "hidraw");
    udev_enumerate_scan_devices(pEnumerate.get());
    udev_list_entry* pEntry = nullptr;
    // The entries and their names belong to pEnumerate, so it has to outlive the loop.
    udev_list_entry_foreach(pEntry, udev_enumerate_get_list_entry(pEnumerate.get())) {
        const UdevPtr<udev_device> pDevice(
            udev_device_new_from_syspath(pUdev.get(), udev_list_entry_get_name(pEntry)));
        // A device can go away between the scan and this look-up, or have no node under /dev. It
        // is skipped, since a std::string must not be built from null.
        if (!pDevice || udev_device_get_devnode(pDevice.get()) == nullptr) {
            continue;
        }
        HidrawNode node;
        node.strDevNode = udev_device_get_devnode(pDevice.get());
        // The parent belongs to its child and is not unreferenced here.
        udev_device* pHid =
            udev_device_get_parent_with_subsystem_devtype(pDevice.get(), "hid", nullptr);
        const char* szHidId =
            pHid != nullptr ? udev_device_get_property_value(pHid, "HID_ID") : nullptr;
        unsigned nBus = 0;
        // HID_ID holds bus, vendor and product in hexadecimal: 0003:00001267:00005AA5 gives 0x1267
        // and 0x5AA5. Without the property, or when the text stops matching early, the ids not
        // read stay 0 and the node is not an adapter.
        if (szHidId != nullptr) {
            std::sscanf(szHidId, "%x:%x:%x", &nBus, &node.nVendorId, &node.nProductId);
        }
        node.bAdapter =
            node.nVendorId == ADAPTER_VENDOR_ID && node.nProductId == ADAPTER_PRODUCT_ID;
        if (node.bAdapter) {
            // The open is a trial of access, and the descriptor is closed at once. Nodes of other
            // devices are never opened, so their nOpenErrno stays 0 without meaning that they
            // could be.
            const int fd = open(node.strDevNode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            } else {
                // errno is taken before another call can overwrite it.
                node.nOpenErrno = errno;
            }
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::string UdevRuleLocation() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // lexically_normal folds the ".." by text alone: /usr/bin/../lib becomes /usr/lib.
        const std::filesystem::path rule =
            (exe.parent_path() / VELMARIK_UDEV_RULE_FROM_BIN).lexically_normal();
        if (std::filesystem::exists(rule, error)) {
            return rule.string();
        }
    }
    // The bare name is also the sign to DescribeNodes that no file was found, so it must stay the
    // same text as RULE_NAME.
    return RULE_NAME;
}

std::vector<std::string> DescribeNodes(const std::vector<HidrawNode>& nodes) {
    std::vector<std::string> lines;
    if (nodes.empty()) {
        lines.emplace_back("no hidraw node found");
    }
    for (const HidrawNode& node : nodes) {
        // Two ids of four digits need 10 bytes with the colon and the terminator.
        char szId[16];
        std::snprintf(szId, sizeof szId, "%04x:%04x", node.nVendorId, node.nProductId);
        std::string strLine = node.strDevNode + " (" + szId + "): ";
        if (!node.bAdapter) {
            strLine += "not an adapter, skipped";
        } else if (node.nOpenErrno == 0) {
            strLine += "adapter, can be opened";
        } else if (node.nOpenErrno == EACCES || node.nOpenErrno == EPERM) {
            // The rule is looked up just for the two permission errors, as it cannot help with
            // another cause such as a device that is gone.
            const std::string strRule = UdevRuleLocation();
            strLine += "adapter, but this user may not open it (" +
                       std::string(std::strerror(node.nOpenErrno)) + "); the udev rule " +
                       RULE_NAME + " gives the logged-in user access: install " +
                       (strRule == RULE_NAME ? std::string("it") : strRule) +
                       " into /etc/udev/rules.d, run udevadm control --reload and plug the "
                       "adapter in again; without a seat (ssh, a service), join the group "
                       "velmarik it names";
        } else {
            strLine +=
                "adapter, cannot be opened (" + std::string(std::strerror(node.nOpenErrno)) + ")";
        }
        lines.push_back(std::move(strLine));
    }
    return lines;
}

}  // namespace velmarik::tool
