// What the call tests share: a clock the test moves, and an observer that writes down what it
// is told, one line per notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "calls/call_model.h"

namespace velmarik::calls::test {

// Gives call tests a hand-moved clock and an observer that records the model's notices. Time
// stands still until Advance moves the wall and steady readings together, so durations come out
// exact. Each notice passes through one private function that stores its text and a copy of the
// record under a lock, then wakes waiters. Readers get copies, so a test can inspect them while
// another thread still adds notices.
class CFakeClock final : public ICallClock {
  public:
    std::int64_t UnixMs() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_nUnixMs;
    }
    std::chrono::steady_clock::time_point Steady() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_nSteadyMs));
    }
    void Advance(std::int64_t nMs) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_nUnixMs += nMs;
        m_nSteadyMs += nMs;
    }

  private:
    std::mutex m_mutex;
    std::int64_t m_nUnixMs = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
    std::int64_t m_nSteadyMs = 1'000'000;
};

class CNoticeLog final : public ICallObserver {
  public:
    void OnCallStarted(const CallRecord& record) override {
        Add("Started " + record.direction, record);
    }
    void OnCallAnswered(const CallRecord& record) override { Add("Answered", record); }
    void OnCallUpdated(const CallRecord& record, CallState eState) override {
        Add(std::string("Updated ") + CallStateName(eState), record);
    }
    void OnCallMissed(const CallRecord& record) override { Add("Missed", record); }
    void OnCallEnded(const CallRecord& record) override {
        Add("Ended " + record.disposition, record);
    }
    void OnCallRecording(const CallRecord& record) override { Add("Recording", record); }

    std::vector<std::string> Notices() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    std::vector<CallRecord> Ended() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }
    std::vector<CallRecord> Records() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // Waits (for a notice from another thread) until one with this text has come.
    bool WaitFor(const std::string& strNotice, std::chrono::milliseconds timeout) {
        // The predicate searches the whole history, so a notice that came before the call counts
        // too. The match is on the full text: "Ended" does not find "Ended answered". False means
        // the time ran out.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const std::string& strSeen : m_notices) {
                if (strSeen == strNotice) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    void Add(const std::string& strNotice, const CallRecord& record) {
        {
            // Both lists grow under one lock, so entry i of the notices belongs to entry i of the
            // records.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(strNotice);
            m_records.push_back(record);
            // Only OnCallEnded builds a text with this start, so m_ended holds finished calls in
            // the order they ended.
            if (strNotice.starts_with("Ended")) {
                m_ended.push_back(record);
            }
        }
        // Notified after the inner scope has released the mutex, so a woken waiter can take it at
        // once.
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_notices;
    std::vector<CallRecord> m_records;
    std::vector<CallRecord> m_ended;
};

}  // namespace velmarik::calls::test
