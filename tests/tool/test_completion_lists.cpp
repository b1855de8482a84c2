// The shells' completions offer every method of the tool's table, by its automation name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tools/core/method_table.h"

namespace velmarik::tool {
namespace {

std::string ReadFile(const char* szPath) {
    std::ifstream file(szPath);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(CompletionLists, NameEveryMethodAndCommand) {
    for (const char* szPath : {VELMARIK_BASH_COMPLETION, VELMARIK_ZSH_COMPLETION}) {
        const std::string strScript = ReadFile(szPath);
        ASSERT_FALSE(strScript.empty()) << szPath;
        for (const MethodInfo& method : Methods()) {
            EXPECT_TRUE(std::regex_search(strScript,
                                          std::regex(std::string("\\b") + method.szName + "\\b")))
                << method.szName << " missing in " << szPath;
        }
        for (const char* szCommand : {"list", "monitor", "run", "demo", "serve", "mqtt", "help"}) {
            EXPECT_NE(strScript.find(szCommand), std::string::npos) << szCommand << " in " << szPath;
        }
    }
}

}  // namespace
}  // namespace velmarik::tool
