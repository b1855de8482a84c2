// The reference's three forms. Every word of it comes from the method and event tables and the
// glossary here, so that help, man page and docs/reference.md say the same.
#include "tools/core/reference.h"

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmarik::tool {

const std::vector<GlossaryEntry>& Glossary() {
    static const std::vector<GlossaryEntry> glossary = {
        {"ZhuanBo",
         "转拨 (zhuǎnbō), transfer: the call passed on to another number by a timed "
         "flash."},
        {"Liuyan",
         "留言 (liúyán), a message left on the line: SetLiuyanRecIO's route records it, "
         "OnStopLiuyan tells that its recording stopped."},
        {"摘机 (zhāijī)",
         "off hook, in the two Chinese box texts: "
         "\"Flash只有在摘机状态下可用!\" (flash works only while off hook) and "
         "\"转拨只有在摘机状态下可用!\" (transfer works only while off hook)."},
        {"OnHand, OffHand",
         "on hook (hang up) and off hook (lift the handset): the hook "
         "command's two values."},
        {"Outcode",
         "the outside-line code: the digits that reach an outside line from an "
         "extension."},
        {"VOIP", "the audio route between the line and the PC's sound card, for a softphone."},
        {"TalkRec",
         "recording of the talk: the route that gives the call's audio to the PC's "
         "sound input."},
        {"KBD", "keyboard: the handset's keypad."},
        {"lAudioDeviceID", "the line, 0 to 7: one adapter's place in the device table."},
        {"IncomingNum, OutNum, lpnumber",
         "the caller's number, the number to dial, and the serial number read."},
        {"l, n, b, str",
         "the type library's prefixes: a 32-bit number (long), a 16-bit number, "
         "a state or switch, a text."},
        {"I4, I2, BSTR", "the automation types: 32-bit and 16-bit signed integers, and a text."},
        {"flash",
         "a short on-hook of a set length, which the exchange reads as a signal (call "
         "waiting, transfer, its services)."},
    };
    return glossary;
}

const char* BoxTextInEnglish(std::string_view text) {
    if (text == "Flash只有在摘机状态下可用!") {
        return "Flash works only while the line is off hook.";
    }
    if (text == "转拨只有在摘机状态下可用!") {
        return "Transfer works only while the line is off hook.";
    }
    return nullptr;
}

namespace {

constexpr std::size_t WIDTH = 79;

// The words of a text as lines of at most WIDTH columns, the first after strFirst and every
// other after nIndent blanks.
std::string Wrap(std::string_view text, const std::string& strFirst, std::size_t nIndent) {
    // A character of three bytes from U+3000 on (the Chinese texts) takes two columns.
    const auto columns = [](std::string_view s) {
        std::size_t n = 0;
        for (const char c : s) {
            const auto byte = static_cast<unsigned char>(c);
            n += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xE3 && byte < 0xF0 ? 2 : 1;
        }
        return n;
    };
    std::string strOut = strFirst;
    std::size_t nColumn = columns(strFirst);
    bool bLineEmpty = true;
    std::size_t nStart = 0;
    while (nStart < text.size()) {
        const std::size_t nBlank = text.find(' ', nStart);
        const std::string_view word =
            text.substr(nStart, nBlank == std::string_view::npos ? text.npos : nBlank - nStart);
        nStart = nBlank == std::string_view::npos ? text.size() : nBlank + 1;
        if (word.empty()) {
            continue;
        }
        if (!bLineEmpty && nColumn + 1 + columns(word) > WIDTH) {
            strOut += "\n" + std::string(nIndent, ' ');
            nColumn = nIndent;
            bLineEmpty = true;
        }
        if (!bLineEmpty) {
            strOut += ' ';
            ++nColumn;
        }
        strOut += word;
        nColumn += columns(word);
        bLineEmpty = false;
    }
    return strOut + "\n";
}

std::string Padded(const std::string& strText, std::size_t nWidth) {
    return strText.size() >= nWidth ? strText + " "
                                    : strText + std::string(nWidth - strText.size(), ' ');
}

const char* TypeName(ParamKind eKind) {
    switch (eKind) {
        case ParamKind::I4:
            return "I4";
        case ParamKind::I2:
            return "I2";
        case ParamKind::Text:
            return "BSTR";
    }
    return "";
}

std::size_t DispId(const MethodInfo& method) {
    return static_cast<std::size_t>(&method - Methods().data()) + 1;
}
std::size_t DispId(const EventInfo& event) {
    return static_cast<std::size_t>(&event - Events().data()) + 1;
}

std::string ParamList(const MethodInfo& method) {
    std::string strList;
    for (const Param& param : method.params) {
        strList += (strList.empty() ? "" : ", ") + std::string(param.szName);
    }
    return strList;
}
std::string ParamList(const EventInfo& event) {
    std::string strList;
    for (const EventParam& param : event.params) {
        strList += (strList.empty() ? "" : ", ") + std::string(param.szName);
    }
    return strList;
}

// Markdown: the characters that would start emphasis or end a table cell, escaped.
std::string Md(std::string_view text) {
    std::string strOut;
    for (const char c : text) {
        if (c == '*' || c == '_' || c == '|' || c == '\\' || c == '<') {
            strOut += '\\';
        }
        strOut += c;
    }
    return strOut;
}

// roff: backslashes escaped, and no line that begins with a control character.
std::string Roff(std::string_view text) {
    std::string strOut;
    for (const char c : text) {
        if (c == '\\') {
            strOut += "\\e";
        } else if (c == '-') {
            strOut += "\\-";
        } else {
            strOut += c;
        }
    }
    if (!strOut.empty() && (strOut[0] == '.' || strOut[0] == '\'')) {
        strOut.insert(0, "\\&");
    }
    return strOut;
}

}  // namespace

std::string MethodHelp(const MethodInfo& method) {
    std::string strOut =
        Wrap(method.szDoes,
             std::string(method.szName) + " (DISPID " + std::to_string(DispId(method)) + "): ", 2);
    if (!method.params.empty()) {
        strOut += "Parameters:\n";
        for (const Param& param : method.params) {
            strOut += Wrap(
                param.szMeaning,
                "  " + Padded(std::string(param.szName) + " " + TypeName(param.eKind), 20), 22);
        }
    }
    strOut += Wrap(method.szResult, "Result: ", 2);
    strOut += Wrap(method.szBlocks, "Blocks: ", 2);
    strOut += Wrap(method.szLeadsTo, "Events: ", 2);
    return strOut;
}

std::string EventHelp(const EventInfo& event) {
    std::string strOut = Wrap(event.szWhen,
                              std::string(event.szName) + "(" + ParamList(event) +
                                  ") (event, DISPID " + std::to_string(DispId(event)) + "): ",
                              2);
    if (*event.szNote != '\0') {
        strOut += Wrap(event.szNote, "  ", 2);
    }
    if (!event.params.empty()) {
        strOut += "Parameters:\n";
    }
    for (const EventParam& param : event.params) {
        strOut += Wrap(param.szMeaning,
                       "  " + Padded(std::string(param.szName) + " " + param.szType, 20), 22);
        for (const EventValue& value : param.values) {
            strOut +=
                Wrap(std::string(value.szMeaning) + " (the tool prints \"" + value.szLabel + "\")",
                     "    " + Padded(std::to_string(value.nValue), 4), 8);
        }
        if (std::string_view(param.szName) == "Key") {
            strOut += "    Key codes of the adapter's key report, and the Key they give:\n";
            for (const KeyCode& code : KeyCodes()) {
                strOut += "    " + Padded(std::to_string(code.nCode), 4) +
                          Padded(std::to_string(code.nKey), 5) + code.szKey + "\n";
            }
        }
    }
    strOut += "In JSON: {\"event\":\"" + std::string(event.szName) + "\"";
    for (const EventParam& param : event.params) {
        strOut += std::string(",\"") + param.szName + "\":…";
    }
    return strOut + "}\n";
}

std::string ReferenceMarkdown() {
    std::string strOut =
        "# Reference: methods and events\n\n"
        "<!-- Made by velmarik_reference from the method and event tables in tools/core/; the "
        "tests hold this file to what it prints (cmake --build BUILD --target "
        "velmarik_reference_update writes it). -->\n\n"
        "Every method and event of the control, under the names of its type library, as the "
        "tool, `velmarik serve`, `velmarik mqtt`, the C++ API and the Windows control all take "
        "them. `velmarik help NAME` prints the same for one of them, and the man page holds it "
        "all.\n\n"
        "A method's 1 means that its commands reached an open adapter, not what the adapter "
        "did: its reactions come later, as events. Every call runs on the control's thread, one "
        "at a time, so its pauses hold up every other call and the events, which are delivered "
        "once it has returned. Every report written may also wait up to 500 ms where the "
        "adapter does not take it at once.\n\n"
        "## Methods\n\n"
        "| DISPID | Method | Parameters |\n|---|---|---|\n";
    for (const MethodInfo& method : Methods()) {
        strOut += "| " + std::to_string(DispId(method)) + " | [" + method.szName + "](#" +
                  [&] {
                      std::string strAnchor = method.szName;
                      for (char& c : strAnchor) {
                          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                      }
                      return strAnchor;
                  }() +
                  ") | " + ParamList(method) + " |\n";
    }
    for (const MethodInfo& method : Methods()) {
        strOut += "\n### " + std::string(method.szName) + "\n\n" + Md(method.szDoes) + "\n\n";
        if (!method.params.empty()) {
            strOut += "| Parameter | Type | Meaning |\n|---|---|---|\n";
            for (const Param& param : method.params) {
                strOut += "| `" + std::string(param.szName) + "` | " + TypeName(param.eKind) +
                          " | " + Md(param.szMeaning) + " |\n";
            }
            strOut += "\n";
        }
        strOut += "**Result:** " + Md(method.szResult) + "\n\n";
        strOut += "**Blocks:** " + Md(method.szBlocks) + "\n\n";
        strOut += "**Events:** " + Md(method.szLeadsTo) + "\n";
    }
    strOut += "\n## Events\n\n| DISPID | Event | Parameters |\n|---|---|---|\n";
    for (const EventInfo& event : Events()) {
        std::string strAnchor = event.szName;
        for (char& c : strAnchor) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        strOut += "| " + std::to_string(DispId(event)) + " | [" + event.szName + "](#" + strAnchor +
                  ") | " + ParamList(event) + " |\n";
    }
    for (const EventInfo& event : Events()) {
        strOut += "\n### " + std::string(event.szName) + "\n\n" + Md(event.szWhen) + "\n";
        if (*event.szNote != '\0') {
            strOut += "\n" + Md(event.szNote) + "\n";
        }
        strOut += "\n| Parameter | Type | Meaning |\n|---|---|---|\n";
        for (const EventParam& param : event.params) {
            strOut += "| `" + std::string(param.szName) + "` | " + param.szType + " | " +
                      Md(param.szMeaning) + " |\n";
        }
        for (const EventParam& param : event.params) {
            if (param.values.empty()) {
                continue;
            }
            strOut += "\n| `" + std::string(param.szName) +
                      "` | The tool prints | Meaning |\n|---|---|---|\n";
            for (const EventValue& value : param.values) {
                strOut += "| " + std::to_string(value.nValue) + " | " + Md(value.szLabel) + " | " +
                          Md(value.szMeaning) + " |\n";
            }
        }
    }
    strOut +=
        "\n## Key codes\n\nThe adapter's key report carries a key code 0 to 15; "
        "`OnPhoneKBDPress` carries the character's code as `Key` (`sim key LINE CODE` "
        "sends a key code).\n\n| Key code | `Key` | Character |\n|---|---|---|\n";
    for (const KeyCode& code : KeyCodes()) {
        strOut += "| " + std::to_string(code.nCode) + " | " + std::to_string(code.nKey) + " | " +
                  Md(code.szKey) + " |\n";
    }
    strOut += "\n## Glossary\n\n| Name | Meaning |\n|---|---|\n";
    for (const GlossaryEntry& entry : Glossary()) {
        strOut += "| " + Md(entry.szTerm) + " | " + Md(entry.szMeaning) + " |\n";
    }
    return strOut;
}

std::string ReferenceManSections() {
    std::string strOut =
        "[METHODS]\n.PP\nA method's 1 means that its commands reached an open "
        "adapter; what the adapter did comes later, as events.\n";
    for (const MethodInfo& method : Methods()) {
        strOut += ".TP\n\\fB" + std::string(method.szName) + "\\fR";
        for (const Param& param : method.params) {
            strOut += " \\fI" + std::string(param.szName) + "\\fR";
        }
        strOut += "\n";
        strOut += Roff(method.szDoes) + "\n";
        for (const Param& param : method.params) {
            strOut += ".br\n\\fI" + std::string(param.szName) + "\\fR (" + TypeName(param.eKind) +
                      "): " + Roff(param.szMeaning) + ".\n";
        }
        strOut += ".br\nResult: " + Roff(method.szResult) + "\n";
        strOut += ".br\nBlocks: " + Roff(method.szBlocks) + "\n";
        strOut += ".br\nEvents: " + Roff(method.szLeadsTo) + "\n";
    }
    strOut += "\n[EVENTS]\n";
    for (const EventInfo& event : Events()) {
        strOut += ".TP\n\\fB" + std::string(event.szName) + "\\fR";
        for (const EventParam& param : event.params) {
            strOut += " \\fI" + std::string(param.szName) + "\\fR";
        }
        strOut += "\n";
        strOut += Roff(event.szWhen) + "\n";
        if (*event.szNote != '\0') {
            strOut += Roff(event.szNote) + "\n";
        }
        for (const EventParam& param : event.params) {
            strOut += ".br\n\\fI" + std::string(param.szName) + "\\fR (" + param.szType +
                      "): " + Roff(param.szMeaning) + ".\n";
            for (const EventValue& value : param.values) {
                strOut += ".br\n" + std::to_string(value.nValue) + ": " + Roff(value.szMeaning) +
                          " (\\(lq" + Roff(value.szLabel) + "\\(rq).\n";
            }
        }
    }
    strOut +=
        "\n[KEY CODES]\n.PP\nThe key code of the adapter's key report, and the "
        "\\fIKey\\fR of OnPhoneKBDPress that it gives:\n.PP\n.nf\nCode Key  Character\n";
    for (const KeyCode& code : KeyCodes()) {
        strOut += std::to_string(code.nCode) + (code.nCode < 10 ? "   " : "  ") +
                  Padded(std::to_string(code.nKey), 5) + Roff(code.szKey) + "\n";
    }
    strOut += ".fi\n\n[GLOSSARY]\n";
    for (const GlossaryEntry& entry : Glossary()) {
        strOut += ".TP\n.B " + Roff(entry.szTerm) + "\n" + Roff(entry.szMeaning) + "\n";
    }
    return strOut;
}

}  // namespace velmarik::tool
