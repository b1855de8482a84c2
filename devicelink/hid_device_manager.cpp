// The device table, discovery, report I/O and send operations of CHidDeviceManager; the platform
// only opens, transfers and waits, every decision is taken here.
#include "devicelink/hid_device_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "protocol/status_report.h"

namespace velmarik {

namespace {

constexpr Millis READER_START_PAUSE{100};
constexpr Millis NOTIFY_PAUSE{100};
constexpr Millis WRITE_TIMEOUT{500};
constexpr Millis SERIAL_REPLY_TIMEOUT{2000};
constexpr Millis DIAL_REPORT_PAUSE{1000};
// A read refused for now is tried again after this long, so that a refusal that lasts costs a
// try ten times a second rather than a spinning thread.
constexpr Millis READ_RETRY_PAUSE{100};

enum class PassMark { NotSeen, StillPresent, NewlyOpened };

bool IsLine(std::int32_t nLine) {
    return nLine >= 0 && nLine < HID_SLOT_COUNT;
}

std::int32_t OnOff(std::int32_t nOn) {
    return nOn != 0 ? 1 : 0;
}

bool IsUsableReportLength(std::uint16_t nLength) {
    return nLength > 0 && nLength <= HID_REPORT_BUFFER_SIZE;
}

std::string HexId(std::uint16_t nId) {
    char szId[5];
    std::snprintf(szId, sizeof szId, "%04x", nId);
    return szId;
}

}  // namespace

CHidDeviceManager::CHidDeviceManager(IHidPlatform& platform, IClock& clock)
    : m_platform(platform), m_clock(clock), m_pReplySignal(clock.CreateEvent()) {}

CHidDeviceManager::~CHidDeviceManager() {
    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        if (IsSlotOccupied(nSlot)) {
            CloseSlot(nSlot);
        }
    }
}

std::int32_t CHidDeviceManager::Start(INotifyTarget* pTarget, std::uint32_t nArrived,
                                      std::uint32_t nRemoved, std::uint32_t nKey,
                                      std::uint32_t nState, std::uint32_t nCallerId,
                                      std::uint32_t nStopLiuyan, std::uint32_t nMuteKey) {
    // Under the post lock, so that no reader can post to the new target before the arrivals
    // that announce the slots it reports on.
    std::unique_lock postLock(m_postLock);
    m_nNotifyCode[NOTIFY_ARRIVED] = nArrived;
    m_nNotifyCode[NOTIFY_REMOVED] = nRemoved;
    m_nNotifyCode[NOTIFY_KEY] = nKey;
    m_nNotifyCode[NOTIFY_STATE] = nState;
    m_nNotifyCode[NOTIFY_CALLER_ID] = nCallerId;
    m_nNotifyCode[NOTIFY_STOP_LIUYAN] = nStopLiuyan;
    m_nNotifyCode[NOTIFY_MUTE_KEY] = nMuteKey;
    const INotifyTarget* pPrevious = m_hWndNotify.exchange(pTarget);
    if (pTarget != pPrevious) {
        // The control's timer runs passes from the creation of its window, before Start; those
        // passes had nobody to tell, and the pass below finds their slots still present. The
        // control's presence flags need one arrival per occupied slot.
        for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
            if (IsSlotOccupied(nSlot)) {
                PostLocked(NOTIFY_ARRIVED, nSlot, 0, {});
            }
        }
    }
    postLock.unlock();
    return DiscoverDevices() != 0 ? 1 : 0;
}

std::int32_t CHidDeviceManager::Rescan() {
    return Start(m_hWndNotify.load(), m_nNotifyCode[NOTIFY_ARRIVED].load(),
                 m_nNotifyCode[NOTIFY_REMOVED].load(), m_nNotifyCode[NOTIFY_KEY].load(),
                 m_nNotifyCode[NOTIFY_STATE].load(), m_nNotifyCode[NOTIFY_CALLER_ID].load(),
                 m_nNotifyCode[NOTIFY_STOP_LIUYAN].load(), m_nNotifyCode[NOTIFY_MUTE_KEY].load());
}

