// The call model: the control's events (rings, hook, hold, keys, caller numbers, arrivals and
// removals) and the host's Dial and recordings turned into calls, one record each, published to
// observers (the stores, the tool's output, the broker, hooks) as calls start, are answered or
// missed, end, and as their recording becomes final.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_id.h"
#include "calls/call_record.h"
#include "velmarik/velmarik.h"

namespace velmarik::calls {

// Where the model takes its time from: the wall clock for the records, a steady clock for the
// gaps it waits out. Tests give one they move themselves. Any thread.
class ICallClock {
  public:
    virtual ~ICallClock() = default;
    virtual std::int64_t UnixMs() = 0;
    virtual std::chrono::steady_clock::time_point Steady() = 0;
};

// The system's clocks, for whoever keeps time beside the model (the hooks' feed). Any thread.
ICallClock& SystemCallClock();

struct CallModelSettings {
    std::string strNode;  // empty: the host's name
    // The ring cadence is one ringing call: it is missed once no ring has come for this long.
    std::chrono::milliseconds ringGap{8000};
    // Keys and Dial count toward an outbound call's number while each follows the off hook or
    // the digit before it within this time; later ones are the talk's (a menu's choices).
    std::chrono::milliseconds dialGap{6000};
    // A caller number or a Dial that came before its call's ring or off hook still belongs to
    // the call that begins within this time.
    std::chrono::milliseconds pendingHold{8000};
    // How long a stopped recording may take to be closed by the recorder before its record is
    // taken as it is.
    std::chrono::milliseconds recordingFinalWait{10000};
};

// What an observer is told. Called one at a time, in the order of the calls' events, on the
// thread that brought the event: the control's thread, the model's timer thread (a missed call),
// its recording thread (a recording made final) or a thread that called the model. An observer
// must not block and must not call the control's methods (queue the work instead); it may call
// the model.
class ICallObserver {
  public:
    virtual ~ICallObserver() = default;
    // Inbound: the first ring; outbound: the off hook without a ring.
    virtual void OnCallStarted(const CallRecord& record);
    // Inbound: the off hook while the line rang.
    virtual void OnCallAnswered(const CallRecord& record);
    // The open call's record changed: the caller's number or name came, digits were dialled,
    // the hold began or ended, a recording began. state is the call's state now.
    virtual void OnCallUpdated(const CallRecord& record, CallState eState);
    // The ringing stopped without an answer; OnCallEnded follows at once.
    virtual void OnCallMissed(const CallRecord& record);
    // The call is over; the record is whole but for a recording still being written.
    virtual void OnCallEnded(const CallRecord& record);
    // The recording of a call was closed: the record of the (possibly ended) call with the file's
    // seconds, bytes and SHA-256.
    virtual void OnCallRecording(const CallRecord& record);
};

// A line's open call, as CurrentCall gives it.
struct LineCall {
    CallRecord record;
    CallState eState = CallState::Ringing;
    std::int64_t nSince = 0;  // when the state began (Unix ms)
};

// Any thread: every entry takes the model's lock; observers are told after the state changed.
// Advise it to the control as an event sink and tell it of the host's Dial and recordings
// (CCallTrackedControl does both).
class CCallModel final : public IVelmarikEvents {
  public:
    static constexpr int LINE_COUNT = 8;

    // With no clock: the system's, and a thread of the model's own that ends ringing calls whose
    // gap has passed. With a clock: no such thread; whoever moves the clock calls Expire.
    explicit CCallModel(CallModelSettings settings = {}, ICallClock* pClock = nullptr);
    ~CCallModel() override;
    CCallModel(const CCallModel&) = delete;
    CCallModel& operator=(const CCallModel&) = delete;

    // An observer added twice is told once. After RemoveObserver returns it is told nothing more.
    void AddObserver(ICallObserver* pObserver);
    void RemoveObserver(ICallObserver* pObserver);

    const std::string& Node() const { return m_settings.strNode; }

