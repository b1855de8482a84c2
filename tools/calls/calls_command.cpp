// velmarik calls: query, then print in the form asked for.
#include "tools/calls/calls_command.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "calls/call_json.h"
#include "calls/pg_store.h"
#include "calls/sqlite_store.h"
#include "tools/core/tool_output.h"

namespace velmarik::tool {

namespace {

// These values are the command's whole exit contract: 0 for a query that worked, even with no
// calls found, 1 for a store that cannot be opened or queried, 2 for a request refused before any
// store is opened.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::int64_t DAY_MS = 86'400'000;

// An indent of -1 keeps the object on one line, which the one-object-per-line output relies on.
// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default handler
// would throw, and one odd caller name would end the whole listing.
std::string Dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Call-detail records' own time form: "2027-01-15 08:00:00", here in UTC.
std::string CsvTime(std::int64_t nMs) {
    std::string strTime = calls::FormatTime(nMs);
    // An empty time stays an empty field. The return also guards the next step, which writes to
    // index 10 and so needs a full time string.
    if (strTime.empty()) {
        return strTime;
    }
    // Index 10 is the separator behind the ten-character date, and 19 characters reach to the end
    // of the seconds, so any fraction or zone mark is cut off.
    strTime[10] = ' ';
    return strTime.substr(0, 19);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles each quote
// inside it: say "hi", bye becomes "say ""hi"", bye". Everything else passes unchanged, an empty
// field included.
std::string CsvField(const std::string& strText) {
    if (strText.find_first_of(",\"\r\n") == std::string::npos) {
        return strText;
    }
    std::string strQuoted = "\"";
    for (const char c : strText) {
        if (c == '"') {
            strQuoted += '"';
        }
        strQuoted += c;
    }
    return strQuoted + "\"";
}

// Minutes are not carried over into hours: 3725 seconds give 62:05, and 59 give 0:59.
std::string Seconds(std::int64_t nSeconds) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%lld:%02lld", static_cast<long long>(nSeconds / 60),
                  static_cast<long long>(nSeconds % 60));
    return szText;
}

// One running sum, used alike for a line, a day and the whole. It starts at zero, so the maps in
// PrintSummary can create an entry just by indexing it.
struct Totals {
    std::int64_t nCalls = 0;
    std::int64_t nMissed = 0;
    std::int64_t nTalk = 0;
    void Add(const calls::CallRecord& record) {
        ++nCalls;
        nMissed += record.disposition == calls::DISPOSITION_MISSED ? 1 : 0;
        nTalk += record.billsec;
    }
    nlohmann::ordered_json Json() const {
        return {{"calls", nCalls}, {"missed", nMissed}, {"billsec", nTalk}};
    }
};

// Adds each record to three sums in one pass: its line's, its day's and the total. The maps hand
// the rows back sorted, lines by number and days by date, since year-month-day text sorts in time
// order. Only the records passed in are counted, so with --limit the totals cover just the calls
// that the limit let through.
void PrintSummary(const std::vector<calls::CallRecord>& records, bool bJson) {
    std::map<std::int32_t, Totals> lines;
    std::map<std::string, Totals> days;
    Totals total;
    for (const calls::CallRecord& record : records) {
        lines[record.line].Add(record);
        // The first ten characters are the date, taken from the start: a call that runs past
        // midnight counts wholly for the day it began.
        days[calls::FormatTime(record.start).substr(0, 10)].Add(record);
        total.Add(record);
    }
    if (bJson) {
        nlohmann::ordered_json json{{"lines", nlohmann::ordered_json::array()},
                                    {"days", nlohmann::ordered_json::array()},
                                    {"total", total.Json()}};
        for (const auto& [nLine, totals] : lines) {
            nlohmann::ordered_json row{{"line", nLine}};
            // The ordered type keeps keys as they were inserted, so the row's own key leads and
            // the sums follow: {"line":2,"calls":5,"missed":1,"billsec":240}.
            row.update(totals.Json());
            json["lines"].push_back(row);
        }
        for (const auto& [strDay, totals] : days) {
            nlohmann::ordered_json row{{"day", strDay}};
            row.update(totals.Json());
            json["days"].push_back(row);
        }
        std::printf("%s\n", Dump(json).c_str());
        return;
    }
    std::printf("%-12s %7s %7s %10s\n", "", "calls", "missed", "talk");
    for (const auto& [nLine, totals] : lines) {
        // The five characters of "line " and the seven of the number fill the same 12 columns as
        // the day and total rows. Change one width and the others must follow.
        std::printf("line %-7d %7lld %7lld %10s\n", nLine, static_cast<long long>(totals.nCalls),
                    static_cast<long long>(totals.nMissed), Seconds(totals.nTalk).c_str());
    }
    for (const auto& [strDay, totals] : days) {
        std::printf("%-12s %7lld %7lld %10s\n", strDay.c_str(),
                    static_cast<long long>(totals.nCalls), static_cast<long long>(totals.nMissed),
                    Seconds(totals.nTalk).c_str());
    }
    std::printf("%-12s %7lld %7lld %10s\n", "total", static_cast<long long>(total.nCalls),
                static_cast<long long>(total.nMissed), Seconds(total.nTalk).c_str());
}

// Prints one line per call, in the order of the records. The party shown is the other end: the
// caller of an inbound call, the dialled number of any other.
void PrintText(const std::vector<calls::CallRecord>& records) {
    for (const calls::CallRecord& record : records) {
        const bool bInbound = record.direction == calls::DIRECTION_INBOUND;
        std::string strParty = bInbound ? record.src : record.dst;
        if (strParty.empty()) {
            strParty = "?";
        }
        if (!record.caller_name.empty()) {
            strParty = record.caller_name + " " + strParty;
        }
        // A record without a disposition is shown as "open". The line is put together first and
        // goes through TerminalSafe as a whole, so name, number and recording file need no call of
        // their own.
        std::string strLine = CsvTime(record.start) + "  line " + std::to_string(record.line) +
                              "  " + (bInbound ? "in  " : "out ") + strParty + "  " +
                              (record.disposition.empty() ? "open" : record.disposition) + "  " +
                              Seconds(record.billsec);
        if (!record.recordingfile.empty()) {
            strLine += "  " + record.recordingfile;
        }
        std::printf("%s\n", TerminalSafe(strLine).c_str());
    }
}

}  // namespace