std::int32_t CHidDeviceManager::DiscoverDevices() {
    std::array<PassMark, HID_SLOT_COUNT> marks;
    marks.fill(PassMark::NotSeen);

    m_toldThisPass.clear();
    if (std::unique_ptr<IHidInterfaceList> pList = m_platform.ListInterfaces()) {
        std::string strPath;
        for (std::uint32_t nIndex = 0;; ++nIndex) {
            strPath.clear();
            const IHidInterfaceList::EntryResult eEntry = pList->GetInterfacePath(nIndex, strPath);
            if (eEntry == IHidInterfaceList::EntryResult::End) {
                break;
            }
            // A path that does not fit the slot's field is passed over, not cut: two long paths
            // that share their first 127 characters would otherwise look like one device.
            if (eEntry == IHidInterfaceList::EntryResult::Unreadable || strPath.empty()) {
                Tell("#" + std::to_string(nIndex), "an interface whose path cannot be read");
                continue;
            }
            if (strPath.size() >= HID_DEVICE_PATH_SIZE) {
                Tell(strPath, "passed over: the path is too long for a line");
                continue;
            }
            // A slot whose device has gone is not found: its path, listed again, belongs to a
            // new device (replugged under the same path), which takes a slot of its own while
            // the dead one is closed below.
            if (const int nKnown = FindSlot(strPath); nKnown >= 0) {
                // A path listed twice in one listing must not turn a newly opened slot into one
                // that gets neither its arrival nor its reader.
                if (marks[nKnown] == PassMark::NotSeen) {
                    marks[nKnown] = PassMark::StillPresent;
                }
                Tell(strPath, "adapter on line " + std::to_string(nKnown));
                continue;
            }
            const int nFree = FindFreeSlot();
            if (nFree < 0) {
                Tell(strPath, "not looked at: every line is taken");
                continue;
            }
            const std::string strPassedOver = OpenSlot(m_slots[nFree], strPath);
            if (strPassedOver.empty()) {
                // Told once its reader runs.
                marks[nFree] = PassMark::NewlyOpened;
            } else {
                Tell(strPath, strPassedOver);
            }
        }
    }

    const bool bAnyAdapter = std::any_of(marks.begin(), marks.end(),
                                         [](PassMark eMark) { return eMark != PassMark::NotSeen; });
    if (!bAnyAdapter) {
        Post(NOTIFY_REMOVED, 0, 0);
        for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
            if (IsSlotOccupied(nSlot)) {
                DiagnoseGoneSlot(nSlot);
                CloseSlot(nSlot);
            }
        }
        EndTelling();
        return 0;
    }

    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        if (IsSlotOccupied(nSlot) && marks[nSlot] == PassMark::NotSeen) {
            Post(NOTIFY_REMOVED, 1, nSlot);
            DiagnoseGoneSlot(nSlot);
            CloseSlot(nSlot);
        } else if (marks[nSlot] == PassMark::NewlyOpened) {
            StartReader(nSlot);
        }
    }
    EndTelling();
    // A reader that could not start has closed its slot again: only a slot that is occupied now
    // is a line the caller can use.
    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        if (IsSlotOccupied(nSlot)) {
            return 1;
        }
    }
    return 0;
}

