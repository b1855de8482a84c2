// The emulated device's kernel side is /dev/uhid: one descriptor per device, events read and
// written whole. The reader thread answers the serial-number query at once, as an adapter's
// firmware would, so the answer does not depend on the test thread being scheduled.
#include "tests/kernel/uhid_adapter.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velmarik::kernel {
namespace {

// Emulates a HID device through the kernel's user-space HID interface and records what the host
// sends to it. Plug creates the device, starts the reader thread and waits for the hidraw node;
// Unplug reverses this and is also run by the destructor. ReaderThreadProc stores each output
// report under m_mutex, signals m_changed for WaitFor, and answers serial queries through
// SendReport. Writes to the descriptor come from both the test thread and the reader, so
// WriteEvent serialises them with its own mutex.
constexpr std::uint8_t CMD_HEARTBEAT = 0x02;
constexpr std::uint8_t CMD_READ_SERIAL = 0x0F;
constexpr std::uint8_t CMD_WRITE_SERIAL = 0x10;
constexpr std::uint8_t RPT_SERIAL = 0x06;
constexpr std::size_t REPORT_BYTES = 8;
constexpr std::size_t SERIAL_BYTES = 7;
constexpr std::uint16_t BUS_USB_ID = 0x03;

// The result is always SERIAL_BYTES long: "AB1" becomes 41 42 31 00 00 00 00 in hex, and a longer
// text is cut after seven characters.
Bytes SerialBytes(const std::string& strSerial) {
    Bytes serial(SERIAL_BYTES, 0);
    std::copy_n(strSerial.begin(), std::min(strSerial.size(), SERIAL_BYTES), serial.begin());
    return serial;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// Eight fields of 8 bits in each direction make reports of REPORT_BYTES. There is no Report ID
// item, so input reports start directly with their first data byte.
Bytes AdapterReportDescriptor() {
    return {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x08,        //   Report Count (8)
        0x09, 0x02,        //   Usage (2)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, 0x08,        //   Report Count (8)
        0x09, 0x03,        //   Usage (3)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
}

// The serial is taken from m_spec because spec has already been moved from. This needs m_spec to
// be declared before m_serial, as members are initialised in that order.
CUhidDevice::CUhidDevice(UhidDeviceSpec spec)
    : m_spec(std::move(spec)), m_serial(SerialBytes(m_spec.strSerial)) {}

CUhidDevice::~CUhidDevice() {
    Unplug();
}

bool CUhidDevice::Plug(Millis timeout) {
    if (IsPlugged()) {
        return true;
    }
    const int nFd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (nFd < 0) {
        return false;
    }
    // The reader blocks in poll without a time-out; a write to this eventfd is what wakes it for
    // Unplug.
    const int nStopFd = ::eventfd(0, EFD_CLOEXEC);
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "%s",
                  m_spec.strName.c_str());
    std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "velmarik/%s",
                  m_spec.strUniq.c_str());
    std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, "%s",
                  m_spec.strUniq.c_str());
    const Bytes descriptor = AdapterReportDescriptor();
    create.rd_size = static_cast<__u16>(descriptor.size());
    std::copy(descriptor.begin(), descriptor.end(), create.rd_data);
    create.bus = BUS_USB_ID;
    create.vendor = m_spec.nVendorId;
    create.product = m_spec.nProductId;
    create.version = 0x0100;
    if (nStopFd < 0 || ::write(nFd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
        // close may overwrite errno, so the cause of the failure is saved and put back for the
        // caller.
        const int nError = errno;
        ::close(nFd);
        if (nStopFd >= 0) {
            ::close(nStopFd);
        }
        errno = nError;
        return false;
    }
    m_nFd = nFd;
    m_nStopFd = nStopFd;
    m_reader = std::thread([this, nFd, nStopFd] { ReaderThreadProc(nFd, nStopFd); });
    // The kernel adds the HID device from a work queue; the node follows shortly after.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        m_strNode = FindNode();
        if (!m_strNode.empty() && ::access(m_strNode.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    // A time-out leaves the descriptors open and the reader running; Unplug releases them.
    m_strNode.clear();
    errno = ETIMEDOUT;
    return false;
}

void CUhidDevice::Unplug() {
    if (!IsPlugged()) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    WriteEvent(&event, sizeof event);
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_nStopFd, &nOne, sizeof nOne);
    // The reader uses both descriptors, and SendReport reaches m_nFd from that thread, so they are
    // closed and reset only after the join.
    m_reader.join();
    ::close(m_nFd);
    ::close(m_nStopFd);
    m_nFd = -1;
    m_nStopFd = -1;
    m_strNode.clear();
}

Clock::time_point CUhidDevice::SendReport(const Bytes& report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    // The size is limited to the event's buffer, and the copy below uses the limited value, so an
    // oversized report is cut.
    event.u.input2.size = static_cast<__u16>(std::min(report.size(), sizeof event.u.input2.data));
    std::copy_n(report.begin(), event.u.input2.size, event.u.input2.data);
    // Taken before the write, so the returned time is never later than the moment the kernel gets
    // the report.
    const auto time = Clock::now();
    WriteEvent(&event, sizeof event);
    return time;
}

std::string CUhidDevice::StoredSerial() const {
    std::lock_guard lock(m_mutex);
    // The zero padding is dropped. A serial that fills all seven bytes has no zero, and find then
    // returns the end.
    return std::string(m_serial.begin(), std::find(m_serial.begin(), m_serial.end(), 0));
}

std::vector<ReceivedReport> CUhidDevice::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<ReceivedReport> CUhidDevice::ReceivedCommands() const {
    std::vector<ReceivedReport> commands;
    for (auto& report : Received()) {
        // The command is at index 1, behind the identifier byte. Reports too short to hold one are
        // kept. Received returns a copy, so moving out of it leaves m_received untouched.
        if (report.bytes.size() < 2 || report.bytes[1] != CMD_HEARTBEAT) {
            commands.push_back(std::move(report));
        }
    }
    return commands;
}

int CUhidDevice::OpenCount() const {
    std::lock_guard lock(m_mutex);
    return m_nOpenCount;
}

bool CUhidDevice::WaitFor(const std::function<bool(const std::vector<ReceivedReport>&)>& predicate,
                          Millis timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate is called with m_mutex held, so it must use its argument and not call Received
    // or StoredSerial. On time-out the result is its last verdict.
    return m_changed.wait_for(lock, timeout, [&] { return predicate(m_received); });
}

void CUhidDevice::WriteEvent(const void* pEvent, std::size_t nSize) {
    std::lock_guard lock(m_writeMutex);
    [[maybe_unused]] const ssize_t n = ::write(m_nFd, pEvent, nSize);
}

std::string CUhidDevice::FindNode() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        const std::string strEvent = ReadFile(entry.path() / "device" / "uevent");
        // The newline ends the comparison, so "A1" does not match a device whose value is "A12".
        // The first match wins, so devices plugged together need different strUniq values. An
        // unreadable directory gives an empty loop and an empty result.
        if (strEvent.find("HID_UNIQ=" + m_spec.strUniq + "\n") != std::string::npos) {
            return "/dev/" + entry.path().filename().string();
        }
    }
    return {};
}

