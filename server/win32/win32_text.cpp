// Conversions between the control's 8-bit texts and the host's UTF-16 strings.
#include "server/win32/win32_text.h"

#include <climits>
#include <cstdint>
#include <cwchar>

namespace velmarik {

namespace {

// Converts between 8-bit text and UTF-16 in both directions, on top of the Windows conversion
// calls. Each code page conversion runs twice, first to measure and then to fill a buffer of that
// size. Going wide, empty, oversized or failed input gives an empty string. Going narrow, one
// helper serves a lenient caller, which turns failure into empty text, and an exact one, which
// passes it on as nullopt.
std::wstring MultiByteToWide(UINT nCodePage, std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int nBytes = static_cast<int>(text.size());
    // The explicit length leaves the terminator out of the count, so the view needs no NUL at its
    // end.
    const int nChars = ::MultiByteToWideChar(nCodePage, 0, text.data(), nBytes, nullptr, 0);
    if (nChars <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(nChars), L'\0');
    ::MultiByteToWideChar(nCodePage, 0, text.data(), nBytes, wide.data(), nChars);
    return wide;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    return MultiByteToWide(CP_UTF8, text);
}

namespace {

std::optional<std::string> BstrToCodePage(BSTR bstr, bool bExactly) {
    if (bstr == nullptr) {
        return std::string();
    }
    // SysStringLen bounds the search, and the scan stops earlier at an embedded NUL: "ab\0c" gives
    // 2.
    const std::size_t nLength = ::wcsnlen(bstr, ::SysStringLen(bstr));
    if (nLength == 0) {
        return std::string();
    }
    if (nLength > INT_MAX) {
        return std::nullopt;
    }
    const int nChars = static_cast<int>(nLength);
    // UTF-8 as the system code page holds every character; only a lone surrogate has no bytes,
    // and UTF-8 takes neither of the other flags.
    const bool bUtf8 = ::GetACP() == CP_UTF8;
    DWORD dwFlags = 0;
    if (bExactly) {
        dwFlags = bUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    }
    BOOL bUsedDefault = FALSE;
    // Windows rejects this pointer for UTF-8, so there the invalid-character flag alone reports a
    // failure.
    BOOL* const pUsedDefault = bExactly && !bUtf8 ? &bUsedDefault : nullptr;
    const int nBytes =
        ::WideCharToMultiByte(CP_ACP, dwFlags, bstr, nChars, nullptr, 0, nullptr, pUsedDefault);
    if (nBytes <= 0 || bUsedDefault) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(nBytes), '\0');
    if (::WideCharToMultiByte(CP_ACP, dwFlags, bstr, nChars, text.data(), nBytes, nullptr,
                              pUsedDefault) != nBytes ||
        bUsedDefault) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::string BstrToAnsi(BSTR bstr) {
    return BstrToCodePage(bstr, false).value_or(std::string());
}

std::optional<std::string> BstrToAnsiExactly(BSTR bstr) {
    return BstrToCodePage(bstr, true);
}

BSTR AnsiToBstr(std::string_view text) {
    const std::wstring wide = MultiByteToWide(CP_ACP, text);
    // Empty or unconvertible text still makes a BSTR of length 0, not a null one.
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

BSTR BytesToBstr(std::string_view bytes) {
    BSTR bstr = ::SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size()));
    if (bstr == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Going through signed char fixes the sign whatever the compiler's plain char is: 0xE9
        // becomes -23, then 0xFFE9.
        const auto nWidened = static_cast<std::int16_t>(static_cast<signed char>(bytes[i]));
        bstr[i] = static_cast<wchar_t>(static_cast<std::uint16_t>(nWidened));
    }
    return bstr;
}

void WriteDiagnosticLine(std::wstring_view line) {
    std::wstring text = L"Velmarik: ";
    text += line;
    text += L"\n";
    ::OutputDebugStringW(text.c_str());
}

}  // namespace velmarik
