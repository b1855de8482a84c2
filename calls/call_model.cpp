// The call model's rules: which event opens, answers, holds and ends a call on each line.
#include "calls/call_model.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "calls/recording_file.h"

namespace velmarik::calls {

namespace {

class CSystemClock final : public ICallClock {
  public:
    // Wall time, which can jump when the system's clock is set; the model therefore clamps the
    // differences it takes for holds and ends.
    std::int64_t UnixMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point Steady() override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

ICallClock& SystemCallClock() {
    // Built on the first call, which the language makes safe from several threads at once, and
    // shared by every caller after that.
    static CSystemClock clock;
    return clock;
}

namespace {

std::string HostName() {
    // Zero-filled and passed one byte short, so the name stays terminated even where gethostname
    // cuts a long one without ending it.
    char szName[256] = {};
    if (gethostname(szName, sizeof szName - 1) != 0 || szName[0] == '\0') {
        return "localhost";
    }
    return szName;
}

// What a number is made of: dialling characters, without the pauses.
std::string DialledDigits(const std::string& strText) {
    // Drops everything but 0 to 9, * and #: "9,555-01#" gives "955501#". Text without such a
    // character gives an empty string, which callers take as nothing dialled.
    std::string strDigits;
    for (const char c : strText) {
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
            strDigits += c;
        }
    }
    return strDigits;
}

// The longest pause between two looks at a recording that is not closed yet; a notify on m_wake
// cuts it short.
constexpr auto RECORDING_POLL = std::chrono::milliseconds(50);

}  // namespace

// The defaults do nothing, so an observer overrides just the events it wants.
void ICallObserver::OnCallStarted(const CallRecord&) {}
void ICallObserver::OnCallAnswered(const CallRecord&) {}
void ICallObserver::OnCallUpdated(const CallRecord&, CallState) {}
void ICallObserver::OnCallMissed(const CallRecord&) {}
void ICallObserver::OnCallEnded(const CallRecord&) {}
void ICallObserver::OnCallRecording(const CallRecord&) {}

CCallModel::CCallModel(CallModelSettings settings, ICallClock* pClock)
    : m_settings(std::move(settings)), m_pClock(pClock) {
    if (m_settings.strNode.empty()) {
        m_settings.strNode = HostName();
    }
    // The clock is set before the thread starts, since the thread reads it through Expire. An
    // injected clock gets no thread, because waiting in real time would mean nothing to it.
    if (m_pClock == nullptr) {
        m_pClock = &SystemCallClock();
        m_timerThread = std::thread([this] { TimerThread(); });
    }
}

CCallModel::~CCallModel() {
    {
        // Set under the lock so that a thread between its check of m_bStopping and its wait cannot
        // miss the notify that follows.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_timerThread.joinable()) {
        m_timerThread.join();
    }
    // The recordings already stopped are still told of; those never stopped are not final.
    if (m_recordingThread.joinable()) {
        // Can block while stopped recordings are still being closed, each for up to about
        // recordingFinalWait from its stop.
        m_recordingThread.join();
    }
}

void CCallModel::AddObserver(ICallObserver* pObserver) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), pObserver) == m_observers.end()) {
        // The pointer is kept, not owned: an observer has to be removed before it is destroyed.
        m_observers.push_back(pObserver);
    }
}

void CCallModel::RemoveObserver(ICallObserver* pObserver) {
    // Waits for a delivery under way on another thread, so that nothing reaches it afterwards.
    const std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), pObserver),
                      m_observers.end());
}

template <typename Change>
void CCallModel::Apply(Change&& change) {
    // Taken before the change and held through the delivery, so two threads' changes are told in
    // the order they were made. It is recursive because an observer may call the model from inside
    // its callback, on the same thread. The order is always delivery lock first, state lock
    // second; the reverse would deadlock against this.
    const std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
    Notices notices;
    {
        // Held for the change alone. Deliver takes m_mutex again, and it is not recursive, so
        // calling Deliver inside this block would hang.
        const std::lock_guard<std::mutex> lock(m_mutex);
        change(notices);
    }
    Deliver(notices);
}

