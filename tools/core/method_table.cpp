// The method table: one row per automation method, each with its parameters and its call.
#include "tools/core/method_table.h"

#include <algorithm>
#include <cctype>

#include "tools/core/script_syntax.h"

namespace velmarik::tool {

namespace {

std::int32_t I4(const std::vector<ArgValue>& args, std::size_t i) {
    return std::get<std::int32_t>(args[i]);
}
std::int16_t I2(const std::vector<ArgValue>& args, std::size_t i) {
    return static_cast<std::int16_t>(std::get<std::int32_t>(args[i]));
}
const std::string& Text(const std::vector<ArgValue>& args, std::size_t i) {
    return std::get<std::string>(args[i]);
}

constexpr Param LINE{"lAudioDeviceID", ParamKind::I4};

// A method of one line and one 16-bit parameter, the commonest shape.
template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t, std::int16_t)>
CallResult LineAndShort(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0), I2(a, 1)), std::nullopt};
}

template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t)>
CallResult LineOnly(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0)), std::nullopt};
}

template <std::int16_t (CVelmarikControl::*METHOD)(std::int32_t, const std::string&)>
CallResult LineAndText(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {(c.*METHOD)(I4(a, 0), Text(a, 1)), std::nullopt};
}

CallResult CallInit(CVelmarikControl& c, const std::vector<ArgValue>&) {
    return {c.Init(), std::nullopt};
}

CallResult CallGetSerialNo(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    std::string number;
    const std::int16_t nResult = c.GetSerialNo(I4(a, 0), number);
    return {nResult, number};
}

CallResult CallStartRecordFile(CVelmarikControl& c, const std::vector<ArgValue>& a) {
    return {c.StartRecordFile(I4(a, 0), Text(a, 1), I2(a, 2)), std::nullopt};
}

using C = CVelmarikControl;

}  // namespace

const std::vector<MethodInfo>& Methods() {
    static const std::vector<MethodInfo> methods = {
        {"Dial", {LINE, {"OutNum", ParamKind::Text}}, LineAndText<&C::Dial>},
        {"OnHand", {LINE}, LineOnly<&C::OnHand>},
        {"GetPhoneState", {LINE}, LineOnly<&C::GetPhoneState>},
        {"Init", {}, CallInit},
        {"Flash", {LINE, {"nFlashTime", ParamKind::I2}}, LineAndShort<&C::Flash>},
        {"StopRecord", {LINE}, LineOnly<&C::StopRecord>},
        {"OffHand", {LINE}, LineOnly<&C::OffHand>},
        {"RingSet", {LINE, {"nRing", ParamKind::I2}}, LineAndShort<&C::RingSet>},
        {"SetVOIPIO", {LINE, {"nStatus", ParamKind::I2}}, LineAndShort<&C::SetVOIPIO>},
        {"SetTalkRecIO", {LINE, {"nStatus", ParamKind::I2}}, LineAndShort<&C::SetTalkRecIO>},
        {"SetLiuyanRecIO", {LINE, {"nStatus", ParamKind::I2}}, LineAndShort<&C::SetLiuyanRecIO>},
        {"SetSerialNo", {LINE, {"number", ParamKind::Text}}, LineAndText<&C::SetSerialNo>},
        {"GetSerialNo", {LINE}, CallGetSerialNo},
        {"Mute", {LINE, {"bOn", ParamKind::I2}}, LineAndShort<&C::Mute>},
        {"Hold", {LINE, {"bOn", ParamKind::I2}}, LineAndShort<&C::Hold>},
        {"SetDialTone", {LINE, {"bOn", ParamKind::I2}}, LineAndShort<&C::SetDialTone>},
        {"SetAutoAnswer", {LINE, {"bOn", ParamKind::I2}}, LineAndShort<&C::SetAutoAnswer>},
        {"SetFlashTime", {LINE, {"nFlashTime", ParamKind::I2}}, LineAndShort<&C::SetFlashTime>},
        {"SetOutcode", {LINE, {"outcode", ParamKind::Text}}, LineAndText<&C::SetOutcode>},
        {"StartRecordFile",
         {LINE, {"strFileName", ParamKind::Text}, {"nType", ParamKind::I2}},
         CallStartRecordFile},
        {"ZhuanBo", {LINE, {"nZhuanboTime", ParamKind::I2}}, LineAndShort<&C::ZhuanBo>},
    };
    return methods;
}

const MethodInfo* FindMethod(std::string_view name) {
    const std::string strUpper = ToUpper(name);
    for (const MethodInfo& method : Methods()) {
        if (ToUpper(method.szName) == strUpper) {
            return &method;
        }
    }
    return nullptr;
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and adjacent swaps.
// Three rows of the table are all it looks back on, so they are all it keeps: every unknown word
// of a script or a request pays this once per method.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    std::vector<std::size_t> beforeLast(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t nCost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + nCost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], beforeLast[j - 2] + 1);
            }
        }
        std::swap(beforeLast, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

}  // namespace

const MethodInfo* SuggestMethod(std::string_view name) {
    // Long enough a name to be a misspelling rather than a different word.
    constexpr std::size_t MAX_NAME = 64;
    if (name.empty() || name.size() > MAX_NAME) {
        return nullptr;
    }
    const MethodInfo* pBest = nullptr;
    std::size_t nBest = std::max<std::size_t>(1, name.size() / 3) + 1;
    for (const MethodInfo& method : Methods()) {
        const std::size_t nDistance = EditDistance(name, method.szName);
        if (nDistance < nBest) {
            nBest = nDistance;
            pBest = &method;
        }
    }
    return pBest;
}

bool IsFailure(const MethodInfo& method, std::int32_t nResult) {
    const std::string_view name = method.szName;
    if (name == "Init") {
        return nResult != 0;
    }
    if (name == "GetPhoneState") {
        return nResult == 2;
    }
    return nResult == 0;
}

std::variant<ArgValue, std::string> ParseArg(const Param& param, std::string_view word) {
    if (param.eKind == ParamKind::Text) {
        return ArgValue{std::string(word)};
    }
    const bool bShort = param.eKind == ParamKind::I2;
    const std::int64_t nMin = bShort ? INT16_MIN : INT32_MIN;
    const std::int64_t nMax = bShort ? INT16_MAX : INT32_MAX;
    const std::optional<std::int64_t> nValue = ParseInteger(word);
    if (!nValue || *nValue < nMin || *nValue > nMax) {
        return "bad number \"" + std::string(word) + "\" for " + param.szName + " (" +
               (bShort ? "16" : "32") + "-bit integer)";
    }
    return ArgValue{static_cast<std::int32_t>(*nValue)};
}

std::string Signature(const MethodInfo& method) {
    std::string strSignature = std::string(method.szName) + " takes " +
                               std::to_string(method.params.size()) +
                               (method.params.size() == 1 ? " argument" : " arguments");
    if (!method.params.empty()) {
        strSignature += ":";
        for (const Param& param : method.params) {
            strSignature += std::string(" ") + param.szName;
        }
    }
    return strSignature;
}

}  // namespace velmarik::tool
