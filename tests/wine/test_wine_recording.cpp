// A whole recording of the control under Wine: CVelmarikCtrl on the Windows HID and recorder
// platforms, its window a real one, the sound input an ALSA null device; the WAV file that comes
// out is read back byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/control_site.h"
#include "control/velmarik_ctrl.h"
#include "control/win32/wavein_recorder_platform.h"
#include "devicelink/win32/win32_hid_platform.h"
#include "tests/wine/temp_dir.h"
#include "tests/wine/test_window.h"

namespace velmarik {
namespace {

using ::testing::Each;
using ::testing::Eq;
using ::testing::IsEmpty;

constexpr std::uint8_t SILENCE = 0x80;
constexpr std::uint32_t BUFFER_SIZE = 512;

// The control's host for these tests: the test thread is the window thread, time is the wall
// clock, message boxes and events are only noted.
class CWineSite final : public IControlSite {
  public:
    IClock& GetClock() override { return *m_pClock; }
    INotifyTarget* GetWindow() override { return &window; }
    bool SetTimer(std::uint32_t, Millis) override { return true; }
    void ShowMessageBox(MessageBoxKind, std::string_view text, bool) override {
        messageBoxes.emplace_back(text);
    }
    void FireEvent(const EventInfo& event, std::span<const EventArg>) override {
        events.emplace_back(event.pszName);
    }

    test::CTestWindow window;
    std::vector<std::string> messageBoxes;
    std::vector<std::string> events;

  private:
    std::unique_ptr<IClock> m_pClock = CreateSystemClock();
};

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t nAt) {
    return bytes[nAt] | bytes[nAt + 1] << 8 | bytes[nAt + 2] << 16 |
           static_cast<std::uint32_t>(bytes[nAt + 3]) << 24;
}

class WineRecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Init takes the record directory from the current one.
        char szCurrent[MAX_PATH] = {};
        ::GetCurrentDirectoryA(sizeof szCurrent, szCurrent);
        m_strPreviousDir = szCurrent;
        ASSERT_TRUE(::SetCurrentDirectoryA(m_dir.Path().c_str()));
        m_site.window.SetHandler(
            [this](const WindowMessage& message) { m_pControl->WindowProc(message); });
        m_pControl->Init();
    }
    void TearDown() override { ::SetCurrentDirectoryA(m_strPreviousDir.c_str()); }

    // Lets at least nBuffers full buffers reach the control, stops, and waits for the device's
    // close to have been handled.
    void RecordFor(int nBuffers) {
        const int nBefore = m_site.window.HandedOnCountOf(MSG_WIM_DATA);
        ASSERT_TRUE(m_site.window.PumpUntil(
            [&] { return m_site.window.HandedOnCountOf(MSG_WIM_DATA) >= nBefore + nBuffers; }));
        EXPECT_EQ(m_pControl->StopRecord(0), 1);
        ASSERT_TRUE(m_site.window.PumpUntil([&] { return !m_pControl->IsRecording(); }));
    }

    // The file's header, field by field; the samples it carries.
    std::vector<std::uint8_t> ReadWav(const std::string& strPath) {
        const std::vector<std::uint8_t> bytes = test::ReadFileBytes(strPath);
        if (bytes.size() < 46) {
            ADD_FAILURE() << strPath << ": " << bytes.size() << " bytes";
            return {};
        }
        const std::uint32_t nData = Le32(bytes, 42);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(Le32(bytes, 16), 18u);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 20, bytes.begin() + 38),
                  (std::vector<std::uint8_t>{1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x80, 0x3E, 0, 0, 1, 0,
                                             8, 0, 0, 0}));
        EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "data");
        EXPECT_EQ(bytes.size(), 46 + nData + (nData & 1));
        return {bytes.begin() + 46,
                bytes.begin() + 46 + std::min<std::size_t>(nData, bytes.size() - 46)};
    }

    test::CTempDir m_dir;
    std::string m_strPreviousDir;
    CWineSite m_site;
    std::unique_ptr<IHidPlatform> m_pHidPlatform = CreateWin32HidPlatform();
    std::unique_ptr<IRecorderPlatform> m_pRecorderPlatform = CreateWaveInRecorderPlatform();
    std::unique_ptr<CVelmarikCtrl> m_pControl =
        std::make_unique<CVelmarikCtrl>(m_site, *m_pHidPlatform, *m_pRecorderPlatform);
};

TEST_F(WineRecordingTest, ARecordingOfSilenceBecomesAWavFileUnderTheRecordDirectory) {
    ASSERT_EQ(m_pControl->StartRecordFile(0, "call.wav", 1), 1);
    RecordFor(8);

    const std::vector<std::uint8_t> samples = ReadWav(m_dir.Under("Record\\call.wav"));
    EXPECT_GE(samples.size(), 8 * BUFFER_SIZE);
    EXPECT_THAT(samples, Each(Eq(SILENCE)));
    EXPECT_THAT(m_site.messageBoxes, IsEmpty());
}

TEST_F(WineRecordingTest, ANewRecordingStartsOnceTheLastOnesCloseHasBeenHandled) {
    ASSERT_EQ(m_pControl->StartRecordFile(0, "first.wav", 0), 1);
    RecordFor(2);
    ASSERT_EQ(m_pControl->StartRecordFile(0, "", 0), 1);
    RecordFor(2);

    EXPECT_GE(ReadWav(m_dir.Under("Record\\first.wav")).size(), 2 * BUFFER_SIZE);
    EXPECT_GE(ReadWav(m_dir.Under("Record\\sound.wav")).size(), 2 * BUFFER_SIZE);
    EXPECT_THAT(m_site.messageBoxes, IsEmpty());
}

// The window thread held up, as by a host's handler that sleeps: waveIn goes on filling the
// buffers queued in it, and the stop that follows keeps every one of them. The input is faster
// than real time, so a second of sleep brings far more than the 64 ms that two buffers held.
TEST_F(WineRecordingTest, WaveInGoesOnWhileTheWindowThreadIsHeldUp) {
    ASSERT_EQ(m_pControl->StartRecordFile(0, "held.wav", 1), 1);
    ::Sleep(1000);
    EXPECT_EQ(m_pControl->StopRecord(0), 1);
    ASSERT_TRUE(m_site.window.PumpUntil([&] { return !m_pControl->IsRecording(); }));

    const std::vector<std::uint8_t> samples = ReadWav(m_dir.Under("Record\\held.wav"));
    EXPECT_GE(samples.size(), 16000u / 2);
    EXPECT_THAT(samples, Each(Eq(SILENCE)));
    EXPECT_THAT(m_site.messageBoxes, IsEmpty());
}

TEST_F(WineRecordingTest, AStartWhileTheDeviceIsStillClosingIsRefusedAsBusy) {
    ASSERT_EQ(m_pControl->StartRecordFile(0, "call.wav", 0), 1);
    ASSERT_TRUE(
        m_site.window.PumpUntil([&] { return m_site.window.HandedOnCountOf(MSG_WIM_DATA) >= 1; }));
    EXPECT_EQ(m_pControl->StopRecord(0), 1);

    EXPECT_EQ(m_pControl->StartRecordFile(0, "other.wav", 0), 0);
    EXPECT_THAT(m_site.messageBoxes, testing::ElementsAre("Is recording or playing...!"));
    ASSERT_TRUE(m_site.window.PumpUntil([&] { return !m_pControl->IsRecording(); }));
    EXPECT_FALSE(m_pRecorderPlatform->PathExists(m_dir.Under("Record\\other.wav")));
}

}  // namespace
}  // namespace velmarik
