// A scriptable HID platform: simulated adapters and other HID devices that tests and the
// command-line tool's simulation plug in, unplug, feed with input reports and watch being written.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "devicelink/hid_platform.h"

namespace velmarik {

// What goes wrong with one simulated device; everything works by default.
struct FakeDeviceFaults {
    bool bFailOpenForAttributes = false;
    bool bFailGetAttributes = false;
    bool bFailGetReportLengths = false;
    bool bFailOpenForRead = false;
    bool bFailOpenForWrite = false;
    // Writes stay pending until they are cancelled or the device is unplugged.
    bool bStallWrites = false;
    // The next this many reads are refused at once, as a driver short of resources refuses
    // them, while the device stays.
    int nRefuseReads = 0;
};

// One write that reached a plugged device, stalled ones included.
struct FakeWrite {
    std::string strPath;
    std::vector<std::uint8_t> bytes;  // exactly the length written
    Millis startedAt{0};              // the clock's time when the write was started
    bool operator==(const FakeWrite&) const = default;
};

// What the platform has given out and that is not closed yet.
struct FakeHandleCounts {
    int nInterfaceLists = 0;
    int nAttributeHandles = 0;
    int nReadHandles = 0;
    int nWriteHandles = 0;
    int nEvents = 0;
    int nTransfers = 0;
    int nThreads = 0;
    bool operator==(const FakeHandleCounts&) const = default;
};

// Any thread. Events, waits and threads go through the clock given at construction, so the same
// devices run on virtual time in tests and on the wall clock in the simulation. The platform must
// outlive everything it gives out; a handle is to be closed before its transfers and events.
// Transfers behave like Win32 overlapped I/O, with one difference: starting a transfer leaves its
// event as it is, so a caller that forgets to reset the event sees it already set.
class CFakeHidPlatform final : public IHidPlatform {
  public:
    static constexpr std::uint16_t ADAPTER_VENDOR_ID = 0x1267;
    static constexpr std::uint16_t ADAPTER_PRODUCT_ID = 0x5AA5;

    explicit CFakeHidPlatform(IClock& clock);
    ~CFakeHidPlatform() override;
    CFakeHidPlatform(const CFakeHidPlatform&) = delete;
    CFakeHidPlatform& operator=(const CFakeHidPlatform&) = delete;

    // A device joins the end of the listing. Plugging a path that is plugged replaces its device.
    // Handles opened on an earlier device under the same path stay with that vanished device.
    void PlugAdapter(const std::string& strPath, std::uint16_t nInputLength = 9,
                     std::uint16_t nOutputLength = 9);
    void PlugDevice(const std::string& strPath, std::uint16_t nVendorId, std::uint16_t nProductId,
                    std::uint16_t nInputLength = 9, std::uint16_t nOutputLength = 9);
    // The device leaves the listing; its pending transfers end with 0 bytes, later ones are refused
    // as gone and its handles can no longer read attributes. Reports not yet read are lost.
    void Unplug(const std::string& strPath);
    bool IsPlugged(const std::string& strPath) const;

    // Queues an input report; each read takes one, the oldest first, cut to the read's length.
    // False when no device is plugged under the path.
    bool InjectReport(const std::string& strPath, std::vector<std::uint8_t> report);
    // Blocks, on the clock, until every report queued for the device has been taken by a read, or
    // the time-out has passed; false on time-out. True at once for a path that is not plugged.
    bool WaitUntilReportsTaken(const std::string& strPath, std::optional<Millis> timeout);

    // Faults last as long as the device; plugging again clears them.
    void SetFaults(const std::string& strPath, const FakeDeviceFaults& faults);
    void SetListFails(bool bFails);
    void SetThreadStartFails(bool bFails);
    // Puts an interface whose path cannot be read at this index of every listing, the devices from
    // there on one index later; nullopt takes it away.
    void SetUnreadableIndex(std::optional<std::uint32_t> nIndex);

    // Runs on the writing thread after each write to the device has completed, outside the
    // platform's lock, so it may inject replies (into this or another device).
    using WriteHook = std::function<void(const std::vector<std::uint8_t>& report)>;
    void SetOnWrite(const std::string& strPath, WriteHook hook);
    // Makes the device answer every read-serial command with a serial-number report of these
    // seven bytes.
    void SetSerialReply(const std::string& strPath, const std::array<std::uint8_t, 7>& serial);

    // The writes so far, oldest first: the last MAX_RECORDED_WRITES of them, so that a simulation
    // left running for days does not grow without end.
    static constexpr std::size_t MAX_RECORDED_WRITES = 16384;
    std::vector<FakeWrite> Writes() const;
    void ClearWrites();
    FakeHandleCounts OpenHandles() const;
    // Paths with an attribute, read or write handle open, sorted.
    std::vector<std::string> PathsWithOpenHandles() const;
    // Every attempt to open a path for attributes so far, failed ones included.
    int AttributeOpenAttempts(const std::string& strPath) const;
    std::map<std::string, int> AttributeOpenAttempts() const;

    // IHidPlatform
    std::unique_ptr<IHidInterfaceList> ListInterfaces() override;
    std::unique_ptr<IHidAttributeHandle> OpenForAttributes(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForRead(const std::string& strPath) override;
    std::unique_ptr<IHidIoHandle> OpenForWrite(const std::string& strPath) override;
    std::unique_ptr<IEvent> CreateEvent() override;
    // At most four events at a time.
    int WaitAny(std::initializer_list<IEvent*> events, std::optional<Millis> timeout) override;
    std::unique_ptr<IHidTransfer> CreateTransfer(IEvent& completion) override;
    std::unique_ptr<IHidThread> StartThread(std::function<void()> body) override;

  private:
    struct Device;
    class CInterfaceList;
    class CAttributeHandle;
    class CIoHandle;
    class CEvent;
    class CTransfer;
    class CThread;

    // Callers hold m_mutex.
    std::shared_ptr<Device> FindDevice(const std::string& strPath) const;
    void UnplugLocked(const std::shared_ptr<Device>& pDevice);
    void DeliverLocked(Device& device, std::vector<std::uint8_t> report);
    static void EndTransferLocked(CTransfer& transfer, std::size_t nBytes, bool bSignal);
    std::unique_ptr<IHidIoHandle> OpenForIo(const std::string& strPath, bool bRead);
    bool Deliver(const std::shared_ptr<Device>& pDevice, std::vector<std::uint8_t> report);

    IClock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Device>> m_devices;  // plugged, in listing order
    std::deque<FakeWrite> m_writes;
    FakeHandleCounts m_counts;
    std::map<std::string, int> m_openHandlesByPath;
    std::map<std::string, int> m_attributeOpenAttempts;
    bool m_bListFails = false;
    bool m_bThreadStartFails = false;
    std::optional<std::uint32_t> m_nUnreadableIndex;
};

}  // namespace velmarik
