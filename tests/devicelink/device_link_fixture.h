// Shared pieces of the device-link tests: a notification target that records what reaches it and
// when, and a manager over the fake platform on virtual time, with writes and posts read as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "devicelink/fake_hid_platform.h"
#include "devicelink/hid_device_manager.h"
#include "devicelink/notify_target.h"
#include "protocol/notifications.h"

namespace velmarik {

inline void PrintTo(const FakeHandleCounts& counts, std::ostream* pOut) {
    *pOut << "{lists " << counts.nInterfaceLists << ", attribute " << counts.nAttributeHandles
          << ", read " << counts.nReadHandles << ", write " << counts.nWriteHandles << ", events "
          << counts.nEvents << ", transfers " << counts.nTransfers << ", threads "
          << counts.nThreads << "}";
}

}  // namespace velmarik

namespace velmarik::devicelink_tests {

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", byte);
        text += part;
    }
    return text;
}

inline std::string JoinPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& strPath : paths) {
        text += (text.empty() ? "" : ",") + strPath;
    }
    return text.empty() ? "none" : text;
}

inline std::string CodeName(std::uint32_t nCode) {
    switch (nCode) {
        case WM_PHONE_ARRIVED:
            return "ARRIVED";
        case WM_PHONE_REMOVED:
            return "REMOVED";
        case WM_PHONE_KEY:
            return "KEY";
        case WM_PHONE_STATE:
            return "STATE";
        case WM_PHONE_STOP_LIUYAN:
            return "STOP_LIUYAN";
        case WM_PHONE_CALLER_ID:
            return "CALLER_ID";
        case WM_PHONE_MUTE_KEY:
            return "MUTE_KEY";
        default:
            return "0x" + std::to_string(nCode);
    }
}

// Any thread: readers post from theirs.
class CRecordingTarget final : public INotifyTarget {
  public:
    struct Record {
        PhoneNotification notification;
        Millis at;
        std::string strSnapshot;
    };

    explicit CRecordingTarget(IClock& clock) : m_clock(clock) {}

    // Taken on the posting thread with every notification, to see the world as it was then.
    void SetSnapshot(std::function<std::string()> snapshot) { m_snapshot = std::move(snapshot); }

    bool PostNotification(PhoneNotification notification) override {
        std::string strSnapshot = m_snapshot ? m_snapshot() : std::string();
        std::lock_guard lock(m_mutex);
        m_records.push_back(Record{std::move(notification), m_clock.Now(), std::move(strSnapshot)});
        return true;
    }

    void Clear() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

    // Everything posted since the last Clear: "<ms after mark>ms NAME(wParam,lParam)", the caller
    // number in quotes, then the snapshot.
    std::vector<std::string> PostedSince(Millis mark) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> posted;
        for (const Record& record : m_records) {
            const PhoneNotification& n = record.notification;
            std::string text = std::to_string((record.at - mark).count()) + "ms " +
                               CodeName(n.nCode) + "(" + std::to_string(n.wParam) + "," +
                               std::to_string(n.lParam) + ")";
            if (n.nCode == WM_PHONE_CALLER_ID || !n.strText.empty()) {
                text += " \"" + n.strText + "\"";
            }
            if (!record.strSnapshot.empty()) {
                text += " " + record.strSnapshot;
            }
            posted.push_back(text);
        }
        return posted;
    }

    std::size_t Count() const {
        std::lock_guard lock(m_mutex);
        return m_records.size();
    }

  private:
    IClock& m_clock;
    std::function<std::string()> m_snapshot;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

// A manager over the fake platform; the test body is the control's window thread.
class DeviceLinkFixture {
  protected:
    // The control's codes, in Start's order: the caller number before report type 4.
    std::int32_t StartWith(INotifyTarget* pTarget) {
        return pManager->Start(pTarget, WM_PHONE_ARRIVED, WM_PHONE_REMOVED, WM_PHONE_KEY,
                               WM_PHONE_STATE, WM_PHONE_CALLER_ID, WM_PHONE_STOP_LIUYAN,
                               WM_PHONE_MUTE_KEY);
    }
    std::int32_t StartManager() { return StartWith(&target); }

    // Forgets what was posted and written so far and gives the time to count from. Several passes
    // and writes can happen at one virtual moment, so time alone cannot tell them apart.
    Millis Mark() {
        target.Clear();
        platform.ClearWrites();
        return clock.Now();
    }

    long long MsSince(Millis mark) const { return (clock.Now() - mark).count(); }

    // "<ms after mark> <path> <bytes>" for every write since Mark.
    std::vector<std::string> WritesSince(Millis mark) const {
        std::vector<std::string> written;
        for (const FakeWrite& write : platform.Writes()) {
            written.push_back(std::to_string((write.startedAt - mark).count()) + " " +
                              write.strPath + " " + Hex(write.bytes));
        }
        return written;
    }

    // Runs the action on a thread of its own once the delay has passed; joined when dropped.
    std::unique_ptr<IHidThread> After(Millis delay, std::function<void()> action) {
        return platform.StartThread([this, delay, action = std::move(action)] {
            clock.SleepFor(delay);
            action();
        });
    }

    // Paths of the occupied slots in slot order, '-' for a free one.
    std::string Slots() const {
        std::string text;
        for (int nSlot = 0; nSlot < HID_SLOT_COUNT; ++nSlot) {
            const std::string strPath = pManager->DevicePath(nSlot);
            text += (nSlot == 0 ? "" : " ") + (strPath.empty() ? std::string("-") : strPath);
        }
        return text;
    }

    CManualClock clock;
    CFakeHidPlatform platform{clock};
    CRecordingTarget target{clock};
    std::unique_ptr<CHidDeviceManager> pManager =
        std::make_unique<CHidDeviceManager>(platform, clock);
};

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.strName;
}

}  // namespace velmarik::devicelink_tests
