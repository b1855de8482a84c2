// Discovery over the Linux platform on an emulated USB bus with other vendors' devices beside the
// adapters: which nodes the device link opens, counted at the program's open() calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devicelink/hid_device_manager.h"
#include "devicelink/linux/linux_hid_platform.h"
#include "tests/linux/open_counter.h"
#include "tests/linux/umockdev_bed.h"

namespace velmarik {
namespace {

using test::BedHidDevice;
using test::CUmockdevBed;
using test::OpenCalls;

BedHidDevice Other(std::uint16_t nVendorId, std::uint16_t nProductId,
                   std::vector<std::uint8_t> descriptor) {
    BedHidDevice device;
    device.nVendorId = nVendorId;
    device.nProductId = nProductId;
    device.reportDescriptor = std::move(descriptor);
    return device;
}

TEST(LinuxDiscovery, OnlyAdaptersNodesAreEverOpened) {
    CUmockdevBed bed;
    ASSERT_TRUE(bed.IsActive()) << "run under umockdev-wrapper";
    const std::vector<std::string> adapters = {bed.Plug(), bed.Plug()};
    const std::vector<std::string> others = {
        bed.Plug(Other(0x046D, 0xC31C, test::KeyboardReportDescriptor())),
        bed.Plug(Other(0x1050, 0x0407, test::NumberedKeyboardReportDescriptor())),
        // The adapter's maker, another product; and another maker's device with the same product.
        bed.Plug(Other(0x1267, 0x0001, test::AdapterReportDescriptor())),
        bed.Plug(Other(0x0001, 0x5AA5, test::AdapterReportDescriptor())),
    };
    std::map<std::string, int> before;
    for (const auto& strNode : adapters) {
        before[strNode] = OpenCalls(strNode);
    }

    CLinuxHidPlatform platform;
    const auto pClock = CreateSystemClock();
    {
        CHidDeviceManager manager(platform, *pClock);
        // Six slots stay free, so every pass looks at every node that is not in the table.
        for (int nPass = 0; nPass < 3; ++nPass) {
            EXPECT_EQ(manager.DiscoverDevices(), 1) << "pass " << nPass;
        }
        EXPECT_EQ(manager.DevicePath(0), adapters[0]);
        EXPECT_EQ(manager.DevicePath(1), adapters[1]);
    }
    for (const auto& strNode : others) {
        EXPECT_EQ(OpenCalls(strNode), 0) << strNode;
    }
    // One write handle and one read handle, on the first pass only.
    for (const auto& strNode : adapters) {
        EXPECT_EQ(OpenCalls(strNode) - before[strNode], 2) << strNode;
    }
}

}  // namespace
}  // namespace velmarik
