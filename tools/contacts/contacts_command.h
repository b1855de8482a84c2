// velmarik contacts: what the address books hold, and what a number would be called.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "contacts/caller_names.h"

namespace velmarik::tool {

struct ContactsCommandOptions {
    std::string strNumber;  // lookup's
    int nLine = 0;          // the line whose {line} the lookup URL gets
    CLI::App* pLookup = nullptr;
    CLI::App* pList = nullptr;
    CLI::App* pCheck = nullptr;
};

CLI::App* AddContactsCommand(CLI::App& app, ContactsCommandOptions& options);

// The main thread; no control is created. lookup: 0 with a name, 1 without; list: 0; check: 0
// when every entry could be read and normalised, else 1; 2 for a usage error.
int RunContacts(const ContactsCommandOptions& options, const contacts::CallerNameSettings& settings,
                bool bJson);

}  // namespace velmarik::tool
