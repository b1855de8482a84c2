// Report lengths and identifier use read from report descriptors, against what Windows' HID
// capabilities give for the same devices.
#include "devicelink/linux/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarik {
namespace {

struct LayoutCase {
    std::string strName;
    std::vector<std::uint8_t> descriptor;
    std::optional<HidReportLayout> expected;
};

void PrintTo(const LayoutCase& row, std::ostream* pStream) {
    *pStream << row.strName;
}

class ReportDescriptorTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReportDescriptorTest, GivesTheLongestReportsAndWhetherTheyAreNumbered) {
    const LayoutCase& row = GetParam();
    const std::optional<HidReportLayout> layout = ParseReportDescriptor(row.descriptor);
    ASSERT_EQ(layout.has_value(), row.expected.has_value());
    if (layout) {
        EXPECT_EQ(layout->nInputLength, row.expected->nInputLength);
        EXPECT_EQ(layout->nOutputLength, row.expected->nOutputLength);
        EXPECT_EQ(layout->bNumberedReports, row.expected->bNumberedReports);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportDescriptorTest,
    ::testing::Values(
        LayoutCase{"AdapterWithoutReportIds",
                   {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor page, collection
                    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                    0x95, 0x08, 0x09, 0x01, 0x81, 0x02,  // 8 × 8 bits in
                    0x09, 0x02, 0x91, 0x02,              // 8 × 8 bits out, same globals
                    0xC0},
                   HidReportLayout{9, 9, false}},
        LayoutCase{"KeyboardAndConsumerWithReportIds",
                   {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01,  // report 1: keyboard
                    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,              // 8 × 1 bit in
                    0x75, 0x08, 0x95, 0x01, 0x81, 0x01,              // 1 × 8 bits in, constant
                    0x75, 0x01, 0x95, 0x05, 0x91, 0x02,              // 5 × 1 bit out
                    0x75, 0x03, 0x95, 0x01, 0x91, 0x01,              // 3 bits out, constant
                    0x75, 0x08, 0x95, 0x06, 0x81, 0x00,              // 6 × 8 bits in
                    0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,  // report 2: consumer
                    0x75, 0x10, 0x95, 0x05, 0x81, 0x00,                    // 5 × 16 bits in
                    0xC0},
                   // Report 2's 10 bytes are the longest input; report 1's one byte the only
                   // output.
                   HidReportLayout{11, 2, true}},
        LayoutCase{
            "MouseWithInputReportsOnly",
            {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
             0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  // 3 buttons
             0x95, 0x01, 0x75, 0x05, 0x81, 0x01,  // 5 bits padding
             0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02,
             0x81, 0x06,  // x, y
             0xC0, 0xC0},
            HidReportLayout{4, 0, false}},
        LayoutCase{"FieldsRoundedUpToWholeBytes",
                   {0x75, 0x03, 0x95, 0x03, 0x81, 0x02,   // 9 bits in
                    0x75, 0x01, 0x95, 0x01, 0x91, 0x02},  // 1 bit out
                   HidReportLayout{3, 2, false}},
        LayoutCase{"FeatureReportsCountForNeither",
                   {0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // 4 bytes in
                    0x95, 0x40, 0xB1, 0x02},             // 64 bytes feature
                   HidReportLayout{5, 0, false}},
        LayoutCase{"PopRestoresSizeAndCount",
                   {0x75, 0x08, 0x95, 0x02, 0xA4,        // push 2 × 8 bits
                    0x75, 0x10, 0x95, 0x04, 0x91, 0x02,  // 4 × 16 bits out
                    0xB4, 0x81, 0x02},                   // pop, 2 × 8 bits in
                   HidReportLayout{3, 9, false}},
        LayoutCase{"LongItemIsPassedOver",
                   {0xFE, 0x02, 0x10, 0xAA, 0xBB,  // long item, 2 data bytes
                    0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
                   HidReportLayout{2, 0, false}},
        LayoutCase{"TwoByteReportSizeData",
                   {0x76, 0x00, 0x01, 0x95, 0x01, 0x81, 0x02},  // 1 × 256 bits in
                   HidReportLayout{33, 0, false}},
        LayoutCase{"EmptyDescriptorHasNoReports", {}, HidReportLayout{0, 0, false}},
        LayoutCase{"ItemCutShort", {0x75, 0x08, 0x96, 0x01}, std::nullopt},
        LayoutCase{"LongItemCutShort", {0xFE, 0x04, 0x10, 0xAA}, std::nullopt},
        LayoutCase{"ReportIdZero", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, std::nullopt},
        LayoutCase{"PopWithoutPush", {0xB4}, std::nullopt},
        LayoutCase{"ReportTooLongForSixteenBits",
                   {0x77, 0x00, 0x00, 0x01, 0x00,  // report size 65536 bits
                    0x95, 0x10, 0x81, 0x02},       // × 16
                   std::nullopt}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.strName; });

}  // namespace
}  // namespace velmarik
