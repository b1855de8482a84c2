// libFuzzer target: feeds arbitrary bytes to the tool's line grammar, which takes every line of a
// script, of velmarik serve's standard input and of a command line. It must neither crash nor
// accept what it then cannot stand behind: a number it accepts is the integer a plain parser
// reads, and a call it accepts has arguments within their bounds.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/core/call_checks.h"
#include "tools/core/script_runner.h"
#include "tools/core/script_syntax.h"

namespace {

void Require(bool bCondition) {
    if (!bCondition) {
        std::abort();
    }
}

// strtoll as C gives it: an optional sign, then decimal digits, or hexadecimal ones after 0x.
void CheckNumber(const std::string& strWord) {
    const std::optional<std::int64_t> nValue = velmarik::tool::ParseInteger(strWord);
    if (!nValue) {
        return;
    }
    std::string_view digits = strWord;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    const bool bHex =
        digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    errno = 0;
    char* pEnd = nullptr;
    const long long nPlain = std::strtoll(strWord.c_str(), &pEnd, bHex ? 16 : 10);
    Require(errno == 0);
    Require(pEnd == strWord.c_str() + strWord.size());
    Require(nPlain == *nValue);
    // Blanks are no part of a number; strtoll would skip them in front.
    Require(strWord.find_first_of(" \t\r\n") == std::string::npos);
}

void CheckCall(const velmarik::tool::MethodLine& line) {
    Require(line.pMethod != nullptr);
    Require(line.args.size() == line.pMethod->params.size());
    Require(!velmarik::tool::CheckArgBounds(*line.pMethod, line.args));
    for (std::size_t i = 0; i < line.args.size(); ++i) {
        const velmarik::tool::ParamKind eKind = line.pMethod->params[i].eKind;
        if (eKind == velmarik::tool::ParamKind::Text) {
            Require(std::holds_alternative<std::string>(line.args[i]));
            continue;
        }
        const std::int32_t nValue = std::get<std::int32_t>(line.args[i]);
        if (eKind == velmarik::tool::ParamKind::I2) {
            Require(nValue >= INT16_MIN && nValue <= INT16_MAX);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strLine(reinterpret_cast<const char*>(pData), nSize);
    const velmarik::tool::Tokenized tokens = velmarik::tool::Tokenize(strLine);
    Require(tokens.strError.empty() || tokens.words.empty());
    for (const std::string& strWord : tokens.words) {
        CheckNumber(strWord);
    }
    // The whole line as one word too: a word that came in quotes may hold anything.
    CheckNumber(strLine);
    for (const bool bSimulated : {false, true}) {
        const auto prepared = velmarik::tool::PrepareLine(tokens.words, bSimulated);
        if (const auto* pLine = std::get_if<velmarik::tool::ScriptLine>(&prepared)) {
            if (const auto* pCall = std::get_if<velmarik::tool::MethodLine>(pLine)) {
                CheckCall(*pCall);
            }
            if (std::holds_alternative<velmarik::tool::SimCommand>(*pLine)) {
                Require(bSimulated);
            }
        } else {
            Require(!std::get<std::string>(prepared).empty());
        }
    }
    return 0;
}
