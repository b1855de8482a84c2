// Velmarik's C++ API on Linux: one control for up to eight USB telephone adapters, with the
// methods and events of its automation interfaces under their automation names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the shared library exports; it is built with every other symbol hidden.
#if defined(__GNUC__) || defined(__clang__)
#define VELMARIK_API __attribute__((visibility("default")))
#else
#define VELMARIK_API
#endif

namespace velmarik {

// The library's version as "MAJOR.MINOR.PATCH": the one the program runs with, which may be newer
// than the header it was built against. Any thread; never blocks.
VELMARIK_API const char* VelmarikVersion();

// The events of _DVelmarikEvents. Called on the control's own thread, one at a time; a handler
// may call the control's methods. Every handler does nothing unless overridden.
class VELMARIK_API IVelmarikEvents {
  public:
    virtual ~IVelmarikEvents() = default;
    virtual void OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum);
    virtual void OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                                 std::int32_t Position);
    virtual void OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID);
    virtual void OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState);
    virtual void OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState);
    virtual void OnStopLiuyan(std::int32_t lAudioDeviceID);
    virtual void OnMuteKey(std::int32_t lAudioDeviceID, std::int16_t bStatus);
    virtual void OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param);
};

enum class VelmarikMessageBox {
    Control,  // the control's own box: a refusal ("Flash…", "Is recording or playing...!")
    Module,   // the module's box: a failure or notice of the recorder
};

// Called on the control's thread; the call that showed the box goes on when it returns.
using VelmarikMessageBoxHook =
    std::function<void(VelmarikMessageBox kind, const std::string& text, bool bWarningSound)>;

// One line of diagnostics for people, without a newline: which device nodes were opened or passed
// over and why, errors of the sound input. Called on whichever thread noticed it.
using VelmarikDiagnosticHook = std::function<void(const std::string& strLine)>;

// Every report as it is written to an adapter (bWritten) or read from one, with the line and all
// of its bytes, report identifier first: a trace for people looking at the protocol. Called on the
// control's thread for writes and on the line's reader thread for reads, at once, before the
// report is sent or decoded; it must not block.
using VelmarikReportHook = std::function<void(std::int32_t lAudioDeviceID, bool bWritten,
                                              const std::vector<std::uint8_t>& report)>;

// A recording that its file ended before the host stopped it (the disk full, the file removed or
// cut short): the line and the reason, for people. Called on the control's thread once the
// recording is stopping; the host's StopRecord for the line then answers as after any recording
// that ended (1) and switches its route off.
using VelmarikRecordingEndedHook =
    std::function<void(std::int32_t lAudioDeviceID, const std::string& strReason)>;

// Adapters that exist only in memory, for development without hardware. Each answers its
// commands as a plain adapter plausibly would: hook 1 and 0 come back as status bytes 0x01 and
// 0x00, hold on as 0x08 while off hook and hold off as 0x01, the serial number is stored and read
// back (initially "SIM" and four digits of N for /sim/hidrawN), everything else is taken
// silently; a newly plugged adapter sends nothing of its own. Any thread.
class VELMARIK_API ISimulatedAdapters {
  public:
    virtual ~ISimulatedAdapters() = default;
    // An adapter appears at a path (like "/sim/hidraw0") and the control runs a discovery pass,
    // as after the system's hot-plug notice; the pass gives it the lowest free line, if any.
    virtual void Plug(const std::string& strPath) = 0;
    // One more adapter, at the lowest "/sim/hidrawN" not plugged; returns its path. While no
    // adapter leaves out of turn, N is the line the adapter gets.
    virtual std::string PlugNext() = 0;
    virtual void Unplug(const std::string& strPath) = 0;
    // The paths plugged, in the order they were plugged.
    virtual std::vector<std::string> Plugged() const = 0;
    // The adapter sends an input report exactly as given: identifier, type and seven data bytes.
    // False when no adapter is plugged at the path; so for each call of the far end below.
    virtual bool SendReport(const std::string& strPath,
                            const std::vector<std::uint8_t>& report) = 0;
    // What the adapter answers to the serial-number query: up to seven bytes.
    virtual void SetSerialNo(const std::string& strPath, const std::string& strSerial) = 0;
    // Every report written to the adapter so far, oldest first.
    virtual std::vector<std::vector<std::uint8_t>> Written(const std::string& strPath) const = 0;

