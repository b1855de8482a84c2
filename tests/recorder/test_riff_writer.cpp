// The mmio-like RIFF writer over an in-memory file: chunk headers, settled sizes, pad bytes, and
// what a file that stops taking bytes ends up holding.
#include <gtest/gtest.h>

#include "control/fake_recorder_platform.h"
#include "control/riff_writer.h"
#include "recorder_test_util.h"

namespace velmarik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The writer takes its file from files, so files is declared first: it is built before the writer
// and destroyed after it. Contents returns a copy of the bytes, which a later write doesn't
// change.
struct RiffFixture : ::testing::Test {
    CMemoryRecordFiles files;
    std::unique_ptr<CRiffWriter> pWriter{new CRiffWriter(files.CreateRecordFile("f"))};
    Bytes Contents() { return *files.Contents("f"); }
};

struct ChunkCase {
    const char* name;
    Bytes data;
    Bytes file;
};

class RiffChunk : public RiffFixture, public ::testing::WithParamInterface<ChunkCase> {};

// Both chunks are opened before any data is written, and Ascend closes them from the inside out,
// so the outer size can include the inner pad. With one data byte the abcd size stays 1, while the
// RIFF size is 4 for the form type + 8 for the header + 1 + 1 for the pad = 14.
TEST_P(RiffChunk, AscendSettlesTheSizesAndPadsOddData) {
    MmCkInfo riff;
    MmCkInfo chunk;
    ASSERT_TRUE(pWriter->CreateRiffChunk(riff, MakeFourCc("TEST")));
    ASSERT_TRUE(pWriter->CreateChunk(chunk, MakeFourCc("abcd"), 0));
    ASSERT_EQ(pWriter->Write(GetParam().data.data(), GetParam().data.size()),
              GetParam().data.size());
    EXPECT_TRUE(pWriter->Ascend(chunk));
    EXPECT_TRUE(pWriter->Ascend(riff));
    EXPECT_TRUE(pWriter->Close());
    EXPECT_EQ(testing::HexBytes(Contents()), testing::HexBytes(GetParam().file));
}

// "RIFF" size "TEST" "abcd" size data [pad]
const ChunkCase CHUNKS[] = {
    {"Empty", {}, {'R', 'I', 'F', 'F', 12,  0,   0, 0, 'T', 'E',
                   'S', 'T', 'a', 'b', 'c', 'd', 0, 0, 0,   0}},
    {"OneByteGetsAPad", {0x7F}, {'R', 'I', 'F', 'F', 14,  0, 0, 0, 'T', 'E',  'S',
                                 'T', 'a', 'b', 'c', 'd', 1, 0, 0, 0,   0x7F, 0}},
    {"TwoBytes", {0x01, 0x02}, {'R', 'I', 'F', 'F', 14,  0, 0, 0, 'T', 'E', 'S',
                                'T', 'a', 'b', 'c', 'd', 2, 0, 0, 0,   1,   2}},
    {"ThreeBytesGetAPad", {0x01, 0x02, 0x03}, {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'T', 'E', 'S', 'T',
                                               'a', 'b', 'c', 'd', 3,  0, 0, 0, 1,   2,   3,   0}},
};

// The case name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, RiffChunk, ::testing::ValuesIn(CHUNKS),
                         [](const auto& info) { return std::string(info.param.name); });

// The size passed to CreateChunk is only provisional: 99 is replaced by the 4 bytes written, both
// in the file and in the caller's cksize. No RIFF chunk encloses this one.
TEST_F(RiffFixture, ChunkCreatedWithAWrongSizeGetsItsTrueOne) {
    MmCkInfo chunk;
    ASSERT_TRUE(pWriter->CreateChunk(chunk, MakeFourCc("fmt "), 99));
    const Bytes data{1, 2, 3, 4};
    ASSERT_EQ(pWriter->Write(data.data(), data.size()), 4u);
    EXPECT_TRUE(pWriter->Ascend(chunk));
    EXPECT_EQ(chunk.cksize, 4u);
    pWriter->Close();
    EXPECT_EQ(testing::HexBytes(Contents()), "66 6D 74 20 04 00 00 00 01 02 03 04");
}

TEST_F(RiffFixture, SecondChunkFollowsAnOddFirstOneAfterItsPad) {
    MmCkInfo riff;
    MmCkInfo chunk;
    pWriter->CreateRiffChunk(riff, FOURCC_WAVE);
    pWriter->CreateChunk(chunk, MakeFourCc("odd1"), 1);
    const std::uint8_t nByte = 0xAA;
    pWriter->Write(&nByte, 1);
    pWriter->Ascend(chunk);
    pWriter->CreateChunk(chunk, FOURCC_DATA, 0);
    // 12 for the RIFF header, 8 for the odd1 header, 2 for its byte and pad, 8 for this chunk's
    // own header: data begins at 30.
    EXPECT_EQ(chunk.dwDataOffset, 12u + 8u + 2u + 8u);
    pWriter->Ascend(chunk);
    pWriter->Ascend(riff);
    pWriter->Close();
    EXPECT_EQ(testing::HexBytes(Contents()),
              "52 49 46 46 16 00 00 00 57 41 56 45 6F 64 64 31 01 00 00 00 AA 00 "
              "64 61 74 61 00 00 00 00");
}

// The limit is set once both headers, 12 + 8 bytes, are in the file, so only the data and the pad
// run into it. The sizes can still be corrected because they lie inside the bytes already stored.
TEST_F(RiffFixture, FileThatStopsTakingBytesKeepsSizesThatMatchIt) {
    MmCkInfo riff;
    MmCkInfo chunk;
    pWriter->CreateRiffChunk(riff, FOURCC_WAVE);
    pWriter->CreateChunk(chunk, FOURCC_DATA, 0);
    // Room for three data bytes and no pad byte after them.
    files.SetFileSizeLimit(20 + 3);
    const Bytes data{1, 2, 3, 4, 5};
    EXPECT_EQ(pWriter->Write(data.data(), data.size()), 3u);
    // The pad for the odd count of 3 doesn't fit, so Ascend reports failure, yet the data size
    // must still be settled.
    EXPECT_FALSE(pWriter->Ascend(chunk));
    pWriter->Ascend(riff);
    EXPECT_FALSE(pWriter->Close());
    const Bytes file = Contents();
    ASSERT_EQ(file.size(), 23u);
    // 23 - 8 = 15, an odd RIFF size, because the missing pad isn't counted.
    EXPECT_EQ(testing::Le32At(file, 4), file.size() - 8);
    EXPECT_EQ(testing::Le32At(file, 16), 3u);
}

// The values make byte order visible: 44100 is 0xAC44 and becomes 44 AC 00 00, 176400 is 0x2B110
// and becomes 10 B1 02 00.
TEST(WaveFormat, EncodesTheEighteenBytesLittleEndian) {
    const WaveFormatEx format{WAVE_TAG_PCM, 2, 44100, 176400, 4, 16, 0x1234};
    const auto bytes = EncodeWaveFormat(format);
    EXPECT_EQ(testing::HexBytes(Bytes(bytes.begin(), bytes.end())),
              "01 00 02 00 44 AC 00 00 10 B1 02 00 04 00 10 00 34 12");
}

}  // namespace
}  // namespace velmarik