void CCallModel::Deliver(const Notices& notices) {
    if (notices.empty()) {
        return;
    }
    std::vector<ICallObserver*> observers;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A copy, so the observers run without the state lock and can call CurrentCall or
        // SetCallerName; an observer added meanwhile begins with a later delivery.
        observers = m_observers;
    }
    for (const Notice& notice : notices) {
        // Each notice goes to every observer before the next notice begins, so all have heard of a
        // missed call before any hears that it ended.
        for (ICallObserver* pObserver : observers) {
            switch (notice.eKind) {
                case Kind::Started:
                    pObserver->OnCallStarted(notice.record);
                    break;
                case Kind::Answered:
                    pObserver->OnCallAnswered(notice.record);
                    break;
                case Kind::Updated:
                    pObserver->OnCallUpdated(notice.record, notice.eState);
                    break;
                case Kind::Missed:
                    pObserver->OnCallMissed(notice.record);
                    break;
                case Kind::Ended:
                    pObserver->OnCallEnded(notice.record);
                    break;
                case Kind::Recording:
                    pObserver->OnCallRecording(notice.record);
                    break;
            }
        }
    }
}

// Null for a line outside 0 to 7. The pointer leads into the model's own array, so what it points
// to may be used only while m_mutex is held.
CCallModel::Line* CCallModel::FindLine(std::int32_t lAudioDeviceID) {
    if (lAudioDeviceID < 0 || lAudioDeviceID >= LINE_COUNT) {
        return nullptr;
    }
    return &m_lines[static_cast<std::size_t>(lAudioDeviceID)];
}

void CCallModel::NotifyLocked(Kind eKind, const OpenCall& call, Notices& notices) {
    // A snapshot: later changes to the call do not alter a notice already queued.
    CallRecord record = call.record;
    // Only finished holds are counted, so the figure stands still while a hold runs. An ended
    // record keeps the heldsec that EndCallLocked worked out.
    if (record.end == 0) {
        // An open call's durations so far, as a live view shows them.
        record.heldsec = call.nHeldMs / 1000;
    }
    notices.push_back(Notice{eKind, std::move(record), call.eState});
}

// Builds the call aside and puts it on the line when complete. The caller has checked that the
// line number is in range and that no call is open there, as an open one would be replaced without
// an Ended notice.
void CCallModel::OpenCallLocked(std::int32_t nLine, const char* szDirection, Notices& notices) {
    Line& line = m_lines[static_cast<std::size_t>(nLine)];
    const std::int64_t nNow = NowMs();
    const auto now = Steady();
    OpenCall call;
    call.record.uniqueid = m_ids.Next(nNow);
    call.record.node = m_settings.strNode;
    call.record.line = nLine;
    call.record.serial = line.strSerial;
    call.record.direction = szDirection;
    call.record.start = nNow;
    call.nStateSince = nNow;
    // The off hook counts as the digit before the first one, so dialGap runs from here.
    call.lastDigit = now;
    const bool bInbound = std::string_view(szDirection) == DIRECTION_INBOUND;
    if (bInbound) {
        call.eState = CallState::Ringing;
        call.record.rings = 1;
        // The ring that opens the call is already counted, so a repeat of the same ring report
        // must not add another.
        call.bRingBit = true;
        call.lastRing = now;
        call.nLastRingMs = nNow;
        // A number older than pendingHold belonged to some earlier ring and is left out. With the
        // default of 8 s, a number noted 3 s before this ring is taken and one noted 9 s before is
        // not.
        if (line.callerId.bSet && now - line.callerId.at <= m_settings.pendingHold) {
            call.record.src = line.callerId.strText;
            call.record.clid = MakeClid({}, call.record.src);
        }
    } else {
        // Outbound calls count as answered from the off hook; nothing here tells when the far end
        // picks up.
        call.eState = CallState::Talking;
        call.record.answer = nNow;
        if (line.dial.bSet && now - line.dial.at <= m_settings.pendingHold) {
            call.record.dst = DialledDigits(line.dial.strText);
        }
    }
    // Used or too old, the pending text of this direction goes now, so the next call cannot
    // inherit it. The other direction's is left to Expire.
    if (bInbound) {
        line.callerId = Pending{};
    } else {
        line.dial = Pending{};
    }
    // Before the call is stored and told, so that the Started notice already carries the path of a
    // recording begun earlier.
    AttachRecordingLocked(nLine, call);
    line.call = std::move(call);
    NotifyLocked(Kind::Started, *line.call, notices);
    if (bInbound) {
        m_wake.notify_all();  // a new gap for the timer to wait out
    }
}

