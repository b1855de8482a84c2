// The device link: the eight-slot table of telephone adapters kept in step with the HID devices
// present, the per-slot readers, the writer, the serial-number query and the send operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "devicelink/hid_platform.h"
#include "devicelink/notify_target.h"
#include "protocol/command_report.h"

namespace velmarik {

inline constexpr int HID_SLOT_COUNT = 8;
// The writer's buffer and every reader's buffer; devices with longer reports are refused.
inline constexpr std::size_t HID_REPORT_BUFFER_SIZE = 256;
// Paths of 128 characters or more are passed over rather than cut, since paths are compared whole.
inline constexpr std::size_t HID_DEVICE_PATH_SIZE = 128;

// One entry of the device table; its index is the line number. It is occupied exactly when hDevice
// is set, and then every other field but hReaderThread is set too (the reader from the end of the
// pass that opened it). Owned and closed by CHidDeviceManager.
struct HidDeviceSlot {
    std::unique_ptr<IHidAttributeHandle> hDevice;
    std::unique_ptr<IHidIoHandle> hRead;
    std::unique_ptr<IHidIoHandle> hWrite;
    std::unique_ptr<IEvent> hReadEvent;
    std::unique_ptr<IEvent> hWriteEvent;
    std::unique_ptr<IHidThread> hReaderThread;
    std::uint16_t nInputReportLength = 0;
    std::uint16_t nOutputReportLength = 0;
    std::unique_ptr<IHidTransfer> ovRead;
    std::unique_ptr<IHidTransfer> ovWrite;
    char szDevicePath[HID_DEVICE_PATH_SIZE] = {};
    // Set by CloseSlot to end the reader; never reset.
    std::unique_ptr<IEvent> hStopEvent;
    // Set by the reader when its device refuses a read: the handles are dead, even when a pass
    // lists the path again (the same port gives a replugged adapter the same path). Cleared by
    // CloseSlot.
    std::atomic<bool> bDeviceGone{false};
};

// Window thread only (the control's thread) for every public member; each slot's reader thread runs
// inside, touching only its own slot, the notification target and the serial-reply state.
class CHidDeviceManager {
  public:
    // Every slot free, no notification target, every code 0.
    CHidDeviceManager(IHidPlatform& platform, IClock& clock);
    // Closes every occupied slot in slot order, waiting for each reader to end; posts nothing.
    virtual ~CHidDeviceManager();
    CHidDeviceManager(const CHidDeviceManager&) = delete;
    CHidDeviceManager& operator=(const CHidDeviceManager&) = delete;

    // Stores the target and the seven codes (a code of 0 is never posted) and runs a discovery
    // pass, whose result it returns. A target other than the stored one is first told about every
    // slot already occupied, one arrival each in slot order, so that passes run before Start do
    // not leave it without arrivals. Blocks like DiscoverDevices.
    std::int32_t Start(INotifyTarget* pTarget, std::uint32_t nArrived, std::uint32_t nRemoved,
                       std::uint32_t nKey, std::uint32_t nState, std::uint32_t nCallerId,
                       std::uint32_t nStopLiuyan, std::uint32_t nMuteKey);
    // Start with the stored target and codes. Blocks like DiscoverDevices.
    std::int32_t Rescan();
    // One discovery pass: opens new adapters into the lowest free slots, closes the slots whose
    // interface has gone and posts arrivals and removals; 1 when a slot is occupied after the
    // pass, else 0. A slot whose reader saw its device go counts as gone even when its path is
    // listed again, and that path is opened anew as an arrival. Blocks 100 ms after each reader
    // it starts, and for the readers it stops.
    std::int32_t DiscoverDevices();
    // Frees the slot; blocks until its reader has ended. Posts nothing, and nothing more is posted
    // for the slot once it returns.
    void CloseSlot(int nSlot);

    // Writes the report to the line's adapter, padded with zeros or cut to its output report
    // length; 1 when the line holds an adapter, whatever becomes of the transfer, else 0. Blocks
    // until the transfer ends, at most 500 ms and then the end of its cancellation. Once the clock
    // is stopping (IClock::IsStopping), 0 without writing: a host that is stopping wants the rest
    // of a sequence left out. Only the commands that put an adapter back to rest, SendOnHook and
    // SendRouteOff, still go out then, so that a host cleaning up after a signal leaves no
    // adapter off hook or with its audio route on.
    std::int32_t WriteReport(std::int32_t nLine, const CommandReport& report);
    // Asks the line's adapter for its serial number; 1 with the NUL-terminated number (at most
    // seven characters) in text, which must hold 8 bytes; 0 with text untouched when there is no
    // adapter or no reply. Blocks for the write and then up to 2000 ms for the reply.
    std::int32_t ReadSerialNo(std::int32_t nLine, char* text);

