// velmarik serve: one control on its apartment, offered to web pages through a WebSocket bridge
// and a phone-console page on the loopback interfaces.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "contacts/caller_names.h"
#include "tools/calls/calls_options.h"
#include "tools/core/interrupt.h"

namespace velmarik::serve {

inline constexpr int DEFAULT_SERVE_PORT = 8765;

struct ServeOptions {
    // serve's own options.
    int nPort = DEFAULT_SERVE_PORT;
    std::vector<std::string> allowOrigins;
    // Empty: a new token at every start, printed. Else the token of this file (created once).
    std::string strTokenFile;
    // The tool's, copied in after parsing: -1 for the system's hidraw devices.
    int nSimulate = -1;
    std::string strAudioDevice;
    bool bJson = false;
    bool bVerbose = false;
    bool bTraceReports = false;  // -vv
    contacts::CallerNameSettings names;
    tool::CallsOptions calls;
};

// The subcommand and its options, which fill options as CLI11 parses; the tool's own options
// may stand after it.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// The main thread. Serves until SIGINT or SIGTERM (exit 0); exit 1 when nothing can be bound,
// 2 for a bad --allow-origin. With simulated adapters, standard input takes the lines of
// velmarik run, so that a terminal or a test plays the far end.
int RunServe(const ServeOptions& options, tool::CInterrupt& interrupt);

}  // namespace velmarik::serve