// Closes the line's open call and queues its Ended notice; without an open call it does nothing
// and queues nothing, which lets EndAll and OnDeviceDetect call it blindly.
void CCallModel::EndCallLocked(std::int32_t nLine, const char* szDisposition, std::int64_t nEndMs,
                               Notices& notices) {
    Line& line = m_lines[static_cast<std::size_t>(nLine)];
    if (!line.call) {
        return;
    }
    OpenCall& call = *line.call;
    if (call.eState == CallState::Held) {
        // A hold still running ends with the call. The clamp keeps a wall clock that was set back
        // from shortening the total.
        call.nHeldMs += std::max<std::int64_t>(0, nEndMs - call.nHeldSinceMs);
    }
    // Never before the start, for the same reason: a start of 5000 and an end of 4000 are recorded
    // as 5000 and 5000.
    call.record.end = std::max(nEndMs, call.record.start);
    call.record.disposition = szDisposition;
    call.eState = CallState::Ended;
    call.nStateSince = call.record.end;
    FillDurations(call.record);
    // Comes after FillDurations because it reads billsec. Held time is capped so that it cannot
    // exceed the time billed.
    call.record.heldsec = std::min(call.nHeldMs / 1000, call.record.billsec);
    // The open call is about to be dropped, so its recordings take a copy of the final record;
    // RecordingThread has no other place to find it once the line is free.
    for (Recording& recording : m_recordings) {
        if (recording.strCallId == call.record.uniqueid) {
            recording.bCallEnded = true;
            recording.record = call.record;
        }
    }
    NotifyLocked(Kind::Ended, call, notices);
    // Last, because call refers into the optional and is gone after this.
    line.call.reset();
}

void CCallModel::AttachRecordingLocked(std::int32_t nLine, OpenCall& call) {
    for (Recording& recording : m_recordings) {
        // Takes the oldest recording on this line that still runs and has no call. One already
        // stopped before the call opened is not this call's.
        if (recording.strCallId.empty() && !recording.bStopped && recording.record.line == nLine) {
            recording.strCallId = call.record.uniqueid;
            call.record.recordingfile = recording.strPath;
            return;
        }
    }
}

void CCallModel::AddDigitsLocked(OpenCall& call, const std::string& strDigits) {
    call.record.dst += DialledDigits(strDigits);
    // Each accepted digit starts the gap anew: with 6 s, digits at 0, 5 and 10 s all count, while
    // one at 17 s is past it.
    call.lastDigit = Steady();
}

void CCallModel::OnIncomingPhone(std::int32_t lAudioDeviceID, const std::string& IncomingNum) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        if (pLine == nullptr) {
            return;
        }
        if (!pLine->call) {
            // The number came before its ring: it waits for OpenCallLocked, and a later one
            // replaces it. Nothing is told, as there is no call yet.
            pLine->callerId = Pending{IncomingNum, Steady(), true};
            return;
        }
        OpenCall& call = *pLine->call;
        // A number during an outbound call or after the answer is a waiting call's, not this
        // one's.
        if (call.record.direction != DIRECTION_INBOUND || call.eState != CallState::Ringing ||
            call.record.src == IncomingNum) {
            return;
        }
        call.record.src = IncomingNum;
        call.record.clid = MakeClid(call.record.caller_name, call.record.src);
        NotifyLocked(Kind::Updated, call, notices);
    });
}

void CCallModel::OnPhoneKBDPress(std::int32_t lAudioDeviceID, std::int32_t Key, std::int32_t) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        // Besides an unknown line and a line without a call, this refuses key values that would
        // not fit the cast to char below.
        if (pLine == nullptr || !pLine->call || Key <= 0 || Key > CHAR_MAX) {
            return;
        }
        OpenCall& call = *pLine->call;
        const std::string strKey(1, static_cast<char>(Key));
        // Outbound only, and only until the dialling has paused for longer than dialGap; a refused
        // key leaves lastDigit alone, so it cannot reopen the window.
        if (call.record.direction != DIRECTION_OUTBOUND || DialledDigits(strKey).empty() ||
            Steady() - call.lastDigit > m_settings.dialGap) {
            return;
        }
        AddDigitsLocked(call, strKey);
        NotifyLocked(Kind::Updated, call, notices);
    });
}

