// The call model on the event sequences that the line state machine gives: what each call's
// record says and what observers are told, with a clock the test moves.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "calls/call_model.h"
#include "tests/calls/call_test_support.h"

namespace velmarik::calls::test {
namespace {

// One step of a table: an event as the control fires it, a host's call, or time passing.
//   ring L S | hook L S | hold L S | key L C | cid L NUMBER | detect S L |
//   dial L DIGITS | dialfail L | wait MS (the clock moves, then Expire runs) | name NAME
void RunStep(CCallModel& model, CFakeClock& clock, const std::string& strStep) {
    // Words are read one at a time, because "wait" and "name" take other operands than the line
    // number and argument the remaining steps share.
    std::istringstream words(strStep);
    std::string strWhat;
    words >> strWhat;
    int nA = 0;
    if (strWhat == "wait") {
        std::int64_t nMs = 0;
        words >> nMs;
        clock.Advance(nMs);
        // Expire runs once, after the whole advance. "wait 7999" followed by "wait 1" therefore
        // checks the model at two moments, "wait 8000" only at the last.
        model.Expire();
        return;
    }
    if (strWhat == "name") {
        std::string strName;
        // std::ws skips the blank after the step word and getline takes the rest, so a name may
        // contain spaces and quotes.
        std::getline(words >> std::ws, strName);
        // The step names no line, so each line with an open call gets the name. Idle lines give no
        // current call and are skipped.
        for (int n = 0; n < CCallModel::LINE_COUNT; ++n) {
            if (const auto current = model.CurrentCall(n)) {
                model.SetCallerName(current->record.uniqueid, strName, "contacts");
            }
        }
        return;
    }
    words >> nA;
    std::string strArg;
    words >> strArg;
    // A missing argument counts as 0. The conversion also runs on digits and numbers, but only
    // ring, hook, hold and detect use its result; cid and dial pass strArg on as text.
    const auto nB = static_cast<std::int16_t>(strArg.empty() ? 0 : std::atoi(strArg.c_str()));
    if (strWhat == "ring") {
        model.OnPhoneRing(nA, nB);
    } else if (strWhat == "hook") {
        model.OnPhoneStateChange(nA, nB);
    } else if (strWhat == "hold") {
        model.OnHoldKey(nA, nB);
    } else if (strWhat == "key") {
        // The key travels as its character code, so "key 0 #" sends '#' and "key 0 0" sends the
        // character '0', not the number 0.
        model.OnPhoneKBDPress(nA, static_cast<unsigned char>(strArg[0]), 0);
    } else if (strWhat == "cid") {
        model.OnIncomingPhone(nA, strArg);
    } else if (strWhat == "detect") {
        model.OnDeviceDetect(static_cast<std::int16_t>(nA), nB);
    } else if (strWhat == "dial") {
        model.NoteDial(nA, strArg);
    } else if (strWhat == "dialfail") {
        model.NoteDialFailed(nA);
    } else {
        // FAIL returns from this function only; the caller's loop goes on with the next step, and
        // the test is already marked as failed.
        FAIL() << "unknown step " << strStep;
    }
}

// What one ended call must show. Times are whole seconds with the fraction cut off, and an empty
// string means the field must be empty, not that it goes unchecked.
struct Expected {
    std::string direction;
    std::string disposition;
    std::string src;
    std::string dst;
    std::int32_t rings;
    std::int64_t duration;
    std::int64_t billsec;
    std::int64_t heldsec;
};

// Steps go in; notices and calls are the expected results. The notices of all lines form one list,
// so their order across lines is checked too, and an empty calls list demands that no call ended.
struct CallCase {
    const char* szName;
    std::vector<std::string> steps;
    std::vector<std::string> notices;
    std::vector<Expected> calls;  // the ended calls, in the order they ended
};

// A failing row is named by its case, not by its bytes.
void PrintTo(const CallCase& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class CallTable : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallTable, GivesTheCallsAndNotices) {
    const CallCase& row = GetParam();
    // The model keeps a pointer to the clock, so the clock is declared first and destroyed last.
    CFakeClock clock;
    CallModelSettings settings;
    settings.strNode = "desk";
    CCallModel model(settings, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    for (const std::string& strStep : row.steps) {
        RunStep(model, clock, strStep);
    }
    // Compares the complete list, so a surplus notice fails a case just as a missing one does.
    EXPECT_EQ(log.Notices(), row.notices);
    const std::vector<CallRecord> ended = log.Ended();
    // An ASSERT, because the loop below indexes row.calls by the position in ended.
    ASSERT_EQ(ended.size(), row.calls.size());
    for (std::size_t i = 0; i < ended.size(); ++i) {
        // Adds the call's index to each failure message within this pass, which tells apart the
        // calls of a case with several.
        SCOPED_TRACE("call " + std::to_string(i));
        const Expected& want = row.calls[i];
        EXPECT_EQ(ended[i].node, "desk");
        EXPECT_EQ(ended[i].direction, want.direction);
        EXPECT_EQ(ended[i].disposition, want.disposition);
        EXPECT_EQ(ended[i].src, want.src);
        EXPECT_EQ(ended[i].dst, want.dst);
        EXPECT_EQ(ended[i].rings, want.rings);
        EXPECT_EQ(ended[i].duration, want.duration);
        EXPECT_EQ(ended[i].billsec, want.billsec);
        EXPECT_EQ(ended[i].heldsec, want.heldsec);
        EXPECT_TRUE(IsCallId(ended[i].uniqueid)) << ended[i].uniqueid;
    }
}

// A ring of the cadence: the ring bit for a second, then three seconds of quiet.
std::vector<std::string> Rings(int nLine, int nCount) {
    // Each ring takes 1000 ms and each pause between rings 3000 ms, so Rings(0, 3) moves the clock
    // 3 * 1000 + 2 * 3000 = 9000 ms.
    std::vector<std::string> steps;
    for (int i = 0; i < nCount; ++i) {
        const std::string strLine = std::to_string(nLine);
        steps.insert(steps.end(),
                     {"ring " + strLine + " 1", "wait 1000", "ring " + strLine + " 0"});
        // No pause follows the last ring. The case itself chooses what comes next, such as
        // answering at once or letting the ring gap run out.
        if (i + 1 < nCount) {
            steps.push_back("wait 3000");
        }
    }
    return steps;
}

// Flattens generated rings and literal steps into one list, so a case can place events before,
// between and after rings.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Expected times follow from the waits. In the first case 1000 + 3000 + 1000 + 500 ms pass before
// the answer and 30000 ms after it: 35.5 s in all, so duration is 35 and billsec 30. A missed call
// stops counting at its last ring report, so three rings give 9 s without the 8 s of silence that
// follow. For the handset keys, 2000 + 3 * 500 + 20000 + 1000 ms make 24 s, and the 1 pressed 20 s
// after the # is not in the number. The last lambda turns szName into the test's name, so names
// must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallTable,
    ::testing::Values(
        CallCase{
            "AnsweredAfterTwoRingsWithCallerId",
            Join({Rings(0, 1),
                  {"cid 0 5551234"},
                  {"wait 3000"},
                  Rings(0, 1),
                  {"wait 500", "hook 0 1", "wait 30000", "hook 0 0"}}),
            {"Started inbound", "Updated ringing", "Updated ringing", "Answered", "Ended answered"},
            {{"inbound", "answered", "5551234", "", 2, 35, 30, 0}}},
        CallCase{"CallerIdBeforeTheFirstRing",
                 Join({{"cid 0 0301234", "wait 200"},
                       Rings(0, 1),
                       {"hook 0 1", "wait 5000", "hook 0 0"}}),
                 {"Started inbound", "Answered", "Ended answered"},
                 {{"inbound", "answered", "0301234", "", 1, 6, 5, 0}}},
        CallCase{
            "MissedOnceTheRingGapPasses",
            Join({Rings(0, 3), {"wait 7999"}, {"wait 1"}}),
            {"Started inbound", "Updated ringing", "Updated ringing", "Missed", "Ended missed"},
            {{"inbound", "missed", "", "", 3, 9, 0, 0}}},
        CallCase{"RepeatedRingBitsAreOneRing",
                 {"ring 0 1", "ring 0 1", "ring 0 1", "ring 0 0", "wait 8000"},
                 {"Started inbound", "Missed", "Ended missed"},
                 {{"inbound", "missed", "", "", 1, 0, 0, 0}}},
        CallCase{"OnHookWhileRingingLeavesItToTheGap",
                 Join({Rings(0, 1), {"hook 0 0", "wait 8000"}}),
                 {"Started inbound", "Missed", "Ended missed"},
                 {{"inbound", "missed", "", "", 1, 1, 0, 0}}},
        CallCase{"OutboundByDial",
                 {"dial 0 0301234567", "hook 0 1", "wait 60000", "hook 0 0"},
                 {"Started outbound", "Ended outbound"},
                 {{"outbound", "outbound", "", "0301234567", 0, 60, 60, 0}}},
        CallCase{"OutboundByDialWithPausesAndOutsideLine",
                 {"dial 0 9P555", "hook 0 1", "dial 0 12", "wait 1000", "hook 0 0"},
                 {"Started outbound", "Updated talking", "Ended outbound"},
                 {{"outbound", "outbound", "", "955512", 0, 1, 1, 0}}},
        CallCase{"DialThatFailedDialledNothing",
                 {"dial 0 123", "dialfail 0", "hook 0 1", "hook 0 0"},
                 {"Started outbound", "Ended outbound"},
                 {{"outbound", "outbound", "", "", 0, 0, 0, 0}}},
        CallCase{"DialLongBeforeTheOffHookIsNotThisCall",
                 {"dial 0 123", "wait 9000", "hook 0 1", "hook 0 0"},
                 {"Started outbound", "Ended outbound"},
                 {{"outbound", "outbound", "", "", 0, 0, 0, 0}}},
        CallCase{"OutboundByHandsetKeys",
                 {"hook 0 1", "wait 2000", "key 0 0", "wait 500", "key 0 3", "wait 500", "key 0 0",
                  "wait 500", "key 0 #", "wait 20000", "key 0 1", "wait 1000", "hook 0 0"},
                 {"Started outbound", "Updated talking", "Updated talking", "Updated talking",
                  "Updated talking", "Ended outbound"},
                 {{"outbound", "outbound", "", "030#", 0, 24, 24, 0}}},
        CallCase{"KeysDuringAnInboundCallAreNoNumber",
                 Join({Rings(0, 1), {"hook 0 1", "key 0 5", "wait 2000", "hook 0 0"}}),
                 {"Started inbound", "Answered", "Ended answered"},
                 {{"inbound", "answered", "", "", 1, 3, 2, 0}}},
        CallCase{
            "HeldAndResumed",
            Join({Rings(0, 1),
                  {"hook 0 1", "wait 10000", "hold 0 1", "hold 0 1", "wait 15000", "hold 0 0",
                   "wait 5000", "hook 0 0"}}),
            {"Started inbound", "Answered", "Updated held", "Updated talking", "Ended answered"},
            {{"inbound", "answered", "", "", 1, 31, 30, 15}}},
        CallCase{
            "HeldLinePutDownEndsTheHoldThenTheCall",
            {"hook 0 1", "wait 4000", "hold 0 1", "wait 6000", "hook 0 2", "wait 2000", "hook 0 0"},
            {"Started outbound", "Updated held", "Updated talking", "Ended outbound"},
            {{"outbound", "outbound", "", "", 0, 12, 12, 6}}},
        CallCase{"EndedWhileHeldCountsTheHoldToTheEnd",
                 {"hook 0 1", "hold 0 1", "wait 3000", "detect 0 0"},
                 {"Started outbound", "Updated held", "Ended interrupted"},
                 {{"outbound", "interrupted", "", "", 0, 3, 3, 3}}},
        // Flash and ZhuanBo leave the line off hook: the adapter reports nothing that ends the
        // call, and what is dialled after the transfer's flash is the talk's.
        CallCase{"FlashAndTransferKeepTheCall",
                 {"dial 0 100", "hook 0 1", "wait 20000", "hook 0 1", "dial 0 200", "wait 10000",
                  "hook 0 0"},
                 {"Started outbound", "Ended outbound"},
                 {{"outbound", "outbound", "", "100", 0, 30, 30, 0}}},
        CallCase{"UnplugMidCallIsInterrupted",
                 Join({Rings(0, 1), {"hook 0 1", "wait 4000", "detect 0 0", "hook 0 0"}}),
                 {"Started inbound", "Answered", "Ended interrupted"},
                 {{"inbound", "interrupted", "", "", 1, 5, 4, 0}}},
        CallCase{"UnplugWhileRingingIsInterrupted",
                 Join({Rings(0, 1), {"detect 0 0", "wait 8000"}}),
                 {"Started inbound", "Ended interrupted"},
                 {{"inbound", "interrupted", "", "", 1, 1, 0, 0}}},
        CallCase{"OffHookAndRingInOneReportIsTheRingAnswered",
                 {"cid 0 777", "hook 0 1", "ring 0 1", "wait 3000", "hook 0 0"},
                 {"Started outbound", "Updated talking", "Answered", "Ended answered"},
                 {{"inbound", "answered", "777", "", 1, 3, 3, 0}}},
        CallCase{"TwoLinesAtOnce",
                 {"ring 0 1", "hook 1 1", "dial 1 42", "wait 1000", "ring 0 0", "hook 0 1",
                  "wait 1000", "hook 1 0", "wait 1000", "hook 0 0"},
                 {"Started inbound", "Started outbound", "Updated talking", "Answered",
                  "Ended outbound", "Ended answered"},
                 {{"outbound", "outbound", "", "42", 0, 2, 2, 0},
                  {"inbound", "answered", "", "", 1, 3, 2, 0}}},
        CallCase{
            "RepeatedOffHookAndStrayOnHookChangeNothing",
            {"hook 0 0", "hook 0 1", "hook 0 1", "hook 0 1", "wait 1000", "hook 0 0", "hook 0 0"},
            {"Started outbound", "Ended outbound"},
            {{"outbound", "outbound", "", "", 0, 1, 1, 0}}},
        CallCase{
            "NameFromASourceAfterTheNumber",
            Join({Rings(0, 1), {"cid 0 5551234", "name Ann O\"Neil", "hook 0 1", "hook 0 0"}}),
            {"Started inbound", "Updated ringing", "Updated ringing", "Answered", "Ended answered"},
            {{"inbound", "answered", "5551234", "", 1, 1, 0, 0}}},
        CallCase{"LinesOutsideTheTableAreIgnored",
                 {"ring 8 1", "hook -1 1", "detect 0 9", "cid 12 1"},
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.szName; });

TEST(CallModel, RecordsTimesAndTheCallerAsCallDetailToolsShowThem) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    // Set before the call begins; the finished record is expected to carry this line's serial.
    model.SetAdapterSerial(2, "SIM0002");
    const std::int64_t nStart = clock.UnixMs();
    model.OnPhoneRing(2, 1);
    model.OnIncomingPhone(2, "5551234");
    clock.Advance(2500);
    model.OnPhoneStateChange(2, 1);
    const auto current = model.CurrentCall(2);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->eState, CallState::Talking);
    // nSince is the moment the present state began, here the answer and not the first ring.
    EXPECT_EQ(current->nSince, nStart + 2500);
    EXPECT_TRUE(model.SetCallerName(current->record.uniqueid, "Ann \"A\" Lee", "contacts"));
    clock.Advance(61'999);
    model.OnPhoneStateChange(2, 0);
    EXPECT_FALSE(model.CurrentCall(2));
    // The call has ended, so its id no longer names an open call and the late name is refused.
    EXPECT_FALSE(model.SetCallerName(current->record.uniqueid, "late", "contacts"));
    // at() throws when no call has ended, which fails the test instead of reading past the end.
    const CallRecord record = log.Ended().at(0);
    EXPECT_EQ(record.line, 2);
    EXPECT_EQ(record.serial, "SIM0002");
    EXPECT_EQ(record.start, nStart);
    EXPECT_EQ(record.answer, nStart + 2500);
    EXPECT_EQ(record.end, nStart + 64'499);
    // 2500 + 61999 = 64499 ms gives 64.
    EXPECT_EQ(record.duration, 64);
    // 61999 ms gives 61, not 62: seconds are cut off, not rounded.
    EXPECT_EQ(record.billsec, 61);
    EXPECT_EQ(record.caller_name, "Ann \"A\" Lee");
    EXPECT_EQ(record.name_source, "contacts");
    // The quotes inside the name are dropped here, since clid puts the name in quotes of its own;
    // caller_name above keeps them.
    EXPECT_EQ(record.clid, "\"Ann A Lee\" <5551234>");
    EXPECT_EQ(FormatTime(record.start), "2027-01-15T08:00:00.000Z");
}

TEST(CallModel, MissedCallEndsAtItsLastRing) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    const std::int64_t nStart = clock.UnixMs();
    model.OnPhoneRing(0, 1);
    clock.Advance(1000);
    model.OnPhoneRing(0, 0);
    const auto ringing = model.CurrentCall(0);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->eState, CallState::Ringing);  // between rings, still ringing
    // The gap runs from the ring report at 1000 ms, not from the start of the call. At 8999 ms the
    // call is still open, and at 9000 ms it is over.
    clock.Advance(7999);
    model.Expire();
    EXPECT_TRUE(model.CurrentCall(0));
    clock.Advance(1);
    model.Expire();
    EXPECT_FALSE(model.CurrentCall(0));
    const std::vector<CallRecord> records = log.Records();
    // The three records belong to the started, missed and ended notices, in that order, which the
    // indexes below rely on.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].disposition, DISPOSITION_MISSED);  // OnCallMissed has the whole record
    // The end is the last ring report, not the moment 8000 ms later when Expire noticed the
    // silence.
    EXPECT_EQ(records[2].end, nStart + 1000);
    // Zero stands for a call that was never answered.
    EXPECT_EQ(records[2].answer, 0);
}

// Both ring reports come at the same instant, so the gap starts at 0 ms. With 3000 ms set, the
// call is open at 2999 and gone at exactly 3000, so the limit itself already counts as passed.
TEST(CallModel, RingGapIsASetting) {
    CFakeClock clock;
    CallModelSettings settings;
    settings.ringGap = std::chrono::milliseconds(3000);
    CCallModel model(settings, &clock);
    model.OnPhoneRing(0, 1);
    model.OnPhoneRing(0, 0);
    clock.Advance(2999);
    model.Expire();
    EXPECT_TRUE(model.CurrentCall(0));
    clock.Advance(1);
    model.Expire();
    EXPECT_FALSE(model.CurrentCall(0));
}

TEST(CallModel, EndAllInterruptsEveryOpenCall) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    model.OnPhoneRing(0, 1);
    model.OnPhoneStateChange(3, 1);
    model.EndAll();
    const std::vector<CallRecord> ended = log.Ended();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].disposition, DISPOSITION_INTERRUPTED);
    EXPECT_EQ(ended[1].disposition, DISPOSITION_INTERRUPTED);
    EXPECT_FALSE(model.CurrentCall(0));
    EXPECT_FALSE(model.CurrentCall(3));
}

