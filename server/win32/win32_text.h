// Text between the control and Windows: the control's UTF-8 message texts, the 8-bit system
// code page text of its parameters, and the automation strings (BSTR) of the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/win32/com_sdk.h"

namespace velmarik {

// For the wide-character API, so a text looks the same whatever the system's code page.
std::wstring Utf8ToWide(std::string_view text);

// A host's string parameter as the control takes it: the system code page (CP_ACP), cut at the
// first NUL as an 8-bit C string would be; a null BSTR is an empty text. Nothing when a character
// has no exact counterpart in the code page: no best fit ("ａ" as "a") and no default character
// ("一" as "?") stands in for it, since a number dialled or a name created would then not be the
// one the host gave.
std::optional<std::string> BstrToAnsi(BSTR bstr);
// A text of the control in the system code page, as a new BSTR (nullptr when out of memory).
BSTR AnsiToBstr(std::string_view text);
// Each byte becomes the character of the same value (U+0000 to U+00FF), so bytes that are not
// text in any code page (the adapter's serial number) reach the host unchanged.
BSTR BytesToBstr(std::string_view bytes);

// One line to the system's diagnostic output (OutputDebugString: a debugger, DebugView), where a
// control without a log says why a call did nothing.
void WriteDiagnosticLine(std::wstring_view line);

}  // namespace velmarik
