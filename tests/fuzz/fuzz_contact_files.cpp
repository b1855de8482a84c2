// libFuzzer target: feeds arbitrary bytes to the address-book readers (vCard and CSV), which read
// whatever files the user points --contacts at; every name that comes out must be UTF-8 without
// control characters, and every entry must name its file and a line within it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/contact_readers.h"
#include "contacts/text_encoding.h"

namespace {

void Require(bool bCondition) {
    if (!bCondition) {
        std::abort();
    }
}

void Check(const velmarik::contacts::ParsedFile& parsed, std::string_view text) {
    const auto nLines = static_cast<std::uint32_t>(
        1 + std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }));
    for (const velmarik::contacts::ContactNumber& number : parsed.numbers) {
        Require(!number.strName.empty() && velmarik::contacts::IsUtf8(number.strName));
        for (const char c : number.strName) {
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
        Require(number.strFile == "fuzz" && number.nLine >= 1 && number.nLine <= nLines);
    }
    for (const velmarik::contacts::FileDiagnostic& diagnostic : parsed.diagnostics) {
        Require(diagnostic.strFile == "fuzz" && diagnostic.nLine <= nLines);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    Check(velmarik::contacts::ReadVcard(text, "fuzz"), text);
    Check(velmarik::contacts::ReadCsv(text, "fuzz"), text);
    return 0;
}
