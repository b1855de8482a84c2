// Tests of the command-report encoders against the adapter's byte layouts.
#include "protocol/command_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace velmarik {
namespace {

// Reports are compared as hex text so that a failing row shows the bytes the way they are written.
std::string Hex(const CommandReport& report) {
    std::string strHex;
    for (const std::uint8_t byte : report) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02X", byte);
        if (!strHex.empty()) {
            strHex += ' ';
        }
        strHex += szByte;
    }
    return strHex;
}

std::vector<std::string> Hex(const std::vector<CommandReport>& reports) {
    std::vector<std::string> hex;
    for (const CommandReport& report : reports) {
        hex.push_back(Hex(report));
    }
    return hex;
}

template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.strName;
}

struct DigitCodeRow {
    std::string strName;
    char ch;
    int nCode;
    friend void PrintTo(const DigitCodeRow& row, std::ostream* pOut) {
        *pOut << "character " << static_cast<int>(static_cast<unsigned char>(row.ch));
    }
};

class DigitCodeTest : public testing::TestWithParam<DigitCodeRow> {};

TEST_P(DigitCodeTest, MapsCharacter) {
    EXPECT_EQ(DigitCode(GetParam().ch), GetParam().nCode);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, DigitCodeTest,
    testing::Values(DigitCodeRow{"Zero", '0', 0}, DigitCodeRow{"One", '1', 1},
                    DigitCodeRow{"Five", '5', 5}, DigitCodeRow{"Nine", '9', 9},
                    DigitCodeRow{"Star", '*', 11}, DigitCodeRow{"Hash", '#', 12},
                    DigitCodeRow{"PauseUpper", 'P', 13}, DigitCodeRow{"PauseLower", 'p', 13},
                    DigitCodeRow{"LetterA", 'A', 15}, DigitCodeRow{"Separator", '-', 15},
                    DigitCodeRow{"ColonIsNotTen", ':', 15}, DigitCodeRow{"Space", ' ', 15},
                    DigitCodeRow{"Nul", '\0', 15}, DigitCodeRow{"HighByte", '\xB9', 15}),
    RowName<DigitCodeRow>);

struct DialRow {
    std::string strName;
    std::string strNumber;
    std::vector<std::string> reports;
    friend void PrintTo(const DialRow& row, std::ostream* pOut) {
        *pOut << testing::PrintToString(row.strNumber);
    }
};

class EncodeDialTest : public testing::TestWithParam<DialRow> {};

