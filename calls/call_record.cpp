// The call record's times and derived fields.
#include "calls/call_record.h"

#include <cstdio>
#include <ctime>

namespace velmarik::calls {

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
    return "ended";
}

std::string FormatTime(std::int64_t nMs) {
    if (nMs == 0) {
        return {};
    }
    const std::int64_t nSeconds = nMs >= 0 ? nMs / 1000 : (nMs - 999) / 1000;
    const std::time_t nTime = static_cast<std::time_t>(nSeconds);
    std::tm parts{};
    gmtime_r(&nTime, &parts);
    char szText[64];
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<int>(nMs - nSeconds * 1000));
    return szText;
}

bool ParseTime(const std::string& strText, std::int64_t& nMs) {
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMilli = 0;
    std::size_t i = 0;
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
                for (std::size_t n = i - nStart; n < 3; ++n) {
                    nFraction *= 10;
                }
                while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9') {
                    ++i;  // beyond milliseconds
                }
                nMilli = nFraction;
            }
        }
        Take('Z');
    }
    if (i != strText.size() || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour > 23 ||
        nMinute > 59 || nSecond > 60) {
        return false;
    }
    std::tm parts{};
    parts.tm_year = nYear - 1900;
    parts.tm_mon = nMonth - 1;
    parts.tm_mday = nDay;
    parts.tm_hour = nHour;
    parts.tm_min = nMinute;
    parts.tm_sec = nSecond;
    const std::time_t nTime = timegm(&parts);
    nMs = static_cast<std::int64_t>(nTime) * 1000 + nMilli;
    return true;
}

std::string MakeClid(const std::string& strName, const std::string& strNumber) {
    if (strName.empty()) {
        return strNumber;
    }
    std::string strClid = "\"";
    for (const char c : strName) {
        if (c != '"') {
            strClid += c;
        }
    }
    return strClid + "\" <" + strNumber + ">";
}

void FillDurations(CallRecord& record) {
    record.duration = record.end > record.start ? (record.end - record.start) / 1000 : 0;
    record.billsec =
        record.answer != 0 && record.end > record.answer ? (record.end - record.answer) / 1000 : 0;
}

}  // namespace velmarik::calls
