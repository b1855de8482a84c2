// What the hook tests share: a sink that writes down the events it is posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/call_event_feed.h"

namespace velmarik::hooks::test {

class CEventLog final : public IHookSink {
  public:
    void Post(const HookEvent& event) override {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    }
    std::vector<HookEvent> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // "ringing 0 123 Anna" per event: name, line, number, caller's name.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const HookEvent& event : Events()) {
            std::string strLine = event.strEvent + " " + std::to_string(event.record.line) + " " +
                                  HookNumber(event.record);
            if (!event.record.caller_name.empty()) {
                strLine += " " + event.record.caller_name;
            }
            lines.push_back(strLine);
        }
        return lines;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HookEvent> m_events;
};

// Waits for a condition that another process or thread makes true, at most the time-out; the
// time-out is for a broken run, never a measure of speed.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velmarik::hooks::test
