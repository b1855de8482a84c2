// Telephone adapters (and other HID devices) emulated through the kernel's /dev/uhid: the kernel
// sees a HID device with our report descriptor, puts a hidraw node in front of it and sends udev
// its events; this end receives what the tool writes and sends the reports a handset would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarik::kernel {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t ADAPTER_VENDOR_ID = 0x1267;
inline constexpr std::uint16_t ADAPTER_PRODUCT_ID = 0x5AA5;

struct UhidDeviceSpec {
    std::uint16_t nVendorId = ADAPTER_VENDOR_ID;
    std::uint16_t nProductId = ADAPTER_PRODUCT_ID;
    std::string strName = "velmarik kernel bed adapter";
    // Unique per device of one run: it is how the device finds its hidraw node in sysfs.
    std::string strUniq;
    // What a read-serial command is answered with, up to seven characters; a serial-number write
    // replaces it.
    std::string strSerial = "KRN0000";
    // An adapter answers the serial-number query and stores a written serial; another device
    // answers nothing.
    bool bAnswersAsAdapter = true;
};

// An output report as the device received it, with the time the emulator read it.
struct ReceivedReport {
    Clock::time_point time;
    Bytes bytes;  // as the kernel handed it over: report identifier 0 first, then 8 bytes
};

// Vendor-defined usage page; one 8-byte input and one 8-byte output report, no report
// identifiers.
Bytes AdapterReportDescriptor();

// Owned by one test thread; its reader thread only appends to the logs and answers queries.
class CUhidDevice {
  public:
    explicit CUhidDevice(UhidDeviceSpec spec);
    // Destroys the device when it is plugged in.
    ~CUhidDevice();
    CUhidDevice(const CUhidDevice&) = delete;
    CUhidDevice& operator=(const CUhidDevice&) = delete;

    // Creates the kernel's device (again); false with errno when /dev/uhid refuses. Blocks until
    // the hidraw node is in /dev, at most the time-out.
    bool Plug(Millis timeout = Millis(10000));
    // Destroys the kernel's device: its hidraw node goes, and udev hears of it.
    void Unplug();
    bool IsPlugged() const { return m_nFd >= 0; }

    // One input report of 8 bytes (report type first); returns the time it was handed to the
    // kernel.
    Clock::time_point SendReport(const Bytes& report);

    // "/dev/hidrawN" of the current plug; empty when unplugged.
    const std::string& Node() const { return m_strNode; }
    const UhidDeviceSpec& Spec() const { return m_spec; }
    std::string StoredSerial() const;

    // Everything the device has been sent since it was made, over all plugs.
    std::vector<ReceivedReport> Received() const;
    // The reports whose command code (byte 1) is not the heartbeat's.
    std::vector<ReceivedReport> ReceivedCommands() const;
    // How often the kernel told the device that its node was opened (UHID_OPEN: the first open
    // of the node while it was closed).
    int OpenCount() const;

    // Blocks until the log satisfies the predicate, at most the time-out; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedReport>&)>& predicate,
                 Millis timeout);

  private:
    void ReaderThreadProc(int nFd, int nStopFd);
    void WriteEvent(const void* pEvent, std::size_t nSize);
    std::string FindNode() const;

    const UhidDeviceSpec m_spec;
    int m_nFd = -1;
    int m_nStopFd = -1;
    std::thread m_reader;
    std::string m_strNode;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ReceivedReport> m_received;
    Bytes m_serial;  // 7 bytes, zero-padded
    int m_nOpenCount = 0;
    std::mutex m_writeMutex;
};

}  // namespace velmarik::kernel
