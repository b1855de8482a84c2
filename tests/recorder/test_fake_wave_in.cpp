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

// Opens a fake sound input, feeds it samples by hand and checks both what its calls return and
// what it posts to a window queue. The fixture opens the device and prepares three 512-byte
// headers; a test queues them, starts the capture and calls Deliver, and finished buffers come
// back as window messages that carry the header's address. In this format one sample is one byte,
// so sample counts and byte counts are the same number. The open results have their own table, and
// the last two tests use the in-memory files alone.
constexpr WaveFormatEx FORMAT{WAVE_TAG_PCM, 1, 16000, 16000, 1, 8, 0};

// The device is declared after the platform and the window it is opened with, so it is destroyed
// before them.
struct WaveInFixture : ::testing::Test {
    CManualClock clock;
    testing::CQueueWindow window{clock};
    CFakeRecorderPlatform platform;
    std::unique_ptr<IWaveIn> pWaveIn;
    std::array<std::array<std::uint8_t, 512>, 3> buffers{};
    std::array<WaveHdr, 3> headers{};

    // The open already posts a message, so the first Messages() of a test begins with "open". The
    // headers are prepared but not queued: until a test adds them, the capture has nowhere to put
    // samples.
    void SetUp() override {
        ASSERT_EQ(platform.OpenWaveIn(pWaveIn, FORMAT, &window), MMR_NOERROR);
        for (std::size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = 512;
            ASSERT_EQ(pWaveIn->PrepareHeader(headers[i]), MMR_NOERROR);
        }
    }
    void QueueAll() {
        for (WaveHdr& header : headers) {
            ASSERT_EQ(pWaveIn->AddBuffer(header), MMR_NOERROR);
        }
    }
    // Takes the messages out of the window, so each call shows what came since the one before. The
    // pointer check still works after Close, because the device object stays alive.
    Script Messages() {
        Script script;
        for (const WindowMessage& message : window.Take()) {
            EXPECT_EQ(message.wParam, reinterpret_cast<std::intptr_t>(pWaveIn.get()));
            script.push_back(DescribeWim(message));
        }
        return script;
    }
    // Cuts the buffer at dwBytesRecorded: a buffer sent back with 100 samples gives 100 bytes, not
    // 512.
    std::vector<std::uint8_t> Data(std::size_t i) {
        return {buffers[i].begin(), buffers[i].begin() + headers[i].dwBytesRecorded};
    }
};

TEST_F(WaveInFixture, FullBuffersComeBackInTheOrderQueued) {
    QueueAll();
    ASSERT_EQ(pWaveIn->Start(), MMR_NOERROR);
    // 1024 samples fill two buffers exactly, so the third stays queued and untouched.
    EXPECT_EQ(platform.Deliver(1024), 1024u);
    const std::vector<WindowMessage> messages = window.Take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].nCode, MSG_WIM_OPEN);
    EXPECT_EQ(messages[1].lParam, reinterpret_cast<std::intptr_t>(&headers[0]));
    EXPECT_EQ(messages[2].lParam, reinterpret_cast<std::intptr_t>(&headers[1]));
    // Compared as a whole, which also shows that WAVEHDR_INQUEUE was cleared when the buffer came
    // back.
    EXPECT_EQ(headers[0].dwFlags, WAVEHDR_PREPARED | WAVEHDR_DONE);
    EXPECT_EQ(headers[2].dwFlags, WAVEHDR_PREPARED | WAVEHDR_INQUEUE);
    EXPECT_EQ(Data(0), testing::PatternSamples(0, 512));
    // The pattern is addressed by position in the input, so the second buffer has to go on at
    // sample 512.
    EXPECT_EQ(Data(1), testing::PatternSamples(512, 512));
}

TEST_F(WaveInFixture, ResetSendsBackThePartlyFilledBufferFirstThenTheEmptyOnes) {
    QueueAll();
    pWaveIn->Start();
    // 612 samples: 512 complete the first buffer, 100 go into the second and the third stays
    // empty.
    platform.Deliver(512 + 100);
    EXPECT_EQ(Messages(), (Script{"open", "data 512"}));
    ASSERT_EQ(pWaveIn->Reset(), MMR_NOERROR);
    EXPECT_EQ(Messages(), (Script{"data 100", "data 0"}));
    EXPECT_EQ(Data(1), testing::PatternSamples(512, 100));
    EXPECT_EQ(headers[1].dwFlags, WAVEHDR_PREPARED | WAVEHDR_DONE);
    // Nothing is captured after the reset until the next start.
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    // A buffer is queued again here, so the 0 comes from the stopped capture and not from a
    // missing buffer.
    EXPECT_EQ(platform.Deliver(512), 0u);
    EXPECT_EQ(Messages(), Script{});
}

TEST_F(WaveInFixture, CloseWaitsForEveryBufferAndComesBehindTheOnesSentBack) {
    QueueAll();
    pWaveIn->Start();
    platform.Deliver(10);
    // A refused close posts nothing and leaves the device usable: the message list below has a
    // single "close", after the buffers.
    EXPECT_EQ(pWaveIn->Close(), MMR_WAVE_STILLPLAYING);
    pWaveIn->Reset();
    EXPECT_EQ(pWaveIn->Close(), MMR_NOERROR);
    EXPECT_EQ(Messages(), (Script{"open", "data 10", "data 0", "data 0", "close"}));
}