    // The far end, as the adapter reports it. The line rings nCount times in the background, one
    // ring a second: status 0x10, then 0x00 half a second later. A ring sounds only while the line
    // is on hook; going off hook silences the rings still to come. False for a negative count.
    virtual bool Ring(const std::string& strPath, int nCount) = 0;
    // A caller-number report: up to 14 of the characters 0-9 : * #, packed four bits each, high
    // half first, the rest filled with 0xF. False for anything else.
    virtual bool SendCallerId(const std::string& strPath, const std::string& strNumber) = 0;
    // A key report with a key code 0 to 15.
    virtual bool PressKey(const std::string& strPath, int nKeyCode) = 0;
    // The handset is lifted (status 0x01) or put down (status 0x00).
    virtual bool SetHandset(const std::string& strPath, bool bOffHook) = 0;
    // The mute key and the stop key of message recording, with their data byte 0 to 255.
    virtual bool PressMuteKey(const std::string& strPath, int nData) = 0;
    virtual bool PressStopLiuyan(const std::string& strPath, int nData) = 0;
};

struct VelmarikOptions {
    enum class Adapters { Hidraw, Simulated };
    Adapters adapters = Adapters::Hidraw;
    // With simulated adapters: so many are plugged in (/sim/hidraw0, /sim/hidraw1, ...) before
    // the control starts, so that the first Init finds them.
    int nSimulatedAdapters = 0;
    // The sound input for recordings: an ALSA capture device (a PCM name), or "sim" for a 440 Hz
    // tone paced in real time. Empty: "sim" with simulated adapters, else "default".
    std::string strAudioDevice;
    // Default: one line per box on stderr (a box is part of a call's outcome, not a diagnostic).
    VelmarikMessageBoxHook messageBoxHook;
    // Default: none; without a hook the library writes no diagnostics anywhere.
    VelmarikDiagnosticHook diagnosticHook;
    // Default: none; the diagnostic hook hears of it all the same.
    VelmarikRecordingEndedHook recordingEndedHook;
    // For a host whose callers are not this machine's user (a web page, a broker's client): a
    // recording name that is not a full path is opened beneath RecordDir() with no symbolic link
    // followed, the name's own included, so that a link planted there leads nowhere; such a start
    // gives 0 like a file that cannot be created. Off: names are paths like any other.
    bool bRecordNamesBeneath = false;
    // Default: none, and no report is copied for it.
    VelmarikReportHook reportHook;
};

// What the device table holds for one line.
struct VelmarikLineInfo {
    std::string strDevicePath;
    std::uint16_t nInputReportLength = 0;
    std::uint16_t nOutputReportLength = 0;
};

// Any thread: every call is carried out on the control's own thread, in order, and waits for
// its result, as a call into a single-threaded COM apartment does. The control is destroyed from
// any thread but its own: not from inside an event handler (that ends the process).
//
// Results: the methods return 1 when their commands reached an open adapter and 0 when not (a
// line outside 0 to 7, a line without an adapter, a refused text), unless said otherwise. A 1
// says nothing of what the adapter did; its reactions come later as events. No method throws.
// Blocking: a call waits while the control's thread finishes what it is doing (another call, a
// discovery pass of up to 100 ms per adapter it opens); then for its own pauses, given with each
// method, plus up to 500 ms for every report an adapter does not take at once. Events that come
// meanwhile are delivered after the call has returned.
class VELMARIK_API CVelmarikControl {
  public:
    // The control with its window created: heartbeat and timer run, Init is still to be called.
    // Blocks until the control's thread has created it.
    static std::unique_ptr<CVelmarikControl> Create(VelmarikOptions options = {});
    // Stops a running recording (a 500 ms pause), closes every adapter and joins the control's
    // thread.
    virtual ~CVelmarikControl() = default;

