// Caller-name options as CLI11 reads them.
#include "tools/contacts/caller_name_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tools/core/tool_output.h"

namespace velmarik::tool {

namespace {

// Far beyond any set of headers; a longer file is a mistake, read no further.
constexpr std::streamsize MAX_HEADER_FILE_BYTES = 16384;

// The header lines of --lookup-header-file; blank lines and lines that begin with # left out.
// Its values are never shown: an error names the file only.
void ReadHeaderFile(const std::string& strFile, std::vector<std::string>& headers) {
    // Binary mode leaves the bytes as they are, so the carriage returns are taken off by hand
    // further down.
    std::ifstream file(strFile, std::ios::binary);
    if (!file) {
        // CLI11 treats this exception like a failed check of its own, so an unreadable file ends
        // the parse as a usage error that names the option.
        throw CLI::ValidationError("--lookup-header-file", "cannot read " + strFile);
    }
    struct stat status {};
    // Only a regular file is judged by its mode, so a pipe given in its place brings no warning.
    // The file is used either way.
    if (stat(strFile.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::fprintf(stderr,
                     "velmarik: the header file %s may be read by other users; chmod 600 it\n",
                     strFile.c_str());
    }
    std::string strText(static_cast<std::size_t>(MAX_HEADER_FILE_BYTES), '\0');
    file.read(strText.data(), MAX_HEADER_FILE_BYTES);
    // gcount tells how many bytes really came; without the cut, the zero bytes that filled the
    // buffer would be read as part of the last line.
    strText.resize(static_cast<std::size_t>(file.gcount()));
    headers.clear();
    std::size_t nAt = 0;
    while (nAt < strText.size()) {
        // Without a further line feed, find gives npos and min turns that into the end of the
        // text, so a last line without a line end counts too. nAt then moves one past the end and
        // the loop stops.
        const std::size_t nEnd = std::min(strText.find('\n', nAt), strText.size());
        std::string strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        // Comes before the test for blank lines, so a line that holds only a carriage return
        // counts as blank.
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        if (!strLine.empty() && strLine[0] != '#') {
            headers.push_back(std::move(strLine));
        }
    }
}

}  // namespace

// The options write straight into settings, some through lambdas that hold a reference to it, so
// settings must outlive the parse. An option that is not given leaves its field at the default set
// there. The shared group name puts them under one heading in the help.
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
    app.add_option_function<std::string>(
           "--lookup-header-file",
           [&settings](const std::string& strFile) {
               // The file is read during the parse, so its headers are in the settings, and its
               // errors reported, before any lookup can be made.
               ReadHeaderFile(strFile, settings.lookup.headers);
           },
           "FILE of header lines (Authorization: Bearer ...) sent with every lookup, so that a "
           "key stays out of the URL and the process list; mode 0600")
        ->group(strGroup);
    app.add_option("--lookup-cafile", settings.lookup.strCaFile,
                   "FILE of CA certificates the lookup server's may also be signed by")
        ->check(CLI::ExistingFile)
        ->group(strGroup);
}

// A null result has two meanings, told apart by bUsageError: false when no caller-name option was
// set and the host simply goes on without names, true when the settings were refused and the
// reason has been printed.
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