// The object outlives its closed device and answers with an error code. Unprepare has to go on
// working, since headers may be released after the close.
TEST_F(WaveInFixture, ClosedDeviceRefusesEverythingButUnprepare) {
    ASSERT_EQ(pWaveIn->Close(), MMR_NOERROR);
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Start(), MMR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Reset(), MMR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->Close(), MMR_INVALHANDLE);
    EXPECT_EQ(pWaveIn->UnprepareHeader(headers[0]), MMR_NOERROR);
    EXPECT_EQ(headers[0].dwFlags, 0u);
    EXPECT_EQ(Messages(), (Script{"open", "close"}));
}

TEST_F(WaveInFixture, HeaderBookkeepingIsChecked) {
    // The flags are zero, so the header lacks WAVEHDR_PREPARED although its buffer is valid.
    WaveHdr unprepared{buffers[0].data(), 512, 0, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(pWaveIn->AddBuffer(unprepared), MMR_WAVE_UNPREPARED);
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    EXPECT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_WAVE_STILLPLAYING);
    EXPECT_EQ(pWaveIn->UnprepareHeader(headers[0]), MMR_WAVE_STILLPLAYING);
    WaveHdr noBuffer{};
    EXPECT_EQ(pWaveIn->PrepareHeader(noBuffer), MMR_INVALPARAM);
}

TEST_F(WaveInFixture, SamplesThatFindNoBufferAreLost) {
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    // These 100 samples are not counted as lost later: of the 600 after the start, 512 fit and 88
    // are lost.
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
    platform.SetStartResult(MMR_NOMEM);
    EXPECT_EQ(pWaveIn->Start(), MMR_NOMEM);
    EXPECT_FALSE(platform.State().bStarted);
    // A scripted result stays in force until it is set again.
    platform.SetStartResult(MMR_NOERROR);
    QueueAll();
    pWaveIn->Start();
    platform.SetResetResult(MMR_ERROR);
    EXPECT_EQ(pWaveIn->Reset(), MMR_ERROR);
    EXPECT_EQ(platform.State().nQueued, 3u) << "a failed reset sends nothing back";
    EXPECT_EQ(platform.Deliver(512), 512u) << "and the capture goes on";
}

// Holds the scripted result beside the arguments, so that a row can also show a refusal that the
// fake makes by itself while the script says success.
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
    EXPECT_EQ(pWaveIn != nullptr, GetParam().expected == MMR_NOERROR);
    // The one message of a successful open is the open notice; a failed open posts none and leaves
    // the pointer null.
    EXPECT_EQ(window.Take().size(), GetParam().expected == MMR_NOERROR ? 1u : 0u);
}

// In TwelveBits the other numbers agree with each other (2 bytes a block, 16000 * 2 = 32000 bytes
// a second), so the sample width alone is the reason for the refusal.
const OpenCase OPENS[] = {
    {"Works", MMR_NOERROR, FORMAT, true, MMR_NOERROR},
    {"ScriptedNoDriver", MMR_NODRIVER, FORMAT, true, MMR_NODRIVER},
    {"ScriptedBusy", MMR_ALLOCATED, FORMAT, true, MMR_ALLOCATED},
    {"NoWindow", MMR_NOERROR, FORMAT, false, MMR_INVALPARAM},
    {"NotPcm", MMR_NOERROR, {3, 1, 16000, 64000, 4, 32, 0}, true, MMR_WAVE_BADFORMAT},
    {"TwelveBits", MMR_NOERROR, {1, 1, 16000, 32000, 2, 12, 0}, true, MMR_WAVE_BADFORMAT},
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
    // AddDirectories makes the parents too, and the refused /a/b has left no entry.
    EXPECT_EQ(files.Directories(), (std::vector<std::string>{"/a", "/d", "/d/e", "/d/e/f"}));
}

TEST(MemoryRecordFiles, FileIsReplacedAndHeldWhileOpen) {
    CMemoryRecordFiles files;
    files.PutFile("f.wav", {1, 2, 3});
    auto pFile = files.CreateRecordFile("f.wav");
    ASSERT_TRUE(pFile);
    // The old contents go when the file is created, before any write.
    EXPECT_EQ(files.Contents("f.wav")->size(), 0u) << "replaced at once";
    EXPECT_FALSE(files.CreateRecordFile("f.wav")) << "held by the first writer";
    const std::uint8_t nByte = 9;
    EXPECT_EQ(pFile->Write(&nByte, 1), 1u);
    EXPECT_TRUE(pFile->Close());
    EXPECT_EQ(*files.Contents("f.wav"), std::vector<std::uint8_t>{9});
    files.HoldFile("f.wav", true);
    EXPECT_FALSE(files.CreateRecordFile("f.wav")) << "held by another program";
    // A refused creation must not empty the file that somebody else holds.
    EXPECT_EQ(*files.Contents("f.wav"), std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace velmarik