void CCallModel::OnDeviceDetect(std::int16_t bState, std::int32_t lAudioDeviceID) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        // Only a removal (0) matters here; an arrival changes nothing in the model.
        if (pLine == nullptr || bState != 0) {
            return;
        }
        // Unplugged mid-call: whatever the line does now, nobody reports it.
        EndCallLocked(lAudioDeviceID, DISPOSITION_INTERRUPTED, NowMs(), notices);
        // Forgotten along with the pending number and digits, so that a call on the next adapter
        // does not carry the old one's.
        pLine->strSerial.clear();
        pLine->callerId = {};
        pLine->dial = {};
    });
}

void CCallModel::OnPhoneStateChange(std::int32_t lAudioDeviceID, std::int16_t bState) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        if (pLine == nullptr) {
            return;
        }
        const std::int64_t nNow = NowMs();
        if (bState == 1) {
            // Off hook with no call open means somebody is dialling out; if a ring report follows
            // at once, OnPhoneRing turns the call into an inbound one.
            if (!pLine->call) {
                OpenCallLocked(lAudioDeviceID, DIRECTION_OUTBOUND, notices);
                return;
            }
            OpenCall& call = *pLine->call;
            // Off hook on a ringing line is the answer. In the other states a repeated report is
            // ignored, so the answer time is set once.
            if (call.eState == CallState::Ringing) {
                call.eState = CallState::Talking;
                call.nStateSince = nNow;
                call.record.answer = nNow;
                call.bRingBit = false;
                call.lastDigit = Steady();
                NotifyLocked(Kind::Answered, call, notices);
            }
            return;
        }
        if (!pLine->call) {
            return;
        }
        OpenCall& call = *pLine->call;
        if (bState == 2) {
            // The held line's handset went down: the hold is over, the line still engaged until
            // its next on hook.
            if (call.eState == CallState::Held) {
                call.nHeldMs += std::max<std::int64_t>(0, nNow - call.nHeldSinceMs);
                call.eState = CallState::Talking;
                call.nStateSince = nNow;
                NotifyLocked(Kind::Updated, call, notices);
            }
            return;
        }
        // A call that was still held ends here too; EndCallLocked adds the open hold.
        if (bState == 0 && call.eState != CallState::Ringing) {
            const bool bInbound = call.record.direction == DIRECTION_INBOUND;
            EndCallLocked(lAudioDeviceID, bInbound ? DISPOSITION_ANSWERED : DISPOSITION_OUTBOUND,
                          nNow, notices);
        }
        // On hook while it rings (a host's OnHand refusing the call): the ringing goes on or
        // stops by itself, and the ring gap decides.
    });
}

void CCallModel::OnPhoneRing(std::int32_t lAudioDeviceID, std::int16_t bState) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        if (pLine == nullptr) {
            return;
        }
        const std::int64_t nNow = NowMs();
        const auto now = Steady();
        if (!pLine->call) {
            // Only a ring opens a call; the end of a ring on an idle line is nothing.
            if (bState != 0) {
                OpenCallLocked(lAudioDeviceID, DIRECTION_INBOUND, notices);
            }
            return;
        }
        OpenCall& call = *pLine->call;
        if (call.eState == CallState::Ringing) {
            // Counts rises of the bit, not reports: 1, 0, 1, 1, 0 gives two rings, the first
            // counted when the call opened.
            if (bState != 0 && !call.bRingBit) {
                ++call.record.rings;
                NotifyLocked(Kind::Updated, call, notices);
            }
            call.bRingBit = bState != 0;
            // Reports of a ring's end count as well, so ringGap is measured from the last sign of
            // ringing rather than from the last ring's start.
            call.lastRing = now;
            call.nLastRingMs = nNow;
            return;
        }
        // Off hook and ringing in one report (0x11): the handset was lifted as the line rang, so
        // the call that opened a moment ago was this ring's, answered.
        if (bState != 0 && call.record.direction == DIRECTION_OUTBOUND && call.record.dst.empty() &&
            call.record.rings == 0 && now - call.lastDigit <= m_settings.dialGap &&
            nNow - call.record.start < 1000) {
            call.record.direction = DIRECTION_INBOUND;
            call.record.rings = 1;
            if (pLine->callerId.bSet && now - pLine->callerId.at <= m_settings.pendingHold) {
                call.record.src = pLine->callerId.strText;
                call.record.clid = MakeClid(call.record.caller_name, call.record.src);
                pLine->callerId = {};
            }
            // Started was already told with the outbound direction, so Updated corrects it before
            // Answered follows. The answer time stays that of the off hook.
            NotifyLocked(Kind::Updated, call, notices);
            NotifyLocked(Kind::Answered, call, notices);
        }
    });
}