TEST(CallModel, CallIdsSortAsTheCallsBegan) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    for (int i = 0; i < 50; ++i) {
        model.OnPhoneStateChange(0, 1);
        model.OnPhoneStateChange(0, 0);
        // The clock moves only after calls 0, 10, 20, 30 and 40, so up to ten calls share a
        // millisecond. Time alone cannot order them; the ids must also rise within one
        // millisecond.
        if (i % 10 == 0) {
            clock.Advance(1);
        }
    }
    const std::vector<CallRecord> ended = log.Ended();
    ASSERT_EQ(ended.size(), 50u);
    for (std::size_t i = 1; i < ended.size(); ++i) {
        // Strictly less, so this proves the ids distinct as well as sorted as plain text.
        EXPECT_LT(ended[i - 1].uniqueid, ended[i].uniqueid);
    }
    // In the 8-4-4-4-12 text form, index 14 follows 8 digits, a hyphen, 4 digits and a hyphen,
    // which makes it the version digit.
    EXPECT_EQ(ended[0].uniqueid[14], '7');  // version 7
}

TEST(CallModel, RemovedObserverHearsNothingMore) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNoticeLog log;
    model.AddObserver(&log);
    // Added a second time on purpose of the count below: the single "Started outbound" shows that
    // a repeated add does not double the notices.
    model.AddObserver(&log);
    model.OnPhoneStateChange(0, 1);
    // One removal is enough after two adds; the on-hook event that follows must leave no "Ended"
    // line in the log.
    model.RemoveObserver(&log);
    model.OnPhoneStateChange(0, 0);
    EXPECT_EQ(log.Notices(), std::vector<std::string>{"Started outbound"});
}

