// velmarik serve --token-file: the token kept in a file of this user's alone, so that a service
// started again (by systemd, at every boot) keeps the address its users have bookmarked.
#pragma once

#include <functional>
#include <string>

namespace velmarik::serve {

struct TokenFileResult {
    std::string strToken;  // empty on an error
    std::string strError;
    bool bCreated = false;
};

// The main thread. Reads the token from strPath, which must be a regular file (no link) of this
// user's that nobody else may read or write, holding 32 to 128 letters and digits; when there is
// no such file, creates it (and the directories above it, mode 0700) with mode 0600 and a token
// from makeToken. Anything else is refused with its reason, and the file is left alone.
TokenFileResult LoadOrCreateToken(const std::string& strPath,
                                  const std::function<std::string()>& makeToken);

}  // namespace velmarik::serve