std::string CHidDeviceManager::OpenSlot(HidDeviceSlot& slot, const std::string& strPath) {
    // Everything opened here closes itself when a later step fails.
    std::unique_ptr<IHidAttributeHandle> hDevice = m_platform.OpenForAttributes(strPath);
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    if (!hDevice || !hDevice->GetAttributes(nVendorId, nProductId)) {
        return "passed over: its identity cannot be read";
    }
    if (nVendorId != m_nVendorId || nProductId != m_nProductId) {
        return "not an adapter (" + HexId(nVendorId) + ":" + HexId(nProductId) + ")";
    }
    std::uint16_t nInputLength = 0;
    std::uint16_t nOutputLength = 0;
    if (!hDevice->GetReportLengths(nInputLength, nOutputLength)) {
        return "adapter passed over: its report lengths cannot be read";
    }
    // Refused rather than given bigger buffers: no adapter has such reports, and a zero length
    // would make every read end at once with nothing.
    if (!IsUsableReportLength(nInputLength) || !IsUsableReportLength(nOutputLength)) {
        return "adapter passed over: report lengths " + std::to_string(nInputLength) + " in, " +
               std::to_string(nOutputLength) + " out, not 1 to " +
               std::to_string(HID_REPORT_BUFFER_SIZE);
    }
    std::unique_ptr<IHidIoHandle> hWrite = m_platform.OpenForWrite(strPath);
    if (!hWrite) {
        return "adapter passed over: it cannot be opened for writing";
    }
    std::unique_ptr<IHidIoHandle> hRead = m_platform.OpenForRead(strPath);
    if (!hRead) {
        return "adapter passed over: it cannot be opened for reading";
    }
    std::unique_ptr<IEvent> hReadEvent = m_platform.CreateEvent();
    std::unique_ptr<IEvent> hWriteEvent = m_platform.CreateEvent();
    std::unique_ptr<IEvent> hStopEvent = m_platform.CreateEvent();
    std::unique_ptr<IHidTransfer> ovRead =
        hReadEvent ? m_platform.CreateTransfer(*hReadEvent) : nullptr;
    std::unique_ptr<IHidTransfer> ovWrite =
        hWriteEvent ? m_platform.CreateTransfer(*hWriteEvent) : nullptr;
    if (!hStopEvent || !ovRead || !ovWrite) {
        return "adapter passed over: the system has no events for it";
    }

    slot.hDevice = std::move(hDevice);
    slot.hRead = std::move(hRead);
    slot.hWrite = std::move(hWrite);
    slot.hReadEvent = std::move(hReadEvent);
    slot.hWriteEvent = std::move(hWriteEvent);
    slot.nInputReportLength = nInputLength;
    slot.nOutputReportLength = nOutputLength;
    slot.ovRead = std::move(ovRead);
    slot.ovWrite = std::move(ovWrite);
    std::memcpy(slot.szDevicePath, strPath.c_str(), strPath.size() + 1);
    slot.hStopEvent = std::move(hStopEvent);
    return {};
}

void CHidDeviceManager::StartReader(int nSlot) {
    HidDeviceSlot& slot = m_slots[nSlot];
    // The reader holds back until its arrival is queued, so nothing it posts can overtake the
    // arrival; and a reader that cannot be started has no arrival to take back.
    const std::shared_ptr<IEvent> pArrivalQueued = m_clock.CreateEvent();
    slot.hReaderThread = m_platform.StartThread([this, nSlot, pArrivalQueued] {
        m_clock.WaitAny({pArrivalQueued.get()}, std::nullopt);
        ReaderThreadProc(nSlot);
    });
    if (!slot.hReaderThread) {
        // Left open, the slot would look present to the control while nothing reads it; closed,
        // the next pass tries the interface again.
        Tell(slot.szDevicePath, "adapter passed over: no reader thread can be started");
        CloseSlot(nSlot);
        return;
    }
    Tell(slot.szDevicePath, "adapter on line " + std::to_string(nSlot));
    Post(NOTIFY_ARRIVED, nSlot, 0);
    pArrivalQueued->Set();
    // The adapter wants this pause after its reader has started.
    m_clock.SleepFor(READER_START_PAUSE);
}

void CHidDeviceManager::CloseSlot(int nSlot) {
    if (nSlot < 0 || nSlot >= HID_SLOT_COUNT) {
        return;
    }
    HidDeviceSlot& slot = m_slots[nSlot];
    if (slot.hDevice) {
        slot.hDevice.reset();
        if (slot.hWriteEvent) {
            slot.hWriteEvent->Set();
        }
    }
    if (slot.hReaderThread) {
        // The reader cancels its own pending read: cancellation only reaches the thread that
        // started the transfer.
        slot.hStopEvent->Set();
        slot.hReaderThread->Join();
        slot.hReaderThread.reset();
    }
    // Handles first, since closing a handle ends its transfers, which signal their events.
    slot.hRead.reset();
    slot.hWrite.reset();
    slot.ovRead.reset();
    slot.ovWrite.reset();
    slot.hReadEvent.reset();
    slot.hWriteEvent.reset();
    slot.hStopEvent.reset();
    slot.nInputReportLength = 0;
    slot.nOutputReportLength = 0;
    slot.szDevicePath[0] = '\0';
    slot.bDeviceGone = false;
}

