// The events of a control on the public API, recorded as text ("OnPhoneRing(0, 1)") from the
// control's thread and waited for from the test's, with generous deadlines: a slow machine makes
// a test slow, never wrong.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "velmarik/velmarik.h"

namespace velmarik::test {

class CApiEventLog : public IVelmarikEvents {
  public:
    using Events = std::vector<std::string>;

    void OnIncomingPhone(std::int32_t line, const std::string& number) override {
        Add("OnIncomingPhone(" + std::to_string(line) + ", \"" + number + "\")");
    }
    void OnPhoneKBDPress(std::int32_t line, std::int32_t key, std::int32_t position) override {
        Add("OnPhoneKBDPress(" + Args(line, key) + ", " + std::to_string(position) + ")");
    }
    void OnDeviceDetect(std::int16_t bState, std::int32_t line) override {
        Add("OnDeviceDetect(" + Args(bState, line) + ")");
    }
    void OnPhoneStateChange(std::int32_t line, std::int16_t bState) override {
        Add("OnPhoneStateChange(" + Args(line, bState) + ")");
    }
    void OnPhoneRing(std::int32_t line, std::int16_t bState) override {
        Add("OnPhoneRing(" + Args(line, bState) + ")");
    }
    void OnStopLiuyan(std::int32_t line) override {
        Add("OnStopLiuyan(" + std::to_string(line) + ")");
    }
    void OnMuteKey(std::int32_t line, std::int16_t bStatus) override {
        Add("OnMuteKey(" + Args(line, bStatus) + ")");
    }
    void OnHoldKey(std::int32_t line, std::int16_t param) override {
        Add("OnHoldKey(" + Args(line, param) + ")");
    }

    // Until strEvent has come since the last TakeUntil.
    bool WaitFor(const std::string& strEvent) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE,
                                  [&] { return FindUnseen(strEvent) != m_events.end(); });
    }
    // Until nCount events have come in all.
    bool WaitForCount(std::size_t nCount) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_events.size() >= nCount; });
    }
    // The events since the last call, once strLast has come.
    Events TakeUntil(const std::string& strLast) {
        EXPECT_TRUE(WaitFor(strLast)) << strLast;
        std::lock_guard lock(m_mutex);
        const auto itLast = FindUnseen(strLast);
        Events taken(Unseen(), itLast == m_events.end() ? itLast : itLast + 1);
        m_nSeen += taken.size();
        return taken;
    }
    Events All() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  protected:
    void Add(std::string strEvent) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(strEvent));
        m_changed.notify_all();
    }

  private:
    static constexpr std::chrono::seconds PATIENCE{30};

    static std::string Args(long first, long second) {
        return std::to_string(first) + ", " + std::to_string(second);
    }
    Events::iterator Unseen() { return m_events.begin() + static_cast<std::ptrdiff_t>(m_nSeen); }
    Events::iterator FindUnseen(const std::string& strEvent) {
        return std::find(Unseen(), m_events.end(), strEvent);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Events m_events;
    std::size_t m_nSeen = 0;
};

}  // namespace velmarik::test
