// The simulated devices behind CFakeHidPlatform: one mutex guards every device, handle and
// transfer record; events and waits are the clock's, so virtual time sees every blocked thread.
#include "devicelink/fake_hid_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

#include "protocol/command_report.h"
#include "protocol/status_report.h"

namespace velmarik {

// Handles and pending transfers share ownership, so a device outlives its unplugging: it leaves
// m_devices, bPlugged turns false, and handles still open on it fail their calls from then on.
struct CFakeHidPlatform::Device {
    std::string strPath;
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    std::uint16_t nInputLength = 0;
    std::uint16_t nOutputLength = 0;
    FakeDeviceFaults faults;
    bool bPlugged = true;
    // Reports that arrived while no read was pending. A read becomes pending only when this is
    // empty, so reports and pendingReads never both hold something.
    std::deque<std::vector<std::uint8_t>> reports;
    // The clock's own event, set while no report waits to be read.
    std::unique_ptr<IEvent> pReportsTaken;
    std::list<CTransfer*> pendingReads;  // served oldest first
    // Writes held back by bStallWrites. No later event completes them: they end with zero bytes
    // through a cancel, the closing of their handle or an unplug.
    std::list<CTransfer*> pendingWrites;
    WriteHook onWrite;
    // When set, a write of PHONE_CMD_READ_SERIAL is answered with these bytes as a report.
    std::optional<std::array<std::uint8_t, 7>> serialReply;
};

// One thread at a time, like every handle the platform gives out (here and below).
class CFakeHidPlatform::CInterfaceList final : public IHidInterfaceList {
  public:
    CInterfaceList(CFakeHidPlatform& platform, std::vector<std::optional<std::string>> entries)
        : m_platform(platform), m_entries(std::move(entries)) {}

    ~CInterfaceList() override {
        std::lock_guard lock(m_platform.m_mutex);
        --m_platform.m_counts.nInterfaceLists;
    }

    EntryResult GetInterfacePath(std::uint32_t nIndex, std::string& strPath) override {
        if (nIndex >= m_entries.size()) {
            return EntryResult::End;
        }
        // An unreadable entry is told apart from the end so that the caller can go on to the next
        // index; strPath is left as it was.
        if (!m_entries[nIndex]) {
            return EntryResult::Unreadable;
        }
        strPath = *m_entries[nIndex];
        return EntryResult::Path;
    }

  private:
    CFakeHidPlatform& m_platform;
    // Taken when the list was made, like a device-information set: later plugs do not show.
    const std::vector<std::optional<std::string>> m_entries;
};

// Opens no path of its own: OpenForAttributes has already found the device and raised the counts
// that the destructor lowers.
class CFakeHidPlatform::CAttributeHandle final : public IHidAttributeHandle {
  public:
    CAttributeHandle(CFakeHidPlatform& platform, std::shared_ptr<Device> pDevice)
        : m_platform(platform), m_pDevice(std::move(pDevice)) {}

    ~CAttributeHandle() override {
        std::lock_guard lock(m_platform.m_mutex);
        --m_platform.m_counts.nAttributeHandles;
        // Counted by path rather than by device, so a handle left over from an unplugged device
        // still shows under its path, even once another device is plugged in there.
        --m_platform.m_openHandlesByPath[m_pDevice->strPath];
    }

    bool GetAttributes(std::uint16_t& nVendorId, std::uint16_t& nProductId) override {
        std::lock_guard lock(m_platform.m_mutex);
        // The faults are read at each call, so SetFaults also reaches handles that are already
        // open.
        if (!m_pDevice->bPlugged || m_pDevice->faults.bFailGetAttributes) {
            return false;
        }
        nVendorId = m_pDevice->nVendorId;
        nProductId = m_pDevice->nProductId;
        return true;
    }

    bool GetReportLengths(std::uint16_t& nInputLength, std::uint16_t& nOutputLength) override {
        std::lock_guard lock(m_platform.m_mutex);
        if (!m_pDevice->bPlugged || m_pDevice->faults.bFailGetReportLengths) {
            return false;
        }
        nInputLength = m_pDevice->nInputLength;
        nOutputLength = m_pDevice->nOutputLength;
        return true;
    }

