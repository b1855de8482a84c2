// Tests of the status-report decoder: what each report read from an adapter yields, and which
// reports are ignored.
#include "protocol/status_report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace velmarik {

// Printers found by argument-dependent lookup, so that a failing row names the decoded value.
static void PrintTo(const KeyReport& report, std::ostream* pOut) {
    *pOut << "KeyReport{" << static_cast<int>(report.chKey) << "}";
}
// Argument-dependent lookup ignores using-directives, and an unnamed namespace is reached through
// an implied one. The printers therefore stand in velmarik itself, with static keeping them local;
// moved into the unnamed namespace below, they would no longer be found by the test library.
static void PrintTo(const StateReport& report, std::ostream* pOut) {
    *pOut << "StateReport{" << static_cast<int>(report.nStatus) << "}";
}
// The quotes keep an empty number visible: it prints as CallerIdReport{""}.
static void PrintTo(const CallerIdReport& report, std::ostream* pOut) {
    *pOut << "CallerIdReport{\"" << report.strNumber << "\"}";
}
static void PrintTo(const StopLiuyanReport& report, std::ostream* pOut) {
    *pOut << "StopLiuyanReport{" << static_cast<int>(report.nData) << "}";
}
static void PrintTo(const MuteKeyReport& report, std::ostream* pOut) {
    *pOut << "MuteKeyReport{" << static_cast<int>(report.nData) << "}";
}
// Base, letter case and fill character stay set on a stream, so they are set once before the loop,
// and the base goes back to decimal at the end for whatever is printed next.
static void PrintTo(const SerialReport& report, std::ostream* pOut) {
    *pOut << "SerialReport{" << std::hex << std::uppercase << std::setfill('0');
    // The field width lasts for one output only, so it is set again for each byte. The cast to int
    // matters too: a uint8_t would be streamed as a character, not as a number.
    for (const std::uint8_t byte : report.data) {
        *pOut << ' ' << std::setw(2) << static_cast<int>(byte);
    }
    *pOut << std::dec << " }";
}

namespace {

// Serves as the name generator of the instantiations below. The test library accepts only letters,
// digits and underscores here and wants each name to be unique within one instantiation. The same
// name may recur in another one, as ThreeBytesEnough does under Keys and States, because the
// instantiation's prefix tells them apart.
template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.strName;
}

// Writes two hex digits a byte with single spaces between: 0x00, 0x01, 0x0B gives "00 01 0B". An
// empty range writes nothing.
void PrintBytes(std::span<const std::uint8_t> bytes, std::ostream* pOut) {
    // Empty for the first byte and a space from then on, so there is no leading or trailing space.
    const char* szSeparator = "";
    for (const std::uint8_t byte : bytes) {
        *pOut << szSeparator << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
              << static_cast<int>(byte) << std::dec;
        szSeparator = " ";
    }
}

// One report and what it must decode to. An expected value of nullopt means that the decoder has
// to ignore the report, which differs from decoding it to a zero value.
struct DecodeRow {
    std::string strName;
    std::vector<std::uint8_t> report;
    std::optional<StatusReport> expected;
    // A friend defined inside the class is found through its argument, even though the row type
    // lives in the unnamed namespace. It prints only the input, since a failing EXPECT_EQ shows
    // the expected and actual values itself.
    friend void PrintTo(const DecodeRow& row, std::ostream* pOut) {
        *pOut << "report [";
        PrintBytes(row.report, pOut);
        *pOut << "]";
    }
};

// Every row of the six instantiations below runs through both tests of this suite, so the span
// overload and the pointer overload are held to the same results.
class DecodeStatusReportTest : public testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeStatusReportTest, DecodesFromSpan) {
    EXPECT_EQ(DecodeStatusReport(std::span<const std::uint8_t>(GetParam().report)),
              GetParam().expected);
}

TEST_P(DecodeStatusReportTest, DecodesFromPointerAndLength) {
    const std::vector<std::uint8_t>& report = GetParam().report;
    // An empty vector's data() may or may not be null. Passing nullptr explicitly makes the Empty
    // row always check a null pointer with length 0.
    EXPECT_EQ(DecodeStatusReport(report.empty() ? nullptr : report.data(), report.size()),
              GetParam().expected);
}