    // Events go to every sink advised (a sink advised twice gets them once). Neither call blocks
    // beyond the control's thread finishing what it does; after Unadvise returns, the sink gets
    // nothing more.
    virtual void Advise(IVelmarikEvents* pSink) = 0;
    virtual void Unadvise(IVelmarikEvents* pSink) = 0;

    // Goes off hook first when the line is on hook (then pauses 100 ms), then dials OutNum
    // (0-9, *, #, P for a pause) in reports of up to 14 digits, each after a 1000 ms pause: 1.1 s
    // for up to 14 digits, 2.1 s for up to 28. 0 when going off hook failed (nothing dialled, no
    // pause) or the line is outside 0 to 7; else 1, whether or not each report got through.
    virtual std::int16_t Dial(std::int32_t lAudioDeviceID, const std::string& OutNum) = 0;
    // Hangs up (the hook command 0). No pause.
    virtual std::int16_t OnHand(std::int32_t lAudioDeviceID) = 0;
    // Sends nothing, never blocks beyond the queue: 2 when the line has no adapter, else 1 off
    // hook (held included), 0 on hook.
    virtual std::int16_t GetPhoneState(std::int32_t lAudioDeviceID) = 0;
    // Sets the record directory (./Record) and runs a discovery pass that opens every adapter
    // plugged in into the lowest free line: 0 when at least one adapter is in the table, else -1.
    // The OnDeviceDetect(1, line) of each new adapter comes after Init has returned. Blocks
    // 100 ms for every adapter it opens. May be called again at any time.
    virtual std::int32_t Init() = 0;
    // Only off hook: on hook, shows the control's box "Flash只有在摘机状态下可用!" and returns 0
    // without sending. Else the flash time (the low 8 bits of nFlashTime), a 50 ms pause and the
    // flash.
    virtual std::int16_t Flash(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) = 0;
    // Stops the recording of this line: 1 when none runs or the stop has been issued, 0 when the
    // recording belongs to another line or the sound input refuses to stop. No pause. The file is
    // complete a moment later, once every buffer that was out at the stop has come back and been
    // written and the file closed: IsRecording tells when. The sizes in its header are brought up
    // to date twice a second while it records, so a file that looks whole may still grow.
    virtual std::int16_t StopRecord(std::int32_t lAudioDeviceID) = 0;
    // Goes off hook (the hook command 1). No pause; OnPhoneStateChange follows when the adapter
    // reports it.
    virtual std::int16_t OffHand(std::int32_t lAudioDeviceID) = 0;
    // nRing 0 lets the adapter ring, anything else silences it. No pause.
    virtual std::int16_t RingSet(std::int32_t lAudioDeviceID, std::int16_t nRing) = 0;
    // The adapter's audio route to the PC: VOIP, recording of the talk, recording of a message;
    // any nStatus but 0 is on. No pause.
    virtual std::int16_t SetVOIPIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) = 0;
    virtual std::int16_t SetTalkRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) = 0;
    virtual std::int16_t SetLiuyanRecIO(std::int32_t lAudioDeviceID, std::int16_t nStatus) = 0;
    // Stores a serial number of 1 to 7 bytes in the adapter; 0 without sending for an empty or
    // longer text. No pause.
    virtual std::int16_t SetSerialNo(std::int32_t lAudioDeviceID, const std::string& number) = 0;
    // Asks the adapter for its serial number and waits up to 2 s for the answer: 1 and the
    // number's bytes as the adapter sent them (up to 7, to the first zero byte), or 0 and an
    // empty text when there is no adapter (at once) or no answer (after 2 s).
    virtual std::int16_t GetSerialNo(std::int32_t lAudioDeviceID, std::string& lpnumber) = 0;
    // Mute on (any bOn but 0) or off. No pause.
    virtual std::int16_t Mute(std::int32_t lAudioDeviceID, std::int16_t bOn) = 0;
    // Puts the line on hold (any bOn but 0) or takes it back; the adapter reports the hold as a
    // state. No pause.
    virtual std::int16_t Hold(std::int32_t lAudioDeviceID, std::int16_t bOn) = 0;
    // Settings the adapter keeps: its dial tone, answering by itself, the flash time (low 8 bits
    // of nFlashTime), and the outside-line code of 0 to 3 digits dialled before every number
    // (0 without sending for 4 or more). No pause.
    virtual std::int16_t SetDialTone(std::int32_t lAudioDeviceID, std::int16_t bOn) = 0;
    virtual std::int16_t SetAutoAnswer(std::int32_t lAudioDeviceID, std::int16_t bOn) = 0;
    virtual std::int16_t SetFlashTime(std::int32_t lAudioDeviceID, std::int16_t nFlashTime) = 0;
    virtual std::int16_t SetOutcode(std::int32_t lAudioDeviceID, const std::string& outcode) = 0;
    // Records the sound input (options.strAudioDevice) into a WAV file, 8-bit mono 16000 Hz:
    // strFileName as given when absolute, else under RecordDir(); empty: sound.wav there. nType
    // switches the line's audio route: 0 VOIP, 1 the talk, 2 a message, other values none. One
    // recording at a time for the whole control: while one runs (or is still closing), the
    // control's box "Is recording or playing...!" and 0. 0 when the sound input cannot be opened
    // (the module's box "Audio can not be open!") or the file cannot be created (no box). No pause.
    virtual std::int16_t StartRecordFile(std::int32_t lAudioDeviceID,
                                         const std::string& strFileName, std::int16_t nType) = 0;
    // Transfers the call (a flash of nZhuanboTime): only off hook, like Flash, with the box
    // "转拨只有在摘机状态下可用!"; the time, a 50 ms pause, the transfer.
    virtual std::int16_t ZhuanBo(std::int32_t lAudioDeviceID, std::int16_t nZhuanboTime) = 0;

    // Beyond the automation interface: any thread, also while a call runs, for a host that must
    // end at once (on SIGINT or SIGTERM). The running call returns after its current step: its
    // pauses and bounded waits (a Dial's second per report, a serial-number query's two) end at
    // once, and nothing more is sent to the adapters, by it or by any call after it, but for the
    // commands that put an adapter back to rest: StopRecord's route-off and OnHand's on-hook
    // still get their one write each, within its bound of 500 ms. Destroy the control next; an
    // open recording is finalized then. Cannot be undone.
    virtual void Interrupt() = 0;

    // Beyond the automation interface, for tools. Neither blocks beyond the queue.
    virtual std::vector<VelmarikLineInfo> Lines() = 0;  // eight entries; an empty path: no adapter
    // The directory relative recordings go into, as the last Init set it.
    virtual std::string RecordDir() = 0;
    // nullptr unless created with simulated adapters.
    virtual ISimulatedAdapters* Simulation() = 0;
    // From a hook or a handler on the control's thread: true while one of the methods above is
    // being carried out, so a box shown now belongs to that call and not to what followed it.
    virtual bool IsCallRunning() const = 0;
    // Beyond the automation interface, last so that the other methods keep their places: true
    // from a StartRecordFile that opened the sound input until that recording's file is complete
    // and closed and the sound input is closed, however the recording ended; meanwhile a
    // StartRecordFile is refused as busy. Waits its turn in the queue like any call.
    virtual bool IsRecording() = 0;
};

}  // namespace velmarik
