// The call model's notices turned into the hook events that receivers are sent: ringing (once per
// inbound call, with the caller's number and name when they come in time), answered, missed,
// ended and recording, each with an id of its own, to every sink in the order they happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_id.h"
#include "calls/call_model.h"
#include "hooks/hook_event.h"

namespace velmarik::hooks {

// A receiver of hook events: a webhook, a command. Post must not block (queue the work).
class IHookSink {
  public:
    virtual ~IHookSink() = default;
    virtual void Post(const HookEvent& event) = 0;
};

struct CallEventFeedSettings {
    // The caller's number comes with or after the first ring; ringing waits for it this long at
    // most (past the usual place of the number, between the first and second rings) so that a
    // screen-pop has something to show. An answer or an end sends it at once.
    std::chrono::milliseconds ringHold{4000};
    // After the number, how long ringing waits for a name source's answer; 0 where there is no
    // name source.
    std::chrono::milliseconds nameWait{0};
};

// Any thread, as the model calls its observers. Sinks are told under the feed's lock, one event
// at a time.
class CCallEventFeed final : public calls::ICallObserver {
  public:
    // With no clock: the system's, and a thread of the feed's own that sends the ringing events
    // whose wait has passed. With a clock: no thread; whoever moves the clock calls Expire.
    explicit CCallEventFeed(CallEventFeedSettings settings = {},
                            calls::ICallClock* pClock = nullptr);
    ~CCallEventFeed() override;
    CCallEventFeed(const CCallEventFeed&) = delete;
    CCallEventFeed& operator=(const CCallEventFeed&) = delete;

    // Before the feed is advised to a model; the sink outlives the feed.
    void AddSink(IHookSink* pSink);

    void OnCallStarted(const calls::CallRecord& record) override;
    void OnCallAnswered(const calls::CallRecord& record) override;
    void OnCallUpdated(const calls::CallRecord& record, calls::CallState eState) override;
    void OnCallMissed(const calls::CallRecord& record) override;
    void OnCallEnded(const calls::CallRecord& record) override;
    void OnCallRecording(const calls::CallRecord& record) override;

    // Sends the ringing events whose wait has passed.
    void Expire();

  private:
    struct PendingRing {
        calls::CallRecord record;
        std::chrono::steady_clock::time_point deadline{};
        bool bNumberSeen = false;
    };

    void SendLocked(const char* szEvent, const calls::CallRecord& record);
    void SendRingingLocked(const std::string& strCallId);
    void TimerThread();

    CallEventFeedSettings m_settings;
    calls::ICallClock* m_pClock;
    calls::CCallIdGenerator m_ids;

    std::mutex m_mutex;
    std::vector<IHookSink*> m_sinks;
    std::map<std::string, PendingRing> m_pendingRings;  // by call id
    bool m_bStopping = false;
    std::condition_variable m_wake;
    std::thread m_timerThread;
};

}  // namespace velmarik::hooks