// Only the low four bits of the third byte count as the key code: 0x3B becomes 0x0B, which is 11
// and gives 42 ('*'), and 0xF5 becomes 5 and gives 53 ('5'). Codes 10, 14 and 15 still yield a
// KeyReport, holding 0, so a key without a character is not the same as an ignored report. Three
// bytes suffice, and whatever follows them has no effect.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeStatusReportTest,
    testing::Values(
        DecodeRow{"Digit0", {0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KeyReport{48}},
        DecodeRow{"Digit9", {0x00, 0x01, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KeyReport{57}},
        DecodeRow{"Star", {0x00, 0x01, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KeyReport{42}},
        DecodeRow{"Hash", {0x00, 0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KeyReport{35}},
        DecodeRow{"PauseIsLowerP",
                  {0x00, 0x01, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{112}},
        DecodeRow{"Code10HasNoCharacter",
                  {0x00, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{0}},
        DecodeRow{"Code14HasNoCharacter",
                  {0x00, 0x01, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{0}},
        DecodeRow{"Code15HasNoCharacter",
                  {0x00, 0x01, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{0}},
        DecodeRow{"HighBitsIgnoredStar",
                  {0x00, 0x01, 0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{42}},
        DecodeRow{"HighBitsIgnoredDigit",
                  {0x00, 0x01, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  KeyReport{53}},
        DecodeRow{"OtherDataIgnored",
                  {0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                  KeyReport{49}},
        DecodeRow{"ThreeBytesEnough", {0x00, 0x01, 0x07}, KeyReport{55}},
        DecodeRow{"TwoBytesIgnored", {0x00, 0x01}, std::nullopt}),
    RowName<DecodeRow>);

// Unlike a key code, the state byte is passed on unmasked: 0x11 arrives as 17 with both bits kept,
// and 0xFF as 255. The 0x5A row shows that the first byte plays no part in the decoding.
INSTANTIATE_TEST_SUITE_P(
    States, DecodeStatusReportTest,
    testing::Values(
        DecodeRow{"OnHook", {0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, StateReport{0}},
        DecodeRow{
            "OffHook", {0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, StateReport{1}},
        DecodeRow{
            "HoldKey", {0x00, 0x02, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, StateReport{8}},
        DecodeRow{"RingingWithOffHookPassedWhole",
                  {0x00, 0x02, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  StateReport{17}},
        DecodeRow{"AllBitsPassed",
                  {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  StateReport{255}},
        DecodeRow{"ReportIdNotExamined",
                  {0x5A, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  StateReport{1}},
        DecodeRow{"ThreeBytesEnough", {0x00, 0x02, 0x11}, StateReport{17}},
        DecodeRow{"TwoBytesIgnored", {0x00, 0x02}, std::nullopt}),
    RowName<DecodeRow>);

// Types 4 and 5 follow the same pattern: the third byte is the value, read as unsigned. 0xFF has
// to give 255 and not -1, and 0x80 has to give 128. A report that ends before its value is ignored
// and gets no default.
INSTANTIATE_TEST_SUITE_P(
    StopLiuyanAndMuteKey, DecodeStatusReportTest,
    testing::Values(
        DecodeRow{"StopLiuyanZero",
                  {0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  StopLiuyanReport{0}},
        DecodeRow{"StopLiuyanFFIsUnsigned",
                  {0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  StopLiuyanReport{255}},
        DecodeRow{"StopLiuyanThreeBytesEnough", {0x00, 0x04, 0x01}, StopLiuyanReport{1}},
        DecodeRow{"StopLiuyanTwoBytesIgnored", {0x00, 0x04}, std::nullopt},
        DecodeRow{
            "MuteKeyOne", {0x00, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, MuteKeyReport{1}},
        DecodeRow{"MuteKeyFFIsUnsigned",
                  {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  MuteKeyReport{255}},
        DecodeRow{"MuteKeyThreeBytesEnough", {0x00, 0x05, 0x80}, MuteKeyReport{128}},
        DecodeRow{"MuteKeyTwoBytesIgnored", {0x00, 0x05}, std::nullopt}),
    RowName<DecodeRow>);

// A number takes seven data bytes after the first two, so nine bytes are the minimum, and eight
// are refused even if they hold usable digits. In the first row the halves read 1 2 3 4 5 A B C D
// E F 0 F F: A, B and C become ':', '*' and '#', while D, E and F add nothing, which leaves
// "12345:*#0". Bytes past the ninth are not appended.
INSTANTIATE_TEST_SUITE_P(
    CallerIds, DecodeStatusReportTest,
    testing::Values(
        DecodeRow{"Number",
                  {0x00, 0x03, 0x12, 0x34, 0x5A, 0xBC, 0xDE, 0xF0, 0xFF},
                  CallerIdReport{"12345:*#0"}},
        DecodeRow{"AllFFGivesEmptyNumber",
                  {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  CallerIdReport{""}},
        DecodeRow{"BytesAfterNinthIgnored",
                  {0x00, 0x03, 0x01, 0x39, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56},
                  CallerIdReport{"0139"}},
        DecodeRow{
            "EightBytesIgnored", {0x00, 0x03, 0x12, 0x34, 0x5A, 0xBC, 0xDE, 0xF0}, std::nullopt},
        DecodeRow{"ThreeBytesIgnored", {0x00, 0x03, 0x12}, std::nullopt},
        DecodeRow{"TwoBytesIgnored", {0x00, 0x03}, std::nullopt}),
    RowName<DecodeRow>);

// The seven bytes are kept exactly as they came. A zero does not end the serial, so 41 00 42 00 FF
// 00 43 keeps its later bytes, and a short serial keeps its trailing zeros. As with caller
// numbers, fewer than nine bytes are ignored, not padded.
INSTANTIATE_TEST_SUITE_P(
    Serials, DecodeStatusReportTest,
    testing::Values(DecodeRow{"ShortSerialKeepsZeros",
                              {0x00, 0x06, 0x41, 0x42, 0x31, 0x32, 0x00, 0x00, 0x00},
                              SerialReport{{0x41, 0x42, 0x31, 0x32, 0x00, 0x00, 0x00}}},
                    DecodeRow{"SevenCharacters",
                              {0x00, 0x06, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37},
                              SerialReport{{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}}},
                    DecodeRow{"BytesAfterZeroKept",
                              {0x00, 0x06, 0x41, 0x00, 0x42, 0x00, 0xFF, 0x00, 0x43},
                              SerialReport{{0x41, 0x00, 0x42, 0x00, 0xFF, 0x00, 0x43}}},
                    DecodeRow{"AllZero",
                              {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              SerialReport{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
                    DecodeRow{"EightBytesIgnored",
                              {0x00, 0x06, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36},
                              std::nullopt},
                    DecodeRow{"ThreeBytesIgnored", {0x00, 0x06, 0x31}, std::nullopt}),
    RowName<DecodeRow>);

// Types 0, 7 and 255 lie just outside or far from the range 1 to 6 decoded above. In
// TypeInReportIdPlace the first byte would be a valid type, but the type is read from the second
// byte, which is 0. OneByte and Empty end before there is a type to read.
INSTANTIATE_TEST_SUITE_P(
    Ignored, DecodeStatusReportTest,
    testing::Values(
        DecodeRow{"Type0", {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        DecodeRow{"Type7", {0x00, 0x07, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        DecodeRow{"Type255", {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        DecodeRow{"TypeInReportIdPlace", {0x01, 0x00, 0x01}, std::nullopt},
        DecodeRow{"OneByte", {0x01}, std::nullopt}, DecodeRow{"Empty", {}, std::nullopt}),
    RowName<DecodeRow>);

// A length of nine is enough for every report type in the tables above, so here the result has to
// come from the pointer being null and not from a length check.
TEST(DecodeStatusReportPointerTest, NullPointerIgnoredWhateverTheLength) {
    EXPECT_EQ(DecodeStatusReport(nullptr, 9), std::nullopt);
}

// An nChar of 0 means that the key code has no character.
struct KeyCodeRow {
    std::string strName;
    std::uint8_t nKeyCode;
    int nChar;
    friend void PrintTo(const KeyCodeRow& row, std::ostream* pOut) {
        *pOut << "key code " << static_cast<int>(row.nKeyCode);
    }
};

class KeyCharFromCodeTest : public testing::TestWithParam<KeyCodeRow> {};

TEST_P(KeyCharFromCodeTest, MapsKeyCode) {
    EXPECT_EQ(KeyCharFromCode(GetParam().nKeyCode), GetParam().nChar);
}

// The sixteen codes are all that the four bits of a key byte can give. Codes 0 to 9 map to their
// digits, 11 to 42 ('*'), 12 to 35 ('#') and 13 to 112 ('p').
INSTANTIATE_TEST_SUITE_P(
    KeyCodes, KeyCharFromCodeTest,
    testing::Values(KeyCodeRow{"Code0", 0, '0'}, KeyCodeRow{"Code1", 1, '1'},
                    KeyCodeRow{"Code2", 2, '2'}, KeyCodeRow{"Code3", 3, '3'},
                    KeyCodeRow{"Code4", 4, '4'}, KeyCodeRow{"Code5", 5, '5'},
                    KeyCodeRow{"Code6", 6, '6'}, KeyCodeRow{"Code7", 7, '7'},
                    KeyCodeRow{"Code8", 8, '8'}, KeyCodeRow{"Code9", 9, '9'},
                    KeyCodeRow{"Code10None", 10, 0}, KeyCodeRow{"Code11Star", 11, 42},
                    KeyCodeRow{"Code12Hash", 12, 35}, KeyCodeRow{"Code13LowerP", 13, 112},
                    KeyCodeRow{"Code14None", 14, 0}, KeyCodeRow{"Code15None", 15, 0}),
    RowName<KeyCodeRow>);

// The array fixes the length at seven bytes, so there are no short inputs to test here; those are
// among the CallerIds rows.
struct CallerNumberRow {
    std::string strName;
    std::array<std::uint8_t, 7> data;
    std::string strNumber;
    friend void PrintTo(const CallerNumberRow& row, std::ostream* pOut) {
        *pOut << "data [";
        PrintBytes(row.data, pOut);
        *pOut << "]";
    }
};

class DecodeCallerNumberTest : public testing::TestWithParam<CallerNumberRow> {};

// The high half of a byte comes before the low half: 0x12 gives "1" and then "2".
TEST_P(DecodeCallerNumberTest, UnpacksHighHalfFirst) {
    EXPECT_EQ(DecodeCallerNumber(GetParam().data), GetParam().strNumber);
}

// Codes do not mean the same here as for keys: 10 is ':' where a key gives no character, and 13
// adds nothing where a key gives 'p', so 1D 2D D3 yields "123". Filler is skipped wherever it
// stands and does not end the number: FF FF 01 39 FF 2F FF gives "01392". Seven bytes without
// filler give the longest result, 14 characters, and zero bytes are digits, not an end mark.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DecodeCallerNumberTest,
    testing::Values(
        CallerNumberRow{
            "EveryCodeInOrder", {0x12, 0x34, 0x5A, 0xBC, 0xDE, 0xF0, 0xFF}, "12345:*#0"},
        CallerNumberRow{
            "FillerAheadAndBetween", {0xFF, 0xFF, 0x01, 0x39, 0xFF, 0x2F, 0xFF}, "01392"},
        CallerNumberRow{"AllFillerGivesEmpty", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
        CallerNumberRow{
            "ColonsAnywhere", {0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0}, ":0:0:0:0:0:0:0"},
        CallerNumberRow{"FourteenCharactersWhenNoFiller",
                        {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xC0},
                        "0123456789:*#0"},
        CallerNumberRow{"PauseCodeGivesNothing", {0x1D, 0x2D, 0xD3, 0xDD, 0xDD, 0xDD, 0xDD}, "123"},
        CallerNumberRow{"AllZero", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00000000000000"}),
    RowName<CallerNumberRow>);

}  // namespace
}  // namespace velmarik
