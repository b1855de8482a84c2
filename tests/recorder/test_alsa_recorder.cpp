// The recorder through real ALSA: a hermetic configuration whose capture PCM is a `file` plugin
// reading a raw test input (one byte a frame) over a null slave, so capture runs as fast as ALSA
// can read and every recording must be exactly a prefix of that input.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "control/fake_recorder_platform.h"
#include "control/linux/alsa_audio_input.h"
#include "devicelink/fake_hid_platform.h"
#include "recorder_test_util.h"
#include "test_site.h"

namespace velmarik {
namespace {

using testing::ReadFile;
using Texts = std::vector<std::string>;

constexpr const char* TEST_PCM = "velmarik_test";
// Longer than any test records: past its end the file plugin reads garbage.
constexpr std::size_t INPUT_SIZE = 1 << 20;
// The sizes have to agree: one channel of 8 bits makes a block of 1 byte, and 16000 blocks a
// second make 16000 bytes a second.
constexpr WaveFormatEx FORMAT{WAVE_TAG_PCM, 1, 16000, 16000, 1, 8, 0};

const std::vector<std::uint8_t>& TestInput() {
    static const std::vector<std::uint8_t> input = testing::PatternSamples(0, INPUT_SIZE);
    return input;
}

class AlsaEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // CTest sets the configuration; a direct run of the binary gets the same one. ALSA
        // splits its configuration path at blanks, so a build tree whose path holds one hands
        // over a copy from a folder whose path does not.
        const std::string strConf = VELMARIK_TEST_ALSA_CONF;
        if (strConf.find_first_of(" \t") == std::string::npos) {
            ::setenv("ALSA_CONFIG_PATH", strConf.c_str(), 0);
        } else {
            char szFolder[] = "/tmp/velmarik-alsa-XXXXXX";
            ASSERT_NE(::mkdtemp(szFolder), nullptr);
            m_copyFolder = szFolder;
            std::filesystem::copy_file(strConf, m_copyFolder / "alsa_test.conf");
            ::setenv("ALSA_CONFIG_PATH", (m_copyFolder / "alsa_test.conf").c_str(), 1);
        }
        const std::filesystem::path input = VELMARIK_TEST_PCM_INPUT;
        if (ReadFile(input) == TestInput()) {
            return;
        }
        // Tests run in parallel processes: each writes a whole file and renames it into place.
        const std::string strTemp = input.string() + ".tmp." + std::to_string(::getpid());
        testing::WriteFile(strTemp, TestInput());
        std::filesystem::rename(strTemp, input);
    }
    void TearDown() override {
        if (!m_copyFolder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_copyFolder, error);
        }
    }

  private:
    std::filesystem::path m_copyFolder;
};

// The registration has to happen before the tests run, so it is done while this variable is
// initialized. The test library takes ownership of the environment and deletes it.
const auto* const ALSA_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new AlsaEnvironment);

// Collects diagnostic texts under a lock, so that the sink may be called on one thread while the
// test takes the texts on another.
struct Diagnostics {
    std::mutex mutex;
    Texts texts;
    // The sink keeps a pointer to this object, which must therefore outlive the platform holding
    // the sink. The fixtures below declare it before their platform for that reason.
    DiagnosticSink Sink() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex);
            texts.emplace_back(text);
        };
    }
    Texts Take() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so each call returns only the texts since the previous one.
        return std::exchange(texts, {});
    }
};

// ---- the control over ALSA ----

struct AlsaRecorder : ::testing::Test {
    // Members are destroyed in reverse order, and that order matters: the control goes before the
    // platform, site and diagnostics it uses, and cwd leaves the scratch directory before dir
    // removes it.
    testing::CTempDir dir;
    testing::CCurrentDir cwd{dir.Path()};
    testing::CTestSite site;
    CFakeHidPlatform hid{site.clock};
    Diagnostics diagnostics;
    CAlsaRecorderPlatform alsa{site.clock, TEST_PCM, diagnostics.Sink()};
    std::unique_ptr<CVelmarikCtrl> pCtrl;

