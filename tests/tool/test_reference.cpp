// The reference is the method and event tables: every row says what it must, and the three forms
// made from them carry every row.
#include <gtest/gtest.h>

#include <string>

#include "tools/core/event_table.h"
#include "tools/core/method_table.h"
#include "tools/core/reference.h"

namespace velmarik::tool {
namespace {

TEST(Reference, DescribesEveryMethodWithEachParameter) {
    const std::string strMarkdown = ReferenceMarkdown();
    const std::string strMan = ReferenceManSections();
    for (const MethodInfo& method : Methods()) {
        const std::string strName = method.szName;
        for (const char* szPart :
             {method.szDoes, method.szResult, method.szBlocks, method.szLeadsTo}) {
            EXPECT_STRNE(szPart, "") << strName;
        }
        const std::string strHelp = MethodHelp(method);
        for (const Param& param : method.params) {
            EXPECT_STRNE(param.szMeaning, "") << strName << " " << param.szName;
            EXPECT_NE(strHelp.find(param.szName), std::string::npos) << strName;
        }
        EXPECT_NE(strMarkdown.find("### " + strName + "\n"), std::string::npos) << strName;
        EXPECT_NE(strMan.find("\\fB" + strName + "\\fR"), std::string::npos) << strName;
    }
}

TEST(Reference, DescribesEveryEventWithEachParameterAndStateValue) {
    const std::string strMarkdown = ReferenceMarkdown();
    for (const EventInfo& event : Events()) {
        const std::string strName = event.szName;
        EXPECT_STRNE(event.szWhen, "") << strName;
        ASSERT_FALSE(event.params.empty()) << strName;
        for (const EventParam& param : event.params) {
            EXPECT_STRNE(param.szMeaning, "") << strName << " " << param.szName;
            for (const EventValue& value : param.values) {
                EXPECT_STRNE(value.szLabel, "") << strName;
                EXPECT_STRNE(value.szMeaning, "") << strName;
            }
        }
        EXPECT_NE(strMarkdown.find("### " + strName + "\n"), std::string::npos) << strName;
        EXPECT_NE(EventHelp(event).find(strName), std::string::npos) << strName;
    }
}

// The tool prints these words for the events' states, from the same table.
TEST(Reference, GivesTheToolsWordsForEveryStateValue) {
    struct Row {
        const char* szEvent;
        const char* szParam;
        int nValue;
        const char* szLabel;
    };
    for (const Row& row :
         {Row{"OnPhoneStateChange", "bState", 2, "hold ended (on hook while held)"},
          Row{"OnPhoneStateChange", "bState", 1, "off hook"},
          Row{"OnHoldKey", "param", 0, "back from hold"},
          Row{"OnDeviceDetect", "bState", 1, "adapter plugged in"},
          Row{"OnPhoneRing", "bState", 0, "ringing stopped"}}) {
        const char* szLabel = EventValueLabel(row.szEvent, row.szParam, row.nValue);
        ASSERT_NE(szLabel, nullptr) << row.szEvent << " " << row.nValue;
        EXPECT_STREQ(szLabel, row.szLabel);
    }
    EXPECT_EQ(EventValueLabel("OnPhoneStateChange", "bState", 3), nullptr);
}

TEST(Reference, MapsEveryKeyCodeOnce) {
    ASSERT_EQ(KeyCodes().size(), 16U);
    for (std::size_t i = 0; i < KeyCodes().size(); ++i) {
        EXPECT_EQ(KeyCodes()[i].nCode, static_cast<int>(i));
    }
    EXPECT_EQ(KeyCodes()[13].nKey, 'p');
    EXPECT_EQ(KeyCodes()[10].nKey, 0);
}

}  // namespace
}  // namespace velmarik::tool
