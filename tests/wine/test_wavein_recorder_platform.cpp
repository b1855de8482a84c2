// The recorder's Windows platform against Wine's waveIn on an ALSA null device: the open, data and
// close messages as the control window's procedure hands them on, the buffers in the order queued,
// and what waveIn refuses.
#include "control/win32/wavein_recorder_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/wine/test_window.h"

namespace velmarik {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;

// Mono PCM at 8 bits is one byte a sample, so the sample rate and the byte rate are both 16000,
// and a 512-byte buffer fills in 32 ms.
constexpr WaveFormatEx RECORD_FORMAT{WAVE_TAG_PCM, 1, 16000, 16000, 1, 8, 0};
constexpr std::uint32_t BUFFER_SIZE = 512;
// The middle of unsigned 8-bit samples: what a silent input gives.
constexpr std::uint8_t SILENCE = 0x80;

// A target that only posts, as the Linux apartment's does.
class CPostOnlyTarget final : public INotifyTarget {
  public:
    // Accepts everything but has no window behind it, so waveIn would have nowhere to send its
    // messages.
    bool PostNotification(PhoneNotification) override { return true; }
};

// The header points into the bytes of the same object. A copy would still point at the source's
// bytes, so a buffer has to stay where it is while the device holds it.
struct CaptureBuffer {
    std::array<std::uint8_t, BUFFER_SIZE> bytes{};
    WaveHdr header;
    CaptureBuffer() { header = WaveHdr{bytes.data(), BUFFER_SIZE, 0, 0, 0, 1, nullptr, 0}; }
};

std::intptr_t AsParam(const void* p) {
    return reinterpret_cast<std::intptr_t>(p);
}

// The expected form of a waveIn message: the device in the first parameter, the header in the
// second. Open and close concern no buffer, so they pass null and compare as 0.
WindowMessage Message(std::uint32_t nCode, const IWaveIn* pDevice, const WaveHdr* pHeader) {
    return {nCode, AsParam(pDevice), AsParam(pHeader), {}};
}

// The device is declared last and therefore destroyed first, while the buffers it may still hold
// and the window it posts to exist.
class WaveInRecorderPlatformTest : public ::testing::Test {
  protected:
    // Opened, its open message taken, both buffers prepared and queued.
    void OpenWithTwoBuffers() {
        ASSERT_EQ(m_platform.OpenWaveIn(m_pWaveIn, RECORD_FORMAT, &m_window), MMR_NOERROR);
        ASSERT_TRUE(m_pWaveIn);
        ASSERT_TRUE(m_window.PumpUntil([&] { return m_window.CountOf(MSG_WIM_OPEN) == 1; }));
        EXPECT_THAT(m_window.Take(), ElementsAre(Message(MSG_WIM_OPEN, m_pWaveIn.get(), nullptr)));
        for (CaptureBuffer& buffer : m_buffers) {
            // Zero differs from SILENCE, so a later match with 0x80 shows that the device wrote
            // the bytes.
            buffer.bytes.fill(0x00);
            ASSERT_EQ(m_pWaveIn->PrepareHeader(buffer.header), MMR_NOERROR);
            EXPECT_NE(buffer.header.dwFlags & WAVEHDR_PREPARED, 0u);
        }
        // The order of queueing decides the order of return: the first buffer's message is
        // expected before the second's.
        for (CaptureBuffer& buffer : m_buffers) {
            ASSERT_EQ(m_pWaveIn->AddBuffer(buffer.header), MMR_NOERROR);
        }
    }

