// The shells' completions offer every method and event of the tool's tables, by its automation
// name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tools/core/event_table.h"
#include "tools/core/method_table.h"

namespace velmarik::tool {
namespace {

// Reads each completion script whole and searches its text for the names in the tool's method
// table and for a fixed list of commands.
std::string ReadFile(const char* szPath) {
    std::ifstream file(szPath);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(CompletionLists, NameEveryMethodEventAndCommand) {
    for (const char* szPath : {VELMARIK_BASH_COMPLETION, VELMARIK_ZSH_COMPLETION}) {
        const std::string strScript = ReadFile(szPath);
        ASSERT_FALSE(strScript.empty()) << szPath;
        for (const MethodInfo& method : Methods()) {
            EXPECT_TRUE(std::regex_search(strScript,
                                          std::regex(std::string("\\b") + method.szName + "\\b")))
                << method.szName << " missing in " << szPath;
        }
        for (const EventInfo& event : Events()) {
            EXPECT_TRUE(std::regex_search(strScript,
                                          std::regex(std::string("\\b") + event.szName + "\\b")))
                << event.szName << " missing in " << szPath;
        }
        for (const char* szCommand : {"list", "monitor", "run", "demo", "serve", "mqtt", "help"}) {
            EXPECT_NE(strScript.find(szCommand), std::string::npos) << szCommand << " in " << szPath;
        }
    }
}

}  // namespace
}  // namespace velmarik::tool