// An observer that looks a name up and sets it from inside the notice, as a cached lookup would.
class CNamingObserver final : public ICallObserver {
  public:
    explicit CNamingObserver(CCallModel& model) : m_model(model) {}
    void OnCallStarted(const CallRecord& record) override {
        // Calls back into the model while it is still delivering the notice, so the model must not
        // hold a lock here that SetCallerName needs. The call must also already be findable by its
        // id when observers hear of it.
        m_model.SetCallerName(record.uniqueid, "Reception", "contacts");
    }

  private:
    // Only a reference, so the model must outlive this observer.
    CCallModel& m_model;
};

TEST(CallModel, ObserverMaySetTheNameFromItsNotice) {
    CFakeClock clock;
    CCallModel model({"desk"}, &clock);
    CNamingObserver naming(model);
    CNoticeLog log;
    // Registered ahead of the log, so the name is set while another observer still waits for its
    // own started notice.
    model.AddObserver(&naming);
    model.AddObserver(&log);
    model.OnPhoneRing(1, 1);
    const auto current = model.CurrentCall(1);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->record.caller_name, "Reception");
}

TEST(CallTime, FormatsAndParsesUtc) {
    std::int64_t nMs = 0;
    ASSERT_TRUE(ParseTime("2027-01-15T08:00:00.250Z", nMs));
    EXPECT_EQ(nMs, 1'800'000'000'250);
    EXPECT_EQ(FormatTime(nMs), "2027-01-15T08:00:00.250Z");
    // A date alone means midnight UTC, 8 hours or 28'800'000 ms before the 08:00 value used above.
    ASSERT_TRUE(ParseTime("2027-01-15", nMs));
    EXPECT_EQ(nMs, 1'799'971'200'000);
    // A blank may replace the T, and the seconds may be left out.
    ASSERT_TRUE(ParseTime("2027-01-15 08:00", nMs));
    EXPECT_EQ(nMs, 1'800'000'000'000);
    // In turn: nothing, a year alone, month 13, a stray character after the date, a one-digit
    // hour, a word, and a decimal point without digits.
    for (const char* szBad : {"", "2027", "2027-13-01", "2027-01-15x", "2027-01-15T8:00",
                              "yesterday", "2027-01-15T08:00:00.Z"}) {
        EXPECT_FALSE(ParseTime(szBad, nMs)) << szBad;
    }
    // Zero means "no time", as in the answer field of a missed call, so it gives empty text rather
    // than 1970.
    EXPECT_EQ(FormatTime(0), "");
}

}  // namespace
}  // namespace velmarik::calls::test

