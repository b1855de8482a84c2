// The bed writes each chain in umockdev's record format (only an N: line makes the /dev node) and
// answers hidraw's ioctls from a handler umockdev runs on its own worker thread.
#include "tests/linux/umockdev_bed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmarik::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string strHex;
    char szByte[3];
    for (const std::uint8_t nByte : bytes) {
        std::snprintf(szByte, sizeof szByte, "%02X", nByte);
        strHex += szByte;
    }
    return strHex;
}

std::string Format(const char* szFormat, auto... args) {
    char szBuffer[256];
    std::snprintf(szBuffer, sizeof szBuffer, szFormat, args...);
    return szBuffer;
}

int RemainingMs(SteadyClock::time_point deadline) {
    const auto remaining = std::chrono::ceil<Millis>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<Millis::rep>(remaining.count(), 0));
}

}  // namespace

std::vector<std::uint8_t> AdapterReportDescriptor() {
    return {
        0x06, 0xA0, 0xFF,  // Usage Page (vendor 0xFFA0)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x08,        //   Report Count (8)
        0x09, 0x01,        //   Usage (1)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x09, 0x02,        //   Usage (2)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
}

std::vector<std::uint8_t> KeyboardReportDescriptor() {
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,  // Generic Desktop, Keyboard, Collection
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,  //   modifier keys
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  // 8 × 1 bit in
        0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                          // 1 × 8 bits in, constant
        0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  // 5 LEDs out
        0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              // 3 bits out, constant
        0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,  // 6 × 8 bits in: keys
        0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
    };
}

std::vector<std::uint8_t> NumberedKeyboardReportDescriptor() {
    std::vector<std::uint8_t> descriptor = KeyboardReportDescriptor();
    // Report ID (1) right after the keyboard's Collection item.
    descriptor.insert(descriptor.begin() + 6, {0x85, 0x01});
    const std::vector<std::uint8_t> consumer = {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,  // Consumer, Consumer Control, Collection
        0x85, 0x02,                          //   Report ID (2)
        0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A,
        0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,  //   1 × 16 bits in
        0xC0,
    };
    descriptor.insert(descriptor.end(), consumer.begin(), consumer.end());
    return descriptor;
}

namespace {

// What the ioctl handler reads, on umockdev's worker thread.
struct NodeAnswers {
    BedHidDevice identity;  // fixed once plugged
    std::atomic<bool> bUnplugged = false;
};

}  // namespace

struct CUmockdevBed::PluggedDevice {
    std::string strNode;
    std::vector<std::string> syspaths;  // top (usb_device) to bottom (hidraw)
    NodeAnswers answers;

    int nMaster = -1;  // the testbed's; never closed here
    // The bed's own end beside the program's: keeps the master from reading EIO while the
    // program has the node closed, and sees what is still unread.
    CUniqueFd slave;
    UMockdevIoctlBase* pIoctlHandler = nullptr;
};