std::int32_t CHidDeviceManager::WriteReport(std::int32_t nLine, const CommandReport& report) {
    // A host that is stopping wants its adapters left as they are, not the rest of a sequence.
    if (m_clock.IsStopping()) {
        return 0;
    }
    return WriteReportEvenWhenStopping(nLine, report);
}

std::int32_t CHidDeviceManager::WriteReportEvenWhenStopping(std::int32_t nLine,
                                                            const CommandReport& report) {
    if (!IsLine(nLine) || !m_slots[nLine].hWrite) {
        return 0;
    }
    HidDeviceSlot& slot = m_slots[nLine];
    std::copy(report.begin(), report.end(), m_outputReport.begin());
    EndWrite(slot, StartWrite(slot), WRITE_TIMEOUT);
    return 1;
}

TransferStart CHidDeviceManager::StartWrite(HidDeviceSlot& slot) {
    if (m_reportSink) {
        m_reportSink(static_cast<int>(&slot - m_slots.data()), true, m_outputReport.data(),
                     std::min<std::size_t>(slot.nOutputReportLength, m_outputReport.size()));
    }
    return slot.hWrite->StartWrite(m_outputReport.data(), slot.nOutputReportLength, *slot.ovWrite);
}

void CHidDeviceManager::EndWrite(HidDeviceSlot& slot, TransferStart eStart, Millis timeout) {
    if (eStart != TransferStart::Completed) {
        // A refused write takes the same bounded wait as a stalled one, so the caller cannot tell
        // them apart, and both give 1.
        if (m_platform.WaitAny({slot.hWriteEvent.get()}, timeout) != 0) {
            slot.hWrite->CancelTransfer();
            if (eStart == TransferStart::Pending) {
                // m_outputReport and ovWrite stay in use until the cancelled write has ended.
                slot.hWrite->GetTransferResult(*slot.ovWrite);
            }
        }
    }
    // Also after a write that completed at once: not every platform resets the event when the
    // next transfer starts, and a stale event would cut the next write's wait short.
    slot.hWriteEvent->Reset();
}