namespace velmarik::calls::test {
namespace {

// The calendar arithmetic agrees with the C library's gmtime, across leap days and centuries.
TEST(CallTime, AgreesWithGmtime) {
    // The values include the last millisecond of 1 January 1970, 29 February of 2000 and 2024, the
    // last millisecond of 28 February 2100, which is no leap year, and two moments before 1970.
    // Zero is absent because FormatTime gives no text for it.
    for (const std::int64_t nMs :
         {std::int64_t{1}, std::int64_t{86'399'999}, std::int64_t{951'782'400'000},
          std::int64_t{1'709'164'800'123}, std::int64_t{4'107'542'399'999},
          std::int64_t{1'800'000'000'250}, std::int64_t{-1'000}, std::int64_t{-86'400'001}}) {
        // Division in C++ cuts towards zero, so negative values are shifted first to round down.
        // For -86'400'001 the sum is -86'401'000 and the result -86'401, which is 23:59:59 on 30
        // December 1969; plain division would give -86'400, a second too late.
        const std::time_t nSeconds =
            static_cast<std::time_t>(nMs >= 0 ? nMs / 1000 : (nMs - 999) / 1000);
        std::tm parts{};
        gmtime_r(&nSeconds, &parts);
        char szWant[64];
        std::strftime(szWant, sizeof szWant, "%Y-%m-%dT%H:%M:%S", &parts);
        const std::string strGot = FormatTime(nMs);
        // The first 19 characters run up to the seconds, which is all strftime wrote. The
        // milliseconds are checked by the round trip through ParseTime below.
        EXPECT_EQ(strGot.substr(0, 19), szWant) << nMs;
        std::int64_t nBack = 0;
        ASSERT_TRUE(ParseTime(strGot, nBack)) << strGot;
        EXPECT_EQ(nBack, nMs) << strGot;
    }
}

}  // namespace
}  // namespace velmarik::calls::test
