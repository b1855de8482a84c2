// Caller-name options as CLI11 reads them.
#include "tools/contacts/caller_name_options.h"

#include "tools/core/tool_output.h"

namespace velmarik::tool {

void AddCallerNameOptions(CLI::App& app, contacts::CallerNameSettings& settings) {
    const std::string strGroup = "Caller names";
    app.add_option("--contacts", settings.contactPaths,
                   "PATH of an address book: a vCard or CSV file, or a folder of them "
                   "(repeatable); read again when it changes. Caller numbers get their names "
                   "(callerName, nameSource) in the events")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(strGroup);
    app.add_option("--region", settings.strRegion,
                   "CC: the country whose national numbers the lines send and the address books "
                   "hold (DE, US, GB, CN, ...); default: the locale's (LC_ALL, LC_TELEPHONE, "
                   "LANG)")
        ->group(strGroup);
    app.add_option("--outcode", settings.strOutcode,
                   "DIGITS that a PBX puts before caller numbers (its outside-line code), taken "
                   "off before they are compared; SetOutcode sets a line's own")
        ->group(strGroup);
    app.add_option("--lookup-url", settings.lookup.strUrlTemplate,
                   "URL asked for a caller's name when the address books have none: http:// or "
                   "https:// with {e164}, {number} and {line}; the server's certificate is "
                   "verified")
        ->group(strGroup);
    app.add_option("--lookup-field", settings.lookup.strJsonField,
                   "FIELD of the lookup's JSON answer that holds the name (dotted: contact.name); "
                   "default: the answer is the name as plain text")
        ->group(strGroup);
    app.add_option_function<int>(
           "--lookup-timeout",
           [&settings](int nMs) { settings.lookup.deadline = std::chrono::milliseconds(nMs); },
           "MS the lookup may take; a later answer costs the call its name, never an event its "
           "time (default 800)")
        ->check(CLI::Range(1, 60000))
        ->group(strGroup);
    app.add_option_function<int>(
           "--lookup-cache",
           [&settings](int nSeconds) { settings.lookup.cacheFor = std::chrono::seconds(nSeconds); },
           "SECONDS a lookup's answer (a name or none) is kept; 0: not kept (default 600)")
        ->check(CLI::Range(0, 7 * 24 * 3600))
        ->group(strGroup);
    app.add_option("--lookup-cafile", settings.lookup.strCaFile,
                   "FILE of CA certificates the lookup server's may also be signed by")
        ->check(CLI::ExistingFile)
        ->group(strGroup);
}

std::unique_ptr<contacts::CCallerNames> MakeCallerNames(
    const contacts::CallerNameSettings& settings, CToolOutput& output, bool& bUsageError) {
    bUsageError = false;
    if (settings.IsEmpty()) {
        return nullptr;
    }
    std::string strError;
    auto pNames = contacts::CCallerNames::Create(
        settings, [&output](const std::string& strLine) { output.PrintDiagnostic(strLine); },
        strError);
    if (!pNames) {
        output.PrintDiagnostic(strError);
        bUsageError = true;
    }
    return pNames;
}

}  // namespace velmarik::tool