    void SetUp() override {
        pCtrl = std::make_unique<CVelmarikCtrl>(site, hid, alsa);
        ASSERT_EQ(pCtrl->WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}), 0);
    }
    void TearDown() override { pCtrl->WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}}); }

    // Waits on the clock for the capture thread's messages and hands them to the control, until
    // nBuffers buffers have come back.
    void HandleBuffers(int nBuffers) {
        // Only data messages count, but every message taken is handed over, the open message
        // included. A whole batch is always finished, so more than nBuffers buffers may be
        // handled.
        for (int nSeen = 0; nSeen < nBuffers;) {
            ASSERT_TRUE(site.window.WaitForQueued(1, Millis{60000}));
            for (const WindowMessage& message : site.window.Take()) {
                nSeen += message.nCode == MSG_WIM_DATA ? 1 : 0;
                pCtrl->WindowProc(message);
            }
        }
    }
    void DispatchAll() {
        // Handling a message may post others, so the queue is taken again until it comes back
        // empty.
        for (auto messages = site.window.Take(); !messages.empty(); messages = site.window.Take()) {
            for (const WindowMessage& message : messages) {
                pCtrl->WindowProc(message);
            }
        }
    }
};

TEST_F(AlsaRecorder, RecordingIsExactlyAPrefixOfTheInput) {
    const std::string strPath = dir.Path() + "/alsa.wav";
    ASSERT_EQ(pCtrl->StartRecordFile(0, strPath, 1), 1);
    HandleBuffers(40);
    ASSERT_EQ(pCtrl->StopRecord(0), 1);
    DispatchAll();
    ASSERT_FALSE(pCtrl->IsRecording());

    const auto file = ReadFile(strPath);
    ASSERT_TRUE(file);
    // The header takes 46 bytes, so this has to hold before the sample count at offset 42 can be
    // read.
    ASSERT_GE(file->size(), 46u);
    const std::uint32_t nSamples = testing::Le32At(*file, 42);
    // Forty buffers were handled, so at least 40 * 512 = 20480 samples must be in the file; those
    // captured up to the stop may add more.
    EXPECT_GE(nSamples, 40u * 512);
    // Checked before the prefix is built, because a larger count would move the iterator past the
    // end of the input.
    ASSERT_LT(nSamples, INPUT_SIZE);
    EXPECT_EQ(*file, testing::ExpectedWav(std::vector<std::uint8_t>(
                         TestInput().begin(), TestInput().begin() + nSamples)));
    EXPECT_EQ(site.messageBoxes, Texts{});
    EXPECT_EQ(diagnostics.Take(), Texts{});

    // Comes last because the skip leaves the test: by then the file has already been compared byte
    // for byte.
    const auto info = testing::RunSoxi(strPath);
    if (!info) {
        GTEST_SKIP() << "soxi is not installed";
    }
    EXPECT_EQ(*info, (testing::SoxiInfo{"16000", "1", "8", "Unsigned Integer PCM",
                                        std::to_string(nSamples)}));
}

// No buffer is awaited here, so the length depends on how far the capture got. The test fixes no
// count and asks only that the file agrees with the count in its own header.
TEST_F(AlsaRecorder, StopRightAfterTheStartStillGivesAWholeFile) {
    const std::string strPath = dir.Path() + "/short.wav";
    ASSERT_EQ(pCtrl->StartRecordFile(0, strPath, 1), 1);
    ASSERT_EQ(pCtrl->StopRecord(0), 1);
    DispatchAll();
    ASSERT_FALSE(pCtrl->IsRecording());
    const auto file = ReadFile(strPath);
    ASSERT_TRUE(file);
    const std::uint32_t nSamples = testing::Le32At(*file, 42);
    EXPECT_EQ(*file, testing::ExpectedWav(std::vector<std::uint8_t>(
                         TestInput().begin(), TestInput().begin() + nSamples)));
}