  private:
    CFakeHidPlatform& m_platform;
    const std::shared_ptr<Device> m_pDevice;
};

// Wraps a clock event so that events still open show in the counts. Waiting goes through Inner,
// since the clock has to be given its own event.
class CFakeHidPlatform::CEvent final : public IEvent {
  public:
    CEvent(CFakeHidPlatform& platform, std::unique_ptr<IEvent> pInner)
        : m_platform(platform), m_pInner(std::move(pInner)) {}

    ~CEvent() override {
        std::lock_guard lock(m_platform.m_mutex);
        --m_platform.m_counts.nEvents;
    }

    // Never take the platform's mutex here: transfers are ended, and their events set, under it.
    void Set() override { m_pInner->Set(); }
    void Reset() override { m_pInner->Reset(); }
    bool IsSet() const override { return m_pInner->IsSet(); }

    IEvent* Inner() const { return m_pInner.get(); }

  private:
    CFakeHidPlatform& m_platform;
    const std::unique_ptr<IEvent> m_pInner;
};

// The record of one read or write, reusable after it has ended. While Pending it sits in one of
// its device's two lists by raw pointer, and EndTransferLocked takes it out again.
class CFakeHidPlatform::CTransfer final : public IHidTransfer {
  public:
    // Idle means never started or refused, and gives a result of zero bytes; Ended means m_nBytes
    // holds the result, which is also zero after a cancel or an unplug.
    enum class State { Idle, Pending, Ended };

    CTransfer(CFakeHidPlatform& platform, IEvent& completion)
        : m_platform(platform),
          m_completion(completion),
          m_pEnded(platform.m_clock.CreateEvent()) {}

    ~CTransfer() override {
        std::lock_guard lock(m_platform.m_mutex);
        // A record destroyed while pending must leave the lists, or the next report would be
        // copied through a dangling pointer. Removing it from the list it is not in does nothing.
        if (m_pDevice) {
            m_pDevice->pendingReads.remove(this);
            m_pDevice->pendingWrites.remove(this);
        }
        --m_platform.m_counts.nTransfers;
    }

    CFakeHidPlatform& m_platform;
    IEvent& m_completion;
    // Separate from the completion event, which its owner may reset before fetching the result.
    const std::unique_ptr<IEvent> m_pEnded;
    // Guarded by the platform's mutex.
    State m_state = State::Idle;
    std::size_t m_nBytes = 0;
    // The caller's buffer, not a copy: it has to stay valid until the read ends, because
    // DeliverLocked writes into it from another call.
    std::uint8_t* m_pReadBuffer = nullptr;
    std::size_t m_nReadLength = 0;
    // Several handles can have transfers pending on one device; this tells a handle which of them
    // are its own to cancel.
    const CIoHandle* m_pStartedBy = nullptr;
    std::shared_ptr<Device> m_pDevice;  // set while pending
};

class CFakeHidPlatform::CIoHandle final : public IHidIoHandle {
  public:
    CIoHandle(CFakeHidPlatform& platform, std::shared_ptr<Device> pDevice, bool bRead)
        : m_platform(platform), m_pDevice(std::move(pDevice)), m_bRead(bRead) {}

    ~CIoHandle() override {
        std::lock_guard lock(m_platform.m_mutex);
        // The owner is closing the handle and waits for nothing any more; its completion events
        // may already be gone, so only the records learn that their transfers have ended.
        EndOwnTransfersLocked(false);
        --(m_bRead ? m_platform.m_counts.nReadHandles : m_platform.m_counts.nWriteHandles);
        --m_platform.m_openHandlesByPath[m_pDevice->strPath];
    }

    TransferStart StartRead(std::uint8_t* pBuffer, std::size_t nLength,
                            IHidTransfer& transfer) override {
        auto& record = static_cast<CTransfer&>(transfer);
        std::lock_guard lock(m_platform.m_mutex);
        if (record.m_state == CTransfer::State::Pending) {
            return TransferStart::Refused;
        }
        Device& device = *m_pDevice;
        if (!device.bPlugged) {
            Refuse(record);
            return TransferStart::Gone;
        }
        if (!m_bRead || device.faults.nRefuseReads > 0) {
            if (m_bRead) {
                --device.faults.nRefuseReads;
            }
            Refuse(record);
            return TransferStart::Refused;
        }
        if (!device.reports.empty()) {
            const std::vector<std::uint8_t>& report = device.reports.front();
            const std::size_t nCopied = std::min(report.size(), nLength);
            std::copy_n(report.begin(), nCopied, pBuffer);
            device.reports.pop_front();
            if (device.reports.empty()) {
                device.pReportsTaken->Set();
            }
            EndTransferLocked(record, nCopied, true);
            return TransferStart::Completed;
        }
        BeginPendingLocked(record);
        record.m_pReadBuffer = pBuffer;
        record.m_nReadLength = nLength;
        device.pendingReads.push_back(&record);
        return TransferStart::Pending;
    }

