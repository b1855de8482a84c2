// An emulated USB bus for tests and benchmarks of the Linux device link: HID devices with hidraw
// nodes in a umockdev test bed, and the device's end of each node. Run under umockdev-wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/linux/unique_fd.h"

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;

namespace velmarik::test {

inline constexpr std::uint16_t ADAPTER_VENDOR_ID = 0x1267;
inline constexpr std::uint16_t ADAPTER_PRODUCT_ID = 0x5AA5;

// The adapter's: one vendor-defined collection, no report identifiers, 8-byte input and output
// reports.
std::vector<std::uint8_t> AdapterReportDescriptor();
// A boot keyboard's: no report identifiers, 8-byte input report, 1-byte output report (LEDs).
std::vector<std::uint8_t> KeyboardReportDescriptor();
// A keyboard with a consumer-control collection: report 1 keys (8-byte input, 1-byte output),
// report 2 media keys (2-byte input).
std::vector<std::uint8_t> NumberedKeyboardReportDescriptor();

struct BedHidDevice {
    std::uint16_t nVendorId = ADAPTER_VENDOR_ID;
    std::uint16_t nProductId = ADAPTER_PRODUCT_ID;
    std::vector<std::uint8_t> reportDescriptor = AdapterReportDescriptor();
    // false: the node refuses HIDIOCGRAWINFO, leaving the identity to udev's HID_ID.
    bool bAnswersRawInfo = true;
};

// The test's thread; umockdev answers the nodes' ioctls on a worker thread of its own. One bed
// per process at a time: it points the umockdev preload at itself through the environment.
class CUmockdevBed {
  public:
    CUmockdevBed();
    // Tear down whatever has the nodes open first.
    ~CUmockdevBed();
    CUmockdevBed(const CUmockdevBed&) = delete;
    CUmockdevBed& operator=(const CUmockdevBed&) = delete;

    // False when the process runs without umockdev-wrapper, so nothing the bed adds is seen.
    bool IsActive() const;

    // Plugs a usb_device → usb_interface → hid → hidraw chain in (udev monitors see "add") and
    // returns its node, /dev/hidrawN; N is never given twice by one bed, since umockdev cannot
    // make a node name again.
    std::string Plug(const BedHidDevice& device = {});
    // "remove" events bottom-up, the chain gone from sysfs, the node hung up: a reader of it sees
    // POLLHUP and the end of the file, and its ioctls fail with ENODEV.
    void Unplug(const std::string& strNode);

    // The device's end of a plugged node. The node is a pseudo-terminal, a byte stream: reports
    // sent back to back would be read as one, so every report waits until the one before has
    // been read. The report goes as the device puts it on the node (for the adapter: 8 bytes,
    // no identifier). False when earlier input is still unread after the time-out.
    bool SendInputReport(const std::string& strNode, std::span<const std::uint8_t> report,
                         Millis timeout = Millis(2000));
    // Blocks until the program has read everything sent to the node, at most the time-out.
    bool WaitInputConsumed(const std::string& strNode, Millis timeout);
    // The next nLength bytes the program has written to the node; nullopt when they have not all
    // come within the time-out.
    std::optional<std::vector<std::uint8_t>> ReceiveOutputReport(const std::string& strNode,
                                                                 std::size_t nLength,
                                                                 Millis timeout);
    // The node takes no further writes (a device that holds on to its reports) until
    // ResumeOutput, which lets the held writes through in order.
    void StallOutput(const std::string& strNode);
    void ResumeOutput(const std::string& strNode);

  private:
    struct PluggedDevice;
    PluggedDevice& Find(const std::string& strNode);

    _UMockdevTestbed* m_pTestbed = nullptr;
    // Kept until the bed goes: umockdev's worker may answer an ioctl for an unplugged device.
    std::vector<std::unique_ptr<PluggedDevice>> m_devices;
    unsigned m_nNextNumber = 0;
};

}  // namespace velmarik::test
