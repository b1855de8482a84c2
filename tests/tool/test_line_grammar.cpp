// The tool's line grammar on its own: words, quotes and comments, numbers, and what a line is
// checked for before it runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/core/script_runner.h"
#include "tools/core/script_syntax.h"

namespace velmarik::tool {
namespace {

using Words = std::vector<std::string>;

// Tables of input and expected outcome pin down the stages of a line: Tokenize turns text into
// words or an error, and PrepareLine turns words into a typed ScriptLine or an error text. ErrorOf
// reduces the second stage to its text, so that an empty string stands for an accepted line. Error
// texts are compared in full, so a change to a message, a limit or a parameter name in the tool
// has to be made in these rows too.
struct TokenizeRow {
    const char* szName;
    std::string strLine;
    Words words;
    std::string strError;
};

TEST(LineGrammar, SplitsWordsQuotesAndComments) {
    // A row expects words or an error, not both: the unterminated quote yields no words although
    // Dial and 0 came before it. A hash opens a comment only at the start of a word, so *21# stays
    // whole, and within quotes it is plain text. A pair of quotes with nothing between still
    // counts as a word.
    const TokenizeRow rows[] = {
        {"blanks", " Dial\t0   123 ", {"Dial", "0", "123"}, ""},
        {"empty quotes", R"j(Dial 0 "")j", {"Dial", "0", ""}, ""},
        {"quoted blanks and hash", R"j(SetOutcode 0 "9 #")j", {"SetOutcode", "0", "9 #"}, ""},
        {"escapes", R"j(SetSerialNo 0 "a\"b\\c")j", {"SetSerialNo", "0", R"j(a"b\c)j"}, ""},
        {"a lone backslash stays",
         R"j(SetSerialNo 0 "a\b")j",
         {"SetSerialNo", "0", R"j(a\b)j"},
         ""},
        {"comment after a blank", "Dial 0 123 # to the office", {"Dial", "0", "123"}, ""},
        {"hash inside a word", "Dial 0 *21#", {"Dial", "0", "*21#"}, ""},
        {"comment line", "# nothing here", {}, ""},
        {"blank line", "   ", {}, ""},
        {"carriage return", "OnHand 0\r", {"OnHand", "0"}, ""},
        {"unterminated", R"j(Dial 0 "12)j", {}, "unterminated quote"},
        {"text after a quote", R"j(Dial 0 "12"3)j", {}, "a blank must follow a closing quote"},
    };
    for (const TokenizeRow& row : rows) {
        const Tokenized tokens = Tokenize(row.strLine);
        EXPECT_EQ(tokens.words, row.words) << row.szName;
        EXPECT_EQ(tokens.strError, row.strError) << row.szName;
    }
}

TEST(LineGrammar, ReadsDecimalAndHexadecimalNumbers) {
    // The whole word must be a number: an optional sign, then decimal digits or 0x with
    // hexadecimal ones. The range is exactly that of int64, so 9223372036854775807 is read and one
    // more is refused instead of wrapping round. The lowest value has a magnitude one above the
    // highest, so reading it as a positive int64 and negating would not do.
    const struct {
        const char* szWord;
        std::optional<std::int64_t> nValue;
    } rows[] = {
        {"0", 0},
        {"-1", -1},
        {"+7", 7},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"--1", std::nullopt},
        {"0x-1", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParseInteger(row.szWord), row.nValue) << row.szWord;
    }
    // Digits are hexadecimal with or without 0x, and the value must fit a byte: 100 means 256 and
    // is refused.
    EXPECT_EQ(ParseHexByte("FF"), 0xFF);
    EXPECT_EQ(ParseHexByte("0x0a"), 0x0A);
    EXPECT_EQ(ParseHexByte("7"), 7);
    EXPECT_EQ(ParseHexByte("100"), std::nullopt);
    EXPECT_EQ(ParseHexByte("G0"), std::nullopt);
}

// The error of a line, or "" when it is fine.
std::string ErrorOf(const Words& words, bool bSimulated = true) {
    const auto prepared = PrepareLine(words, bSimulated);
    // PrepareLine returns a variant; the pointer is null when it holds a prepared line instead of
    // an error text.
    const auto* pError = std::get_if<std::string>(&prepared);
    return pError != nullptr ? *pError : "";
}

// Method names, sleep and sim match in any case. A near miss such as OffHnad gets a suggestion,
// while Hello, close to nothing, gets none.
TEST(LineGrammar, ChecksALineBeforeItRuns) {
    // Many rows come in pairs around a limit, which is itself still allowed: 32767 passes as a
    // 16-bit integer and 32768 does not. For the file name, the slash plus 258 letters makes 259
    // characters and passes; one letter more makes 260 and fails.
    const struct {
        Words words;
        std::string strError;
    } rows[] = {
        {{"Flash", "0", "32767"}, ""},
        {{"Flash", "0", "-32768"}, ""},
        {{"Flash", "0", "32768"}, R"j(bad number "32768" for nFlashTime (16-bit integer))j"},
        {{"Dial", "2147483647", "1"}, ""},
        {{"Dial", "2147483648", "1"},
         R"j(bad number "2147483648" for lAudioDeviceID (32-bit integer))j"},
        {{"Dial", "0", "abc"}, ""},
        {{"StartRecordFile", "0", "a.wav"},
         "wrong argument count: StartRecordFile takes 3 arguments: lAudioDeviceID strFileName "
         "nType, 2 given"},
        {{"Init", "0"}, "wrong argument count: Init takes 0 arguments, 1 given"},
        {{"AboutBox"}, R"j(unknown method "AboutBox")j"},
        {{"OffHnad", "0"}, R"j(unknown method "OffHnad"; did you mean OffHand?)j"},
        {{"SETVOIPI", "0", "1"}, R"j(unknown method "SETVOIPI"; did you mean SetVOIPIO?)j"},
        {{"Hello", "0"}, R"j(unknown method "Hello")j"},
        {{"sleep"}, "wrong argument count: sleep MS"},
        {{"sleep", "-5"}, R"j(bad number "-5" for MS)j"},
        {{"SLEEP", "0x10"}, ""},
        {{"sim"},
         "sim wants a command: plug, unplug, ring, callerid, key, offhook, onhook, "
         "mutekey, stopliuyan or report"},
        {{"sim", "plug", "0"}, "wrong argument count: sim plug"},
        {{"sim", "ring", "0", "3", "4"}, "wrong argument count: sim ring LINE [COUNT]"},
        {{"sim", "ring", "8"}, R"j(bad number "8" for LINE (0 to 7))j"},
        {{"sim", "key", "0", "16"}, R"j(bad number "16" for CODE (0 to 15))j"},
        {{"sim", "mutekey", "0", "0x100"}, R"j(bad number "0x100" for BYTE (0 to 255))j"},
        {{"sim", "callerid", "0", "12-34"},
         R"j(a caller number holds up to 14 of 0-9 : * #, not "12-34")j"},
        {{"sim", "callerid", "0", "123456789012345"},
         R"j(a caller number holds up to 14 of 0-9 : * #, not "123456789012345")j"},
        {{"sim", "callerid", "0", "*31#:0"}, ""},
        {{"sim", "report", "0"}, "wrong argument count: sim report LINE HEX..."},
        {{"Sim", "OffHook", "0x7"}, ""},
        // Texts are bounded before the control sees them; within the bound the control's own
        // refusals stand (a four-digit outcode gets its 0).
        {{"Dial", "0", std::string(64, '1')}, ""},
        {{"Dial", "0", std::string(65, '1')},
         "bad argument for OutNum: at most 64 characters, not 65"},
        {{"Dial", "0", std::string(10000, '1')},
         "bad argument for OutNum: at most 64 characters, not 10000"},
        {{"SetOutcode", "0", "1234"}, ""},
        {{"SetOutcode", "0", std::string(65, '9')},
         "bad argument for outcode: at most 64 characters, not 65"},
        {{"SetSerialNo", "0", std::string(65, 'A')},
         "bad argument for number: at most 64 characters, not 65"},
        {{"StartRecordFile", "0", "/" + std::string(258, 'a'), "1"}, ""},
        {{"StartRecordFile", "0", "/" + std::string(259, 'a'), "1"},
         "bad argument for strFileName: at most 259 characters, not 260"},
    };
    for (const auto& row : rows) {
        // The first word labels a failure, so each row needs at least one word.
        EXPECT_EQ(ErrorOf(row.words), row.strError) << row.words[0];
    }
    // The rows above ran with simulated adapters. This line is complete, as plug takes no
    // argument, so the missing simulation is all there is to refuse.
    EXPECT_EQ(ErrorOf({"sim", "plug"}, false), "sim lines need simulated adapters (--simulate)");
}

TEST(LineGrammar, GivesArgumentsTheirTypes) {
    // The parameter decides the type, not the look of the word: 0x20 stays text as the file name
    // and becomes 32 as nType. A line of -1 passes here, whereas sim lines accept only 0 to 7.
    const auto prepared = PrepareLine({"startrecordfile", "-1", "0x20", "0x20"}, false);
    // If the line were refused, or were no method line, std::get would throw and fail the test.
    const auto& line = std::get<MethodLine>(std::get<ScriptLine>(prepared));
    EXPECT_STREQ(line.pMethod->szName, "StartRecordFile");
    EXPECT_EQ(line.args,
              (std::vector<ArgValue>{std::int32_t{-1}, std::string("0x20"), std::int32_t{32}}));
}

}  // namespace
}  // namespace velmarik::tool
