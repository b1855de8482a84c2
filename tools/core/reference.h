// The reference of every method and event, made from the method and event tables alone, in the
// three forms it is read in: velmarik help NAME, the man page, and docs/reference.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/core/event_table.h"
#include "tools/core/method_table.h"

namespace velmarik::tool {

// The protocol's names that are no English words, and what they stand for.
struct GlossaryEntry {
    const char* szTerm;
    const char* szMeaning;
};
const std::vector<GlossaryEntry>& Glossary();

// The English of the control's two Chinese box texts; nullptr for any other text, which is
// English already.
const char* BoxTextInEnglish(std::string_view text);

// Plain text for a terminal, lines of at most 79 columns.
std::string MethodHelp(const MethodInfo& method);
std::string EventHelp(const EventInfo& event);

// The whole reference as Markdown: docs/reference.md.
std::string ReferenceMarkdown();
// The whole reference as sections of a help2man include file ([METHODS], [EVENTS], [KEY CODES],
// [GLOSSARY]), in roff.
std::string ReferenceManSections();

}  // namespace velmarik::tool