    TransferStart StartWrite(const std::uint8_t* pData, std::size_t nLength,
                             IHidTransfer& transfer) override {
        auto& record = static_cast<CTransfer&>(transfer);
        std::vector<std::uint8_t> bytes(pData, pData + nLength);
        WriteHook hook;
        std::optional<std::array<std::uint8_t, 7>> serialReply;
        {
            std::lock_guard lock(m_platform.m_mutex);
            if (record.m_state == CTransfer::State::Pending) {
                return TransferStart::Refused;
            }
            Device& device = *m_pDevice;
            if (!device.bPlugged) {
                Refuse(record);
                return TransferStart::Gone;
            }
            if (m_bRead) {
                Refuse(record);
                return TransferStart::Refused;
            }
            if (m_platform.m_writes.size() == MAX_RECORDED_WRITES) {
                m_platform.m_writes.pop_front();
            }
            m_platform.m_writes.push_back(
                FakeWrite{device.strPath, bytes, m_platform.m_clock.Now()});
            if (device.faults.bStallWrites) {
                BeginPendingLocked(record);
                device.pendingWrites.push_back(&record);
                return TransferStart::Pending;
            }
            EndTransferLocked(record, nLength, true);
            hook = device.onWrite;
            serialReply = device.serialReply;
        }
        if (serialReply && bytes.size() >= 2 && bytes[1] == PHONE_CMD_READ_SERIAL) {
            std::vector<std::uint8_t> reply{0x00, PHONE_RPT_SERIAL};
            reply.insert(reply.end(), serialReply->begin(), serialReply->end());
            m_platform.Deliver(m_pDevice, std::move(reply));
        }
        if (hook) {
            hook(bytes);
        }
        return TransferStart::Completed;
    }

    // Blocks while the transfer is pending. The wait is made without the mutex, which the thread
    // that ends the transfer needs, and the state is then read again under it.
    std::size_t GetTransferResult(IHidTransfer& transfer) override {
        auto& record = static_cast<CTransfer&>(transfer);
        IEvent* pEnded = nullptr;
        {
            std::lock_guard lock(m_platform.m_mutex);
            if (record.m_state != CTransfer::State::Pending) {
                return record.m_state == CTransfer::State::Ended ? record.m_nBytes : 0;
            }
            pEnded = record.m_pEnded.get();
        }
        m_platform.m_clock.WaitAny({pEnded}, std::nullopt);
        std::lock_guard lock(m_platform.m_mutex);
        return record.m_state == CTransfer::State::Ended ? record.m_nBytes : 0;
    }

    // Pending transfers of this handle end with zero bytes and their completion events set; those
    // of other handles on the device go on waiting.
    void CancelTransfer() override {
        std::lock_guard lock(m_platform.m_mutex);
        EndOwnTransfersLocked(true);
    }

  private:
    // Puts the record into the pending state but not into a list; the caller adds it to
    // pendingReads or pendingWrites under the same lock.
    void BeginPendingLocked(CTransfer& record) {
        record.m_state = CTransfer::State::Pending;
        record.m_nBytes = 0;
        // Still set from the record's previous use, it would let GetTransferResult return before
        // this transfer has ended.
        record.m_pEnded->Reset();
        record.m_pStartedBy = this;
        record.m_pDevice = m_pDevice;
    }

    // Clears the result of an earlier transfer, so that asking for the result after a refused
    // start gives 0 instead of the old byte count.
    static void Refuse(CTransfer& record) {
        record.m_state = CTransfer::State::Idle;
        record.m_nBytes = 0;
    }