    void OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) override;
    void OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key,
                         std::int32_t Position) override;
    void OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) override;
    void OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) override;
    void OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) override;

    // The host is about to Dial: the digits belong to the line's outbound call, or to the one
    // its off hook is about to begin. NoteDialFailed takes them back when Dial returned 0.
    void NoteDial(std::int32_t lAudioDeviceID, const std::string& strDigits);
    void NoteDialFailed(std::int32_t lAudioDeviceID);
    // A recording into strPath (absolute) began on the line, or its stop was issued.
    void NoteRecordingStarted(std::int32_t lAudioDeviceID, const std::string& strPath);
    void NoteRecordingStopped(std::int32_t lAudioDeviceID);
    // The adapter on the line, for the calls that begin on it from now on (and the open one).
    void SetAdapterSerial(std::int32_t lAudioDeviceID, const std::string& strSerial);

    // A name source's answer, for the open call with this id; never blocks on the control. False
    // when no open call has the id (it has ended, or never was).
    bool SetCallerName(const std::string& strUniqueId, const std::string& strName,
                       const std::string& strSource);

    // The line's open call, or nullopt (none, or a line outside 0 to 7).
    std::optional<LineCall> CurrentCall(std::int32_t lAudioDeviceID) const;

    // Ends the ringing calls whose ring gap has passed (missed) and forgets caller numbers and
    // digits that found no call. The model's own thread calls it; with an injected clock, the test.
    void Expire();
    // The host is stopping: every open call ends as interrupted now.
    void EndAll();

  private:
    struct Recording {
        std::string strPath;
        std::string strCallId;  // the call it belongs to; empty until one opens on the line
        bool bStopped = false;
        std::chrono::steady_clock::time_point stoppedAt{};
        CallRecord record;  // the call's record as it ended, once it has
        bool bCallEnded = false;
    };
    struct OpenCall {
        CallRecord record;
        CallState eState = CallState::Ringing;
        std::int64_t nStateSince = 0;
        bool bRingBit = false;
        std::chrono::steady_clock::time_point lastRing{};
        std::int64_t nLastRingMs = 0;
        std::chrono::steady_clock::time_point lastDigit{};
        std::chrono::steady_clock::time_point heldSince{};
        std::int64_t nHeldSinceMs = 0;
        std::int64_t nHeldMs = 0;
    };
    struct Pending {
        std::string strText;
        std::chrono::steady_clock::time_point at{};
        bool bSet = false;
    };
    struct Line {
        std::optional<OpenCall> call;
        Pending callerId;
        Pending dial;
        std::string strSerial;
    };
    enum class Kind { Started, Answered, Updated, Missed, Ended, Recording };
    struct Notice {
        Kind eKind;
        CallRecord record;
        CallState eState;
    };
    using Notices = std::vector<Notice>;

    // Every entry: the delivery lock (which orders what observers are told) and then the state
    // lock for the change itself, released before the observers run.
    template <typename Change>
    void Apply(Change&& change);
    void Deliver(const Notices& notices);

    Line* FindLine(std::int32_t lAudioDeviceID);
    void OpenCallLocked(std::int32_t nLine, const char* szDirection, Notices& notices);
    void EndCallLocked(std::int32_t nLine, const char* szDisposition, std::int64_t nEndMs,
                       Notices& notices);
    void AttachRecordingLocked(std::int32_t nLine, OpenCall& call);
    void AddDigitsLocked(OpenCall& call, const std::string& strDigits);
    void NotifyLocked(Kind eKind, const OpenCall& call, Notices& notices);
    void StartTimerThread();
    void TimerThread();
    void RecordingThread();
    std::int64_t NowMs() { return m_pClock->UnixMs(); }
    std::chrono::steady_clock::time_point Steady() { return m_pClock->Steady(); }

    CallModelSettings m_settings;
    ICallClock* m_pClock;
    CCallIdGenerator m_ids;

    std::recursive_mutex m_deliveryMutex;
    mutable std::mutex m_mutex;
    std::array<Line, LINE_COUNT> m_lines;
    std::vector<ICallObserver*> m_observers;
    std::deque<Recording> m_recordings;  // running or closing, oldest first
    bool m_bStopping = false;
    std::condition_variable m_wake;
    std::thread m_timerThread;
    std::thread m_recordingThread;
};

}  // namespace velmarik::calls