    test::CTestWindow m_window;
    CWaveInRecorderPlatform m_platform;
    std::array<CaptureBuffer, 2> m_buffers;
    std::unique_ptr<IWaveIn> m_pWaveIn;
};

TEST_F(WaveInRecorderPlatformTest, OpensOnlyForAWindowWithAnHwnd) {
    CPostOnlyTarget postOnly;
    EXPECT_EQ(m_platform.OpenWaveIn(m_pWaveIn, RECORD_FORMAT, nullptr), MMR_INVALPARAM);
    EXPECT_EQ(m_platform.OpenWaveIn(m_pWaveIn, RECORD_FORMAT, &postOnly), MMR_INVALPARAM);
    // A refused open leaves the caller's pointer empty.
    EXPECT_FALSE(m_pWaveIn);
}

TEST_F(WaveInRecorderPlatformTest, FullBuffersComeBackInTurnThenTheResetOneThenTheClose) {
    OpenWithTwoBuffers();
    ASSERT_EQ(m_pWaveIn->Start(), MMR_NOERROR);

    // The first five full buffers are queued again at once, as the recorder does; the sixth stays
    // out, so one buffer is left for the reset to send back.
    std::vector<WindowMessage> messages;
    // Counts the full buffers looked at, which is one less than the data messages in the end.
    int nFull = 0;
    m_window.SetHandler([&](const WindowMessage& message) {
        messages.push_back(message);
        // After the sixth, a data message brings the buffer that the reset sent back. It may be
        // partly filled, so it is recorded in the list but its length and samples are not checked.
        if (message.nCode != MSG_WIM_DATA || nFull == 6) {
            return;
        }
        auto* pHeader = reinterpret_cast<WaveHdr*>(message.lParam);
        ++nFull;
        EXPECT_EQ(pHeader->dwBytesRecorded, BUFFER_SIZE);
        // Both bits are masked together: done has to be set and in-queue cleared, while the
        // prepared bit is left out of the comparison.
        EXPECT_EQ(pHeader->dwFlags & (WAVEHDR_DONE | WAVEHDR_INQUEUE), WAVEHDR_DONE);
        EXPECT_THAT(std::vector<std::uint8_t>(pHeader->lpData, pHeader->lpData + BUFFER_SIZE),
                    Each(Eq(SILENCE)));
        // The buffers alternate, so full ones 1, 3 and 5 are the first buffer and 2, 4 and 6 the
        // second. The fifth puts the first buffer back, and the second is the one kept out.
        if (nFull < 6) {
            EXPECT_EQ(m_pWaveIn->AddBuffer(*pHeader), MMR_NOERROR);
        }
    });
    ASSERT_TRUE(m_window.PumpUntil([&] { return nFull == 6; }));

    ASSERT_EQ(m_pWaveIn->Reset(), MMR_NOERROR);
    // The flags are read before the window is pumped again: the reset itself has to finish the
    // headers, whether or not their messages have been handled.
    for (const CaptureBuffer& buffer : m_buffers) {
        EXPECT_EQ(buffer.header.dwFlags & (WAVEHDR_DONE | WAVEHDR_INQUEUE), WAVEHDR_DONE);
    }
    ASSERT_EQ(m_pWaveIn->Close(), MMR_NOERROR);
    // The messages arrive only while the window is pumped, and the close comes last, so the list
    // is complete once it is at the back.
    ASSERT_TRUE(m_window.PumpUntil(
        [&] { return !messages.empty() && messages.back().nCode == MSG_WIM_CLOSE; }));

    const IWaveIn* pDevice = m_pWaveIn.get();
    const WaveHdr* pFirst = &m_buffers[0].header;
    const WaveHdr* pSecond = &m_buffers[1].header;
    // Six full buffers in turn, the first buffer again from the reset, then the close without a
    // header.
    EXPECT_THAT(
        messages,
        ElementsAre(Message(MSG_WIM_DATA, pDevice, pFirst), Message(MSG_WIM_DATA, pDevice, pSecond),
                    Message(MSG_WIM_DATA, pDevice, pFirst), Message(MSG_WIM_DATA, pDevice, pSecond),
                    Message(MSG_WIM_DATA, pDevice, pFirst), Message(MSG_WIM_DATA, pDevice, pSecond),
                    Message(MSG_WIM_DATA, pDevice, pFirst),
                    Message(MSG_WIM_CLOSE, pDevice, nullptr)));
}

// The object outlives its closed device. Unpreparing still has to work then, so that an owner can
// release its headers after the close as well as before it.
TEST_F(WaveInRecorderPlatformTest, AClosedDeviceRefusesEverythingButTheUnprepare) {
    OpenWithTwoBuffers();
    ASSERT_EQ(m_pWaveIn->Reset(), MMR_NOERROR);
    ASSERT_EQ(m_pWaveIn->Close(), MMR_NOERROR);

    CaptureBuffer& buffer = m_buffers[0];
    EXPECT_EQ(m_pWaveIn->PrepareHeader(buffer.header), MMR_INVALHANDLE);
    EXPECT_EQ(m_pWaveIn->AddBuffer(buffer.header), MMR_INVALHANDLE);
    EXPECT_EQ(m_pWaveIn->Start(), MMR_INVALHANDLE);
    EXPECT_EQ(m_pWaveIn->Reset(), MMR_INVALHANDLE);
    EXPECT_EQ(m_pWaveIn->Close(), MMR_INVALHANDLE);
    for (CaptureBuffer& each : m_buffers) {
        EXPECT_EQ(m_pWaveIn->UnprepareHeader(each.header), MMR_NOERROR);
        EXPECT_EQ(each.header.dwFlags & WAVEHDR_PREPARED, 0u);
    }
}

// Each refusal has its own code: a header never prepared, a header still queued, a device with
// buffers queued. The reset returns the buffers, and the same unprepare and close then succeed,
// which shows that the queue alone stood in their way.
TEST_F(WaveInRecorderPlatformTest, HeadersAndTheDeviceAreRefusedWhileBuffersAreQueued) {
    OpenWithTwoBuffers();
    CaptureBuffer unprepared;
    EXPECT_EQ(m_pWaveIn->AddBuffer(unprepared.header), MMR_WAVE_UNPREPARED);
    EXPECT_EQ(m_pWaveIn->UnprepareHeader(m_buffers[0].header), MMR_WAVE_STILLPLAYING);
    EXPECT_EQ(m_pWaveIn->Close(), MMR_WAVE_STILLPLAYING);

    ASSERT_EQ(m_pWaveIn->Reset(), MMR_NOERROR);
    EXPECT_EQ(m_pWaveIn->UnprepareHeader(m_buffers[0].header), MMR_NOERROR);
    EXPECT_EQ(m_pWaveIn->Close(), MMR_NOERROR);
}

TEST_F(WaveInRecorderPlatformTest, AFormatTheInputCannotTakeIsRefusedAsWaveInRefusesIt) {
    WaveFormatEx format = RECORD_FORMAT;
    // Only the tag differs from the format that the other tests open, so the refusal comes from
    // it.
    format.wFormatTag = 0x7777;
    EXPECT_EQ(m_platform.OpenWaveIn(m_pWaveIn, format, &m_window), MMR_WAVE_BADFORMAT);
    EXPECT_FALSE(m_pWaveIn);
}

TEST_F(WaveInRecorderPlatformTest, MessagesOfADeviceWhoseObjectHasGoneCarryNoDevice) {
    OpenWithTwoBuffers();
    ASSERT_EQ(m_pWaveIn->Start(), MMR_NOERROR);
    // Gone while open, with both buffers queued: it closes itself, and what it still posts must
    // not look like the device of a later recording.
    m_pWaveIn.reset();

    ASSERT_TRUE(m_window.PumpUntil([&] { return m_window.CountOf(MSG_WIM_CLOSE) == 1; }));
    const std::vector<WindowMessage> messages = m_window.Take();
    // back() on an empty list is undefined, so the test has to stop here when nothing came.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().nCode, MSG_WIM_CLOSE);
    // The open message was taken during set-up, so this covers what was delivered after the object
    // had gone, the close included.
    for (const WindowMessage& message : messages) {
        EXPECT_EQ(message.wParam, 0) << message.nCode;
    }
}

}  // namespace
}  // namespace velmarik