// The control's thread hands nothing back for a while: ALSA's capture thread goes on reading into
// the buffers queued, more than ten seconds of them, and the file is the input sample for sample.
TEST_F(AlsaRecorder, CaptureGoesOnWhileTheControlsThreadIsHeldUp) {
    const std::string strPath = dir.Path() + "/held.wav";
    ASSERT_EQ(pCtrl->StartRecordFile(0, strPath, 1), 1);
    // The division rounds down and the 1 makes up for it. With buffers of 512 bytes, 160000 / 512
    // gives 312, and 313 buffers hold 160256 samples, just over ten seconds.
    constexpr std::size_t TEN_SECONDS_OF_BUFFERS = 10 * 16000 / RECORD_BUFFER_SIZE + 1;
    // The extra 1 is for the open message. Nothing is taken from the queue during this wait, so
    // the control can't hand any buffer back, and the capture has to get this far on the buffers
    // queued at the start.
    ASSERT_TRUE(site.window.WaitForQueued(1 + TEN_SECONDS_OF_BUFFERS, Millis{60000}));
    HandleBuffers(40);
    ASSERT_EQ(pCtrl->StopRecord(0), 1);
    DispatchAll();
    ASSERT_FALSE(pCtrl->IsRecording());

    const auto file = ReadFile(strPath);
    ASSERT_TRUE(file);
    const std::uint32_t nSamples = testing::Le32At(*file, 42);
    EXPECT_GE(nSamples, TEN_SECONDS_OF_BUFFERS * RECORD_BUFFER_SIZE);
    ASSERT_LT(nSamples, INPUT_SIZE);
    EXPECT_EQ(*file, testing::ExpectedWav(std::vector<std::uint8_t>(
                         TestInput().begin(), TestInput().begin() + nSamples)));
    EXPECT_EQ(diagnostics.Take(), Texts{});
}

// Uses a platform and a control of its own beside the fixture's, which stay idle. The message box
// gets a fixed text, while the device name and the reason go to the diagnostics alone.
TEST_F(AlsaRecorder, MissingDeviceGivesTheWarningAndALSAsTextOnlyToTheDiagnostics) {
    CAlsaRecorderPlatform missing{site.clock, "velmarik_missing", diagnostics.Sink()};
    CVelmarikCtrl ctrl(site, hid, missing);
    ASSERT_EQ(ctrl.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ctrl.StartRecordFile(0, dir.Path() + "/x.wav", 1), 0);
    // The ALSA library can print errors to stderr by itself, so the output is captured around the
    // call and must be empty.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "ALSA's own printing is silenced";
    EXPECT_EQ(site.messageBoxes, Texts{"module: (beep) Audio can not be open!"});
    EXPECT_EQ(diagnostics.Take(),
              Texts{"cannot open sound input \"velmarik_missing\": No such file or directory"});
    EXPECT_FALSE(ctrl.IsRecording());
    // TearDown destroys only the fixture's window, so this control is sent its own message.
    ctrl.WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}});
}

// ---- the device itself ----

struct AlsaWaveIn : ::testing::Test {
    CManualClock clock;
    testing::CQueueWindow window{clock};
    Diagnostics diagnostics;
    CAlsaRecorderPlatform alsa{clock, TEST_PCM, diagnostics.Sink()};
    std::unique_ptr<IWaveIn> pWaveIn;
    std::array<std::array<std::uint8_t, 512>, 3> buffers{};
    std::array<WaveHdr, 3> headers{};
    std::vector<WindowMessage> messages;

