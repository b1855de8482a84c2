// libFuzzer target: feeds arbitrary bytes to the status-report decoder, which runs on every report
// an adapter sends and must neither over-read nor yield values outside the protocol's ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/status_report.h"

namespace {

void Require(bool bCondition) {
    if (!bCondition) {
        std::abort();
    }
}

struct CheckReport {
    void operator()(const velmarik::KeyReport& report) const {
        constexpr std::string_view KEY_CHARS = "0123456789*#p";
        Require(report.chKey == 0 ||
                KEY_CHARS.find(static_cast<char>(report.chKey)) != std::string_view::npos);
    }
    void operator()(const velmarik::CallerIdReport& report) const {
        Require(report.strNumber.size() <= 14);
        Require(report.strNumber.find_first_not_of("0123456789:*#") == std::string::npos);
    }
    void operator()(const velmarik::StateReport&) const {}
    void operator()(const velmarik::StopLiuyanReport&) const {}
    void operator()(const velmarik::MuteKeyReport&) const {}
    void operator()(const velmarik::SerialReport&) const {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // libFuzzer's own buffer may have slack after it; a buffer of exactly nSize bytes lets ASan
    // catch a read one past the end.
    const auto pReport = std::make_unique<std::uint8_t[]>(nSize);
    if (nSize > 0) {
        std::memcpy(pReport.get(), pData, nSize);
    }

    const auto decoded = velmarik::DecodeStatusReport(pReport.get(), nSize);
    const auto fromSpan =
        velmarik::DecodeStatusReport(std::span<const std::uint8_t>(pReport.get(), nSize));
    Require(decoded == fromSpan);

    if (nSize < 2) {
        Require(!decoded.has_value());
    }
    if (nSize >= 9 && pReport[1] >= velmarik::PHONE_RPT_KEY &&
        pReport[1] <= velmarik::PHONE_RPT_SERIAL) {
        Require(decoded.has_value());
    }
    if (decoded.has_value()) {
        // The variant lists its alternatives in report-type order, 1 to 6.
        Require(nSize >= 2 && decoded->index() + 1 == pReport[1]);
        std::visit(CheckReport{}, *decoded);
    }
    return 0;
}
