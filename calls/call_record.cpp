// The call record's times and derived fields.
#include "calls/call_record.h"

#include <cstdio>
#include <ctime>

namespace velmarik::calls {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (H. Hinnant's
// civil calendar algorithms): plain arithmetic, where timegm and gmtime_r would consult the
// time zone for every one of a listing's many rows.
std::int64_t DaysFromCivil(std::int64_t nYear, unsigned nMonth, unsigned nDay) {
    // Counting the year from March puts the leap day last, so the month lengths before it do not
    // shift. 2024-02-29 becomes day 365 of year 2023, and the result is day 19782.
    nYear -= nMonth <= 2 ? 1 : 0;
    // Integer division rounds toward zero; the shift by 399 makes it round down, so that year -1
    // falls in era -1 and nYearOfEra stays within 0 to 399.
    const std::int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const auto nYearOfEra = static_cast<unsigned>(nYear - nEra * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31, 61, 92 and
    // so on.
    const unsigned nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
    const unsigned nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    return nEra * 146097 + static_cast<std::int64_t>(nDayOfEra) - 719468;
}

void CivilFromDays(std::int64_t nDays, std::int64_t& nYear, unsigned& nMonth, unsigned& nDay) {
    nDays += 719468;
    const std::int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const auto nDayOfEra = static_cast<unsigned>(nDays - nEra * 146097);
    // Taking the leap days off first keeps the last day of a leap year in its own year: day 1460
    // gives 1459 / 365 = 3, where 1460 / 365 would already give 4.
    const unsigned nYearOfEra =
        (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const unsigned nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const unsigned nMp = (5 * nDayOfYear + 2) / 153;
    nDay = nDayOfYear - (153 * nMp + 2) / 5 + 1;
    nMonth = nMp < 10 ? nMp + 3 : nMp - 9;
    nYear = static_cast<std::int64_t>(nYearOfEra) + nEra * 400 + (nMonth <= 2 ? 1 : 0);
}

}  // namespace

const char* CallStateName(CallState eState) {
    switch (eState) {
        case CallState::Ringing:
            return "ringing";
        case CallState::Talking:
            return "talking";
        case CallState::Held:
            return "held";
        case CallState::Ended:
            return "ended";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new state lacks its case.
    return "ended";
}

std::string FormatTime(std::int64_t nMs) {
    if (nMs == 0) {
        return {};
    }
    // Rounds down for moments before 1970 too: -1 ms gives day -1 and 86,399,999 ms within it,
    // hence 23:59:59.999 of 1969-12-31 and no negative hour.
    const std::int64_t nDays = (nMs >= 0 ? nMs : nMs - 86'399'999) / 86'400'000;
    const std::int64_t nInDay = nMs - nDays * 86'400'000;
    std::int64_t nYear = 0;
    unsigned nMonth = 0;
    unsigned nDay = 0;
    CivilFromDays(nDays, nYear, nMonth, nDay);
    char szText[64];
    std::snprintf(szText, sizeof szText, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(nYear), nMonth, nDay, static_cast<int>(nInDay / 3'600'000),
                  static_cast<int>(nInDay / 60'000 % 60), static_cast<int>(nInDay / 1000 % 60),
                  static_cast<int>(nInDay % 1000));
    return szText;
}

bool ParseTime(const std::string& strText, std::int64_t& nMs) {
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMilli = 0;
    std::size_t i = 0;
    // Reads exactly nCount digits and moves i past them. A failure may leave i part of the way,
    // which does no harm because the callers below then give up.
    const auto Digits = [&](std::size_t nCount, int& nValue) {
        if (i + nCount > strText.size()) {
            return false;
        }
        nValue = 0;
        for (std::size_t n = 0; n < nCount; ++n, ++i) {
            const char c = strText[i];
            if (c < '0' || c > '9') {
                return false;
            }
            nValue = nValue * 10 + (c - '0');
        }
        return true;
    };
    const auto Take = [&](char c) {
        if (i < strText.size() && strText[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    if (!Digits(4, nYear) || !Take('-') || !Digits(2, nMonth) || !Take('-') || !Digits(2, nDay)) {
        return false;
    }
    if (i < strText.size()) {
        if (!Take('T') && !Take(' ')) {
            return false;
        }
        if (!Digits(2, nHour) || !Take(':') || !Digits(2, nMinute)) {
            return false;
        }
        if (Take(':')) {
            if (!Digits(2, nSecond)) {
                return false;
            }
            if (Take('.')) {
                int nFraction = 0;
                const std::size_t nStart = i;
                while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9' &&
                       i - nStart < 3) {
                    nFraction = nFraction * 10 + (strText[i++] - '0');
                }
                if (i == nStart) {
                    return false;
                }
                // The digits are a fraction, so missing places are filled with zeros: ".5" is read
                // as 5 and becomes 500 ms.
                for (std::size_t n = i - nStart; n < 3; ++n) {
                    nFraction *= 10;
                }
                while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9') {
                    ++i;  // beyond milliseconds
                }
                nMilli = nFraction;
            }
        }
        // The Z is optional, so the result goes unused; whatever else follows, such as "+01:00",
        // fails the length test below.
        Take('Z');
    }
    // Second 60 is let through for a leap second and runs over into the next minute. nMs is
    // written only after this test, so a refused text leaves it as it was.
    if (i != strText.size() || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour > 23 ||
        nMinute > 59 || nSecond > 60) {
        return false;
    }
    nMs = ((DaysFromCivil(nYear, static_cast<unsigned>(nMonth), static_cast<unsigned>(nDay)) * 24 +
            nHour) *
               60 +
           nMinute) *
              60'000 +
          std::int64_t{nSecond} * 1000 + nMilli;
    return true;
}

std::string MakeClid(const std::string& strName, const std::string& strNumber) {
    if (strName.empty()) {
        return strNumber;
    }
    std::string strClid = "\"";
    for (const char c : strName) {
        // A quote inside the name would end the quoted part early, so it is dropped: Front "A"
        // Desk with 201 gives "Front A Desk" <201>.
        if (c != '"') {
            strClid += c;
        }
    }
    return strClid + "\" <" + strNumber + ">";
}

void FillDurations(CallRecord& record) {
    // An open call has end 0, which is not after start, so its duration is 0. From 1000 to 6900 ms
    // gives 5 seconds.
    record.duration = record.end > record.start ? (record.end - record.start) / 1000 : 0;
    // Without the test on answer, an unanswered call would be counted from 1970.
    record.billsec =
        record.answer != 0 && record.end > record.answer ? (record.end - record.answer) / 1000 : 0;
}

}  // namespace velmarik::calls