    void EndOwnTransfersLocked(bool bSignal) {
        // Gathered first because EndTransferLocked removes each record from the very lists walked
        // here, which would invalidate the iterator.
        std::vector<CTransfer*> own;
        for (const std::list<CTransfer*>* pList :
             {&m_pDevice->pendingReads, &m_pDevice->pendingWrites}) {
            for (CTransfer* pRecord : *pList) {
                if (pRecord->m_pStartedBy == this) {
                    own.push_back(pRecord);
                }
            }
        }
        for (CTransfer* pRecord : own) {
            EndTransferLocked(*pRecord, 0, bSignal);
        }
    }

    CFakeHidPlatform& m_platform;
    const std::shared_ptr<Device> m_pDevice;
    const bool m_bRead;
};

// Keeps the clock's bookkeeping like CClockThread, but joins through the clock: the body's end is
// announced on a clock event, which counts the joiner as running again before this thread stops
// counting. A join that merely blocked would look like a wait to virtual time, which would then
// run on to the other threads' deadlines while a reader is being stopped.
class CFakeHidPlatform::CThread final : public IHidThread {
  public:
    explicit CThread(CFakeHidPlatform& platform)
        : m_platform(platform), m_pFinished(platform.m_clock.CreateEvent()) {}

    ~CThread() override {
        // Joined before the mutex is taken, since the body may need the platform to finish, and
        // before m_thread goes, since destroying a joinable std::thread ends the process.
        Join();
        std::lock_guard lock(m_platform.m_mutex);
        --m_platform.m_counts.nThreads;
    }

    bool Start(std::function<void()> body) {
        IClock& clock = m_platform.m_clock;
        IEvent* pFinished = m_pFinished.get();
        // Announced by the starting thread, so the clock knows of the new one before it first
        // runs. If no thread can be created, the ThreadExiting in the handler takes this back.
        clock.ThreadStarting();
        try {
            // The body gets raw references to the clock and the event; they stay valid because the
            // destructor joins before m_pFinished is destroyed.
            m_thread = std::thread([&clock, pFinished, body = std::move(body)] {
                clock.ThreadStarted();
                body();
                pFinished->Set();
                clock.ThreadExiting();
            });
        } catch (const std::system_error&) {
            clock.ThreadExiting();
            return false;
        }
        return true;
    }

    void Join() override {
        // Makes a second Join harmless, and covers a thread whose Start failed: its m_pFinished is
        // never set, so the wait below would not end.
        if (!m_thread.joinable()) {
            return;
        }
        m_platform.m_clock.WaitAny({m_pFinished.get()}, std::nullopt);
        // Only the thread's last bookkeeping step is left; it needs no time.
        m_thread.join();
    }

  private:
    CFakeHidPlatform& m_platform;
    const std::unique_ptr<IEvent> m_pFinished;
    std::thread m_thread;
};

CFakeHidPlatform::CFakeHidPlatform(IClock& clock) : m_clock(clock) {}

CFakeHidPlatform::~CFakeHidPlatform() = default;

void CFakeHidPlatform::PlugAdapter(const std::string& strPath, std::uint16_t nInputLength,
                                   std::uint16_t nOutputLength) {
    PlugDevice(strPath, ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID, nInputLength, nOutputLength);
}

// The device is built in full before the lock is taken and becomes visible with the push_back,
// without faults, hook or serial reply until they are set for its path.
void CFakeHidPlatform::PlugDevice(const std::string& strPath, std::uint16_t nVendorId,
                                  std::uint16_t nProductId, std::uint16_t nInputLength,
                                  std::uint16_t nOutputLength) {
    auto pDevice = std::make_shared<Device>();
    pDevice->strPath = strPath;
    pDevice->nVendorId = nVendorId;
    pDevice->nProductId = nProductId;
    pDevice->nInputLength = nInputLength;
    pDevice->nOutputLength = nOutputLength;
    pDevice->pReportsTaken = m_clock.CreateEvent();
    // No report is waiting yet, so the event starts out set; otherwise WaitUntilReportsTaken would
    // block on a device that never got a report.
    pDevice->pReportsTaken->Set();
    std::lock_guard lock(m_mutex);
    // A second plug on a path replaces the device there, ending its pending transfers, so each
    // path names at most one plugged device and FindDevice has a single answer.
    if (std::shared_ptr<Device> pOld = FindDevice(strPath)) {
        UnplugLocked(pOld);
    }
    m_devices.push_back(std::move(pDevice));
}

void CFakeHidPlatform::Unplug(const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<Device> pDevice = FindDevice(strPath)) {
        UnplugLocked(pDevice);
    }
}