void CHidDeviceManager::ReaderThreadProc(int nSlot) {
    HidDeviceSlot& slot = m_slots[nSlot];
    IEvent& stopEvent = *slot.hStopEvent;
    IEvent& readEvent = *slot.hReadEvent;
    std::array<std::uint8_t, HID_REPORT_BUFFER_SIZE> readBuffer{};
    for (;;) {
        readBuffer[1] = 0;
        const TransferStart eStart =
            slot.hRead->StartRead(readBuffer.data(), slot.nInputReportLength, *slot.ovRead);
        if (eStart == TransferStart::Completed) {
            // Some platforms signal only transfers that were pending.
            readEvent.Set();
        }
        if (eStart == TransferStart::Gone) {
            // The adapter has gone: the next pass closes the slot, also when the path comes back.
            slot.bDeviceGone = true;
        }
        if (eStart == TransferStart::Refused) {
            // Refused for now, by an adapter that is still there: it keeps its line, and the read
            // is tried again.
            if (m_platform.WaitAny({&stopEvent}, READ_RETRY_PAUSE) != WAIT_TIMED_OUT ||
                stopEvent.IsSet()) {
                return;
            }
            continue;
        }
        // A read refused as gone never sets the read event: the reader sits here, neither
        // spinning nor posting, until its slot is closed.
        m_platform.WaitAny({&stopEvent, &readEvent}, std::nullopt);
        if (stopEvent.IsSet()) {
            if (eStart == TransferStart::Pending) {
                slot.hRead->CancelTransfer();
                slot.hRead->GetTransferResult(*slot.ovRead);
            }
            return;
        }
        readEvent.Reset();
        const std::size_t nRead =
            std::min(slot.hRead->GetTransferResult(*slot.ovRead), readBuffer.size());
        if (nRead == 0) {
            continue;
        }
        if (m_reportSink) {
            m_reportSink(nSlot, false, readBuffer.data(), nRead);
        }
        const std::optional<StatusReport> report = DecodeStatusReport(readBuffer.data(), nRead);
        if (!report) {
            continue;
        }
        if (const auto* pSerial = std::get_if<SerialReport>(&*report)) {
            TakeSerialReply(nSlot, pSerial->data);
            continue;
        }
        // The adapter's protocol wants this pause before each notification, whether or not it is
        // posted; a stop cuts it short and nothing is posted after it.
        if (m_platform.WaitAny({&stopEvent}, NOTIFY_PAUSE) != WAIT_TIMED_OUT || stopEvent.IsSet()) {
            return;
        }
        if (const auto* pKey = std::get_if<KeyReport>(&*report)) {
            Post(NOTIFY_KEY, nSlot, pKey->chKey);
        } else if (const auto* pState = std::get_if<StateReport>(&*report)) {
            Post(NOTIFY_STATE, nSlot, pState->nStatus);
        } else if (const auto* pCaller = std::get_if<CallerIdReport>(&*report)) {
            Post(NOTIFY_CALLER_ID, nSlot, 0, pCaller->strNumber);
        } else if (const auto* pStop = std::get_if<StopLiuyanReport>(&*report)) {
            Post(NOTIFY_STOP_LIUYAN, nSlot, pStop->nData);
        } else if (const auto* pMute = std::get_if<MuteKeyReport>(&*report)) {
            Post(NOTIFY_MUTE_KEY, nSlot, pMute->nData);
        }
    }
}

void CHidDeviceManager::TakeSerialReply(int nSlot, const std::array<std::uint8_t, 7>& data) {
    std::lock_guard lock(m_replyLock);
    // Only the queried line's reply counts; a late one is still kept, and the next query clears it.
    if (nSlot != m_nQueriedSlot) {
        return;
    }
    std::copy(data.begin(), data.end(), m_szSerialReply);
    m_szSerialReply[7] = '\0';
    m_bSerialReady = true;
    m_pReplySignal->Set();
}

std::int32_t CHidDeviceManager::ReadSerialNo(std::int32_t nLine, char* text) {
    {
        std::lock_guard lock(m_replyLock);
        m_nQueriedSlot = nLine;
        m_bSerialReady = false;
        m_pReplySignal->Reset();
    }
    if (WriteReport(nLine, EncodeCommand(PHONE_CMD_READ_SERIAL, 0)) == 0) {
        return 0;
    }
    // Measured from the write, which may itself have taken up to its own time-out.
    const Millis deadline = m_clock.Now() + SERIAL_REPLY_TIMEOUT;
    for (;;) {
        {
            std::lock_guard lock(m_replyLock);
            if (m_bSerialReady) {
                const std::size_t nLength = std::strlen(m_szSerialReply);
                std::memcpy(text, m_szSerialReply, nLength + 1);
                return 1;
            }
        }
        const Millis now = m_clock.Now();
        if (now >= deadline || m_clock.IsStopping()) {
            return 0;
        }
        m_clock.WaitAny({m_pReplySignal.get()}, deadline - now);
    }
}

std::int32_t CHidDeviceManager::SendCommand(std::int32_t nLine, std::uint8_t nCommand,
                                            std::int32_t nParameter) {
    if (!IsLine(nLine)) {
        return 0;
    }
    return WriteReport(nLine, EncodeCommand(nCommand, nParameter));
}

std::int32_t CHidDeviceManager::SendOffHook(std::int32_t nLine) {
    return SendCommand(nLine, PHONE_CMD_HOOK, 1);
}

std::int32_t CHidDeviceManager::SendOnHook(std::int32_t nLine) {
    return WriteReportEvenWhenStopping(nLine, EncodeCommand(PHONE_CMD_HOOK, 0));
}

