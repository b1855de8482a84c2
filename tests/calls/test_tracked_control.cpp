// The call model on a real control with simulated adapters, through the tracked control: a Dial's
// digits, the adapter's serial number and the recording made during the call reach the record;
// the recording's checksum agrees with sha256sum's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "calls/call_model.h"
#include "calls/recording_file.h"
#include "calls/tracked_control.h"
#include "tests/calls/call_test_support.h"

namespace velmarik::calls::test {
namespace {

constexpr auto PATIENCE = std::chrono::seconds(20);

// Gives the 64 hex digits that sha256sum prints before the file name, or an empty string if
// nothing could be read. A long path may be cut off by the buffer, but the digest stands before
// it.
std::string Sha256Sum(const std::string& strPath) {
    const std::string strCommand = "sha256sum '" + strPath + "'";
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) {
        return {};
    }
    char szLine[256] = {};
    const bool bRead = std::fgets(szLine, sizeof szLine, pPipe) != nullptr;
    pclose(pPipe);
    return bRead ? std::string(szLine).substr(0, 64) : std::string();
}

class TrackedControl : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("velmarik calls " + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        VelmarikOptions options;
        options.adapters = VelmarikOptions::Adapters::Simulated;
        options.nSimulatedAdapters = 1;
        // The hook ignores its arguments and returns at once, so a message box never waits for
        // somebody to answer it.
        options.messageBoxHook = [](VelmarikMessageBox, const std::string&, bool) {};
        m_pControl = CVelmarikControl::Create(options);
        CallModelSettings settings;
        settings.strNode = "bench";
        m_pModel = std::make_unique<CCallModel>(settings);
        // The log is added before Init, so it also hears what comes up during the start.
        m_pModel->AddObserver(&m_log);
        m_pTracked = std::make_unique<CCallTrackedControl>(*m_pControl, *m_pModel);
        ASSERT_EQ(m_pTracked->Init(), 0);
    }
    void TearDown() override {
        // The tracked control was built on references to the control and the model, so it goes
        // first. The model goes after the control, and the log, a plain member, outlives all
        // three.
        m_pTracked.reset();
        m_pControl.reset();
        m_pModel.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
    CNoticeLog m_log;
    std::unique_ptr<CVelmarikControl> m_pControl;
    std::unique_ptr<CCallModel> m_pModel;
    std::unique_ptr<CCallTrackedControl> m_pTracked;
};

TEST_F(TrackedControl, DialledCallHasItsDigitsSerialAndRecording) {
    // Done before dialling, so that the serial number is known by the time the call's record is
    // made.
    m_pTracked->LearnSerialNumbers();
    const std::string strWav = (m_dir / "talk.wav").string();
    ASSERT_EQ(m_pTracked->Dial(0, "0301234"), 1);
    ASSERT_TRUE(m_log.WaitFor("Started outbound", PATIENCE));
    ASSERT_EQ(m_pTracked->StartRecordFile(0, strWav, 1), 1);
    ASSERT_TRUE(m_log.WaitFor("Updated talking", PATIENCE));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some sound in the file
    // The recording is stopped and its notice awaited before the handset goes down, so the ended
    // record already has the final size and checksum.
    ASSERT_EQ(m_pTracked->StopRecord(0), 1);
    ASSERT_TRUE(m_log.WaitFor("Recording", PATIENCE));
    ASSERT_EQ(m_pTracked->OnHand(0), 1);
    ASSERT_TRUE(m_log.WaitFor("Ended outbound", PATIENCE));

    const CallRecord record = m_log.Ended().at(0);
    EXPECT_EQ(record.dst, "0301234");
    EXPECT_EQ(record.serial, "SIM0000");
    EXPECT_EQ(record.node, "bench");
    EXPECT_EQ(record.recordingfile, strWav);
    EXPECT_EQ(record.recording_bytes,
              static_cast<std::int64_t>(std::filesystem::file_size(strWav)));
    EXPECT_GT(record.recording_seconds, 0.0);
    EXPECT_EQ(record.recording_sha256, Sha256Sum(strWav));
}

TEST_F(TrackedControl, RecordingThatOutlivesTheCallIsToldWhenFinal) {
    // The recording starts before the call and stops after it, so the call ends while its file is
    // still growing. The ended record then has the path but no checksum.
    ASSERT_EQ(m_pTracked->StartRecordFile(0, "", 1), 1);  // before the call: sound.wav
    ISimulatedAdapters* pSim = m_pTracked->Simulation();
    ASSERT_TRUE(pSim->Ring("/sim/hidraw0", 1));
    ASSERT_TRUE(m_log.WaitFor("Started inbound", PATIENCE));
    ASSERT_TRUE(pSim->SetHandset("/sim/hidraw0", true));
    ASSERT_TRUE(m_log.WaitFor("Answered", PATIENCE));
    ASSERT_TRUE(pSim->SetHandset("/sim/hidraw0", false));
    ASSERT_TRUE(m_log.WaitFor("Ended answered", PATIENCE));
    const CallRecord ended = m_log.Ended().at(0);
    const std::string strWav = RecordingPath(m_pTracked->RecordDir(), "");
    EXPECT_EQ(ended.recordingfile, strWav);
    EXPECT_EQ(ended.recording_sha256, "");  // still being written
    EXPECT_FALSE(IsRecordingClosed(strWav));
    ASSERT_EQ(m_pTracked->StopRecord(0), 1);
    ASSERT_TRUE(m_log.WaitFor("Recording", PATIENCE));
    // The checksum comes in a later record with the same uniqueid, and that record keeps the
    // disposition the call ended with.
    const CallRecord recorded = m_log.Records().back();
    EXPECT_EQ(recorded.uniqueid, ended.uniqueid);
    EXPECT_EQ(recorded.disposition, DISPOSITION_ANSWERED);
    EXPECT_EQ(recorded.recording_sha256, Sha256Sum(strWav));
    // The control was never given m_dir, so the clean-up in TearDown does not reach this file.
    std::filesystem::remove(strWav);
}

TEST(RecordingFacts, SecondsFromTheFormatAndTheChecksumOfTheWholeFile) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("facts-" + std::to_string(getpid()) + ".wav");
    {
        std::ofstream file(path, std::ios::binary);
        // WAV numbers are little-endian, so the bytes are written lowest first, whatever the order
        // of the machine.
        const auto Put32 = [&](std::uint32_t n) {
            for (int i = 0; i < 4; ++i) {
                file.put(static_cast<char>(n >> (8 * i)));
            }
        };
        const auto Put16 = [&](std::uint16_t n) {
            file.put(static_cast<char>(n));
            file.put(static_cast<char>(n >> 8));
        };
        file.write("RIFF", 4);
        // What follows this field: 4 bytes for "WAVE", 26 for the format chunk (8 of header and 18
        // of content), 8 for the data header and 24000 of sound, 24038 in all. With the 8 bytes
        // before it, the file has the 24046 bytes expected below.
        Put32(4 + 26 + 8 + 24000);
        file.write("WAVEfmt ", 8);
        Put32(18);
        Put16(1);
        Put16(1);
        Put32(16000);
        Put32(16000);
        Put16(1);
        Put16(8);
        Put16(0);
        file.write("data", 4);
        Put32(24000);
        file.write(std::string(24000, '\x80').data(), 24000);
    }
    EXPECT_TRUE(IsRecordingClosed(path.string()));
    const RecordingFacts facts = ReadRecordingFacts(path.string());
    // 24000 bytes of sound at the 16000 bytes per second given in the format make 1.5 s.
    EXPECT_DOUBLE_EQ(facts.dSeconds, 1.5);
    EXPECT_EQ(facts.nBytes, 24046);
    EXPECT_EQ(facts.strSha256, Sha256Sum(path.string()));
    {
        // Two bytes are appended and the header is left alone: the file now has 24048 bytes where
        // its sizes account for 24046.
        std::ofstream truncate(path, std::ios::binary | std::ios::app);
        truncate.write("xx", 2);  // sizes no longer agree: still being written
    }
    EXPECT_FALSE(IsRecordingClosed(path.string()));
    std::filesystem::remove(path);
    // A file that is gone counts as closed, not as still being written.
    EXPECT_TRUE(IsRecordingClosed(path.string()));
}

}  // namespace
}  // namespace velmarik::calls::test
