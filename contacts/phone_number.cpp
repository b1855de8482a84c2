// Normalisation through libphonenumber, with its logging kept off the user's terminal.
#include "contacts/phone_number.h"

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace velmarik::contacts {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// The library logs parse failures to standard error by default; ours are told per entry instead.
const PhoneNumberUtil& Util() {
    static std::once_flag once;
    std::call_once(once, [] {
        PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger());
    });
    return *PhoneNumberUtil::GetInstance();
}

std::string Upper(std::string_view text) {
    std::string strUpper(text);
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strUpper;
}

std::string DigitsOf(std::string_view text) {
    std::string strDigits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            strDigits += c;
        }
    }
    return strDigits;
}

}  // namespace

CNumberNormalizer::CNumberNormalizer(std::string_view region)
    : m_strRegion(IsKnownRegion(region) ? Upper(region) : "ZZ") {}

bool CNumberNormalizer::IsKnownRegion(std::string_view region) {
    if (region.size() != 2) {
        return false;
    }
    return Util().GetCountryCodeForRegion(Upper(region)) != 0;
}

NormalizedNumber CNumberNormalizer::Normalize(std::string_view number) const {
    NormalizedNumber normalized;
    normalized.strDigits = DigitsOf(number);
    if (normalized.strDigits.empty()) {
        return normalized;
    }
    const PhoneNumberUtil& util = Util();
    PhoneNumber parsed;
    // A number possible only within its area ("12", seven digits in the US) names no one
    // number of the plan: it is compared by its digits.
    if (util.Parse(std::string(number), m_strRegion, &parsed) !=
            PhoneNumberUtil::NO_PARSING_ERROR ||
        util.IsPossibleNumberWithReason(parsed) != PhoneNumberUtil::IS_POSSIBLE) {
        return normalized;
    }
    util.Format(parsed, PhoneNumberUtil::E164, &normalized.strE164);
    normalized.strExtension = parsed.extension();
    normalized.bValid = util.IsValidNumber(parsed);
    return normalized;
}

NormalizedNumber CNumberNormalizer::NormalizeCaller(std::string_view number,
                                                    std::string_view outcode) const {
    if (outcode.empty() || number.size() <= outcode.size() || !number.starts_with(outcode)) {
        return Normalize(number);
    }
    NormalizedNumber stripped = Normalize(number.substr(outcode.size()));
    if (stripped.bValid) {
        return stripped;
    }
    NormalizedNumber whole = Normalize(number);
    return whole.bValid ? whole : stripped;
}

std::string RegionFromLocale() {
    for (const char* szName : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
        const char* szValue = std::getenv(szName);
        if (szValue == nullptr || *szValue == '\0') {
            continue;
        }
        // language[_TERRITORY][.codeset][@modifier]
        const std::string_view value(szValue);
        const std::size_t nUnderscore = value.find('_');
        if (nUnderscore == std::string_view::npos || nUnderscore + 3 > value.size()) {
            return {};
        }
        const std::string_view territory = value.substr(nUnderscore + 1, 2);
        return CNumberNormalizer::IsKnownRegion(territory) ? Upper(territory) : std::string();
    }
    return {};
}

}  // namespace velmarik::contacts