std::int32_t CHidDeviceManager::SendRouteOff(std::int32_t nLine) {
    return WriteReportEvenWhenStopping(nLine,
                                       EncodeCommand(PHONE_CMD_AUDIO_ROUTE, PHONE_ROUTE_OFF));
}

std::int32_t CHidDeviceManager::SendVoipRoute(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_AUDIO_ROUTE, nOn != 0 ? PHONE_ROUTE_VOIP : PHONE_ROUTE_OFF);
}

std::int32_t CHidDeviceManager::SendTalkRecRoute(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_AUDIO_ROUTE,
                       nOn != 0 ? PHONE_ROUTE_TALK_REC : PHONE_ROUTE_OFF);
}

std::int32_t CHidDeviceManager::SendLiuyanRecRoute(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_AUDIO_ROUTE,
                       nOn != 0 ? PHONE_ROUTE_LIUYAN_REC : PHONE_ROUTE_OFF);
}

std::int32_t CHidDeviceManager::SendFlashExecute(std::int32_t nLine) {
    return SendCommand(nLine, PHONE_CMD_EXECUTE, 1);
}

std::int32_t CHidDeviceManager::SendTransferExecute(std::int32_t nLine) {
    return SendCommand(nLine, PHONE_CMD_EXECUTE, 0);
}

std::int32_t CHidDeviceManager::SendMute(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_MUTE, OnOff(nOn));
}

std::int32_t CHidDeviceManager::SendHold(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_HOLD, OnOff(nOn));
}

std::int32_t CHidDeviceManager::SendRingSet(std::int32_t nLine, std::int32_t nRing) {
    return SendCommand(nLine, PHONE_CMD_RING, nRing == 0 ? 1 : 0);
}

std::int32_t CHidDeviceManager::SendFlashTime(std::int32_t nLine, std::int32_t nTime) {
    return SendCommand(nLine, PHONE_CMD_FLASH_TIME, nTime);
}

std::int32_t CHidDeviceManager::SendAutoAnswer(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_AUTO_ANSWER, OnOff(nOn));
}

std::int32_t CHidDeviceManager::SendDialTone(std::int32_t nLine, std::int32_t nOn) {
    return SendCommand(nLine, PHONE_CMD_DIAL_TONE, OnOff(nOn));
}

std::int32_t CHidDeviceManager::SendTransferTime(std::int32_t nLine, std::int32_t nTime) {
    return SendCommand(nLine, PHONE_CMD_TRANSFER_TIME, nTime);
}

std::int32_t CHidDeviceManager::SendDial(std::int32_t nLine, std::string_view number) {
    if (!IsLine(nLine)) {
        return 0;
    }
    for (const CommandReport& report : EncodeDial(number)) {
        // The adapter needs a second before every dial report, the first one included.
        m_clock.SleepFor(DIAL_REPORT_PAUSE);
        if (m_clock.IsStopping()) {
            break;
        }
        WriteReport(nLine, report);
    }
    return 1;
}

std::int32_t CHidDeviceManager::SendOutcode(std::int32_t nLine, std::string_view outcode) {
    if (!IsLine(nLine)) {
        return 0;
    }
    return WriteReport(nLine, EncodeOutcode(outcode));
}

std::int32_t CHidDeviceManager::SendSerialNo(std::int32_t nLine, std::string_view serial) {
    if (!IsLine(nLine) || serial.size() > MAX_SERIAL_LENGTH) {
        return 0;
    }
    return WriteReport(nLine, EncodeSerialNo(serial));
}

std::int32_t CHidDeviceManager::SendHeartbeatAll() {
    if (m_clock.IsStopping()) {
        return 1;
    }
    // Every adapter has its own handle, so the heartbeats go out together and the thread waits
    // once for the slowest of them: a stalled adapter no longer holds back the ones after it, and
    // eight stalled ones cost one time-out, not eight. Every write reads the same bytes from the
    // one buffer, which none of them changes.
    const CommandReport report = EncodeCommand(PHONE_CMD_HEARTBEAT, 1);
    std::copy(report.begin(), report.end(), m_outputReport.begin());
    std::array<std::optional<TransferStart>, HID_SLOT_COUNT> starts;
    for (int nLine = 0; nLine < HID_SLOT_COUNT; ++nLine) {
        if (m_slots[nLine].hWrite) {
            starts[nLine] = StartWrite(m_slots[nLine]);
        }
    }
    // Each write keeps its own bound, counted from when they all went out.
    const Millis deadline = m_clock.Now() + WRITE_TIMEOUT;
    for (int nLine = 0; nLine < HID_SLOT_COUNT; ++nLine) {
        if (starts[nLine]) {
            EndWrite(m_slots[nLine], *starts[nLine], std::max(Millis{0}, deadline - m_clock.Now()));
        }
    }
    return 1;
}

