// The public C++ API on simulated adapters: calls from any thread are carried out on the
// control's thread, events arrive typed, message boxes reach the hook.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/common/api_event_log.h"
#include "velmarik/velmarik.h"

namespace velmarik {
namespace {

// The event log, with what a handler that asks GetPhoneState sees.
class CEventLog final : public test::CApiEventLog {
  public:
    CVelmarikControl* pControl = nullptr;

    void OnPhoneStateChange(std::int32_t line, std::int16_t bState) override {
        // A handler may call back into the control and sees the state already changed.
        const int nState = pControl != nullptr ? pControl->GetPhoneState(line) : -1;
        Add("OnPhoneStateChange(" + std::to_string(line) + ", " + std::to_string(bState) +
            ") sees " + std::to_string(nState));
    }
};

struct ApiFixture : ::testing::Test {
    std::vector<std::string> boxes;  // written on the control's thread, read after calls return
    std::unique_ptr<CVelmarikControl> pControl;
    CEventLog log;

    void SetUp() override {
        VelmarikOptions options;
        options.adapters = VelmarikOptions::Adapters::Simulated;
        options.strAudioDevice.clear();
        options.messageBoxHook = [this](VelmarikMessageBox kind, const std::string& text, bool) {
            boxes.push_back((kind == VelmarikMessageBox::Control ? "control: " : "module: ") +
                            text);
        };
        pControl = CVelmarikControl::Create(options);
        log.pControl = pControl.get();
        pControl->Advise(&log);
        pControl->Simulation()->Plug("/sim/hidraw0");
        ASSERT_EQ(pControl->Init(), 0);
        ASSERT_TRUE(log.WaitForCount(1));
    }
};

TEST_F(ApiFixture, AnAdapterIsAnnouncedAfterInitAndReportsBecomeEvents) {
    ISimulatedAdapters& adapters = *pControl->Simulation();
    adapters.SendReport("/sim/hidraw0", {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    adapters.SendReport("/sim/hidraw0", {0, 3, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    adapters.SendReport("/sim/hidraw0", {0, 1, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(log.WaitForCount(4));
    EXPECT_EQ(log.All(), (std::vector<std::string>{
                             "OnDeviceDetect(1, 0)", "OnPhoneStateChange(0, 1) sees 1",
                             "OnIncomingPhone(0, \"1234\")", "OnPhoneKBDPress(0, 42, 0)"}));
    const auto lines = pControl->Lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].strDevicePath, "/sim/hidraw0");
    EXPECT_EQ(lines[0].nInputReportLength, 9);
    EXPECT_EQ(lines[1].strDevicePath, "");
}

TEST_F(ApiFixture, CallsFromSeveralThreadsAllReachTheAdapter) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int j = 0; j < 25; ++j) {
                EXPECT_EQ(pControl->Mute(0, 1), 1);
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    int nMutes = 0;
    for (const auto& report : pControl->Simulation()->Written("/sim/hidraw0")) {
        nMutes += report == std::vector<std::uint8_t>{0, 7, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    }
    EXPECT_EQ(nMutes, 100);
}

// Holds the control's thread inside an event handler until released, so that what the test does
// meanwhile happens between two of the control's discovery passes.
class CHoldingSink final : public IVelmarikEvents {
  public:
    void OnPhoneStateChange(std::int32_t, std::int16_t) override {
        std::unique_lock lock(m_mutex);
        if (m_bHeld) {
            return;
        }
        m_bHeld = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bReleased; });
    }
    void WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bHeld; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_bReleased = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bHeld = false;
    bool m_bReleased = false;
};

// Eight lines sending twelve caller numbers each while a host's handler holds the control's
// thread: once it is free every number becomes its event, each line's in the order sent.
TEST_F(ApiFixture, CallerNumbersOfEightLinesWhileTheThreadIsHeldAllArriveInOrder) {
    ISimulatedAdapters& adapters = *pControl->Simulation();
    for (int line = 1; line < 8; ++line) {
        adapters.Plug("/sim/hidraw" + std::to_string(line));
    }
    ASSERT_TRUE(log.WaitFor("OnDeviceDetect(1, 7)"));
    log.TakeUntil("OnDeviceDetect(1, 7)");
    const std::size_t nBefore = log.All().size();
    CHoldingSink holding;
    pControl->Advise(&holding);
    adapters.SendReport("/sim/hidraw0", {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    holding.WaitUntilHeld();
    for (int nNumber = 0; nNumber < 12; ++nNumber) {
        for (int line = 0; line < 8; ++line) {
            ASSERT_TRUE(
                adapters.SendCallerId("/sim/hidraw" + std::to_string(line),
                                      std::to_string(line) + "0" + std::to_string(nNumber)));
        }
    }
    // Each reader posts one number every 100 ms; a slower machine only queues fewer of them
    // before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holding.Release();
    // The line state that the handler held, then the 96 numbers.
    ASSERT_TRUE(log.WaitForCount(nBefore + 1 + 96));
    pControl->Unadvise(&holding);
    const test::CApiEventLog::Events events = log.All();
    ASSERT_EQ(events.size(), nBefore + 1 + 96);
    std::vector<test::CApiEventLog::Events> byLine(8);
    for (std::size_t i = nBefore + 1; i < events.size(); ++i) {
        ASSERT_EQ(events[i].rfind("OnIncomingPhone(", 0), 0u) << events[i];
        byLine[static_cast<std::size_t>(events[i][16] - '0')].push_back(events[i]);
    }
    for (int line = 0; line < 8; ++line) {
        test::CApiEventLog::Events wanted;
        for (int nNumber = 0; nNumber < 12; ++nNumber) {
            wanted.push_back("OnIncomingPhone(" + std::to_string(line) + ", \"" +
                             std::to_string(line) + "0" + std::to_string(nNumber) + "\")");
        }
        EXPECT_EQ(byLine[static_cast<std::size_t>(line)], wanted) << "line " << line;
    }
}

TEST_F(ApiFixture, AdapterRepluggedBetweenTwoPassesIsRemovedAndArrivesAsAWorkingLine) {
    ISimulatedAdapters& adapters = *pControl->Simulation();
    CHoldingSink holding;
    pControl->Advise(&holding);
    adapters.SendReport("/sim/hidraw0", {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    holding.WaitUntilHeld();
    // The same path again, as the same USB port gives it; both hot-plug notices wait behind the
    // handler.
    adapters.Unplug("/sim/hidraw0");
    adapters.Plug("/sim/hidraw0");
    holding.Release();
    EXPECT_EQ(log.TakeUntil("OnDeviceDetect(1, 1)"),
              (test::CApiEventLog::Events{"OnDeviceDetect(1, 0)", "OnPhoneStateChange(0, 1) sees 1",
                                          "OnDeviceDetect(0, 0)", "OnDeviceDetect(1, 1)"}));
    pControl->Unadvise(&holding);

    // The new adapter's reports become events and commands reach it.
    EXPECT_EQ(pControl->GetPhoneState(1), 0);
    adapters.SendReport("/sim/hidraw0", {0, 1, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(log.TakeUntil("OnPhoneKBDPress(1, 42, 0)"),
              test::CApiEventLog::Events{"OnPhoneKBDPress(1, 42, 0)"});
    EXPECT_EQ(pControl->OffHand(1), 1);
    EXPECT_EQ(log.TakeUntil("OnPhoneStateChange(1, 1) sees 1"),
              test::CApiEventLog::Events{"OnPhoneStateChange(1, 1) sees 1"});
    EXPECT_EQ(pControl->Lines()[1].strDevicePath, "/sim/hidraw0");
    EXPECT_EQ(pControl->Lines()[0].strDevicePath, "");
}

TEST(ApiDiagnostics, TheDeviceLinkTellsTheHostsHookOfItsNodesOnce) {
    std::mutex mutex;
    std::vector<std::string> said;
    VelmarikOptions options;
    options.adapters = VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 1;
    options.strAudioDevice.clear();
    options.diagnosticHook = [&](const std::string& strLine) {
        std::lock_guard lock(mutex);
        said.push_back(strLine);
    };
    test::CApiEventLog log;
    auto pControl = CVelmarikControl::Create(options);
    pControl->Advise(&log);
    ASSERT_EQ(pControl->Init(), 0);
    // A second Init is a second pass over the same node: nothing new to say.
    ASSERT_EQ(pControl->Init(), 0);
    pControl->Simulation()->Unplug("/sim/hidraw0");
    ASSERT_TRUE(log.WaitFor("OnDeviceDetect(0, 0)"));
    pControl.reset();
    std::lock_guard lock(mutex);
    const auto count = [&](const std::string& strLine) {
        return std::count(said.begin(), said.end(), strLine);
    };
    EXPECT_EQ(count("/sim/hidraw0: adapter on line 0"), 1);
    EXPECT_EQ(count("line 0 closed: /sim/hidraw0 has gone (its reads are refused)") +
                  count("line 0 closed: /sim/hidraw0 is no longer listed"),
              1);
}

TEST_F(ApiFixture, SerialNumberAndRefusals) {
    pControl->Simulation()->SetSerialNo("/sim/hidraw0", "A1B2");
    std::string number;
    EXPECT_EQ(pControl->GetSerialNo(0, number), 1);
    EXPECT_EQ(number, "A1B2");
    EXPECT_EQ(pControl->GetSerialNo(3, number), 0);
    EXPECT_EQ(number, "");
    EXPECT_EQ(pControl->Flash(0, 10), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"control: Flash只有在摘机状态下可用!"});
    EXPECT_EQ(pControl->GetPhoneState(8), 2);
    EXPECT_EQ(pControl->SetOutcode(0, "1234"), 0);
}

// Simulated adapters with the options left as they are record the tone that the tool's
// --simulate records, not the system's sound input.
TEST(ApiSimulation, RecordsTheToneByDefault) {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-api-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(strTemplate.data());
    const std::string strWav = (dir / "tone.wav").string();
    std::vector<std::string> boxes;
    VelmarikOptions options;
    options.adapters = VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 1;
    options.messageBoxHook = [&boxes](VelmarikMessageBox, const std::string& text, bool) {
        boxes.push_back(text);
    };
    auto pControl = CVelmarikControl::Create(options);
    ASSERT_EQ(pControl->Init(), 0);
    ASSERT_EQ(pControl->StartRecordFile(0, strWav, 1), 1);
    // The tone is paced in real time; a second gives it buffers to spare on a loaded machine.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(pControl->IsRecording());
    ASSERT_EQ(pControl->StopRecord(0), 1);
    // The file is complete once every buffer out at the stop is back and written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pControl->IsRecording() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(pControl->IsRecording());
    std::ifstream file(strWav, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(file), {});
    ASSERT_GT(bytes.size(), 46u);
    EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(bytes[4]) |
                                       static_cast<unsigned char>(bytes[5]) << 8 |
                                       static_cast<unsigned char>(bytes[6]) << 16),
              bytes.size() - 8)
        << "the RIFF size fits the file";
    pControl.reset();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    ASSERT_GT(bytes.size(), 46u + 160u);
    // 8-bit samples around 128: a tone swings well away from silence.
    const auto [pMin, pMax] =
        std::minmax_element(bytes.begin() + 46, bytes.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        });
    EXPECT_LT(static_cast<unsigned char>(*pMin), 96);
    EXPECT_GT(static_cast<unsigned char>(*pMax), 160);
}

// A host that cleans up after a signal: once the control is interrupted, the stop of a recording
// still switches the route off and OnHand still puts the adapter on hook, each with one write,
// while every other command stays left out.
TEST(ApiInterrupt, StopRecordAndOnHandStillReachTheAdapter) {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-api-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(strTemplate.data());
    VelmarikOptions options;
    options.adapters = VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 1;
    options.messageBoxHook = [](VelmarikMessageBox, const std::string&, bool) {};
    auto pControl = CVelmarikControl::Create(options);
    ASSERT_EQ(pControl->Init(), 0);
    const std::string strPath = pControl->Simulation()->Plugged().at(0);
    ASSERT_EQ(pControl->StartRecordFile(0, (dir / "call.wav").string(), 1), 1);
    const std::size_t nBefore = pControl->Simulation()->Written(strPath).size();
    pControl->Interrupt();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pControl->OffHand(0), 0);
    EXPECT_EQ(pControl->SetTalkRecIO(0, 0), 0);
    EXPECT_EQ(pControl->StopRecord(0), 1);
    EXPECT_EQ(pControl->OnHand(0), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::vector<std::vector<std::uint8_t>> after;
    for (const auto& report : pControl->Simulation()->Written(strPath)) {
        // Heartbeats of the timer before the interrupt are not what this is about.
        if (report.size() >= 2 && report[1] != 0x02) {
            after.push_back(report);
        }
    }
    const std::vector<std::vector<std::uint8_t>> wanted = {
        {0, 3, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // the start's route
        {0, 3, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // the stop's route-off
        {0, 4, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // on hook
    };
    EXPECT_EQ(after, wanted);
    EXPECT_GE(pControl->Simulation()->Written(strPath).size(), nBefore + 2);
    pControl.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmarik
