// What a hook is told of a call: one event (ringing, answered, missed, ended, recording) with its
// own id, the call's id and the call's record, as the JSON document webhooks post and commands
// read.
#pragma once

#include <cstdint>
#include <string>

#include "calls/call_record.h"

namespace velmarik::hooks {

inline constexpr const char* HOOK_EVENT_RINGING = "ringing";
inline constexpr const char* HOOK_EVENT_ANSWERED = "answered";
inline constexpr const char* HOOK_EVENT_MISSED = "missed";
inline constexpr const char* HOOK_EVENT_ENDED = "ended";
inline constexpr const char* HOOK_EVENT_RECORDING = "recording";

// The five in the order a call can bring them; a filter names some of them.
inline constexpr const char* HOOK_EVENT_NAMES[] = {HOOK_EVENT_RINGING, HOOK_EVENT_ANSWERED,
                                                   HOOK_EVENT_MISSED, HOOK_EVENT_ENDED,
                                                   HOOK_EVENT_RECORDING};

bool IsHookEventName(const std::string& strName);

struct HookEvent {
    std::string strId;     // a UUID of its own: a receiver drops a repeat by it
    std::string strEvent;  // one of HOOK_EVENT_NAMES
    std::int64_t nTimeMs = 0;
    calls::CallRecord record;
};

// The event as one JSON object (no time of sending: that is added per attempt). The record's
// fields keep their names; "number" and "name" are the caller's or the dialled number and the
// caller's name, for receivers that want no more.
std::string HookEventJson(const HookEvent& event);

// What is posted: the event's JSON with "timestamp", the Unix seconds of this attempt, added as
// its last member, so that the signature over the body also covers the time it was sent.
std::string HookBodyForAttempt(const std::string& strEventJson, std::int64_t nUnixSeconds);

// The caller's number for an inbound call, the digits dialled for an outbound one.
const std::string& HookNumber(const calls::CallRecord& record);

}  // namespace velmarik::hooks
