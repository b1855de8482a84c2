// Conversions between the control's 8-bit texts and the host's UTF-16 strings.
#include "server/win32/win32_text.h"

#include <climits>
#include <cwchar>

namespace velmarik {

namespace {

std::wstring MultiByteToWide(UINT nCodePage, std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int nBytes = static_cast<int>(text.size());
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

std::string BstrToAnsi(BSTR bstr) {
    if (bstr == nullptr) {
        return {};
    }
    const std::size_t nLength = ::wcsnlen(bstr, ::SysStringLen(bstr));
    if (nLength == 0 || nLength > INT_MAX) {
        return {};
    }
    const int nChars = static_cast<int>(nLength);
    const int nBytes = ::WideCharToMultiByte(CP_ACP, 0, bstr, nChars, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, bstr, nChars, text.data(), nBytes, nullptr, nullptr);
    return text;
}

BSTR AnsiToBstr(std::string_view text) {
    const std::wstring wide = MultiByteToWide(CP_ACP, text);
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

BSTR BytesToBstr(std::string_view bytes) {
    BSTR bstr = ::SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size()));
    if (bstr == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bstr[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    }
    return bstr;
}

}  // namespace velmarik