    // Send operations: 0 for a line outside 0 to 7 (nothing written, no pause), else what
    // WriteReport returns unless said otherwise. Each blocks like WriteReport.
    std::int32_t SendCommand(std::int32_t nLine, std::uint8_t nCommand, std::int32_t nParameter);
    std::int32_t SendOffHook(std::int32_t nLine);
    // Written also once the clock is stopping.
    std::int32_t SendOnHook(std::int32_t nLine);
    // The audio route switched off (the report of SendTalkRecRoute with nOn 0), as the recorder
    // ends a recording; written also once the clock is stopping.
    std::int32_t SendRouteOff(std::int32_t nLine);
    std::int32_t SendVoipRoute(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendTalkRecRoute(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendLiuyanRecRoute(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendFlashExecute(std::int32_t nLine);
    std::int32_t SendTransferExecute(std::int32_t nLine);
    std::int32_t SendMute(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendHold(std::int32_t nLine, std::int32_t nOn);
    // The adapter takes the inverse: 1 rings for nRing 0.
    std::int32_t SendRingSet(std::int32_t nLine, std::int32_t nRing);
    // Times travel unscaled; only their low 8 bits are sent.
    std::int32_t SendFlashTime(std::int32_t nLine, std::int32_t nTime);
    std::int32_t SendAutoAnswer(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendDialTone(std::int32_t nLine, std::int32_t nOn);
    std::int32_t SendTransferTime(std::int32_t nLine, std::int32_t nTime);
    // Blocks 1000 ms before each dial report (14 digits each); 1 for any line 0 to 7, whatever the
    // writes give; an empty number returns 1 at once. A stopping clock ends it after the pause.
    std::int32_t SendDial(std::int32_t nLine, std::string_view number);
    // Only the first three characters are sent.
    std::int32_t SendOutcode(std::int32_t nLine, std::string_view outcode);
    // 0 without writing for more than seven characters.
    std::int32_t SendSerialNo(std::int32_t nLine, std::string_view serial);
    // The heartbeat to every occupied line; always 1. All of the writes are started before any is
    // waited for, so it blocks as long as the slowest write: at most 500 ms and then the ends of
    // the cancellations. Once the clock is stopping, nothing is written.
    std::int32_t SendHeartbeatAll();

    // Where the pass says which nodes it took or passed over and why (each node's reason once, and
    // again when it changes or the node comes back), which slots it closed because their device
    // went, and readers that could not start. One line of text each, called on the window thread.
    void SetDiagnosticSink(std::function<void(std::string_view)> sink);

    // Every report as it goes to an adapter or comes from one, for a trace: the line, whether it
    // was written (else read), and its bytes. Set before Start, never changed after: writes call
    // it on the window thread, each slot's reader on its own thread.
    using ReportSink = std::function<void(int nSlot, bool bWritten, const std::uint8_t* pData,
                                          std::size_t nLength)>;
    void SetReportSink(ReportSink sink);

    // The table as it stands; a slot outside 0 to 7 reads as free.
    bool IsSlotOccupied(int nSlot) const;
    std::string DevicePath(int nSlot) const;
    std::uint16_t InputReportLength(int nSlot) const;
    std::uint16_t OutputReportLength(int nSlot) const;

  private:
    // Positions of Start's codes in m_nNotifyCode.
    enum NotifyKind : std::size_t {
        NOTIFY_ARRIVED,
        NOTIFY_REMOVED,
        NOTIFY_KEY,
        NOTIFY_STATE,
        NOTIFY_CALLER_ID,
        NOTIFY_STOP_LIUYAN,
        NOTIFY_MUTE_KEY,
        NOTIFY_KIND_COUNT
    };

    // WriteReport, whether or not the clock is stopping.
    std::int32_t WriteReportEvenWhenStopping(std::int32_t nLine, const CommandReport& report);
    // Empty when the slot now holds the interface, else why it was passed over.
    std::string OpenSlot(HidDeviceSlot& slot, const std::string& strPath);
    void Diagnose(const std::string& strLine) const;
    // Tells the node's reason unless the last pass told the same; records it for this pass.
    void Tell(const std::string& strNode, std::string strReason);
    void EndTelling();
    void DiagnoseGoneSlot(int nSlot);
    // Blocks 100 ms after a reader has started.
    void StartReader(int nSlot);
    // The writer's two halves: a write of m_outputReport started, then waited for at most the
    // time-out, cancelled when it has not ended by then, and its event reset.
    TransferStart StartWrite(HidDeviceSlot& slot);
    void EndWrite(HidDeviceSlot& slot, TransferStart eStart, Millis timeout);
    // Runs on the slot's reader thread until CloseSlot stops it.
    void ReaderThreadProc(int nSlot);
    void TakeSerialReply(int nSlot, const std::array<std::uint8_t, 7>& data);
    // Any thread; the post lock orders readers' posts after Start's announcements.
    void Post(NotifyKind eKind, std::intptr_t wParam, std::intptr_t lParam,
              std::string strText = {});
    void PostLocked(NotifyKind eKind, std::intptr_t wParam, std::intptr_t lParam,
                    std::string strText);
    int FindSlot(std::string_view path) const;
    int FindFreeSlot() const;

    IHidPlatform& m_platform;
    IClock& m_clock;

    const std::uint32_t m_nVendorId = 0x1267;
    const std::uint32_t m_nProductId = 0x5AA5;
    // Only bytes 0 to 8 are ever written, so a longer output report is zero-padded.
    std::array<std::uint8_t, HID_REPORT_BUFFER_SIZE> m_outputReport{};
    std::array<HidDeviceSlot, HID_SLOT_COUNT> m_slots;
    // Written by Start while readers post: each word is loaded whole when a notification goes out.
    std::atomic<INotifyTarget*> m_hWndNotify{nullptr};
    // Held while a notification is handed to the target (which never blocks), and by Start while
    // it changes the target and announces the occupied slots.
    std::mutex m_postLock;
    std::array<std::atomic<std::uint32_t>, NOTIFY_KIND_COUNT> m_nNotifyCode{};

    ReportSink m_reportSink;
    // Window thread only.
    std::function<void(std::string_view)> m_diagnosticSink;
    std::map<std::string, std::string> m_toldNodes;  // node → what the last pass said of it
    std::map<std::string, std::string> m_toldThisPass;

    // The serial-number query's state, shared with the readers under m_replyLock.
    std::mutex m_replyLock;
    std::int32_t m_nQueriedSlot = 255;  // matches no slot
    char m_szSerialReply[8] = {};
    bool m_bSerialReady = false;
    // Set with m_bSerialReady; the query waits on it through the clock instead of spinning.
    std::unique_ptr<IEvent> m_pReplySignal;
};

}  // namespace velmarik