bool CFakeHidPlatform::IsPlugged(const std::string& strPath) const {
    std::lock_guard lock(m_mutex);
    return FindDevice(strPath) != nullptr;
}

// The report goes to the oldest pending read or waits in the queue; false means that nothing is
// plugged in at the path.
bool CFakeHidPlatform::InjectReport(const std::string& strPath, std::vector<std::uint8_t> report) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Device> pDevice = FindDevice(strPath);
    if (!pDevice) {
        return false;
    }
    DeliverLocked(*pDevice, std::move(report));
    return true;
}

// Also true for a path with no device, and when the device is unplugged during the wait, since
// UnplugLocked drops its reports and sets the event.
bool CFakeHidPlatform::WaitUntilReportsTaken(const std::string& strPath,
                                             std::optional<Millis> timeout) {
    std::shared_ptr<Device> pDevice;
    {
        std::lock_guard lock(m_mutex);
        pDevice = FindDevice(strPath);
    }
    if (!pDevice) {
        return true;
    }
    // Waited for without the mutex, which readers need to take their reports. The local shared_ptr
    // keeps the event alive through an unplug, and 0 is the index of the one event waited for.
    return m_clock.WaitAny({pDevice->pReportsTaken.get()}, timeout) == 0;
}

// Replaces the whole set of faults rather than adding to it. An unknown path is ignored, and a
// device plugged in later on the same path starts without them.
void CFakeHidPlatform::SetFaults(const std::string& strPath, const FakeDeviceFaults& faults) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<Device> pDevice = FindDevice(strPath)) {
        pDevice->faults = faults;
    }
}

void CFakeHidPlatform::SetListFails(bool bFails) {
    std::lock_guard lock(m_mutex);
    m_bListFails = bFails;
}

void CFakeHidPlatform::SetThreadStartFails(bool bFails) {
    std::lock_guard lock(m_mutex);
    m_bThreadStartFails = bFails;
}

void CFakeHidPlatform::SetUnreadableIndex(std::optional<std::uint32_t> nIndex) {
    std::lock_guard lock(m_mutex);
    m_nUnreadableIndex = nIndex;
}

void CFakeHidPlatform::SetOnWrite(const std::string& strPath, WriteHook hook) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<Device> pDevice = FindDevice(strPath)) {
        pDevice->onWrite = std::move(hook);
    }
}

void CFakeHidPlatform::SetSerialReply(const std::string& strPath,
                                      const std::array<std::uint8_t, 7>& serial) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<Device> pDevice = FindDevice(strPath)) {
        pDevice->serialReply = serial;
    }
}

std::vector<FakeWrite> CFakeHidPlatform::Writes() const {
    std::lock_guard lock(m_mutex);
    return std::vector<FakeWrite>(m_writes.begin(), m_writes.end());
}

void CFakeHidPlatform::ClearWrites() {
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

FakeHandleCounts CFakeHidPlatform::OpenHandles() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

std::vector<std::string> CFakeHidPlatform::PathsWithOpenHandles() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& [strPath, nOpen] : m_openHandlesByPath) {
        // Closing a handle lowers the count but leaves the entry in the map, so paths at zero have
        // to be passed over.
        if (nOpen > 0) {
            paths.push_back(strPath);
        }
    }
    return paths;
}

int CFakeHidPlatform::AttributeOpenAttempts(const std::string& strPath) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_attributeOpenAttempts.find(strPath);
    return it == m_attributeOpenAttempts.end() ? 0 : it->second;
}

std::map<std::string, int> CFakeHidPlatform::AttributeOpenAttempts() const {
    std::lock_guard lock(m_mutex);
    return m_attributeOpenAttempts;
}

