// The hook events of calls as the call model tells them: which events, in which order, and when
// ringing goes out with the caller's number and name, on a clock the test moves.
#include <gtest/gtest.h>

#include <sstream>

#include "calls/call_model.h"
#include "hooks/call_event_feed.h"
#include "tests/calls/call_test_support.h"
#include "tests/hooks/hook_test_support.h"

namespace velmarik::hooks::test {
namespace {

using calls::test::CFakeClock;

// One step: an event of the control, a name found, or time passing (the clock moves, then both
// the model and the feed look at their waits).
//   ring L S | hook L S | cid L NUMBER | key L C | detect S L | dial L DIGITS | name L NAME |
//   wait MS | recorded L PATH
struct Bed {
    CFakeClock clock;
    calls::CCallModel model;
    CCallEventFeed feed;
    CEventLog log;

    explicit Bed(std::chrono::milliseconds nameWait = {})
        : model(Settings(), &clock), feed(FeedSettings(nameWait), &clock) {
        feed.AddSink(&log);
        model.AddObserver(&feed);
    }
    static calls::CallModelSettings Settings() {
        calls::CallModelSettings settings;
        settings.strNode = "desk";
        return settings;
    }
    static CallEventFeedSettings FeedSettings(std::chrono::milliseconds nameWait) {
        CallEventFeedSettings settings;
        settings.nameWait = nameWait;
        return settings;
    }
    void Run(const std::vector<std::string>& steps) {
        for (const std::string& strStep : steps) {
            std::istringstream words(strStep);
            std::string strWhat, strArg;
            int nA = 0;
            words >> strWhat >> nA;
            std::getline(words >> std::ws, strArg);
            const auto nB = static_cast<std::int16_t>(std::atoi(strArg.c_str()));
            if (strWhat == "wait") {
                clock.Advance(nA);
                model.Expire();
                feed.Expire();
            } else if (strWhat == "ring") {
                model.OnPhoneRing(nA, nB);
            } else if (strWhat == "hook") {
                model.OnPhoneStateChange(nA, nB);
            } else if (strWhat == "cid") {
                model.OnIncomingPhone(nA, strArg);
            } else if (strWhat == "key") {
                model.OnPhoneKBDPress(nA, static_cast<unsigned char>(strArg[0]), 0);
            } else if (strWhat == "detect") {
                model.OnDeviceDetect(static_cast<std::int16_t>(nA), nB);
            } else if (strWhat == "dial") {
                model.NoteDial(nA, strArg);
            } else if (strWhat == "name") {
                const auto current = model.CurrentCall(nA);
                ASSERT_TRUE(current.has_value()) << strStep;
                model.SetCallerName(current->record.uniqueid, strArg, "contacts");
            } else {
                FAIL() << "unknown step " << strStep;
            }
        }
    }
};

struct FeedCase {
    const char* szName;
    int nNameWaitMs;
    std::vector<std::string> steps;
    std::vector<std::string> events;
};

void PrintTo(const FeedCase& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class FeedTable : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedTable, SendsTheEventsInOrder) {
    const FeedCase& row = GetParam();
    Bed bed(std::chrono::milliseconds(row.nNameWaitMs));
    bed.Run(row.steps);
    EXPECT_EQ(bed.log.Lines(), row.events);
    // Every event has an id of its own, and every event of a call names that call.
    const auto events = bed.log.Events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(calls::IsCallId(events[i].strId)) << events[i].strId;
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(events[i].strId, events[j].strId);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FeedTable,
    ::testing::Values(
        FeedCase{"NumberBeforeTheRingGoesOutWithTheFirstRing",
                 0,
                 {"cid 0 4930123", "ring 0 1", "wait 1000", "ring 0 0", "wait 3000", "ring 0 1",
                  "hook 0 1", "wait 5000", "hook 0 0"},
                 {"ringing 0 4930123", "answered 0 4930123", "ended 0 4930123"}},
        FeedCase{"NumberAfterTheFirstRingIsWaitedFor",
                 0,
                 {"ring 0 1", "wait 1000", "ring 0 0", "wait 500", "cid 0 4930123", "wait 2500",
                  "ring 0 1", "hook 0 1", "hook 0 0"},
                 {"ringing 0 4930123", "answered 0 4930123", "ended 0 4930123"}},
        FeedCase{"NoNumberRingingAfterTheHold",
                 0,
                 {"ring 2 1", "wait 1000", "ring 2 0", "wait 2999"},
                 {}},
        FeedCase{"NoNumberRingingOnceTheHoldHasPassed",
                 0,
                 {"ring 2 1", "wait 1000", "ring 2 0", "wait 3000", "ring 2 1", "wait 1000",
                  "ring 2 0", "cid 2 555"},
                 {"ringing 2 "}},
        FeedCase{"AnsweredBeforeTheNumberSendsRingingFirst",
                 0,
                 {"ring 1 1", "hook 1 1", "wait 2000", "hook 1 0"},
                 {"ringing 1 ", "answered 1 ", "ended 1 "}},
        FeedCase{"MissedCallRingingMissedEnded",
                 0,
                 {"cid 3 02012345678", "ring 3 1", "wait 1000", "ring 3 0", "wait 3000", "ring 3 1",
                  "wait 1000", "ring 3 0", "wait 8000"},
                 {"ringing 3 02012345678", "missed 3 02012345678", "ended 3 02012345678"}},
        FeedCase{"OutboundHasNoRinging",
                 0,
                 {"hook 4 1", "dial 4 5551234", "wait 20000", "hook 4 0"},
                 {"ended 4 5551234"}},
        FeedCase{"NameWaitedForAfterTheNumber",
                 1000,
                 {"cid 0 4930123", "ring 0 1", "wait 300", "name 0 Anna Schmidt", "wait 700",
                  "ring 0 0", "hook 0 1", "hook 0 0"},
                 {"ringing 0 4930123 Anna Schmidt", "answered 0 4930123 Anna Schmidt",
                  "ended 0 4930123 Anna Schmidt"}},
        FeedCase{"NameThatComesTooLateIsInTheLaterEvents",
                 1000,
                 {"cid 0 4930123", "ring 0 1", "wait 1000", "name 0 Anna", "ring 0 0", "hook 0 1",
                  "hook 0 0"},
                 {"ringing 0 4930123", "answered 0 4930123 Anna", "ended 0 4930123 Anna"}},
        FeedCase{"UnpluggedWhileRingingIsStillRung",
                 0,
                 {"ring 5 1", "detect 0 5"},
                 {"ringing 5 ", "ended 5 "}},
        FeedCase{"TwoLinesInterleaved",
                 0,
                 {"cid 0 111", "ring 0 1", "cid 1 222", "ring 1 1", "hook 1 1", "hook 0 1",
                  "hook 0 0", "hook 1 0"},
                 {"ringing 0 111", "ringing 1 222", "answered 1 222", "answered 0 111",
                  "ended 0 111", "ended 1 222"}}));

TEST(CallEventFeed, EventsCarryTheWholeRecordAsJson) {
    Bed bed;
    bed.Run({"cid 0 \"'; DROP TABLE calls; --", "ring 0 1", "hook 0 1", "wait 3000", "hook 0 0"});
    const auto events = bed.log.Events();
    ASSERT_EQ(events.size(), 3U);
    const std::string strJson = HookEventJson(events[2]);
    EXPECT_NE(strJson.find("\"event\":\"ended\""), std::string::npos) << strJson;
    EXPECT_NE(strJson.find("\"call_id\":\"" + events[2].record.uniqueid + "\""), std::string::npos);
    EXPECT_NE(strJson.find("\"disposition\":\"answered\""), std::string::npos) << strJson;
    EXPECT_NE(strJson.find("\"billsec\":3"), std::string::npos) << strJson;
    EXPECT_NE(strJson.find(R"("number":"\"'; DROP TABLE calls; --")"), std::string::npos)
        << strJson;
    const std::string strBody = HookBodyForAttempt(strJson, 1800000000);
    EXPECT_EQ(strBody.substr(strBody.size() - 24), ",\"timestamp\":1800000000}");
}

}  // namespace
}  // namespace velmarik::hooks::test
