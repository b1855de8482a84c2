// A control on the fake platform with its window created, an adapter on line 0 and none on the
// others; writes are read back as hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devicelink/fake_hid_platform.h"
#include "test_site.h"

namespace velmarik::testing {

inline const std::string LINE0_PATH = "/dev/hidraw0";

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", byte);
        text += part;
    }
    return text;
}

struct ControlFixture : ::testing::Test {
    CTestSite site;
    CFakeHidPlatform platform{site.clock};
    CNoAudioPlatform audio;
    std::unique_ptr<CVelmarikCtrl> pCtrl = std::make_unique<CVelmarikCtrl>(site, platform, audio);
    CVelmarikCtrl& ctrl = *pCtrl;
    Millis m_started{0};

    void CreateWindow() { ASSERT_EQ(ctrl.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}), 0); }
    void Notify(std::uint32_t nCode, std::intptr_t wParam, std::intptr_t lParam) {
        ctrl.WindowProc(WindowMessage{nCode, wParam, lParam, {}});
    }
    void Tick(std::uint32_t nId = 0) { Notify(MSG_TIMER, nId, 0); }

    // Line 0 plugged and announced, nothing written or recorded yet.
    void StartWithLineZero() {
        CreateWindow();
        platform.PlugAdapter(LINE0_PATH);
        ASSERT_EQ(ctrl.Init(), 0);
        site.Dispatch(ctrl);
        ASSERT_EQ(site.TakeEvents(), std::vector<std::string>{"OnDeviceDetect(1, 0)"});
        platform.ClearWrites();
        m_started = site.clock.Now();
    }

    std::vector<std::string> WrittenTo(const std::string& strPath) const {
        std::vector<std::string> written;
        for (const FakeWrite& write : platform.Writes()) {
            if (write.strPath == strPath) {
                written.push_back(Hex(write.bytes));
            }
        }
        return written;
    }
    // "<ms> <bytes>" for every write, ms counted from the end of StartWithLineZero.
    std::vector<std::string> TimedWrites() const {
        std::vector<std::string> written;
        for (const FakeWrite& write : platform.Writes()) {
            written.push_back(std::to_string((write.startedAt - m_started).count()) + " " +
                              Hex(write.bytes));
        }
        return written;
    }
};

}  // namespace velmarik::testing