bool CHidDeviceManager::IsSlotOccupied(int nSlot) const {
    return nSlot >= 0 && nSlot < HID_SLOT_COUNT && m_slots[nSlot].hDevice != nullptr;
}

std::string CHidDeviceManager::DevicePath(int nSlot) const {
    return IsSlotOccupied(nSlot) ? std::string(m_slots[nSlot].szDevicePath) : std::string();
}

std::uint16_t CHidDeviceManager::InputReportLength(int nSlot) const {
    return IsSlotOccupied(nSlot) ? m_slots[nSlot].nInputReportLength : 0;
}

std::uint16_t CHidDeviceManager::OutputReportLength(int nSlot) const {
    return IsSlotOccupied(nSlot) ? m_slots[nSlot].nOutputReportLength : 0;
}

void CHidDeviceManager::Post(NotifyKind eKind, std::intptr_t wParam, std::intptr_t lParam,
                             std::string strText) {
    std::lock_guard postLock(m_postLock);
    PostLocked(eKind, wParam, lParam, std::move(strText));
}

void CHidDeviceManager::PostLocked(NotifyKind eKind, std::intptr_t wParam, std::intptr_t lParam,
                                   std::string strText) {
    const std::uint32_t nCode = m_nNotifyCode[eKind].load();
    INotifyTarget* pTarget = m_hWndNotify.load();
    if (nCode == 0 || pTarget == nullptr) {
        return;
    }
    pTarget->PostNotification(PhoneNotification{nCode, wParam, lParam, std::move(strText)});
}

void CHidDeviceManager::SetReportSink(ReportSink sink) {
    m_reportSink = std::move(sink);
}

void CHidDeviceManager::SetDiagnosticSink(std::function<void(std::string_view)> sink) {
    m_diagnosticSink = std::move(sink);
}

void CHidDeviceManager::Diagnose(const std::string& strLine) const {
    if (m_diagnosticSink) {
        m_diagnosticSink(strLine);
    }
}

void CHidDeviceManager::Tell(const std::string& strNode, std::string strReason) {
    const auto itBefore = m_toldNodes.find(strNode);
    if (itBefore == m_toldNodes.end() || itBefore->second != strReason) {
        Diagnose((strNode.starts_with('#') ? "listing entry " : "") + strNode + ": " + strReason);
    }
    m_toldThisPass[strNode] = std::move(strReason);
}

void CHidDeviceManager::EndTelling() {
    // Only what this pass saw is kept: a node that has gone is told of again when it comes back.
    m_toldNodes = std::move(m_toldThisPass);
    m_toldThisPass.clear();
}

void CHidDeviceManager::DiagnoseGoneSlot(int nSlot) {
    const HidDeviceSlot& slot = m_slots[nSlot];
    Diagnose("line " + std::to_string(nSlot) + " closed: " + slot.szDevicePath +
             (slot.bDeviceGone ? " has gone (its reads are refused)" : " is no longer listed"));
}

int CHidDeviceManager::FindSlot(std::string_view path) const {
    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        if (IsSlotOccupied(nSlot) && !m_slots[nSlot].bDeviceGone &&
            path == m_slots[nSlot].szDevicePath) {
            return nSlot;
        }
    }
    return -1;
}

int CHidDeviceManager::FindFreeSlot() const {
    for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
        if (!IsSlotOccupied(nSlot)) {
            return nSlot;
        }
    }
    return -1;
}

}  // namespace velmarik
