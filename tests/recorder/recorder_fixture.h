// A control with a window, a simulated adapter bus and the fake sound input writing real files
// into a scratch directory that is the current directory for the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/fake_recorder_platform.h"
#include "control/linux/posix_record_files.h"
#include "devicelink/fake_hid_platform.h"
#include "recorder_test_util.h"
#include "test_site.h"

namespace velmarik::testing {

class CRecorderFixture : public ::testing::Test {
  protected:
    CTempDir m_dir;
    CCurrentDir m_cwd{m_dir.Path()};
    CTestSite site;
    CFakeHidPlatform hid{site.clock};
    CFakeRecorderPlatform audio{std::make_unique<CPosixRecordFiles>()};
    CVelmarikCtrl ctrl{site, hid, audio};
    bool m_bWindow = false;

    void SetUp() override { CreateWindow(); }
    void TearDown() override {
        if (m_bWindow) {
            DestroyWindow();
        }
    }

    void CreateWindow() {
        ASSERT_EQ(ctrl.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}), 0);
        m_bWindow = true;
    }
    // As a host does: the window's messages still queued go with it.
    void DestroyWindow() {
        ctrl.WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}});
        site.window.Take();
        m_bWindow = false;
    }

    // Init with an adapter on line 0 (or none); its arrival handled, the writes so far forgotten.
    void Init(bool bAdapter = true) {
        if (bAdapter) {
            hid.PlugAdapter("/dev/hidraw0");
        }
        ctrl.Init();
        DispatchAll();
        hid.ClearWrites();
        site.events.clear();
    }

    // Hands the control every message, those posted while it handles them included.
    void DispatchAll() {
        for (auto messages = site.window.Take(); !messages.empty(); messages = site.window.Take()) {
            for (const WindowMessage& message : messages) {
                ctrl.WindowProc(message);
            }
        }
    }

    // Lets nSamples samples of the input go by, at most a buffer's worth at a time, and the control
    // handles each buffer as it comes back, so that none is lost.
    void Record(std::size_t nSamples) {
        while (nSamples > 0) {
            const std::size_t nChunk = std::min<std::size_t>(nSamples, 512);
            audio.Deliver(nChunk);
            DispatchAll();
            nSamples -= nChunk;
        }
    }

    // StopRecord and everything up to the device's close.
    void StopAndFinish(std::int32_t lAudioDeviceID = 0) {
        ASSERT_EQ(ctrl.StopRecord(lAudioDeviceID), 1);
        DispatchAll();
        ASSERT_FALSE(ctrl.IsRecording());
    }

    std::string RecordDir() const { return std::filesystem::current_path().string() + "/Record"; }
    std::string InRecordDir(const std::string& strName) const {
        return RecordDir() + "/" + strName;
    }

    // The reports written to adapters since the last look.
    std::vector<std::string> TakeWrites() {
        std::vector<std::string> writes;
        for (const FakeWrite& write : hid.Writes()) {
            writes.push_back(HexBytes(write.bytes));
        }
        hid.ClearWrites();
        return writes;
    }
    std::vector<std::string> TakeMessageBoxes() { return std::exchange(site.messageBoxes, {}); }
};

}  // namespace velmarik::testing