bool ParseWhen(const std::string& strText, std::int64_t nNowMs, std::int64_t& nMs) {
    // Rounds down to midnight UTC. The remainder is taken twice because % keeps the sign of a
    // negative number: for -1 the inner step gives -1, adding a day and taking the remainder again
    // gives 86,399,999, and the result is the midnight before, not the one after.
    const std::int64_t nToday = nNowMs - ((nNowMs % DAY_MS) + DAY_MS) % DAY_MS;
    if (strText == "today") {
        nMs = nToday;
        return true;
    }
    if (strText == "yesterday") {
        nMs = nToday - DAY_MS;
        return true;
    }
    // Digits followed by exactly one other character, which must be the last: "90m" has its first
    // non-digit at index 2 of 3. At most seven digits get through, so stoll cannot overflow, and
    // even 9,999,999 days come to about 8.64e14 ms, well within 64 bits. "2027-01-15" is too long
    // for this form and goes on to ParseTime.
    if (strText.size() >= 2 && strText.size() <= 8 &&
        strText.find_first_not_of("0123456789") == strText.size() - 1) {
        const std::int64_t nCount = std::stoll(strText.substr(0, strText.size() - 1));
        const char cUnit = strText.back();
        const std::int64_t nUnit = cUnit == 'm'   ? 60'000
                                   : cUnit == 'h' ? 3'600'000
                                   : cUnit == 'd' ? DAY_MS
                                                  : 0;
        // A count with an unknown unit, such as "15x", is refused here without a try at ParseTime,
        // and nMs is left as it was.
        if (nUnit == 0) {
            return false;
        }
        // "90m" gives 90 * 60,000 = 5,400,000 ms before now. "1d" is thus 24 hours back to the
        // millisecond, while "yesterday" is a midnight.
        nMs = nNowMs - nCount * nUnit;
        return true;
    }
    return calls::ParseTime(strText, nMs);
}

// Builds the whole text in memory, so the caller can print it in one go. No records give the
// header line alone.
std::string CallsCsv(const std::vector<calls::CallRecord>& records) {
    // Call-detail records' columns first, in their order; then what they lack.
    std::string strCsv =
        "src,dst,clid,start,answer,end,duration,billsec,disposition,uniqueid,recordingfile,"
        "node,line,serial,direction,rings,heldsec,caller_name,name_source,recording_seconds,"
        "recording_bytes,recording_sha256\r\n";
    for (const calls::CallRecord& r : records) {
        char szSeconds[32];
        std::snprintf(szSeconds, sizeof szSeconds, "%.3f", r.recording_seconds);
        // The fields are matched to the header by position only. A column added, moved or removed
        // here needs the same change in the header text above, or every value behind it lands
        // under the wrong name.
        const std::vector<std::string> fields{r.src,
                                              r.dst,
                                              r.clid,
                                              CsvTime(r.start),
                                              CsvTime(r.answer),
                                              CsvTime(r.end),
                                              std::to_string(r.duration),
                                              std::to_string(r.billsec),
                                              r.disposition,
                                              r.uniqueid,
                                              r.recordingfile,
                                              r.node,
                                              std::to_string(r.line),
                                              r.serial,
                                              r.direction,
                                              std::to_string(r.rings),
                                              std::to_string(r.heldsec),
                                              r.caller_name,
                                              r.name_source,
                                              szSeconds,
                                              std::to_string(r.recording_bytes),
                                              r.recording_sha256};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            strCsv += (i == 0 ? "" : ",") + CsvField(fields[i]);
        }
        strCsv += "\r\n";
    }
    return strCsv;
}

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// live until the parse is over. The returned subcommand belongs to app.
CLI::App* AddCallsCommand(CLI::App& app, CallsCommandOptions& options) {
    CLI::App* pCalls = app.add_subcommand("calls", "the calls kept, listed, filtered or totalled");
    pCalls->add_option("--since", options.strSince,
                       "calls that began at or after WHEN: 2027-01-15, \"2027-01-15 08:00\", "
                       "today, yesterday, or 90m, 12h, 7d ago (UTC)");
    pCalls->add_option("--until", options.strUntil, "calls that began before WHEN");
    // The range is checked only for a value that was given, so the default of -1 survives and
    // stands for every line.
    pCalls->add_option("--line", options.nLine, "calls of line N")->check(CLI::Range(0, 7));
    pCalls->add_option("--number", options.strNumber,
                       "calls whose caller's or dialled number holds TEXT");
    pCalls->add_flag("--missed", options.bMissed, "missed calls only");
    pCalls->add_option("--direction", options.strDirection, "inbound or outbound")
        ->check(CLI::IsMember({"inbound", "outbound"}));
    pCalls->add_option("--node", options.strNode, "calls of this node (of a site's server)");
    pCalls->add_option("--limit", options.nLimit, "the newest N calls only");
    pCalls->add_flag("--csv", options.bCsv,
                     "CSV (RFC 4180) with the columns of call-detail records first");
    pCalls->add_flag("--summary", options.bSummary,
                     "calls, missed calls and talk time per line and per day");
    // Lets options that this subcommand does not know go up to the tool itself, so that its
    // options may also stand after the word "calls".
    pCalls->fallthrough();
    return pCalls;
}

