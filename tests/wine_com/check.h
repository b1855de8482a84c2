// A small check helper for the test programs that run under Wine, where GoogleTest is not
// cross-built: each failed check prints its place and values, and the program's exit code counts
// the failures.
#pragma once

#include <cstdio>
#include <cwchar>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "server/win32/com_sdk.h"

namespace velmarik::check {

// Counts checks and failures in shared inline globals and turns them into printed lines and an
// exit code. CHECK and CHECK_EQ go through Count or Equal, which raise the number of checks, and
// call Fail on a mismatch; the test then goes on. CScope objects maintain the case name that Fail
// prints, and Finish reports the totals at the end. The globals have no lock, so checks belong on
// one thread.
inline int g_nChecks = 0;
inline int g_nFailures = 0;
// Nested names joined by a slash, such as "Invoke / Flash on hook"; empty outside any scope.
inline std::string g_strScope;

inline std::string Describe(std::wstring_view text) {
    std::string out = "L\"";
    for (wchar_t ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char szEscape[12];
            std::snprintf(szEscape, sizeof(szEscape), "\\u%04X", static_cast<unsigned>(ch));
            out += szEscape;
        }
    }
    return out + "\"";
}
inline std::string Describe(const std::wstring& text) {
    return Describe(std::wstring_view(text));
}
inline std::string Describe(const wchar_t* pszText) {
    // Null is shown without quotes, which tells it from an empty text.
    return pszText == nullptr ? "(null)" : Describe(std::wstring_view(pszText));
}
inline std::string Describe(const std::string& text) {
    return "\"" + text + "\"";
}
inline std::string Describe(const char* pszText) {
    return pszText == nullptr ? "(null)" : Describe(std::string(pszText));
}
inline std::string Describe(const GUID& guid) {
    // The text form of a GUID takes 38 characters and a terminator, so 40 are enough.
    wchar_t szGuid[40] = {};
    ::StringFromGUID2(guid, szGuid, 40);
    return Describe(szGuid);
}
template <std::size_t N>
std::string Describe(const wchar_t (&text)[N]) {
    // The view ends at the first null, so neither the terminator nor an unused tail of the array
    // is shown.
    return Describe(std::wstring_view(text));
}
template <std::size_t N>
std::string Describe(const char (&text)[N]) {
    return Describe(std::string(text));
}
template <typename T>
std::string Describe(const T& value) {
    std::ostringstream out;
    // Decimal serves counts and hex serves codes: as a 32-bit long, 0x80020005 prints as
    // -2147352571 (0xffffffff80020005), its sign carried into the upper half.
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        out << static_cast<long long>(value) << " (0x" << std::hex
            << static_cast<unsigned long long>(value) << ")";
    } else {
        out << value;
    }
    return out.str();
}

inline void Fail(const char* pszFile, int nLine, const std::string& message) {
    ++g_nFailures;
    std::printf("FAIL %s:%d%s%s: %s\n", pszFile, nLine, g_strScope.empty() ? "" : " in ",
                g_strScope.c_str(), message.c_str());
    // Flushed at once so that the line survives a later crash.
    std::fflush(stdout);
}

template <typename A, typename B>
bool Equal(const A& a, const B& b) {
    ++g_nChecks;
    if constexpr (std::is_same_v<A, GUID> && std::is_same_v<B, GUID>) {
        return ::IsEqualGUID(a, b) != FALSE;
    } else {
        return a == b;
    }
}

// Names the case that the checks within it belong to, for the failure messages. The test's
// thread.
class CScope {
  public:
    explicit CScope(std::string name) : m_previous(g_strScope) {
        g_strScope = m_previous.empty() ? std::move(name) : m_previous + " / " + name;
    }
    // Puts back the text saved at construction, so nested scopes must end innermost first, as
    // local objects do.
    ~CScope() { g_strScope = m_previous; }
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;

  private:
    std::string m_previous;
};

// 0 when every check passed, else the count of failures (at most 255, as exit codes reach the
// shell).
inline bool Count(bool bPassed) {
    ++g_nChecks;
    return bPassed;
}

inline int Finish(const char* pszProgram) {
    std::printf("%s: %s (%d checks, %d failed)\n", pszProgram, g_nFailures == 0 ? "PASS" : "FAIL",
                g_nChecks, g_nFailures);
    std::fflush(stdout);
    // Capped because a shell that keeps the low eight bits would see 256 failures as 0, a success.
    return g_nFailures > 255 ? 255 : g_nFailures;
}

}  // namespace velmarik::check

#define CHECK(condition)                                                         \
    do {                                                                         \
        if (!::velmarik::check::Count(static_cast<bool>(condition))) {           \
            ::velmarik::check::Fail(__FILE__, __LINE__, "expected " #condition); \
        }                                                                        \
    } while (0)

// Each argument is evaluated once and bound to a reference, so calls with side effects are fine
// here. The descriptions are built only when the comparison fails.
#define CHECK_EQ(actual, expected)                                                               \
    do {                                                                                         \
        const auto& checkActual_ = (actual);                                                     \
        const auto& checkExpected_ = (expected);                                                 \
        if (!::velmarik::check::Equal(checkActual_, checkExpected_)) {                           \
            ::velmarik::check::Fail(__FILE__, __LINE__,                                          \
                                    #actual " is " + ::velmarik::check::Describe(checkActual_) + \
                                        ", expected " +                                          \
                                        ::velmarik::check::Describe(checkExpected_));            \
        }                                                                                        \
    } while (0)
