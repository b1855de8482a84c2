// Caller numbers as lines send them against contacts as people write them, region by region.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "contacts/caller_names.h"
#include "temp_folder.h"

namespace velmarik::contacts {
namespace {

using test::CTempFolder;

// One address book per region, in CSV as a spreadsheet keeps it.
const std::map<std::string, std::string> BOOKS = {
    {"DE",
     "Name,Phone,Mobile\n"
     "Anna Becker,+49 40 1234567,\n"
     "Bernd Vogel,040 / 765 43 21,0171-2345678\n"
     "Firma Zentrale,+49 89 12345,\n"
     "Dieter Durchwahl,+49 89 12345 ext. 678,\n"
     "Hausmeister,12,\n"},
    {"US",
     "Name,Phone\n"
     "Frank Miller,(650) 253-0000\n"
     "Grace Hopper,+1 212-555-0142\n"
     "Helpdesk,1-800-555-0199 x12\n"},
    {"GB",
     "Name,Phone\n"
     "Ian Wright,020 7946 0018\n"
     "Jane Doe,+44 7700 900123\n"},
    {"CN",
     "姓名,电话,手机\n"
     "张三,010-1234-5678,\n"
     "李四,,+86 138 0013 8000\n"
     "王五,0755 2345 6789,\n"},
};

// szRegion does two jobs: it picks the address book out of BOOKS and becomes the region setting,
// so it has to be a key of BOOKS.
struct CallerRow {
    const char* szCase;
    const char* szRegion;
    const char* szOutcode;  // the line's outside-line code
    const char* szCaller;   // as the line sends it
    const char* szName;     // expected; "" for none
};

// The outside-line code comes off first, then the rest is read by the region's rules. In
// de_outside_line_0_of_a_pbx, 00401234567 loses its leading 0 and leaves 0401234567, which is
// +49401234567. Without that step the 00 would read as an international prefix followed by country
// code 40. With code 9, 0401234567 does not begin with the code and is matched whole. In the US
// row 912125550142, the 9 goes first and the trunk 1 after it.
const CallerRow CALLER_ROWS[] = {
    {"de_national_with_trunk_0", "DE", "", "0401234567", "Anna Becker"},
    {"de_international_00", "DE", "", "0049401234567", "Anna Becker"},
    {"de_outside_line_9", "DE", "9", "90401234567", "Anna Becker"},
    {"de_outside_line_9_before_00", "DE", "9", "90049401234567", "Anna Becker"},
    {"de_outside_line_0_of_a_pbx", "DE", "0", "00401234567", "Anna Becker"},
    {"de_code_not_sent_by_this_call", "DE", "9", "0401234567", "Anna Becker"},
    {"de_written_with_slash_and_spaces", "DE", "", "0407654321", "Bernd Vogel"},
    {"de_second_number_of_a_contact", "DE", "", "01712345678", "Bernd Vogel"},
    {"de_mobile_international", "DE", "", "00491712345678", "Bernd Vogel"},
    {"de_switchboard_before_extension", "DE", "", "08912345", "Firma Zentrale"},
    {"de_short_number_by_digits", "DE", "", "12", "Hausmeister"},
    {"de_unknown_number", "DE", "", "0401234568", ""},
    {"de_withheld_empty", "DE", "", "", ""},
    {"de_withheld_mark", "DE", "", "P", ""},
    {"de_withheld_word", "DE", "", "anonymous", ""},
    {"us_ten_digits", "US", "", "6502530000", "Frank Miller"},
    {"us_trunk_1", "US", "", "16502530000", "Frank Miller"},
    {"us_outside_line_9", "US", "9", "96502530000", "Frank Miller"},
    {"us_outside_line_9_and_trunk_1", "US", "9", "912125550142", "Grace Hopper"},
    {"us_number_of_an_extension_entry", "US", "", "8005550199", "Helpdesk"},
    {"us_seven_digits_are_no_match", "US", "", "2530000", ""},
    {"gb_national", "GB", "", "02079460018", "Ian Wright"},
    {"gb_international_00", "GB", "", "00442079460018", "Ian Wright"},
    {"gb_outside_line_9", "GB", "9", "902079460018", "Ian Wright"},
    {"gb_mobile", "GB", "", "07700900123", "Jane Doe"},
    {"gb_mobile_international", "GB", "", "00447700900123", "Jane Doe"},
    {"cn_beijing_with_trunk_0", "CN", "", "01012345678", "张三"},
    {"cn_beijing_international", "CN", "", "00861012345678", "张三"},
    {"cn_outside_line_9", "CN", "9", "901012345678", "张三"},
    {"cn_mobile", "CN", "", "13800138000", "李四"},
    {"cn_mobile_international", "CN", "", "008613800138000", "李四"},
    {"cn_shenzhen", "CN", "", "075523456789", "王五"},
    {"cn_withheld", "CN", "", "", ""},
};

class CallerMatching : public ::testing::TestWithParam<CallerRow> {};

// Runs one row from book to answer. The book is written to a fresh folder and loaded through
// Create, so the numbers in the CSV go through the real reader before the caller's number is
// compared with them.
TEST_P(CallerMatching, FindsTheContactAsWritten) {
    const CallerRow& row = GetParam();
    CTempFolder folder;
    CallerNameSettings settings;
    // BOOKS.at throws for a region without a book, so a mistyped row fails here instead of passing
    // with an empty address book.
    settings.contactPaths = {folder.Write("book.csv", BOOKS.at(row.szRegion))};
    settings.strRegion = row.szRegion;
    settings.strOutcode = row.szOutcode;
    settings.bWatch = false;
    std::string strError;
    std::vector<std::string> diagnostics;
    auto pNames = CCallerNames::Create(
        settings, [&](const std::string& strLine) { diagnostics.push_back(strLine); }, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    // Loading has to be silent, even for the German book, where Hausmeister's 12 is too short to
    // be a full number. The front() call is safe on an empty vector because gtest evaluates the
    // streamed text just when the check fails.
    EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();

    const CallerIdentity identity = pNames->Identify(0, row.szCaller);
    EXPECT_EQ(identity.strName, row.szName) << row.szCaller << " under " << row.szRegion;
    // A name and its source go together: a row that expects no name expects an empty source as
    // well, not "contacts" with an empty name.
    EXPECT_EQ(identity.strSource, *row.szName != '\0' ? NAME_SOURCE_CONTACTS : "");
    // The settings name no lookup server, so a number missing from the book is final and nothing
    // may be left pending.
    EXPECT_FALSE(identity.bLookupPending);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Regions, CallerMatching, ::testing::ValuesIn(CALLER_ROWS),
                         [](const auto& info) { return std::string(info.param.szCase); });

TEST(CallerMatching, SetOutcodeReplacesTheDefaultForItsLineOnly) {
    CTempFolder folder;
    CallerNameSettings settings;
    settings.contactPaths = {folder.Write("book.csv", BOOKS.at("DE"))};
    settings.strRegion = "DE";
    settings.strOutcode = "9";
    settings.bWatch = false;
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    pNames->SetOutcode(1, "81");
    EXPECT_EQ(pNames->Identify(1, "810401234567").strName, "Anna Becker");
    EXPECT_EQ(pNames->Identify(0, "90401234567").strName, "Anna Becker");
    EXPECT_EQ(pNames->Identify(0, "810401234567").strName, "");
}

// All three entries come down to +49401234567, Second through its national form 040 1234567. The
// folder itself is given as the contact path, so the order of the files matters: a.csv wins over
// b.csv, and within a.csv the earlier row wins.
TEST(CallerMatching, TheSameNumberInTwoBooksGoesToTheFirstFileAndLine) {
    CTempFolder folder;
    folder.Write("a.csv", "Name,Phone\nFirst,+49 40 1234567\nSecond,040 1234567\n");
    folder.Write("b.csv", "Name,Phone\nThird,+49 40 1234567\n");
    CallerNameSettings settings;
    settings.contactPaths = {folder.Path().string()};
    settings.strRegion = "DE";
    settings.bWatch = false;
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    const CallerIdentity identity = pNames->Identify(0, "0401234567");
    EXPECT_EQ(identity.strName, "First");
    EXPECT_EQ(identity.strWhere, (folder.Path() / "a.csv").string() + ":2");
    EXPECT_EQ(identity.strE164, "+49401234567");
}

// Two entries share the main number 12345 and differ by the extension. With ext. 678 the search
// has to reach Dieter Durchwahl, and without it Firma Zentrale, so the extension is part of what
// is compared and is not dropped.
TEST(CallerMatching, AnExtensionTypedInPicksItsOwnEntry) {
    CTempFolder folder;
    CallerNameSettings settings;
    settings.contactPaths = {folder.Write("book.csv", BOOKS.at("DE"))};
    settings.strRegion = "DE";
    settings.bWatch = false;
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    ASSERT_NE(pNames, nullptr) << strError;
    EXPECT_EQ(pNames->FindInContacts("+49 89 12345 ext. 678", "").strName, "Dieter Durchwahl");
    EXPECT_EQ(pNames->FindInContacts("+49 89 12345", "").strName, "Firma Zentrale");
}

// A failed Create returns null and explains itself in strError, which must name the region that
// was refused.
TEST(CallerMatching, RefusesAnUnknownRegion) {
    CallerNameSettings settings;
    settings.strRegion = "XQ";
    std::string strError;
    EXPECT_EQ(CCallerNames::Create(settings, {}, strError), nullptr);
    EXPECT_NE(strError.find("XQ"), std::string::npos);
}

// An empty LC_ALL counts as not set, so LC_TELEPHONE decides and gives GB. Once LC_ALL has a value
// it wins, although LC_TELEPHONE still says en_GB. C.UTF-8 carries no territory, and the result is
// then empty instead of falling back to LC_TELEPHONE. The checks are EXPECTs, so the variables,
// which belong to the whole process, are unset even after a failure.
TEST(CallerMatching, TheRegionComesFromTheLocale) {
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_TELEPHONE", "en_GB.UTF-8", 1);
    EXPECT_EQ(RegionFromLocale(), "GB");
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(RegionFromLocale(), "CN");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(RegionFromLocale(), "");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_TELEPHONE");
}

}  // namespace
}  // namespace velmarik::contacts