void CUhidDevice::ReaderThreadProc(int nFd, int nStopFd) {
    pollfd entries[2] = {{nStopFd, POLLIN, 0}, {nFd, POLLIN, 0}};
    for (;;) {
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop descriptor is checked first, so a request to stop wins over device events still
        // waiting to be read.
        if (entries[0].revents != 0) {
            return;
        }
        uhid_event event{};
        const ssize_t nRead = ::read(nFd, &event, sizeof event);
        const auto time = Clock::now();
        if (nRead <= 0) {
            if (nRead < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        if (event.type == UHID_OPEN) {
            std::lock_guard lock(m_mutex);
            // Only opens are counted; nothing is subtracted when the host closes the device.
            ++m_nOpenCount;
            m_changed.notify_all();
            continue;
        }
        if (event.type != UHID_OUTPUT) {
            continue;
        }
        const auto& output = event.u.output;
        Bytes bytes(output.data, output.data + std::min<std::size_t>(output.size, UHID_DATA_MAX));
        // The reply is built under m_mutex, which guards m_serial, but sent after the lock is
        // released, so readers of the log are not held up by the write.
        Bytes reply;
        {
            std::lock_guard lock(m_mutex);
            // Without report identifiers the kernel still hands over hidraw's identifier byte.
            if (m_spec.bAnswersAsAdapter && bytes.size() == REPORT_BYTES + 1) {
                // The identifier byte comes first, then the command, then seven serial bytes. For
                // serial "AB1" the reply is 06 41 42 31 00 00 00 00, exactly REPORT_BYTES.
                if (bytes[1] == CMD_READ_SERIAL) {
                    reply.push_back(RPT_SERIAL);
                    reply.insert(reply.end(), m_serial.begin(), m_serial.end());
                } else if (bytes[1] == CMD_WRITE_SERIAL) {
                    // Of the nine bytes, the seven from index 2 on replace the serial, so m_serial
                    // keeps its length and the next read query returns the new value.
                    m_serial.assign(bytes.begin() + 2, bytes.end());
                }
            }
            m_received.push_back({time, std::move(bytes)});
            m_changed.notify_all();
        }
        if (!reply.empty()) {
            SendReport(reply);
        }
    }
}

}  // namespace velmarik::kernel