    // Opens the device and prepares the headers, but neither queues a buffer nor starts, because
    // the tests differ in the order of those two steps.
    void SetUp() override {
        ASSERT_EQ(alsa.OpenWaveIn(pWaveIn, FORMAT, &window), MMR_NOERROR);
        for (std::size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = 512;
            ASSERT_EQ(pWaveIn->PrepareHeader(headers[i]), MMR_NOERROR);
        }
    }
    // Waits on the clock until nCount messages have come in all.
    void WaitForMessages(std::size_t nCount) {
        // Messages add up over several calls, so nCount is a total that includes the open message:
        // 1 + 2 means open and two buffers.
        while (messages.size() < nCount) {
            ASSERT_TRUE(window.WaitForQueued(1, Millis{60000}));
            for (WindowMessage& message : window.Take()) {
                messages.push_back(std::move(message));
            }
        }
    }
    void TakeMessages() {
        for (WindowMessage& message : window.Take()) {
            messages.push_back(std::move(message));
        }
    }
};

TEST_F(AlsaWaveIn, BuffersComeBackInOrderWithTheInputAndTheResetEndsThem) {
    for (WaveHdr& header : headers) {
        ASSERT_EQ(pWaveIn->AddBuffer(header), MMR_NOERROR);
    }
    // Close is refused while buffers are queued, and the device must stay usable afterwards, as
    // the start that follows shows.
    EXPECT_EQ(pWaveIn->Close(), MMR_WAVE_STILLPLAYING);
    ASSERT_EQ(pWaveIn->Start(), MMR_NOERROR);
    WaitForMessages(1 + 2);
    // The third buffer may have filled meanwhile; if not, the reset sends it back as it is.
    ASSERT_EQ(pWaveIn->Reset(), MMR_NOERROR);
    // After the reset no buffer is left with the device, so this time Close succeeds.
    ASSERT_EQ(pWaveIn->Close(), MMR_NOERROR);
    TakeMessages();

    // open, the three buffers in the order queued (the last one partly filled or full), close.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.front().nCode, MSG_WIM_OPEN);
    EXPECT_EQ(messages.back().nCode, MSG_WIM_CLOSE);
    std::vector<std::uint8_t> captured;
    for (std::size_t i = 0; i < 3; ++i) {
        const WindowMessage& message = messages[1 + i];
        ASSERT_EQ(message.nCode, MSG_WIM_DATA);
        // The message carries the address of the header, so this comparison proves that the
        // buffers come back in the order they were queued.
        ASSERT_EQ(message.lParam, reinterpret_cast<std::intptr_t>(&headers[i]));
        EXPECT_EQ(headers[i].dwFlags, WAVEHDR_PREPARED | WAVEHDR_DONE);
        // The third buffer may have been cut short by the reset, so its length is left open; the
        // comparison below takes in only the bytes recorded.
        if (i < 2) {
            EXPECT_EQ(headers[i].dwBytesRecorded, 512u);
        }
        captured.insert(captured.end(), buffers[i].begin(),
                        buffers[i].begin() + headers[i].dwBytesRecorded);
    }
    EXPECT_EQ(captured, std::vector<std::uint8_t>(TestInput().begin(),
                                                  TestInput().begin() + captured.size()));
    EXPECT_EQ(diagnostics.Take(), Texts{});
}

TEST_F(AlsaWaveIn, CaptureWaitsForABufferAndTheResetStopsItThere) {
    ASSERT_EQ(pWaveIn->Start(), MMR_NOERROR);
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    WaitForMessages(1 + 1);
    // Queued again while the capture waits with nothing to fill: it goes on after the samples
    // it handed back.
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    WaitForMessages(1 + 2);
    // The second filling of the same buffer must hold input bytes 512 to 1023: nothing is read and
    // dropped while the capture waits for a buffer.
    EXPECT_EQ(std::vector<std::uint8_t>(buffers[0].begin(), buffers[0].end()),
              std::vector<std::uint8_t>(TestInput().begin() + 512, TestInput().begin() + 1024));
    ASSERT_EQ(pWaveIn->Reset(), MMR_NOERROR);
    ASSERT_EQ(pWaveIn->Close(), MMR_NOERROR);
    TakeMessages();
    // The four are open, two buffers and close. The reset found nothing queued and so sent back
    // nothing more.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages.back().nCode, MSG_WIM_CLOSE);
}