std::unique_ptr<IHidInterfaceList> CFakeHidPlatform::ListInterfaces() {
    std::lock_guard lock(m_mutex);
    if (m_bListFails) {
        return nullptr;
    }
    std::vector<std::optional<std::string>> entries;
    for (const std::shared_ptr<Device>& pDevice : m_devices) {
        entries.emplace_back(pDevice->strPath);
    }
    if (m_nUnreadableIndex) {
        // The unreadable entry is inserted, not put in place of a device: with devices A and B and
        // index 1 the list reads A, unreadable, B. An index past the end is cut to the size, so 9
        // puts it after B.
        const std::size_t nAt = std::min<std::size_t>(*m_nUnreadableIndex, entries.size());
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(nAt), std::nullopt);
    }
    ++m_counts.nInterfaceLists;
    return std::make_unique<CInterfaceList>(*this, std::move(entries));
}

std::unique_ptr<IHidAttributeHandle> CFakeHidPlatform::OpenForAttributes(
    const std::string& strPath) {
    std::lock_guard lock(m_mutex);
    // Counted before the lookup, so attempts on missing or failing devices count as well.
    ++m_attributeOpenAttempts[strPath];
    std::shared_ptr<Device> pDevice = FindDevice(strPath);
    if (!pDevice || pDevice->faults.bFailOpenForAttributes) {
        return nullptr;
    }
    ++m_counts.nAttributeHandles;
    ++m_openHandlesByPath[strPath];
    return std::make_unique<CAttributeHandle>(*this, std::move(pDevice));
}

std::unique_ptr<IHidIoHandle> CFakeHidPlatform::OpenForRead(const std::string& strPath) {
    return OpenForIo(strPath, true);
}

std::unique_ptr<IHidIoHandle> CFakeHidPlatform::OpenForWrite(const std::string& strPath) {
    return OpenForIo(strPath, false);
}

// The shared path of both directions: it picks the fault flag and the counter by bRead, and
// nothing is counted when the open fails. The destructor of CIoHandle lowers the same two
// counters.
std::unique_ptr<IHidIoHandle> CFakeHidPlatform::OpenForIo(const std::string& strPath, bool bRead) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Device> pDevice = FindDevice(strPath);
    if (!pDevice ||
        (bRead ? pDevice->faults.bFailOpenForRead : pDevice->faults.bFailOpenForWrite)) {
        return nullptr;
    }
    ++(bRead ? m_counts.nReadHandles : m_counts.nWriteHandles);
    ++m_openHandlesByPath[strPath];
    return std::make_unique<CIoHandle>(*this, std::move(pDevice), bRead);
}

std::unique_ptr<IEvent> CFakeHidPlatform::CreateEvent() {
    std::unique_ptr<IEvent> pInner = m_clock.CreateEvent();
    std::lock_guard lock(m_mutex);
    ++m_counts.nEvents;
    return std::make_unique<CEvent>(*this, std::move(pInner));
}

// The events must come from this platform's CreateEvent, as the cast to CEvent is unchecked. They
// reach the clock in the caller's order, so the index it returns fits the caller's list too.
int CFakeHidPlatform::WaitAny(std::initializer_list<IEvent*> events,
                              std::optional<Millis> timeout) {
    // The clock knows only its own events, and an initializer_list cannot be built at run time.
    std::array<IEvent*, 4> inner{};
    // Checked before the copy, which would otherwise run past the end of the four-element array.
    if (events.size() > inner.size()) {
        std::fprintf(stderr, "CFakeHidPlatform: WaitAny takes at most %zu events\n", inner.size());
        std::abort();
    }
    std::size_t nCount = 0;
    for (IEvent* pEvent : events) {
        inner[nCount++] = static_cast<CEvent*>(pEvent)->Inner();
    }
    switch (nCount) {
        case 0:
            return m_clock.WaitAny({}, timeout);
        case 1:
            return m_clock.WaitAny({inner[0]}, timeout);
        case 2:
            return m_clock.WaitAny({inner[0], inner[1]}, timeout);
        case 3:
            return m_clock.WaitAny({inner[0], inner[1], inner[2]}, timeout);
        default:
            return m_clock.WaitAny({inner[0], inner[1], inner[2], inner[3]}, timeout);
    }
}

// The completion event is kept by reference and has to outlive any transfer that can still signal
// it; it is the caller's to reset before reuse.
std::unique_ptr<IHidTransfer> CFakeHidPlatform::CreateTransfer(IEvent& completion) {
    auto pTransfer = std::make_unique<CTransfer>(*this, completion);
    std::lock_guard lock(m_mutex);
    ++m_counts.nTransfers;
    return pTransfer;
}