TEST_P(EncodeDialTest, PacksNumberIntoReports) {
    EXPECT_EQ(Hex(EncodeDial(GetParam().strNumber)), GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, EncodeDialTest,
    testing::Values(DialRow{"Empty", "", {}},
                    DialRow{"OneDigit", "5", {"00 01 5F FF FF FF FF FF FF"}},
                    DialRow{"ShortNumber", "123", {"00 01 12 3F FF FF FF FF FF"}},
                    DialRow{"EveryDialCharacter", "0123456789*#P", {"00 01 01 23 45 67 89 BC DF"}},
                    DialRow{"SeparatorKeepsItsPlace", "12-34", {"00 01 12 F3 4F FF FF FF FF"}},
                    DialRow{"PauseEitherCase", "1P2p", {"00 01 1D 2D FF FF FF FF FF"}},
                    DialRow{"LetterKeepsItsPlace", "1A2", {"00 01 1F 2F FF FF FF FF FF"}},
                    DialRow{
                        "FourteenFillOneReport", "12345678901234", {"00 01 12 34 56 78 90 12 34"}},
                    DialRow{"FifteenSpillOneDigit",
                            "123456789012345",
                            {"00 01 12 34 56 78 90 12 34", "00 01 5F FF FF FF FF FF FF"}},
                    DialRow{"Seventeen",
                            "12345678901234567",
                            {"00 01 12 34 56 78 90 12 34", "00 01 56 7F FF FF FF FF FF"}},
                    DialRow{"TwentyEightFillTwoReports",
                            "1234567890123498765432109876",
                            {"00 01 12 34 56 78 90 12 34", "00 01 98 76 54 32 10 98 76"}},
                    DialRow{"TwentyNineStartThird",
                            "12345678901234987654321098760",
                            {"00 01 12 34 56 78 90 12 34", "00 01 98 76 54 32 10 98 76",
                             "00 01 0F FF FF FF FF FF FF"}}),
    RowName<DialRow>);

struct TextRow {
    std::string strName;
    std::string strText;
    std::string strReport;
    friend void PrintTo(const TextRow& row, std::ostream* pOut) {
        *pOut << testing::PrintToString(row.strText);
    }
};

class EncodeOutcodeTest : public testing::TestWithParam<TextRow> {};

TEST_P(EncodeOutcodeTest, EncodesFirstThreeCharacters) {
    EXPECT_EQ(Hex(EncodeOutcode(GetParam().strText)), GetParam().strReport);
}

INSTANTIATE_TEST_SUITE_P(
    Outcodes, EncodeOutcodeTest,
    testing::Values(TextRow{"OneDigit", "9", "00 0E 09 0A 0A FF FF FF FF"},
                    TextRow{"TwoDigits", "12", "00 0E 01 02 0A FF FF FF FF"},
                    TextRow{"ThreeDigits", "123", "00 0E 01 02 03 FF FF FF FF"},
                    TextRow{"Specials", "*#P", "00 0E 0B 0C 0D FF FF FF FF"},
                    TextRow{"LowerPause", "p", "00 0E 0D 0A 0A FF FF FF FF"},
                    TextRow{"UnknownCharacter", "A0", "00 0E 0F 00 0A FF FF FF FF"},
                    TextRow{"Empty", "", "00 0E 0A 0A 0A FF FF FF FF"},
                    TextRow{"FourthCharacterDropped", "1234", "00 0E 01 02 03 FF FF FF FF"}),
    RowName<TextRow>);

class EncodeSerialNoTest : public testing::TestWithParam<TextRow> {};

TEST_P(EncodeSerialNoTest, CopiesCharactersAndPadsWithZero) {
    EXPECT_EQ(Hex(EncodeSerialNo(GetParam().strText)), GetParam().strReport);
}

INSTANTIATE_TEST_SUITE_P(
    Serials, EncodeSerialNoTest,
    testing::Values(TextRow{"FourCharacters", "AB12", "00 10 41 42 31 32 00 00 00"},
                    TextRow{"SevenFillAllBytes", "1234567", "00 10 31 32 33 34 35 36 37"},
                    TextRow{"Empty", "", "00 10 00 00 00 00 00 00 00"},
                    TextRow{"BytesPassUnchanged", "\xFF\x80 z", "00 10 FF 80 20 7A 00 00 00"},
                    TextRow{"EighthNeverWritten", "12345678", "00 10 31 32 33 34 35 36 37"}),
    RowName<TextRow>);

struct GenericRow {
    std::string strName;
    std::uint8_t nCommand;
    std::int32_t nParameter;
    std::string strReport;
    friend void PrintTo(const GenericRow& row, std::ostream* pOut) {
        *pOut << "command " << static_cast<int>(row.nCommand) << ", parameter " << row.nParameter;
    }
};

class EncodeCommandTest : public testing::TestWithParam<GenericRow> {};

TEST_P(EncodeCommandTest, SendsLowByteOfParameter) {
    EXPECT_EQ(Hex(EncodeCommand(GetParam().nCommand, GetParam().nParameter)), GetParam().strReport);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EncodeCommandTest,
    testing::Values(
        GenericRow{"Heartbeat", PHONE_CMD_HEARTBEAT, 1, "00 02 01 FF FF FF FF FF FF"},
        GenericRow{"OffHook", PHONE_CMD_HOOK, 1, "00 04 01 FF FF FF FF FF FF"},
        GenericRow{"OnHook", PHONE_CMD_HOOK, 0, "00 04 00 FF FF FF FF FF FF"},
        GenericRow{"VoipRoute", PHONE_CMD_AUDIO_ROUTE, PHONE_ROUTE_VOIP,
                   "00 03 01 FF FF FF FF FF FF"},
        GenericRow{"TalkRecordingRoute", PHONE_CMD_AUDIO_ROUTE, PHONE_ROUTE_TALK_REC,
                   "00 03 40 FF FF FF FF FF FF"},
        GenericRow{"MessageRecordingRoute", PHONE_CMD_AUDIO_ROUTE, PHONE_ROUTE_LIUYAN_REC,
                   "00 03 10 FF FF FF FF FF FF"},
        GenericRow{"RouteOff", PHONE_CMD_AUDIO_ROUTE, PHONE_ROUTE_OFF,
                   "00 03 00 FF FF FF FF FF FF"},
        GenericRow{"ExecuteFlash", PHONE_CMD_EXECUTE, 1, "00 06 01 FF FF FF FF FF FF"},
        GenericRow{"MuteOn", PHONE_CMD_MUTE, 1, "00 07 01 FF FF FF FF FF FF"},
        GenericRow{"HoldOff", PHONE_CMD_HOLD, 0, "00 08 00 FF FF FF FF FF FF"},
        GenericRow{"Ring", PHONE_CMD_RING, 1, "00 09 01 FF FF FF FF FF FF"},
        GenericRow{"FlashTime300", PHONE_CMD_FLASH_TIME, 300, "00 0A 2C FF FF FF FF FF FF"},
        GenericRow{"FlashTime256", PHONE_CMD_FLASH_TIME, 256, "00 0A 00 FF FF FF FF FF FF"},
        GenericRow{"FlashTimeMinusOne", PHONE_CMD_FLASH_TIME, -1, "00 0A FF FF FF FF FF FF FF"},
        GenericRow{"FlashTimeMinus256", PHONE_CMD_FLASH_TIME, -256, "00 0A 00 FF FF FF FF FF FF"},
        GenericRow{"AutoAnswerOn", PHONE_CMD_AUTO_ANSWER, 1, "00 0B 01 FF FF FF FF FF FF"},
        GenericRow{"DialToneOff", PHONE_CMD_DIAL_TONE, 0, "00 0C 00 FF FF FF FF FF FF"},
        GenericRow{"TransferTime255", PHONE_CMD_TRANSFER_TIME, 255, "00 0D FF FF FF FF FF FF FF"},
        GenericRow{"TransferTimeMax", PHONE_CMD_TRANSFER_TIME, 2147483647,
                   "00 0D FF FF FF FF FF FF FF"},
        GenericRow{"TransferTimeMin", PHONE_CMD_TRANSFER_TIME, -2147483647 - 1,
                   "00 0D 00 FF FF FF FF FF FF"},
        GenericRow{"ReadSerial", PHONE_CMD_READ_SERIAL, 0, "00 0F 00 FF FF FF FF FF FF"}),
    RowName<GenericRow>);

}  // namespace
}  // namespace velmarik
