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

// A host's string parameter as the framework hands it to the control: the system code page
// (CP_ACP), cut at the first NUL as an 8-bit C string would be; a null BSTR is an empty text. A
// character without an exact counterpart takes the code page's best fit ("１" as "1") or its
// default character ("一" as "?").
std::string BstrToAnsi(BSTR bstr);
// The same text, or nothing when a character has no exact counterpart in the code page: neither
// a best fit ("ａ" as "a") nor the default character stands in for it, for the texts whose
// stand-in would name another file or store other bytes.
std::optional<std::string> BstrToAnsiExactly(BSTR bstr);
// A text of the control in the system code page, as a new BSTR (nullptr when out of memory).
BSTR AnsiToBstr(std::string_view text);
// Each byte becomes one 16-bit character, the byte widened with its sign (0x41 as U+0041, 0x80 as
// U+FF80), as the adapter's serial number has always reached hosts; no code page is applied,
// since those bytes need not be text in any.
BSTR BytesToBstr(std::string_view bytes);

// One line to the system's diagnostic output (OutputDebugString: a debugger, DebugView), where a
// control without a log says why a call did nothing.
void WriteDiagnosticLine(std::wstring_view line);

}  // namespace velmarik
