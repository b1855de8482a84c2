// The three subcommands of velmarik contacts, in text for people or one JSON object per line.
#include "tools/contacts/contacts_command.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "tools/contacts/caller_name_options.h"
#include "tools/core/tool_output.h"

namespace velmarik::tool {

namespace {

// Turns the address books and the lookup server into printed results and an exit code. RunContacts
// checks that the settings give something to work on, builds one CCallerNames and hands it to
// Lookup, List or Check. AddContactsCommand must have filled the same options object and the
// command line must be parsed before that, since RunContacts asks the stored subcommand pointers
// which one was given. Of the three, only Lookup asks the server, through AskServer, which turns a
// callback into a blocking wait.
constexpr int EXIT_OK = 0;
// Also returned by Check when it found problems: 1 is a finished run with a negative result, while
// 2 comes from RunContacts before a subcommand has started.
constexpr int EXIT_NONE = 1;
constexpr int EXIT_USAGE = 2;

using Json = nlohmann::ordered_json;

void PrintLine(const std::string& strLine) {
    std::printf("%s\n", strLine.c_str());
    // Standard output on a pipe is block buffered, so without the flush a reader would get the
    // lines late and in lumps.
    std::fflush(stdout);
}

std::string Dump(const Json& json) {
    // An indent of -1 keeps the object on one line, which the one-object-per-line output needs.
    // With replace, invalid UTF-8 becomes U+FFFD, where the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json OrNull(const std::string& strText) {
    return strText.empty() ? Json(nullptr) : Json(strText);
}

// The lookup server asked as a ring would ask it, waited for here (there is no event to hold
// up): at most its deadline and a moment.
std::optional<contacts::LookupAnswer> AskServer(contacts::CCallerNames& names,
                                                const contacts::CallerIdentity& identity,
                                                const std::string& strNumber,
                                                const std::string& strOutcode, int nLine) {
    contacts::CHttpLookup* pLookup = names.Lookup();
    if (pLookup == nullptr) {
        // Lookup treats this like an answer without a name: nothing is printed about the server.
        return std::nullopt;
    }
    const std::string strDigits =
        names.Normalizer().NormalizeCaller(strNumber, strOutcode).strDigits;
    // Shared with the callback, which may outlive this wait if the guard below runs out.
    struct Waiting {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<contacts::LookupAnswer> answer;
    };
    const auto pWaiting = std::make_shared<Waiting>();
    // Ask may hand back an answer at once, and then there is nothing to wait for. Otherwise the
    // answer comes through the callback, which holds its own reference to the waiting state.
    std::optional<contacts::LookupAnswer> kept =
        pLookup->Ask(pLookup->UrlFor(identity.strE164, strDigits, nLine),
                     [pWaiting](const contacts::LookupAnswer& answer) {
                         std::lock_guard lock(pWaiting->mutex);
                         pWaiting->answer = answer;
                         pWaiting->done.notify_all();
                     });
    if (kept) {
        return kept;
    }
    // libcurl ends the question at its deadline; the margin only guards against a hang.
    std::unique_lock lock(pWaiting->mutex);
    // The predicate is tested before the first sleep, so an answer that came between Ask and the
    // lock is not missed, and spurious wake-ups do not end the wait. With a deadline of 3 seconds
    // the wait lasts 8 at most.
    pWaiting->done.wait_for(lock, pLookup->Deadline() + std::chrono::seconds(5),
                            [&] { return pWaiting->answer.has_value(); });
    // Empty if the wait ran out. The lock is still held while the answer is copied, so a late
    // callback cannot write to it meanwhile.
    return pWaiting->answer;
}

int Lookup(contacts::CCallerNames& names, const ContactsCommandOptions& options,
           const contacts::CallerNameSettings& settings, bool bJson) {
    contacts::CallerIdentity identity =
        names.FindInContacts(options.strNumber, settings.strOutcode);
    std::string strFailure;
    // The address books come first: the server is asked only when they gave no name, and a
    // withheld number is never sent to it.
    if (identity.strName.empty() && !identity.bWithheld) {
        if (const auto answer =
                AskServer(names, identity, options.strNumber, settings.strOutcode, options.nLine)) {
            if (answer->eResult == contacts::LookupAnswer::Result::Name) {
                identity.strName = answer->strName;
                identity.strSource = contacts::NAME_SOURCE_LOOKUP;
                identity.strWhere = contacts::CHttpLookup::Redacted(settings.lookup.strUrlTemplate);
            } else if (answer->eResult == contacts::LookupAnswer::Result::Failed) {
                strFailure = answer->strDetail;
            }
        }
    }
    // "ZZ" is treated as no region: JSON gets null, and the text leaves out the " of ..." part.
    const std::string strRegion = names.Normalizer().Region();
    if (bJson) {
        // ordered_json keeps the order of insertion, so moving these statements changes the order
        // of the keys in the output.
        Json json{{"number", options.strNumber},
                  {"e164", OrNull(identity.strE164)},
                  {"region", strRegion == "ZZ" ? Json(nullptr) : Json(strRegion)},
                  {"withheld", identity.bWithheld}};
        AddCallerName(json, identity);
        json["where"] = OrNull(identity.strWhere);
        json["matchedBy"] = identity.strName.empty()    ? Json(nullptr)
                            : identity.bMatchedByDigits ? Json("digits")
                                                        : Json("number");
        // The key is present only after a failed lookup; its absence does not mean that a name was
        // found.
        if (!strFailure.empty()) {
            json["lookupError"] = strFailure;
        }
        PrintLine(Dump(json));
    } else {
        // The number, the name, its place and the failure text come from outside and go through
        // TerminalSafe before they reach a terminal. JSON output relies on the escaping in Dump
        // instead.
        std::string strText = TerminalSafe(options.strNumber) + ": ";
        if (identity.bWithheld) {
            strText += "withheld, never named";
        } else {
            // For the number 12 in region DE, without an E.164 form or a match, the line reads
            // "12: fits no numbering plan of DE, compared by its digits; no name".
            strText += identity.strE164.empty()
                           ? "fits no numbering plan" +
                                 (strRegion == "ZZ" ? std::string() : " of " + strRegion) +
                                 ", compared by its digits"
                           : identity.strE164;
            strText += identity.strName.empty()
                           ? "; no name"
                           : "; " + TerminalSafe(identity.strName) + " (" + identity.strSource +
                                 (identity.bMatchedByDigits ? ", same digits" : "") + ", " +
                                 TerminalSafe(identity.strWhere) + ")";
        }
        if (!strFailure.empty()) {
            strText += "; lookup failed: " + TerminalSafe(strFailure);
        }
        PrintLine(strText);
    }
    // Only the name counts: a failed lookup also ends in 1, with its reason in the output.
    return identity.strName.empty() ? EXIT_NONE : EXIT_OK;
}

// Needs a Directory, which RunContacts makes sure of. Address books without a single number print
// nothing and still give 0.
int List(contacts::CCallerNames& names, bool bJson) {
    const auto pIndex = names.Directory()->Index();
    for (const auto& pFile : pIndex->Files()) {
        for (const contacts::IndexedNumber& entry : pFile->numbers) {
            const std::string strWhere =
                entry.contact.strFile + ":" + std::to_string(entry.contact.nLine);
            if (bJson) {
                PrintLine(Dump(Json{{"name", entry.contact.strName},
                                    {"number", entry.contact.strNumber},
                                    {"e164", OrNull(entry.normalized.strE164)},
                                    {"file", entry.contact.strFile},
                                    {"line", entry.contact.nLine}}));
            } else {
                // Four columns separated by tabs. The "-" keeps the third one filled, so that
                // tools which merge repeated tabs still find the place in the fourth.
                PrintLine(TerminalSafe(entry.contact.strName) + "\t" +
                          TerminalSafe(entry.contact.strNumber) + "\t" +
                          (entry.normalized.strE164.empty() ? "-" : entry.normalized.strE164) +
                          "\t" + TerminalSafe(strWhere));
            }
        }
    }
    return EXIT_OK;
}

// Adds up two kinds of problem: entries the reader reported and numbers without an E.164 form.
// With 40 numbers in one file, two diagnostics and one such number, it prints three lines, then
// "40 numbers in 1 files, 3 problems", and returns 1.
int Check(contacts::CCallerNames& names, bool bJson) {
    const auto pIndex = names.Directory()->Index();
    const std::string strRegion = names.Normalizer().Region();
    int nProblems = 0;
    std::size_t nNumbers = 0;
    for (const auto& pFile : pIndex->Files()) {
        for (const contacts::FileDiagnostic& diagnostic : pFile->diagnostics) {
            ++nProblems;
            PrintLine(bJson ? Dump(Json{{"file", diagnostic.strFile},
                                        {"line", diagnostic.nLine},
                                        {"error", diagnostic.strText}})
                            : TerminalSafe(diagnostic.ToString()));
        }
        for (const contacts::IndexedNumber& entry : pFile->numbers) {
            // Counted before the test below, so the total includes the numbers that are reported
            // as problems.
            ++nNumbers;
            if (!entry.normalized.strE164.empty()) {
                continue;
            }
            ++nProblems;
            const std::string strText = "the number \"" + entry.contact.strNumber + "\" of " +
                                        entry.contact.strName + " fits no numbering plan" +
                                        (strRegion == "ZZ" ? "" : " of " + strRegion) +
                                        ": compared by its digits only";
            PrintLine(bJson ? Dump(Json{{"file", entry.contact.strFile},
                                        {"line", entry.contact.nLine},
                                        {"error", strText}})
                            : TerminalSafe(entry.contact.strFile + ":" +
                                           std::to_string(entry.contact.nLine) + ": " + strText));
        }
    }
    // The summary goes to standard error, so standard output holds problem lines only and stays
    // empty when there are none.
    if (!bJson) {
        std::fprintf(stderr, "%zu numbers in %zu files, %d problems\n", nNumbers,
                     pIndex->Files().size(), nProblems);
    }
    return nProblems == 0 ? EXIT_OK : EXIT_NONE;
}

}  // namespace

// CLI11 keeps references to strNumber and nLine and writes to them while parsing, so options must
// outlive the parse. The subcommand pointers belong to app.
CLI::App* AddContactsCommand(CLI::App& app, ContactsCommandOptions& options) {
    CLI::App* pContacts = app.add_subcommand(
        "contacts", "the address books of --contacts: a number's name, every entry, problems");
    options.pLookup = pContacts->add_subcommand(
        "lookup", "NUMBER as a line sends it: its normalised form, the name and where it is from");
    options.pLookup->add_option("NUMBER", options.strNumber, "a caller number")->required();
    options.pLookup->add_option("--line", options.nLine, "the line for the lookup URL's {line}")
        ->check(CLI::Range(0, 7));
    options.pList = pContacts->add_subcommand("list", "every number of every address book");
    options.pCheck = pContacts->add_subcommand(
        "check", "every entry that cannot be read and every number that cannot be normalised");
    // At least one and at most one subcommand, which lets RunContacts take the third for granted
    // once the other two are ruled out.
    pContacts->require_subcommand(1, 1);
    // With fallthrough, an option that a subcommand does not know is passed to its parent, so
    // --contacts may also stand after "lookup NUMBER". Each level needs it, since the option
    // climbs one level at a time.
    for (CLI::App* pCommand : {pContacts, options.pLookup, options.pList, options.pCheck}) {
        pCommand->fallthrough();
    }
    return pContacts;
}

int RunContacts(const ContactsCommandOptions& options, const contacts::CallerNameSettings& settings,
                bool bJson) {
    CToolOutput output(bJson ? OutputMode::Json : OutputMode::Text);
    // Only lookup can do without address books, and only when a lookup URL is set.
    if (settings.contactPaths.empty() &&
        !(options.pLookup->parsed() && !settings.lookup.strUrlTemplate.empty())) {
        output.PrintDiagnostic("no address book: --contacts PATH names a file or a folder");
        return EXIT_USAGE;
    }
    // A copy, because settings is const; a command that runs once has no use for watching the
    // files.
    contacts::CallerNameSettings once = settings;
    once.bWatch = false;
    // check tells the problems itself; the others say them on standard error as they are read.
    bool bUsageError = false;
    std::unique_ptr<contacts::CCallerNames> pNames;
    if (options.pCheck->parsed()) {
        std::string strError;
        pNames = contacts::CCallerNames::Create(once, {}, strError);
        if (!pNames) {
            output.PrintDiagnostic(strError);
            return EXIT_USAGE;
        }
    } else {
        // The test at the top has ruled out settings with neither source, so nullptr here means
        // settings that cannot work. MakeCallerNames has then printed the message, and bUsageError
        // need not be read.
        pNames = MakeCallerNames(once, output, bUsageError);
        if (!pNames) {
            return EXIT_USAGE;
        }
    }
    if (options.pLookup->parsed()) {
        return Lookup(*pNames, options, settings, bJson);
    }
    // List and Check use Directory() without a test of their own. Lookup is dispatched above this
    // because it can work with the server alone.
    if (pNames->Directory() == nullptr) {
        output.PrintDiagnostic("no address book: --contacts PATH names a file or a folder");
        return EXIT_USAGE;
    }
    return options.pList->parsed() ? List(*pNames, bJson) : Check(*pNames, bJson);
}

}  // namespace velmarik::tool