void CCallModel::OnHoldKey(std::int32_t lAudioDeviceID, std::int16_t param) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        // A ringing call cannot be held. Below, each branch asks for the opposite state, so a
        // repeated report neither restarts a hold nor adds its time twice.
        if (pLine == nullptr || !pLine->call || pLine->call->eState == CallState::Ringing) {
            return;
        }
        OpenCall& call = *pLine->call;
        const std::int64_t nNow = NowMs();
        if (param != 0 && call.eState == CallState::Talking) {
            call.eState = CallState::Held;
            call.nStateSince = nNow;
            call.nHeldSinceMs = nNow;
            NotifyLocked(Kind::Updated, call, notices);
        } else if (param == 0 && call.eState == CallState::Held) {
            call.nHeldMs += std::max<std::int64_t>(0, nNow - call.nHeldSinceMs);
            call.eState = CallState::Talking;
            call.nStateSince = nNow;
            NotifyLocked(Kind::Updated, call, notices);
        }
    });
}

void CCallModel::NoteDial(std::int32_t lAudioDeviceID, const std::string& strDigits) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        // Digits of pauses alone are dropped, so they cannot replace a number that is waiting.
        if (pLine == nullptr || DialledDigits(strDigits).empty()) {
            return;
        }
        if (!pLine->call) {
            pLine->dial = Pending{strDigits, Steady(), true};
            return;
        }
        OpenCall& call = *pLine->call;
        // The gap applies only once something was dialled: a first Dial counts however long after
        // the off hook it comes, unlike a key press.
        if (call.record.direction != DIRECTION_OUTBOUND ||
            (!call.record.dst.empty() && Steady() - call.lastDigit > m_settings.dialGap)) {
            return;
        }
        AddDigitsLocked(call, strDigits);
        NotifyLocked(Kind::Updated, call, notices);
    });
}

void CCallModel::NoteDialFailed(std::int32_t lAudioDeviceID) {
    Apply([&](Notices&) {
        if (Line* pLine = FindLine(lAudioDeviceID)) {
            pLine->dial = {};
        }
    });
}

void CCallModel::NoteRecordingStarted(std::int32_t lAudioDeviceID, const std::string& strPath) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        if (pLine == nullptr) {
            return;
        }
        Recording recording;
        recording.strPath = strPath;
        recording.record.line = lAudioDeviceID;
        // The first recording of a call keeps the record's path; a later one in the same call is
        // stored without the call's id. With no call open, the recording waits for
        // AttachRecordingLocked.
        if (pLine->call && pLine->call->record.recordingfile.empty()) {
            recording.strCallId = pLine->call->record.uniqueid;
            pLine->call->record.recordingfile = strPath;
            NotifyLocked(Kind::Updated, *pLine->call, notices);
        }
        m_recordings.push_back(std::move(recording));
    });
}

void CCallModel::NoteRecordingStopped(std::int32_t lAudioDeviceID) {
    Apply([&](Notices&) {
        bool bAny = false;
        for (Recording& recording : m_recordings) {
            if (!recording.bStopped && recording.record.line == lAudioDeviceID) {
                recording.bStopped = true;
                // Real time, not the injected clock, because RecordingThread compares it with real
                // time while it waits for the file.
                recording.stoppedAt = std::chrono::steady_clock::now();
                bAny = true;
            }
        }
        // Started at the first stop and kept until the destructor. It begins by taking m_mutex, so
        // it waits until this change is done and then finds the recording marked.
        if (bAny && !m_recordingThread.joinable()) {
            m_recordingThread = std::thread([this] { RecordingThread(); });
        }
        m_wake.notify_all();
    });
}

