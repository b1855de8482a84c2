// The serial-number query: which replies it takes, how long it waits on virtual time, and what it
// leaves in the caller's text.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device_link_fixture.h"

namespace velmarik::devicelink_tests {
namespace {

// Seven characters and the closing zero fill the caller's eight bytes exactly, so a failed query
// that touched the text, even just to empty it, would show.
constexpr char UNTOUCHED[8] = "zzzzzzz";

// Builds the nine bytes of a reply as the adapter sends it: 00, 06, then the seven bytes of the
// number, zeros included.
std::vector<std::uint8_t> SerialReport(const std::array<std::uint8_t, 7>& data) {
    std::vector<std::uint8_t> report{0x00, 0x06};
    report.insert(report.end(), data.begin(), data.end());
    return report;
}

// Not derived from a GoogleTest class, so that it can be combined with both the parameterised and
// the plain test class below.
class SerialQueryFixture : protected DeviceLinkFixture {
  protected:
    // Adapters A and B in slots 0 and 1.
    void StartWithTwoAdapters() {
        platform.PlugAdapter("A");
        platform.PlugAdapter("B");
        ASSERT_EQ(StartManager(), 1);
        platform.ClearWrites();
    }

    // The query's result, its text and how long it took.
    std::string Query(std::int32_t nLine) {
        char text[8];
        // Copies the closing zero too, so the text can be read as a string even if the query
        // leaves it alone.
        std::memcpy(text, UNTOUCHED, sizeof text);
        const Millis mark = clock.Now();
        const std::int32_t nResult = pManager->ReadSerialNo(nLine, text);
        // One string lets a single comparison cover all three, as in: 1 "AB" 0ms.
        return std::to_string(nResult) + " \"" + std::string(text) + "\" " +
               std::to_string(MsSince(mark)) + "ms";
    }
};

struct QueryRow {
    std::string strName;
    // Runs once the adapters are in their slots and before the query, so it can script replies,
    // faults and hooks by path.
    std::function<void(CFakeHidPlatform&)> arrange;
    // 0 and 1 have adapters, 3 is free, and -1 and 8 lie outside the table.
    std::int32_t nLine;
    // "<result> "<text after the query>" <ms taken>".
    std::string strOutcome;
    // What went to the adapters.
    std::vector<std::string> written;
    friend void PrintTo(const QueryRow& row, std::ostream* pOut) { *pOut << row.strName; }
};

class SerialQueryTest : public ::testing::TestWithParam<QueryRow>, protected SerialQueryFixture {};

TEST_P(SerialQueryTest, TakesOnlyTheQueriedLinesReplyWithinTwoSeconds) {
    StartWithTwoAdapters();
    GetParam().arrange(platform);
    const Millis mark = Mark();
    EXPECT_EQ(Query(GetParam().nLine), GetParam().strOutcome);
    // The request is expected even where no reply comes; the refused lines must send none.
    EXPECT_EQ(WritesSince(mark), GetParam().written);
    // A serial reply, taken or dropped, must not also reach the host as an event.
    EXPECT_EQ(target.PostedSince(mark), std::vector<std::string>{});
}

// A failed query leaves the z's in place. The wait is 2000 ms and starts when the write has ended,
// so a stalled write adds its own 500 and gives 2500.
INSTANTIATE_TEST_SUITE_P(
    Replies, SerialQueryTest,
    ::testing::Values(
        QueryRow{"ReplyOfTwoCharacters",
                 [](CFakeHidPlatform& platform) {
                     platform.SetSerialReply("A", {'A', 'B', 0, 0, 0, 0, 0});
                 },
                 0,
                 "1 \"AB\" 0ms",
                 {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"ReplyOfSevenCharacters",
                 [](CFakeHidPlatform& platform) {
                     // Seven characters leave no zero in the reply, so the closing zero in the
                     // eighth byte has to come from the query.
                     platform.SetSerialReply("B", {'1', '2', '3', '4', '5', '6', '7'});
                 },
                 1,
                 "1 \"1234567\" 0ms",
                 {"0 B 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"TextEndsAtTheFirstZeroByte",
                 [](CFakeHidPlatform& platform) {
                     // Y and Z follow the zero byte, so they are not part of the text when it is
                     // read as a C string.
                     platform.SetSerialReply("A", {'X', 0, 'Y', 'Z', 0, 0, 0});
                 },
                 0,
                 "1 \"X\" 0ms",
                 {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"ReplyFromAnotherLineIsDropped",
                 [](CFakeHidPlatform& platform) {
                     // The hook fires on the query's own write, so the reply arrives while the
                     // query is under way and not before it, when it would count as an old one.
                     platform.SetOnWrite("A", [&platform](const std::vector<std::uint8_t>&) {
                         platform.InjectReport("B", SerialReport({'C', 'D', 0, 0, 0, 0, 0}));
                     });
                 },
                 0,
                 "0 \"zzzzzzz\" 2000ms",
                 {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"ReplyFromAnotherLineThenFromTheQueriedOne",
                 [](CFakeHidPlatform& platform) {
                     platform.SetOnWrite("A", [&platform](const std::vector<std::uint8_t>&) {
                         // The wrong line answers first. Its reply must neither end the wait nor
                         // take the place of A's, which follows in the same instant.
                         platform.InjectReport("B", SerialReport({'C', 'D', 0, 0, 0, 0, 0}));
                         platform.InjectReport("A", SerialReport({'A', 'B', 0, 0, 0, 0, 0}));
                     });
                 },
                 0,
                 "1 \"AB\" 0ms",
                 {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"NoReply",
                 [](CFakeHidPlatform&) {},
                 0,
                 "0 \"zzzzzzz\" 2000ms",
                 {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{
            "DeadlineCountsFromTheEndOfTheWrite",
            [](CFakeHidPlatform& platform) { platform.SetFaults("A", {.bStallWrites = true}); },
            0,
            "0 \"zzzzzzz\" 2500ms",
            {"0 A 00 0F 00 FF FF FF FF FF FF"}},
        QueryRow{"FreeLineGivesZeroAtOnce", [](CFakeHidPlatform&) {}, 3, "0 \"zzzzzzz\" 0ms", {}},
        QueryRow{
            "LineMinusOneGivesZeroAtOnce", [](CFakeHidPlatform&) {}, -1, "0 \"zzzzzzz\" 0ms", {}},
        QueryRow{"LineEightGivesZeroAtOnce", [](CFakeHidPlatform&) {}, 8, "0 \"zzzzzzz\" 0ms", {}}),
    RowName<QueryRow>);

class SerialQueryTimingTest : public ::testing::Test, protected SerialQueryFixture {
  protected:
    // Injects the reply into the adapter after the delay, from a thread of its own.
    void ReplyLater(const std::string& strPath, Millis delay,
                    const std::array<std::uint8_t, 7>& serial) {
        // The path and the bytes are captured by value, since the thread uses them after this
        // function has returned.
        m_pReplier = After(delay, [this, strPath, serial] {
            platform.InjectReport(strPath, SerialReport(serial));
        });
    }

    // Kept in the fixture so that a test can join the thread after its queries.
    std::unique_ptr<IHidThread> m_pReplier;
};

TEST_F(SerialQueryTimingTest, ReplyDuringTheWaitEndsItAtOnce) {
    StartWithTwoAdapters();
    ReplyLater("A", Millis{700}, {'S', 'N', '4', '2', 0, 0, 0});
    EXPECT_EQ(Query(0), "1 \"SN42\" 700ms");
    m_pReplier->Join();
}

TEST_F(SerialQueryTimingTest, LateReplyIsClearedByTheNextQuery) {
    StartWithTwoAdapters();
    // The first query ends at 2000 ms and the sleep lasts until 3000, so this reply falls between
    // the two queries.
    ReplyLater("A", Millis{2500}, {'O', 'L', 'D', 0, 0, 0, 0});
    EXPECT_EQ(Query(0), "0 \"zzzzzzz\" 2000ms");
    clock.SleepFor(Millis{1000});
    m_pReplier->Join();
    // The late reply was kept for line 0, but this query must wait for a reply of its own.
    EXPECT_EQ(Query(0), "0 \"zzzzzzz\" 2000ms");
    platform.SetSerialReply("A", {'N', 'E', 'W', 0, 0, 0, 0});
    // The old reply does not get in the way of a proper one either.
    EXPECT_EQ(Query(0), "1 \"NEW\" 0ms");
}

TEST_F(SerialQueryTimingTest, LateReplyOfThePreviouslyQueriedLineIsDropped) {
    StartWithTwoAdapters();
    ReplyLater("B", Millis{2500}, {'O', 'L', 'D', 0, 0, 0, 0});
    EXPECT_EQ(Query(1), "0 \"zzzzzzz\" 2000ms");
    // Line 1's reply comes half a second into the query of line 0.
    EXPECT_EQ(Query(0), "0 \"zzzzzzz\" 2000ms");
    m_pReplier->Join();
}

TEST_F(SerialQueryTimingTest, UnplugDuringTheWaitGivesZeroAfterTwoSeconds) {
    StartWithTwoAdapters();
    // The request has already been written by then. Unlike a stalled write, the wait for a reply
    // is not cut short by the unplug.
    m_pReplier = After(Millis{300}, [this] { platform.Unplug("A"); });
    EXPECT_EQ(Query(0), "0 \"zzzzzzz\" 2000ms");
    m_pReplier->Join();
}

}  // namespace
}  // namespace velmarik::devicelink_tests
