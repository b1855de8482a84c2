// The calls options and what they resolve to.
#include "tools/calls/calls_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "calls/sqlite_store.h"

namespace velmarik::tool {

namespace {

// The longest user name or password taken from a credentials file, in bytes; exactly 1024 still
// passes.
constexpr std::size_t MAX_CREDENTIAL = 1024;

// getline drops the line feed but keeps a carriage return, so a file with Windows line ends would
// otherwise give a password with a stray last character. Spaces stay, as they may belong to the
// password.
std::string TrimLineEnd(std::string strText) {
    while (!strText.empty() && (strText.back() == '\r' || strText.back() == '\n')) {
        strText.pop_back();
    }
    return strText;
}

}  // namespace

// Binds the options to the fields of options, which must outlive the parse. What the values mean
// together is settled later, in ResolveCallsTarget.
void AddCallsOptions(CLI::App& app, CallsOptions& options) {
    app.add_option("--calls", options.strCalls,
                   "where monitor, serve and mqtt keep every call and velmarik calls reads them: "
                   "a SQLite FILE (default: calls.sqlite in the user's state folder, "
                   "/var/lib/velmarik for the service), postgresql://HOST[:PORT]/DB for a site "
                   "(TLS; the calls wait in the file while the server is away), or off")
        ->option_text("FILE|URL|off");
    app.add_option("--calls-keep", options.nKeepDays,
                   "DAYS the rows of ended calls are kept in the file (recordings stay); 0: all")
        ->check(CLI::Range(0, 100000));
    app.add_option("--calls-credentials", options.strCredentialsFile,
                   "FILE (mode 0600) with the PostgreSQL user on its first line and the password "
                   "on its second (else VELMARIK_CALLS_USERNAME and VELMARIK_CALLS_PASSWORD, or "
                   "libpq's own PGPASSWORD and ~/.pgpass)");
    app.add_option("--ring-gap", options.dRingGapSeconds,
                   "SECONDS without a ring after which a ringing call counts as missed")
        ->check(CLI::Range(1.0, 600.0))
        ->capture_default_str();
}

// Sorts --calls into off, file or server, and reports trouble in strError without throwing.
// Callers must look at strError before they use the rest, since a target with an error may be half
// filled. Resolve once and keep the result: a later call finds the user name in the environment
// but no longer the password.
CallsTarget ResolveCallsTarget(const CallsOptions& options) {
    CallsTarget target;
    if (options.strCalls == "off") {
        target.bOff = true;
        return target;
    }
    const bool bServer = options.strCalls.starts_with("postgresql://") ||
                         options.strCalls.starts_with("postgres://");
    // A server target has a file path as well, the default one, where calls wait while the server
    // is away.
    target.strLogPath =
        bServer || options.strCalls.empty() ? calls::DefaultCallLogPath() : options.strCalls;
    if (!bServer) {
        // A credentials file without a server is refused, so a mistyped URL that was taken for a
        // file name does not pass unnoticed.
        if (!options.strCredentialsFile.empty()) {
            target.strError = "--calls-credentials is for a postgresql:// --calls";
        }
        return target;
    }
    target.strServerUrl = options.strCalls;
    if (!options.strCredentialsFile.empty()) {
        const std::string& strFile = options.strCredentialsFile;
        std::ifstream file(strFile);
        if (!file) {
            target.strError =
                "cannot read the credentials file " + strFile + ": " + std::strerror(errno);
            return target;
        }
        struct stat info {};
        // Any permission bit for group or others brings the warning: 0640 & 077 leaves 040, while
        // 0600 leaves 0. It is a warning only, and the file is still used.
        if (stat(strFile.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
            target.strWarning =
                "the credentials file " + strFile + " may be read by other users; chmod 600 it";
        }
        std::getline(file, target.credentials.strUsername);
        std::getline(file, target.credentials.strPassword);
        target.credentials.strUsername = TrimLineEnd(target.credentials.strUsername);
        target.credentials.strPassword = TrimLineEnd(target.credentials.strPassword);
        // Only the user name is required. A missing second line leaves the password empty and is
        // no error.
        if (target.credentials.strUsername.empty()) {
            target.strError =
                "the credentials file " + strFile + " holds no user name on its first line";
        } else if (target.credentials.strUsername.size() > MAX_CREDENTIAL ||
                   target.credentials.strPassword.size() > MAX_CREDENTIAL) {
            target.strError = "the credentials file " + strFile + " holds lines that are too long";
        }
    } else {
        const char* szUser = std::getenv("VELMARIK_CALLS_USERNAME");
        const char* szPassword = std::getenv("VELMARIK_CALLS_PASSWORD");
        // A password alone is refused, as it has no user to go with. A user alone is accepted with
        // an empty password, and with neither set the credentials stay at their defaults.
        if (szUser == nullptr && szPassword != nullptr) {
            target.strError = "VELMARIK_CALLS_PASSWORD is set without VELMARIK_CALLS_USERNAME";
        } else if (szUser != nullptr) {
            target.credentials = {szUser, szPassword != nullptr ? szPassword : ""};
        }
    }
    // Nothing started from here on needs the password in the environment.
    unsetenv("VELMARIK_CALLS_PASSWORD");
    if (target.strError.empty()) {
        std::string strError;
        // The store made here is dropped at once; the call serves to have the URL and credentials
        // checked now, so that a bad one shows up as a usage error before a host starts work. An
        // earlier error is kept and not overwritten.
        if (!calls::CPgCallStore::Make(target.strServerUrl, target.credentials, strError)) {
            target.strError = strError;
        }
    }
    return target;
}

}  // namespace velmarik::tool
