// Simulated adapters on the fake HID platform: each answers its commands the way a plain adapter
// plausibly would, and the far end (line, caller, handset) is driven through ISimulatedAdapters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/clock_thread.h"
#include "devicelink/fake_hid_platform.h"
#include "velmarik/velmarik.h"

namespace velmarik {

// Any thread. The platform and the clock must outlive the simulation. Replies to commands are
// injected on the writing thread (the control's), rings on a thread of the simulation's own that
// runs only while rings are due, so that an idle simulation costs nothing. Every report is
// injected under m_mutex, so a ring decided before the handset was lifted can never reach the
// adapter's reader after the off-hook report.
class CSimulatedAdapters final : public ISimulatedAdapters {
  public:
    CSimulatedAdapters(CFakeHidPlatform& platform, IClock& clock);
    ~CSimulatedAdapters() override;
    CSimulatedAdapters(const CSimulatedAdapters&) = delete;
    CSimulatedAdapters& operator=(const CSimulatedAdapters&) = delete;

    // Called after every plug and unplug, as the system's hot-plug notice would be, so that the
    // control runs a discovery pass at once instead of on its next timer pass.
    void SetOnDeviceChange(std::function<void()> onDeviceChange);

    void Plug(const std::string& strPath) override;
    std::string PlugNext() override;
    void Unplug(const std::string& strPath) override;
    std::vector<std::string> Plugged() const override;
    bool SendReport(const std::string& strPath, const std::vector<std::uint8_t>& report) override;
    void SetSerialNo(const std::string& strPath, const std::string& strSerial) override;
    std::vector<std::vector<std::uint8_t>> Written(const std::string& strPath) const override;

    bool Ring(const std::string& strPath, int nCount) override;
    bool SendCallerId(const std::string& strPath, const std::string& strNumber) override;
    bool PressKey(const std::string& strPath, int nKeyCode) override;
    bool SetHandset(const std::string& strPath, bool bOffHook) override;
    bool PressMuteKey(const std::string& strPath, int nData) override;
    bool PressStopLiuyan(const std::string& strPath, int nData) override;

  private:
    enum class LineState { OnHook, OffHook, Held };

    struct Adapter {
        int nNumber = 0;  // the N of "/sim/hidrawN", and of the initial serial number
        LineState eLine = LineState::OnHook;
        // Bumped whenever the rings still to come must not sound any more.
        std::uint64_t nRingGeneration = 0;
    };

    // One status byte due at a time of the clock; the generation tells a cancelled ring.
    struct DueReport {
        std::string strPath;
        std::uint64_t nGeneration = 0;
        std::uint8_t nStatus = 0;
    };

    // On the control's thread, for every report written to the adapter.
    void OnWrite(const std::string& strPath, const std::vector<std::uint8_t>& report);
    bool SendStatus(const std::string& strPath, std::uint8_t nStatus);
    bool SendTyped(const std::string& strPath, std::uint8_t nType, std::uint8_t nData);
    void NotifyDeviceChange();
    // Callers hold m_mutex.
    int LowestFreeNumberLocked() const;
    static std::uint8_t StatusOf(LineState eLine);
    // The ring thread's body: sends each due status byte at its time, until none is due.
    void RunRings();
    void StartRingThreadIfIdle();

    CFakeHidPlatform& m_platform;
    IClock& m_clock;

    mutable std::mutex m_mutex;
    std::map<std::string, Adapter> m_adapters;  // plugged, by path
    std::vector<std::string> m_plugOrder;
    std::function<void()> m_onDeviceChange;
    std::multimap<Millis, DueReport> m_dueReports;  // by the clock's time
    bool m_bStopping = false;
    bool m_bRingThreadRunning = false;
    const std::unique_ptr<IEvent> m_pWake;  // set when the schedule changes, and to stop
    std::mutex m_threadMutex;               // taken before m_mutex, never inside it
    CClockThread m_ringThread;              // started and joined under m_threadMutex
};

}  // namespace velmarik