namespace {

void CompleteWith(UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg, std::size_t nSize,
                  const void* pSource) {
    GError* pError = nullptr;
    UMockdevIoctlData* pData = umockdev_ioctl_data_resolve(pArg, 0, nSize, &pError);
    if (pData == nullptr) {
        g_clear_error(&pError);
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    std::memcpy(pData->data, pSource, nSize);
    // resolve() hands out a reference of its own; the argument keeps one until it is sent back.
    umockdev_ioctl_data_unref(pData);
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

gboolean OnHidrawIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, gpointer pUserData) {
    const auto& answers = *static_cast<const NodeAnswers*>(pUserData);
    const BedHidDevice& identity = answers.identity;
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    const std::vector<std::uint8_t>& descriptor = identity.reportDescriptor;
    const unsigned long nRequest = umockdev_ioctl_client_get_request(pClient);

    if (answers.bUnplugged) {
        umockdev_ioctl_client_complete(pClient, -1, ENODEV);
    } else if (nRequest == HIDIOCGRAWINFO && identity.bAnswersRawInfo) {
        hidraw_devinfo info{};
        info.bustype = 0x03;  // BUS_USB
        info.vendor = static_cast<__s16>(identity.nVendorId);
        info.product = static_cast<__s16>(identity.nProductId);
        CompleteWith(pClient, pArg, sizeof info, &info);
    } else if (nRequest == HIDIOCGRDESCSIZE) {
        const int nSize = static_cast<int>(descriptor.size());
        CompleteWith(pClient, pArg, sizeof nSize, &nSize);
    } else if (nRequest == HIDIOCGRDESC) {
        GError* pError = nullptr;
        UMockdevIoctlData* pData =
            umockdev_ioctl_data_resolve(pArg, 0, sizeof(hidraw_report_descriptor), &pError);
        if (pData == nullptr) {
            g_clear_error(&pError);
            umockdev_ioctl_client_complete(pClient, -1, EFAULT);
            return TRUE;
        }
        auto* pDescriptor = reinterpret_cast<hidraw_report_descriptor*>(pData->data);
        // As the kernel: the caller's size, at most the descriptor's, is copied.
        const bool bSizeValid = pDescriptor->size <= HID_MAX_DESCRIPTOR_SIZE - 1;
        if (bSizeValid) {
            const std::size_t nCopy = std::min<std::size_t>(pDescriptor->size, descriptor.size());
            std::memcpy(pDescriptor->value, descriptor.data(), nCopy);
        }
        umockdev_ioctl_data_unref(pData);
        umockdev_ioctl_client_complete(pClient, bSizeValid ? 0 : -1, bSizeValid ? 0 : EINVAL);
    } else {
        umockdev_ioctl_client_complete(pClient, -1, ENOTTY);
    }
    return TRUE;
}

}  // namespace

CUmockdevBed::CUmockdevBed() : m_pTestbed(umockdev_testbed_new()) {}

CUmockdevBed::~CUmockdevBed() {
    // The testbed first: it closes the masters and takes the ioctl sockets down.
    g_object_unref(m_pTestbed);
    for (const auto& pDevice : m_devices) {
        if (pDevice->pIoctlHandler != nullptr) {
            g_object_unref(pDevice->pIoctlHandler);
        }
    }
}

bool CUmockdevBed::IsActive() const {
    return umockdev_in_mock_environment();
}

std::string CUmockdevBed::Plug(const BedHidDevice& device) {
    const unsigned nNumber = m_nNextNumber++;
    auto pDevice = std::make_unique<PluggedDevice>();
    pDevice->strNode = Format("/dev/hidraw%u", nNumber);
    pDevice->answers.identity = device;

    const std::string strUsb = Format("/devices/pci0000:00/0000:00:14.0/usb1/1-%u", nNumber + 1);
    const std::string strInterface = strUsb + Format("/1-%u:1.0", nNumber + 1);
    const std::string strHidName =
        Format("0003:%04X:%04X.%04X", device.nVendorId, device.nProductId, nNumber + 1);
    const std::string strHid = strInterface + "/" + strHidName;
    const std::string strHidraw = strHid + Format("/hidraw/hidraw%u", nNumber);
    pDevice->syspaths = {"/sys" + strUsb, "/sys" + strInterface, "/sys" + strHid,
                         "/sys" + strHidraw};

    std::string strRecord;
    strRecord += "P: " + strUsb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    strRecord +=
        Format("A: idVendor=%04x\nA: idProduct=%04x\n", device.nVendorId, device.nProductId);
    strRecord += "A: bcdDevice=0100\nA: manufacturer=Bed\nA: product=Bed HID device\n";
    strRecord += Format("A: serial=BED%04u\nA: busnum=1\nA: devnum=%u\n\n", nNumber, nNumber + 2);
    strRecord += "P: " + strInterface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    strRecord += "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n";
    strRecord += "P: " + strHid + "\nE: SUBSYSTEM=hid\n";
    strRecord += Format("E: HID_ID=0003:%08X:%08X\n", device.nVendorId, device.nProductId);
    strRecord += Format("E: HID_NAME=Bed HID device\nE: HID_UNIQ=BED%04u\n", nNumber);
    strRecord += "H: report_descriptor=" + Hex(device.reportDescriptor) + "\n\n";
    strRecord += "P: " + strHidraw + Format("\nN: hidraw%u\nE: SUBSYSTEM=hidraw\n", nNumber);
    strRecord += "E: DEVNAME=" + pDevice->strNode + Format("\nA: dev=243:%u\n", nNumber);
    strRecord += "L: device=../../../" + strHidName + "\n\n";

    GError* pError = nullptr;
    if (!umockdev_testbed_add_from_string(m_pTestbed, strRecord.c_str(), &pError)) {
        const std::string strMessage = pError->message;
        g_clear_error(&pError);
        throw std::runtime_error("umockdev cannot add " + pDevice->strNode + ": " + strMessage);
    }

    pDevice->nMaster = umockdev_testbed_get_dev_fd(m_pTestbed, pDevice->strNode.c_str());
    if (pDevice->nMaster < 0) {
        throw std::runtime_error("umockdev made no pseudo-terminal for " + pDevice->strNode);
    }
    // Programs the test starts must not inherit the device's end.
    ::fcntl(pDevice->nMaster, F_SETFD, FD_CLOEXEC);
    // Reports are binary: no echo, no line editing, no signal or flow-control characters.
    termios attributes{};
    ::tcgetattr(pDevice->nMaster, &attributes);
    ::cfmakeraw(&attributes);
    ::tcsetattr(pDevice->nMaster, TCSANOW, &attributes);
    pDevice->slave.Reset(
        ::ioctl(pDevice->nMaster, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));

    pDevice->pIoctlHandler = umockdev_ioctl_base_new();
    g_signal_connect(pDevice->pIoctlHandler, "handle-ioctl", G_CALLBACK(OnHidrawIoctl),
                     &pDevice->answers);
    if (!umockdev_testbed_attach_ioctl(m_pTestbed, pDevice->strNode.c_str(), pDevice->pIoctlHandler,
                                       &pError)) {
        const std::string strMessage = pError->message;
        g_clear_error(&pError);
        throw std::runtime_error("umockdev cannot answer ioctls of " + pDevice->strNode + ": " +
                                 strMessage);
    }
    m_devices.push_back(std::move(pDevice));
    return m_devices.back()->strNode;
}

void CUmockdevBed::Unplug(const std::string& strNode) {
    PluggedDevice& device = Find(strNode);
    device.answers.bUnplugged = true;
    for (auto it = device.syspaths.rbegin(); it != device.syspaths.rend(); ++it) {
        umockdev_testbed_uevent(m_pTestbed, it->c_str(), "remove");
    }
    umockdev_testbed_remove_device(m_pTestbed, device.syspaths.front().c_str());
    // umockdev leaves the node's class link behind, which the kernel takes away with the node.
    gchar* szSysDir = umockdev_testbed_get_sys_dir(m_pTestbed);
    const std::string strClassLink =
        std::string(szSysDir) + "/class/hidraw/" + strNode.substr(strNode.rfind('/') + 1);
    g_free(szSysDir);
    ::unlink(strClassLink.c_str());
    // Closing the master in the testbed's place (it closes its descriptor itself at the end)
    // hangs the pseudo-terminal up, as an unplug ends a hidraw node.
    const CUniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    ::dup2(null.Get(), device.nMaster);
    // The bed's own end stays open, hung up like the program's: it keeps the pseudo-terminal's
    // number taken, since umockdev aborts when a later Plug gets the same number again.
}

bool CUmockdevBed::SendInputReport(const std::string& strNode, std::span<const std::uint8_t> report,
                                   Millis timeout) {
    if (!WaitInputConsumed(strNode, timeout)) {
        return false;
    }
    const PluggedDevice& device = Find(strNode);
    return ::write(device.nMaster, report.data(), report.size()) ==
           static_cast<ssize_t>(report.size());
}

bool CUmockdevBed::WaitInputConsumed(const std::string& strNode, Millis timeout) {
    const PluggedDevice& device = Find(strNode);
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    for (;;) {
        // poll() first pushes what the master wrote through to the line discipline, which
        // FIONREAD alone would miss; POLLIN then means the program has not read it yet.
        pollfd entry{device.slave.Get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) == 0) {
            return true;
        }
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::optional<std::vector<std::uint8_t>> CUmockdevBed::ReceiveOutputReport(
    const std::string& strNode, std::size_t nLength, Millis timeout) {
    const PluggedDevice& device = Find(strNode);
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    std::vector<std::uint8_t> report(nLength);
    std::size_t nReceived = 0;
    while (nReceived < nLength) {
        pollfd entry{device.nMaster, POLLIN, 0};
        if (::poll(&entry, 1, RemainingMs(deadline)) <= 0) {
            return std::nullopt;
        }
        const ssize_t nRead =
            ::read(device.nMaster, report.data() + nReceived, nLength - nReceived);
        if (nRead <= 0) {
            return std::nullopt;
        }
        nReceived += static_cast<std::size_t>(nRead);
    }
    return report;
}

void CUmockdevBed::StallOutput(const std::string& strNode) {
    // Output suspended on the terminal: the program's blocking write() waits inside the kernel,
    // as it does for a device that does not take its report.
    ::tcflow(Find(strNode).slave.Get(), TCOOFF);
}

void CUmockdevBed::ResumeOutput(const std::string& strNode) {
    ::tcflow(Find(strNode).slave.Get(), TCOON);
}

CUmockdevBed::PluggedDevice& CUmockdevBed::Find(const std::string& strNode) {
    for (const auto& pDevice : m_devices) {
        if (pDevice->strNode == strNode) {
            return *pDevice;
        }
    }
    throw std::invalid_argument("no device " + strNode + " in the bed");
}

}  // namespace velmarik::test
