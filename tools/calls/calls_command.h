// velmarik calls: the calls kept, listed and filtered, as text, JSON lines, CSV in the column
// order of call-detail records, or totals per line and per day.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "calls/call_record.h"
#include "tools/calls/calls_options.h"

namespace velmarik::tool {

struct CallsCommandOptions {
    std::string strSince;
    std::string strUntil;
    int nLine = -1;
    std::string strNumber;
    bool bMissed = false;
    std::string strDirection;
    std::string strNode;
    std::size_t nLimit = 0;
    bool bCsv = false;
    bool bSummary = false;
};

CLI::App* AddCallsCommand(CLI::App& app, CallsCommandOptions& options);

// The main thread. 0 with the calls printed (none is no failure), 2 for a usage error, 1 when
// the file or the server cannot be read.
int RunCallsCommand(const CallsCommandOptions& command, const CallsOptions& calls, bool bJson);

// A time as --since and --until take it: one that ParseTime reads, "today", "yesterday", or
// N[mhd] ago ("90m", "12h", "7d"). nNowMs is now. False for anything else.
bool ParseWhen(const std::string& strText, std::int64_t nNowMs, std::int64_t& nMs);

// RFC 4180: the header and one line per record, CRLF, fields quoted where they need it.
std::string CallsCsv(const std::vector<calls::CallRecord>& records);

}  // namespace velmarik::tool