// Checks the request, resolves the target, opens the store, queries, and only then prints. Nothing
// reaches stdout until the query has succeeded, so a script that sees 1 or 2 has no partial list
// to throw away.
int RunCallsCommand(const CallsCommandOptions& command, const CallsOptions& options, bool bJson) {
    const auto Usage = [](const std::string& strError) {
        std::fprintf(stderr, "velmarik: %s\n", TerminalSafe(strError).c_str());
        return EXIT_USAGE;
    };
    if (command.bCsv && (command.bSummary || bJson)) {
        return Usage("--csv is a form of its own: not with --json or --summary");
    }
    if (options.strCalls == "off") {
        return Usage("--calls=off keeps no calls to list");
    }
    // The clock is read once, so --since and --until count back from the same moment: --since 2h
    // --until 1h spans exactly one hour.
    const std::int64_t nNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    calls::CallFilter filter;
    if (!command.strSince.empty() && !ParseWhen(command.strSince, nNow, filter.nSince)) {
        return Usage("--since takes a date, a time, today, yesterday or N[mhd]: " +
                     command.strSince);
    }
    if (!command.strUntil.empty() && !ParseWhen(command.strUntil, nNow, filter.nUntil)) {
        return Usage("--until takes a date, a time, today, yesterday or N[mhd]: " +
                     command.strUntil);
    }
    // Negative means that no line was asked for; the filter's own default then stays in place.
    if (command.nLine >= 0) {
        filter.line = command.nLine;
    }
    filter.strNumber = command.strNumber;
    filter.bMissed = command.bMissed;
    filter.strDirection = command.strDirection;
    filter.strNode = command.strNode;
    filter.nLimit = command.nLimit;

    const CallsTarget target = ResolveCallsTarget(options);
    if (!target.strError.empty()) {
        return Usage(target.strError);
    }
    if (!target.strWarning.empty()) {
        std::fprintf(stderr, "velmarik: %s\n", target.strWarning.c_str());
    }
    // Both ways of opening leave a null pointer and a text in strError on failure, so a single
    // check further down serves the file and the server.
    std::unique_ptr<calls::ICallStore> pStore;
    std::string strError;
    if (!target.strServerUrl.empty()) {
        pStore = calls::CPgCallStore::Make(target.strServerUrl, target.credentials, strError);
    } else {
        pStore = calls::CSqliteCallStore::Open(target.strLogPath,
                                               calls::CSqliteCallStore::Mode::ReadOnly, strError);
    }
    std::vector<calls::CallRecord> records;
    if (pStore && !pStore->Query(filter, records)) {
        // The text has to be fetched before the reset, because it comes from the store that the
        // reset destroys. The null pointer then sends a failed query down the same path as a
        // failed open.
        strError = pStore->LastError();
        pStore.reset();
    }
    if (!pStore) {
        std::fprintf(stderr, "velmarik: %s\n", TerminalSafe(strError).c_str());
        return EXIT_FAILED;
    }
    // The summary is tested first because it has a JSON form of its own; with the plain JSON
    // branch ahead of it, --summary --json would list calls and not totals.
    if (command.bSummary) {
        PrintSummary(records, bJson);
    } else if (command.bCsv) {
        std::fputs(CallsCsv(records).c_str(), stdout);
    } else if (bJson) {
        // One object per line and no array around them, so a reader can take the calls one by one.
        // No calls print nothing.
        for (const calls::CallRecord& record : records) {
            std::printf("%s\n", Dump(calls::CallRecordJson(record)).c_str());
        }
    } else {
        PrintText(records);
    }
    std::fflush(stdout);
    return EXIT_OK;
}

}  // namespace velmarik::tool