void CCallModel::SetAdapterSerial(std::int32_t lAudioDeviceID, const std::string& strSerial) {
    Apply([&](Notices& notices) {
        Line* pLine = FindLine(lAudioDeviceID);
        if (pLine == nullptr) {
            return;
        }
        pLine->strSerial = strSerial;
        // The open call is told of only when its serial changes; the line keeps the value for
        // later calls either way.
        if (pLine->call && pLine->call->record.serial != strSerial) {
            pLine->call->record.serial = strSerial;
            NotifyLocked(Kind::Updated, *pLine->call, notices);
        }
    });
}

bool CCallModel::SetCallerName(const std::string& strUniqueId, const std::string& strName,
                               const std::string& strSource) {
    bool bFound = false;
    Apply([&](Notices& notices) {
        for (Line& line : m_lines) {
            if (!line.call || line.call->record.uniqueid != strUniqueId) {
                continue;
            }
            // Set before the comparison below, so a repeated name returns true without telling
            // observers again.
            bFound = true;
            CallRecord& record = line.call->record;
            if (record.caller_name == strName && record.name_source == strSource) {
                return;
            }
            record.caller_name = strName;
            record.name_source = strSource;
            // Clid describes the caller, so on an outbound call the name is stored but clid is
            // left as it is.
            if (record.direction == DIRECTION_INBOUND) {
                record.clid = MakeClid(record.caller_name, record.src);
            }
            NotifyLocked(Kind::Updated, *line.call, notices);
            return;
        }
    });
    // Apply has finished by now, so the observers have heard of the name before the caller gets
    // its answer.
    return bFound;
}

std::optional<LineCall> CCallModel::CurrentCall(std::int32_t lAudioDeviceID) const {
    if (lAudioDeviceID < 0 || lAudioDeviceID >= LINE_COUNT) {
        return std::nullopt;
    }
    // The state lock alone, so a caller does not wait for a delivery under way on another thread.
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Line& line = m_lines[static_cast<std::size_t>(lAudioDeviceID)];
    if (!line.call) {
        return std::nullopt;
    }
    LineCall current{line.call->record, line.call->eState, line.call->nStateSince};
    // Finished holds only; the caller can add the current one from nSince while the state is Held.
    current.record.heldsec = line.call->nHeldMs / 1000;
    return current;
}

void CCallModel::Expire() {
    Apply([&](Notices& notices) {
        const auto now = Steady();
        for (std::int32_t n = 0; n < LINE_COUNT; ++n) {
            Line& line = m_lines[static_cast<std::size_t>(n)];
            if (line.callerId.bSet && now - line.callerId.at > m_settings.pendingHold) {
                line.callerId = {};
            }
            if (line.dial.bSet && now - line.dial.at > m_settings.pendingHold) {
                line.dial = {};
            }
            // Reaching the gap exactly is enough, which matches the moment TimerThread wakes for;
            // with a strict comparison it could wake on time and find nothing to end.
            if (line.call && line.call->eState == CallState::Ringing &&
                now - line.call->lastRing >= m_settings.ringGap) {
                // The far end gave up between the last ring and now; the last ring is the last
                // moment it was known to be there.
                NotifyLocked(Kind::Missed, *line.call, notices);
                const std::int64_t nEnd = line.call->nLastRingMs;
                EndCallLocked(n, DISPOSITION_MISSED, nEnd, notices);
                // The Missed notice was copied before the call had its end and disposition. Ended
                // is now the last notice and Missed the one before it, so it takes over the
                // finished record; anything queued between the two would break this index.
                notices[notices.size() - 2].record = notices.back().record;
            }
        }
    });
}