std::unique_ptr<IHidThread> CFakeHidPlatform::StartThread(std::function<void()> body) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bThreadStartFails) {
            return nullptr;
        }
        // Counted before the object exists, because its destructor lowers the count. That also
        // balances a failed Start: pThread is destroyed on the way out and takes this increment
        // back.
        ++m_counts.nThreads;
    }
    auto pThread = std::make_unique<CThread>(*this);
    if (!pThread->Start(std::move(body))) {
        return nullptr;
    }
    return pThread;
}

// Callers hold m_mutex. The shared_ptr returned keeps the device usable after they release it,
// though it may be unplugged by then.
std::shared_ptr<CFakeHidPlatform::Device> CFakeHidPlatform::FindDevice(
    const std::string& strPath) const {
    const auto it = std::find_if(
        m_devices.begin(), m_devices.end(),
        [&](const std::shared_ptr<Device>& pDevice) { return pDevice->strPath == strPath; });
    return it == m_devices.end() ? nullptr : *it;
}

// Callers hold m_mutex and pass a shared_ptr of their own: a reference to the element in m_devices
// would not survive the erase.
void CFakeHidPlatform::UnplugLocked(const std::shared_ptr<Device>& pDevice) {
    pDevice->bPlugged = false;
    std::erase(m_devices, pDevice);
    // Moved into a local list because EndTransferLocked removes records from the device's lists.
    // The splice appends the writes, so reads end first, each with zero bytes and its completion
    // event set.
    std::list<CTransfer*> pending = std::move(pDevice->pendingReads);
    pending.splice(pending.end(), pDevice->pendingWrites);
    pDevice->pendingReads.clear();
    for (CTransfer* pRecord : pending) {
        EndTransferLocked(*pRecord, 0, true);
    }
    // Reports nobody has read are lost with the device, and whoever waits for them to be taken is
    // released.
    pDevice->reports.clear();
    pDevice->pReportsTaken->Set();
}

bool CFakeHidPlatform::Deliver(const std::shared_ptr<Device>& pDevice,
                               std::vector<std::uint8_t> report) {
    std::lock_guard lock(m_mutex);
    if (!pDevice->bPlugged) {
        return false;
    }
    DeliverLocked(*pDevice, std::move(report));
    return true;
}

// Callers hold m_mutex and have checked that the device is plugged in. One report ends one read:
// with two reads pending, the older gets this report and the other waits for the next.
void CFakeHidPlatform::DeliverLocked(Device& device, std::vector<std::uint8_t> report) {
    if (!device.pendingReads.empty()) {
        CTransfer& record = *device.pendingReads.front();
        // A report of 3 bytes into a read of 64 gives a result of 3 and leaves the rest of the
        // buffer untouched; a report longer than the buffer is cut.
        const std::size_t nCopied = std::min(report.size(), record.m_nReadLength);
        std::copy_n(report.begin(), nCopied, record.m_pReadBuffer);
        EndTransferLocked(record, nCopied, true);
        return;
    }
    device.reports.push_back(std::move(report));
    device.pReportsTaken->Reset();
}

// The single way a transfer ends, whether filled, written, cancelled or unplugged. Callers hold
// m_mutex. A transfer that completes at once was never in a list and has no m_pDevice, so the
// removal is skipped.
void CFakeHidPlatform::EndTransferLocked(CTransfer& transfer, std::size_t nBytes, bool bSignal) {
    if (transfer.m_pDevice) {
        transfer.m_pDevice->pendingReads.remove(&transfer);
        transfer.m_pDevice->pendingWrites.remove(&transfer);
        transfer.m_pDevice.reset();
    }
    transfer.m_state = CTransfer::State::Ended;
    transfer.m_nBytes = nBytes;
    // The borrowed pointers are dropped with the transfer, as the caller may free the buffer or
    // the handle once it has ended.
    transfer.m_pReadBuffer = nullptr;
    transfer.m_nReadLength = 0;
    transfer.m_pStartedBy = nullptr;
    // Set in every case, even without bSignal, so that a thread blocked in GetTransferResult wakes
    // when the handle is closed.
    transfer.m_pEnded->Set();
    if (bSignal) {
        transfer.m_completion.Set();
    }
}

}  // namespace velmarik
