// vCard and CSV files as address-book programs and spreadsheets export them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_readers.h"

namespace velmarik::contacts {
namespace {

struct Expected {
    std::string strName;
    std::string strNumber;
    std::uint32_t nLine;
};

std::vector<Expected> Numbers(const ParsedFile& parsed) {
    std::vector<Expected> numbers;
    for (const ContactNumber& number : parsed.numbers) {
        numbers.push_back({number.strName, number.strNumber, number.nLine});
    }
    return numbers;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.strName == b.strName && a.strNumber == b.strNumber && a.nLine == b.nLine;
}

void PrintTo(const Expected& e, std::ostream* pOut) {
    *pOut << "{" << e.strName << ", " << e.strNumber << ", line " << e.nLine << "}";
}

std::vector<std::string> Diagnostics(const ParsedFile& parsed) {
    std::vector<std::string> lines;
    for (const FileDiagnostic& diagnostic : parsed.diagnostics) {
        lines.push_back(diagnostic.ToString());
    }
    return lines;
}

TEST(VcardReader, AppleContactsThreeZeroWithGroupsAndFoldedLines) {
    const std::string strText =
        "BEGIN:VCARD\r\n"
        "VERSION:3.0\r\n"
        "N:Becker;Anna;;;\r\n"
        "FN:Anna Becker-Schwarzenberg von der Lan\r\n"
        " gen Allee\r\n"
        "item1.TEL;type=pref:+49 40 1234567\r\n"
        "item1.X-ABLabel:_$!<Other>!$_\r\n"
        "TEL;type=CELL;type=VOICE:0171 2345678\r\n"
        "END:VCARD\r\n";
    const ParsedFile parsed = ReadVcard(strText, "apple.vcf");
    EXPECT_EQ(Numbers(parsed),
              (std::vector<Expected>{
                  {"Anna Becker-Schwarzenberg von der Langen Allee", "+49 40 1234567", 6},
                  {"Anna Becker-Schwarzenberg von der Langen Allee", "0171 2345678", 8}}));
    EXPECT_TRUE(parsed.diagnostics.empty());
}

TEST(VcardReader, AndroidTwoOneWithQuotedPrintableUtf8AndSoftBreaks) {
    // What Android's contacts app writes for a name outside ASCII: 2.1, quoted-printable, and
    // a soft line break ("=" at the end) inside a character's bytes.
    const std::string strText =
        "BEGIN:VCARD\n"
        "VERSION:2.1\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;\n"
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8=89=20=E5=8C=97=E4=BA=AC=E5=\n"
        "=85=AC=E5=8F=B8\n"
        "TEL;CELL;PREF:138-0013-8000\n"
        "TEL;WORK:010-1234-5678\n"
        "END:VCARD\n"
        "BEGIN:VCARD\n"
        "VERSION:2.1\n"
        "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:J=FCrgen M=FCller\n"
        "TEL;HOME;VOICE:040 7654321\n"
        "END:VCARD\n";
    const ParsedFile parsed = ReadVcard(strText, "android.vcf");
    EXPECT_EQ(Numbers(parsed), (std::vector<Expected>{{"张三 北京公司", "138-0013-8000", 6},
                                                      {"张三 北京公司", "010-1234-5678", 7},
                                                      {"Jürgen Müller", "040 7654321", 12}}));
    EXPECT_TRUE(parsed.diagnostics.empty()) << Diagnostics(parsed).front();
}

TEST(VcardReader, FourZeroTelUrisWithExtensionsAndEscapes) {
    const std::string strText =
        "BEGIN:VCARD\n"
        "VERSION:4.0\n"
        "FN:Miller\\, Frank\n"
        "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-650-253-0000;ext=12\n"
        "TEL;VALUE=uri;TYPE=home:tel:+1-212-555-0142\n"
        "END:VCARD\n";
    const ParsedFile parsed = ReadVcard(strText, "four.vcf");
    EXPECT_EQ(Numbers(parsed),
              (std::vector<Expected>{{"Miller, Frank", "+1-650-253-0000 ext. 12", 4},
                                     {"Miller, Frank", "+1-212-555-0142", 5}}));
}

TEST(VcardReader, TheNameFallsBackToNThenOrg) {
    const std::string strText =
        "BEGIN:VCARD\nVERSION:3.0\nN:Wright;Ian;;Dr.;\nTEL:020 7946 0018\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nORG:ACME Ltd;Sales\nTEL:020 7946 0019\nEND:VCARD\n";
    EXPECT_EQ(Numbers(ReadVcard(strText, "x.vcf")),
              (std::vector<Expected>{{"Dr. Ian Wright", "020 7946 0018", 4},
                                     {"ACME Ltd", "020 7946 0019", 9}}));
}

TEST(VcardReader, EachUnreadableCardIsOneDiagnosticAndTheRestIsRead) {
    const std::string strText =
        "BEGIN:VCARD\nVERSION:3.0\nTEL:0401\nEND:VCARD\n"                         // 1: no name
        "BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE:=ZZ\nTEL:0402\n"  // 5: bad QP
        "END:VCARD\n"
        "BEGIN:VCARD\nFN:Good One\nTEL:0403\nEND:VCARD\n"                       // 10
        "BEGIN:VCARD\nFN;CHARSET=UTF-8:\xC3\x28 broken\nTEL:0404\nEND:VCARD\n"  // 14: not UTF-8
        "BEGIN:VCARD\nFN:Cut Short\nTEL:0405\n";                                // 18: no END
    const ParsedFile parsed = ReadVcard(strText, "mixed.vcf");
    EXPECT_EQ(Numbers(parsed),
              (std::vector<Expected>{{"Good One", "0403", 12}, {"Cut Short", "0405", 20}}));
    EXPECT_EQ(
        Diagnostics(parsed),
        (std::vector<std::string>{
            "mixed.vcf:1: card with numbers but no name (FN, N or ORG)",
            "mixed.vcf:5: FN at line 7: bad quoted-printable or text not in its character set",
            "mixed.vcf:14: FN at line 15: bad quoted-printable or text not in its character "
            "set",
            "mixed.vcf:18: card not closed by END:VCARD at the end of the file"}));
}

TEST(VcardReader, ControlCharactersNeverReachTheName) {
    const std::string strText = "BEGIN:VCARD\nFN:Evil\x1b[2J Name\\nSecond\nTEL:1\nEND:VCARD\n";
    EXPECT_EQ(ReadVcard(strText, "x.vcf").numbers.at(0).strName, "Evil [2J Name Second");
}

TEST(CsvReader, GoogleContactsExportWithSeveralNumbersInACell) {
    const std::string strText =
        "\xEF\xBB\xBFName,Given Name,Family Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,"
        "Phone 2 - Value\n"
        "Anna Becker,Anna,Becker,Mobile,+49 171 2345678 ::: +49 40 1234567,Work,\"040 7654321, 040 "
        "7654322\"\n"
        "\"Doe, Jane\",Jane,Doe,,,Home,+44 7700 900123\n";
    EXPECT_EQ(Numbers(ReadCsv(strText, "google.csv")),
              (std::vector<Expected>{{"Anna Becker", "+49 171 2345678", 2},
                                     {"Anna Becker", "+49 40 1234567", 2},
                                     {"Anna Becker", "040 7654321", 2},
                                     {"Anna Becker", "040 7654322", 2},
                                     {"Doe, Jane", "+44 7700 900123", 3}}));
}

TEST(CsvReader, OutlookExportWithFirstAndLastName) {
    const std::string strText =
        "First Name,Last Name,Company,Business Phone,Home Phone,Mobile Phone\r\n"
        "Frank,Miller,,(650) 253-0000,,\r\n"
        ",,Helpdesk Inc,1-800-555-0199,,\r\n";
    EXPECT_EQ(Numbers(ReadCsv(strText, "outlook.csv")),
              (std::vector<Expected>{{"Frank Miller", "(650) 253-0000", 2},
                                     {"Helpdesk Inc", "1-800-555-0199", 3}}));
}

TEST(CsvReader, GermanSpreadsheetWithSemicolonsAndWindows1252) {
    const std::string strText =
        "Name;Telefon;Handy\n"
        "J\xFCrgen M\xFCller;040 / 765 43 21;0171-2345678\n";
    EXPECT_EQ(Numbers(ReadCsv(strText, "excel.csv")),
              (std::vector<Expected>{{"Jürgen Müller", "040 / 765 43 21", 2},
                                     {"Jürgen Müller", "0171-2345678", 2}}));
}

TEST(CsvReader, QuotedLineBreaksKeepTheLineNumbersOfLaterRows) {
    const std::string strText =
        "Name,Phone\n"
        "\"Two\nLines\",0401\n"
        ",0402\n"
        "Third,0403\n"
        "\"Open,0404\n";
    const ParsedFile parsed = ReadCsv(strText, "q.csv");
    EXPECT_EQ(Numbers(parsed),
              (std::vector<Expected>{{"Two Lines", "0401", 2}, {"Third", "0403", 5}}));
    EXPECT_EQ(Diagnostics(parsed),
              (std::vector<std::string>{"q.csv:4: a row with numbers but no name",
                                        "q.csv:6: a quoted field is not closed before the end of "
                                        "the file"}));
}

TEST(CsvReader, AHeaderWithoutNameOrNumberColumnsIsOneDiagnostic) {
    const ParsedFile parsed = ReadCsv("Email,Notes\na@b.c,x\n", "h.csv");
    EXPECT_TRUE(parsed.numbers.empty());
    ASSERT_EQ(parsed.diagnostics.size(), 1u);
    EXPECT_EQ(parsed.diagnostics[0].nLine, 1u);
}

TEST(ContactText, AFileWithoutAKnownNameIsReadByItsContent) {
    EXPECT_EQ(ReadContactText("BEGIN:VCARD\nFN:A\nTEL:1\nEND:VCARD\n", "contacts").numbers.size(),
              1u);
    EXPECT_EQ(ReadContactText("Name,Phone\nA,1\n", "contacts").numbers.size(), 1u);
}

}  // namespace
}  // namespace velmarik::contacts
