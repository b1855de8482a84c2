// The options of every host that keeps calls (monitor, serve, mqtt) and of velmarik calls: where
// the calls go, how long their rows stay, who logs in to a server, the ring gap.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "calls/pg_store.h"

namespace velmarik::tool {

struct CallsOptions {
    // Empty: the default file; "off": none kept; a file; or a postgresql:// URL.
    std::string strCalls;
    int nKeepDays = 0;
    std::string strCredentialsFile;
    double dRingGapSeconds = 8;
};

// On the tool itself, so that they stand before or after the command.
void AddCallsOptions(CLI::App& app, CallsOptions& options);

// Where the calls go, once the options are checked.
struct CallsTarget {
    bool bOff = false;
    std::string strLogPath;    // the node's SQLite file (also the spool for a server)
    std::string strServerUrl;  // empty: no server
    calls::PgCredentials credentials;
    std::string strError;  // a usage error: a bad URL, an unreadable credentials file
    std::string strWarning;
};

// Reads --calls-credentials or VELMARIK_CALLS_USERNAME and VELMARIK_CALLS_PASSWORD, and takes the
// password out of the environment afterwards.
CallsTarget ResolveCallsTarget(const CallsOptions& options);

}  // namespace velmarik::tool
