// The waveIn semantics that the recorder relies on, shown on the fake sound input, and the fake's
// in-memory files.
#include <gtest/gtest.h>

#include <array>

#include "base/manual_clock.h"
#include "control/fake_recorder_platform.h"
#include "recorder_test_util.h"
#include "test_site.h"

namespace velmarik {
namespace {

using testing::DescribeWim;
using Script = std::vector<std::string>;

constexpr WaveFormatEx FORMAT{WAVE_FORMAT_PCM, 1, 16000, 16000, 1, 8, 0};

struct WaveInFixture : ::testing::Test {
    CManualClock clock;
    testing::CQueueWindow window{clock};
    CFakeRecorderPlatform platform;
    std::unique_ptr<IWaveIn> pWaveIn;
    std::array<std::array<std::uint8_t, 512>, 3> buffers{};
    std::array<WaveHdr, 3> headers{};

    void SetUp() override {
        ASSERT_EQ(platform.OpenWaveIn(pWaveIn, FORMAT, &window), MMSYSERR_NOERROR);
        for (std::size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = 512;
            ASSERT_EQ(pWaveIn->PrepareHeader(headers[i]), MMSYSERR_NOERROR);
        }
    }
    void QueueAll() {
        for (WaveHdr& header : headers) {
            ASSERT_EQ(pWaveIn->AddBuffer(header), MMSYSERR_NOERROR);
        }
    }
    Script Messages() {
        Script script;
        for (const WindowMessage& message : window.Take()) {
            EXPECT_EQ(message.wParam, reinterpret_cast<std::intptr_t>(pWaveIn.get()));
            script.push_back(DescribeWim(message));
        }
        return script;
    }
    std::vector<std::uint8_t> Data(std::size_t i) {
        return {buffers[i].begin(), buffers[i].begin() + headers[i].dwBytesRecorded};
    }
};

TEST_F(WaveInFixture, FullBuffersComeBackInTheOrderQueued) {
    QueueAll();
    ASSERT_EQ(pWaveIn->Start(), MMSYSERR_NOERROR);
    EXPECT_EQ(platform.Deliver(1024), 1024u);
    const std::vector<WindowMessage> messages = window.Take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].nCode, MSG_WIM_OPEN);
    EXPECT_EQ(messages[1].lParam, reinterpret_cast<std::intptr_t>(&headers[0]));
    EXPECT_EQ(messages[2].lParam, reinterpret_cast<std::intptr_t>(&headers[1]));
    EXPECT_EQ(headers[0].dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(headers[2].dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(Data(0), testing::PatternSamples(0, 512));
    EXPECT_EQ(Data(1), testing::PatternSamples(512, 512));
}

TEST_F(WaveInFixture, ResetSendsBackThePartlyFilledBufferFirstThenTheEmptyOnes) {
    QueueAll();
    pWaveIn->Start();
    platform.Deliver(512 + 100);
    EXPECT_EQ(Messages(), (Script{"open", "data 512"}));
    ASSERT_EQ(pWaveIn->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(Messages(), (Script{"data 100", "data 0"}));
    EXPECT_EQ(Data(1), testing::PatternSamples(512, 100));
    EXPECT_EQ(headers[1].dwFlags, WHDR_PREPARED | WHDR_DONE);
    // Nothing is captured after the reset until the next start.
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(platform.Deliver(512), 0u);
    EXPECT_EQ(Messages(), Script{});
}

TEST_F(WaveInFixture, CloseWaitsForEveryBufferAndComesBehindTheOnesSentBack) {
    QueueAll();
    pWaveIn->Start();
    platform.Deliver(10);
    EXPECT_EQ(pWaveIn->Close(), WAVERR_STILLPLAYING);
    pWaveIn->Reset();
    EXPECT_EQ(pWaveIn->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(Messages(), (Script{"open", "data 10", "data 0", "data 0", "close"}));
}

TEST_F(WaveInFixture, ClosedDeviceRefusesEverythingButUnprepare) {
    ASSERT_EQ(pWaveIn->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Start(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Reset(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Close(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->UnprepareHeader(headers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(headers[0].dwFlags, 0u);
    EXPECT_EQ(Messages(), (Script{"open", "close"}));
}

TEST_F(WaveInFixture, HeaderBookkeepingIsChecked) {
    WaveHdr unprepared{buffers[0].data(), 512, 0, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(pWaveIn->AddBuffer(unprepared), WAVERR_UNPREPARED);
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(pWaveIn->UnprepareHeader(headers[0]), WAVERR_STILLPLAYING);
    WaveHdr noBuffer{};
    EXPECT_EQ(pWaveIn->PrepareHeader(noBuffer), MMSYSERR_INVALPARAM);
}

TEST_F(WaveInFixture, SamplesThatFindNoBufferAreLost) {
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(platform.Deliver(100), 0u) << "not started yet";
    pWaveIn->Start();
    EXPECT_EQ(platform.Deliver(600), 512u);
    const FakeWaveInState state = platform.State();
    EXPECT_EQ(state.nSamplesCaptured, 512u);
    EXPECT_EQ(state.nSamplesLost, 88u);
    // The input went on meanwhile: the buffer holds the samples that came after the first 100.
    EXPECT_EQ(Data(0), testing::PatternSamples(100, 512));
}

TEST_F(WaveInFixture, ScriptedFailuresComeBackAsTheirCodes) {
    platform.SetStartResult(MMSYSERR_NOMEM);
    EXPECT_EQ(pWaveIn->Start(), MMSYSERR_NOMEM);
    EXPECT_FALSE(platform.State().bStarted);
    platform.SetStartResult(MMSYSERR_NOERROR);
    QueueAll();
    pWaveIn->Start();
    platform.SetResetResult(MMSYSERR_ERROR);
    EXPECT_EQ(pWaveIn->Reset(), MMSYSERR_ERROR);
    EXPECT_EQ(platform.State().nQueued, 3u) << "a failed reset sends nothing back";
    EXPECT_EQ(platform.Deliver(512), 512u) << "and the capture goes on";
}

struct OpenCase {
    const char* name;
    MmResult scripted;
    WaveFormatEx format;
    bool bWindow;
    MmResult expected;
};

class FakeOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FakeOpen, GivesTheResultAndPostsOnlyOnSuccess) {
    CManualClock clock;
    testing::CQueueWindow window{clock};
    CFakeRecorderPlatform platform;
    platform.SetOpenResult(GetParam().scripted);
    std::unique_ptr<IWaveIn> pWaveIn;
    EXPECT_EQ(
        platform.OpenWaveIn(pWaveIn, GetParam().format, GetParam().bWindow ? &window : nullptr),
        GetParam().expected);
    EXPECT_EQ(pWaveIn != nullptr, GetParam().expected == MMSYSERR_NOERROR);
    EXPECT_EQ(window.Take().size(), GetParam().expected == MMSYSERR_NOERROR ? 1u : 0u);
}

const OpenCase OPENS[] = {
    {"Works", MMSYSERR_NOERROR, FORMAT, true, MMSYSERR_NOERROR},
    {"ScriptedNoDriver", MMSYSERR_NODRIVER, FORMAT, true, MMSYSERR_NODRIVER},
    {"ScriptedBusy", MMSYSERR_ALLOCATED, FORMAT, true, MMSYSERR_ALLOCATED},
    {"NoWindow", MMSYSERR_NOERROR, FORMAT, false, MMSYSERR_INVALPARAM},
    {"NotPcm", MMSYSERR_NOERROR, {3, 1, 16000, 64000, 4, 32, 0}, true, WAVERR_BADFORMAT},
    {"TwelveBits", MMSYSERR_NOERROR, {1, 1, 16000, 32000, 2, 12, 0}, true, WAVERR_BADFORMAT},
};

INSTANTIATE_TEST_SUITE_P(Results, FakeOpen, ::testing::ValuesIn(OPENS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryRecordFiles, FollowTheRulesOfARealDirectoryTree) {
    CMemoryRecordFiles files;
    EXPECT_FALSE(files.CreateRecordFile("/a/b.wav")) << "no directory /a";
    EXPECT_FALSE(files.CreateDirectory("/a/b")) << "one level only";
    EXPECT_TRUE(files.CreateDirectory("/a"));
    EXPECT_FALSE(files.CreateDirectory("/a")) << "exists already";
    EXPECT_TRUE(files.PathExists("/a"));
    EXPECT_TRUE(files.CreateRecordFile("C:\\x.wav")) << "a drive root always exists";
    files.AddDirectories("/d/e/f");
    EXPECT_EQ(files.Directories(), (std::vector<std::string>{"/a", "/d", "/d/e", "/d/e/f"}));
}

TEST(MemoryRecordFiles, FileIsReplacedAndHeldWhileOpen) {
    CMemoryRecordFiles files;
    files.PutFile("f.wav", {1, 2, 3});
    auto pFile = files.CreateRecordFile("f.wav");
    ASSERT_TRUE(pFile);
    EXPECT_EQ(files.Contents("f.wav")->size(), 0u) << "replaced at once";
    EXPECT_FALSE(files.CreateRecordFile("f.wav")) << "held by the first writer";
    const std::uint8_t nByte = 9;
    EXPECT_EQ(pFile->Write(&nByte, 1), 1u);
    EXPECT_TRUE(pFile->Close());
    EXPECT_EQ(*files.Contents("f.wav"), std::vector<std::uint8_t>{9});
    files.HoldFile("f.wav", true);
    EXPECT_FALSE(files.CreateRecordFile("f.wav")) << "held by another program";
    EXPECT_EQ(*files.Contents("f.wav"), std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace velmarik