// Buffers that were queued but never filled still have to come back, with a count of 0 and before
// the close message, or their owner would wait for them in vain.
TEST_F(AlsaWaveIn, ResetBeforeTheStartSendsTheBuffersBackEmpty) {
    for (WaveHdr& header : headers) {
        ASSERT_EQ(pWaveIn->AddBuffer(header), MMR_NOERROR);
    }
    ASSERT_EQ(pWaveIn->Reset(), MMR_NOERROR);
    ASSERT_EQ(pWaveIn->Close(), MMR_NOERROR);
    TakeMessages();
    Texts described;
    for (const WindowMessage& message : messages) {
        described.push_back(testing::DescribeWim(message));
    }
    EXPECT_EQ(described, (Texts{"open", "data 0", "data 0", "data 0", "close"}));
}

TEST_F(AlsaWaveIn, DeviceThatGoesWhileCapturingStopsItsThread) {
    ASSERT_EQ(pWaveIn->AddBuffer(headers[0]), MMR_NOERROR);
    ASSERT_EQ(pWaveIn->Start(), MMR_NOERROR);
    // Destroys the device without Reset or Close, so the destructor alone has to end the capture
    // thread, and it must do so without a diagnostic.
    pWaveIn.reset();
    EXPECT_EQ(diagnostics.Take(), Texts{});
}

struct FormatCase {
    const char* name;
    WaveFormatEx format;
    MmResult expected;
};

class AlsaFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AlsaFormat, IsCheckedBeforeTheDeviceIsOpened) {
    CManualClock clock;
    testing::CQueueWindow window{clock};
    CAlsaRecorderPlatform alsa{clock, TEST_PCM, {}};
    std::unique_ptr<IWaveIn> pWaveIn;
    EXPECT_EQ(alsa.OpenWaveIn(pWaveIn, GetParam().format, &window), GetParam().expected);
}

// The block size must be channels * bits / 8: two channels of 16 bits make 4 bytes, and 16000 * 4
// = 64000 bytes a second. BlockAlignThatDoesNotFit claims 2 where 1 * 8 / 8 is 1. The sizes in
// TwentyFourBits agree with each other, 3 bytes and 48000 a second, so it is the sample width that
// gets it refused.
const FormatCase FORMATS[] = {
    {"EightBitMono", FORMAT, MMR_NOERROR},
    {"SixteenBitStereo", {WAVE_TAG_PCM, 2, 16000, 64000, 4, 16, 0}, MMR_NOERROR},
    {"BlockAlignThatDoesNotFit", {WAVE_TAG_PCM, 1, 16000, 16000, 2, 8, 0}, MMR_WAVE_BADFORMAT},
    {"TwentyFourBits", {WAVE_TAG_PCM, 1, 16000, 48000, 3, 24, 0}, MMR_WAVE_BADFORMAT},
    {"NotPcm", {3, 1, 16000, 64000, 4, 32, 0}, MMR_WAVE_BADFORMAT},
};

// The name becomes part of the test's name and so may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AlsaFormat, ::testing::ValuesIn(FORMATS),
                         [](const auto& info) { return std::string(info.param.name); });

// The format and device are those of the tests that succeed, so the missing window is the only
// reason for the refusal.
TEST(AlsaOpen, WithoutAWindowIsRefused) {
    CManualClock clock;
    CAlsaRecorderPlatform alsa{clock, TEST_PCM, {}};
    std::unique_ptr<IWaveIn> pWaveIn;
    EXPECT_EQ(alsa.OpenWaveIn(pWaveIn, FORMAT, nullptr), MMR_INVALPARAM);
}

}  // namespace
}  // namespace velmarik