// Ends the calls before marking the recordings as stopped, so each recording that belongs to a
// call already holds the final record when RecordingThread gets to it. Lines without a call are
// passed over silently.
void CCallModel::EndAll() {
    Apply([&](Notices& notices) {
        const std::int64_t nNow = NowMs();
        for (std::int32_t n = 0; n < LINE_COUNT; ++n) {
            EndCallLocked(n, DISPOSITION_INTERRUPTED, nNow, notices);
        }
        // The recorder finalizes a running recording as the control goes.
        bool bAny = false;
        for (Recording& recording : m_recordings) {
            if (!recording.bStopped) {
                recording.bStopped = true;
                recording.stoppedAt = std::chrono::steady_clock::now();
                bAny = true;
            }
        }
        if (bAny && !m_recordingThread.joinable()) {
            m_recordingThread = std::thread([this] { RecordingThread(); });
        }
        m_wake.notify_all();
    });
}

void CCallModel::TimerThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        // At most a second away, so pending numbers and digits are also dropped in time; a ringing
        // call can only bring it closer. A last ring 7.5 s ago with a gap of 8 s wakes the thread
        // in half a second.
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const Line& line : m_lines) {
            if (line.call && line.call->eState == CallState::Ringing) {
                next = std::min(next, line.call->lastRing + m_settings.ringGap);
            }
        }
        m_wake.wait_until(lock, next);
        if (m_bStopping) {
            break;
        }
        // Expire takes the delivery lock and then this one, so it must be called with neither
        // held. A wake without cause is harmless, as Expire checks every time itself.
        lock.unlock();
        Expire();
        lock.lock();
    }
}

void CCallModel::RecordingThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The oldest stopped recording first: the recorder closes them in that order.
        auto it = std::find_if(m_recordings.begin(), m_recordings.end(),
                               [](const Recording& recording) { return recording.bStopped; });
        if (it == m_recordings.end()) {
            // The thread leaves only when no stopped recording remains, so those are still
            // finished and told of while the model is being destroyed.
            if (m_bStopping) {
                return;
            }
            m_wake.wait(lock);
            continue;
        }
        // Copied because the entry may change or move once the lock is released.
        const std::string strPath = it->strPath;
        const bool bTimedOut =
            std::chrono::steady_clock::now() - it->stoppedAt > m_settings.recordingFinalWait;
        lock.unlock();
        // Blocking file reads, off the control's thread and outside the lock.
        const bool bFinal = bTimedOut || IsRecordingClosed(strPath);
        RecordingFacts facts;
        if (bFinal) {
            facts = ReadRecordingFacts(strPath);
        }
        lock.lock();
        if (!bFinal) {
            // Releases the lock while it waits; the search then starts again from the oldest.
            m_wake.wait_for(lock, RECORDING_POLL);
            continue;
        }
        // Looked up again by path: entries added to the deque while the lock was free make the old
        // iterator invalid. The call may have ended meanwhile too, and the fresh entry shows that.
        it =
            std::find_if(m_recordings.begin(), m_recordings.end(), [&](const Recording& recording) {
                return recording.bStopped && recording.strPath == strPath;
            });
        if (it == m_recordings.end()) {
            continue;
        }
        Recording recording = std::move(*it);
        m_recordings.erase(it);
        if (recording.strCallId.empty()) {
            continue;  // made while no call was open on its line
        }
        CallRecord record;
        // An ended call is told from the copy EndCallLocked left. One still open gets the facts
        // written into its own record as well, so its later notices carry them.
        if (recording.bCallEnded) {
            record = recording.record;
        } else {
            for (Line& line : m_lines) {
                if (line.call && line.call->record.uniqueid == recording.strCallId) {
                    line.call->record.recording_seconds = facts.dSeconds;
                    line.call->record.recording_bytes = facts.nBytes;
                    line.call->record.recording_sha256 = facts.strSha256;
                    record = line.call->record;
                }
            }
            if (record.uniqueid.empty()) {
                continue;
            }
        }
        // Needed for the ended call, whose copy was made before the file was read; for an open one
        // it sets the same values again.
        record.recording_seconds = facts.dSeconds;
        record.recording_bytes = facts.nBytes;
        record.recording_sha256 = facts.strSha256;
        // Released before the delivery lock is taken, to keep the order Apply uses; holding it
        // here could deadlock with an event arriving on another thread.
        lock.unlock();
        {
            const std::lock_guard<std::recursive_mutex> delivery(m_deliveryMutex);
            Deliver({Notice{Kind::Recording, std::move(record), CallState::Ended}});
        }
        lock.lock();
    }
}

}  // namespace velmarik::calls
