// Caller names in the call model's records: from the address books at once, from the lookup
// server when its answer comes, and never for another call than the one that rang.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "contacts/call_name_feeder.h"
#include "lookup_server_process.h"
#include "temp_folder.h"
#include "tests/calls/call_test_support.h"

namespace velmarik::contacts {
namespace {

using namespace std::chrono_literals;
using calls::test::CFakeClock;
using calls::test::CNoticeLog;
using test::CLookupServer;
using test::CTempFolder;

std::unique_ptr<CCallerNames> Names(const CTempFolder& folder, const std::string& strUrl = {}) {
    CallerNameSettings settings;
    settings.contactPaths = {folder.Write("book.vcf",
                                          "BEGIN:VCARD\nVERSION:3.0\nFN:Anna Becker\n"
                                          "TEL:+49 40 1234567\nEND:VCARD\n")};
    settings.strRegion = "DE";
    settings.bWatch = false;
    settings.lookup.strUrlTemplate = strUrl;
    settings.lookup.strJsonField = "contact.name";
    std::string strError;
    auto pNames = CCallerNames::Create(settings, {}, strError);
    EXPECT_NE(pNames, nullptr) << strError;
    return pNames;
}

TEST(CallNames, AnInboundCallGetsTheNameOfItsNumber) {
    CTempFolder folder;
    auto pNames = Names(folder);
    CFakeClock clock;
    calls::CCallModel model({}, &clock);
    CCallNameFeeder feeder(model, *pNames);
    CNoticeLog log;
    model.AddObserver(&log);

    // The number comes between the first and the second ring, as lines send it.
    model.OnPhoneRing(0, 1);
    model.OnIncomingPhone(0, "0401234567");
    const auto call = model.CurrentCall(0);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->record.caller_name, "Anna Becker");
    EXPECT_EQ(call->record.name_source, NAME_SOURCE_CONTACTS);
    EXPECT_EQ(call->record.clid, "\"Anna Becker\" <0401234567>");

    // A number that came before the ring belongs to the call the ring begins.
    model.OnPhoneRing(0, 0);
    clock.Advance(20000);
    model.Expire();
    model.OnIncomingPhone(1, "040 1234567");
    model.OnPhoneRing(1, 1);
    EXPECT_EQ(model.CurrentCall(1)->record.caller_name, "Anna Becker");

    model.OnIncomingPhone(2, "0409999999");
    model.OnPhoneRing(2, 1);
    EXPECT_EQ(model.CurrentCall(2)->record.caller_name, "");
    model.RemoveObserver(&log);
}

TEST(CallNames, AnOutboundCallIsNotNamedFromTheBooks) {
    CTempFolder folder;
    auto pNames = Names(folder);
    CFakeClock clock;
    calls::CCallModel model({}, &clock);
    CCallNameFeeder feeder(model, *pNames);
    model.NoteDial(0, "0401234567");
    model.OnPhoneStateChange(0, 1);
    ASSERT_TRUE(model.CurrentCall(0).has_value());
    EXPECT_EQ(model.CurrentCall(0)->record.caller_name, "");
}

TEST(CallNames, TheLookupsNameReachesTheCallWhenItComes) {
    CTempFolder folder;
    CLookupServer server(folder);
    auto pNames = Names(folder, server.Base() + "/json?n={e164}");
    CFakeClock clock;
    calls::CCallModel model({}, &clock);
    CCallNameFeeder feeder(model, *pNames);
    CNoticeLog log;
    model.AddObserver(&log);
    model.OnPhoneRing(3, 1);
    model.OnIncomingPhone(3, "0409999999");
    // The record is updated on the lookup's thread once the server has answered.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (model.CurrentCall(3)->record.caller_name.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const calls::CallRecord record = model.CurrentCall(3)->record;
    EXPECT_EQ(record.caller_name, "CRM +49409999999");
    EXPECT_EQ(record.name_source, NAME_SOURCE_LOOKUP);
    EXPECT_EQ(record.clid, "\"CRM +49409999999\" <0409999999>");
    EXPECT_EQ(server.Requests().size(), 1u);
    model.RemoveObserver(&log);
}

}  // namespace
}  // namespace velmarik::contacts
