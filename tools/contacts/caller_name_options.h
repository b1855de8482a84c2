// The tool's options for caller names, which every command that prints events takes.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "contacts/caller_names.h"

namespace velmarik::tool {

class CToolOutput;

// Options of every command: --contacts, --region, --outcode and the --lookup-* ones.
void AddCallerNameOptions(CLI::App& app, contacts::CallerNameSettings& settings);

// nullptr without address books or lookup; nullptr and a message on output for settings that
// cannot work (bUsageError then). Diagnostics of the address books go to output.
std::unique_ptr<contacts::CCallerNames> MakeCallerNames(
    const contacts::CallerNameSettings& settings, CToolOutput& output, bool& bUsageError);

}  // namespace velmarik::tool
