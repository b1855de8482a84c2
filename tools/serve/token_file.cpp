// Reading and creating the token file: O_NOFOLLOW and O_EXCL, so that a link planted at the path
// cannot make the service read or write another file, and the owner and mode checked on the
// descriptor that was opened.
#include "tools/serve/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace velmarik::serve {

namespace {

// Returns the token kept in a file, or creates the file with a new one. LoadOrCreateToken opens
// the path first and hands an open descriptor to Read, which checks the file before it takes the
// contents; only a missing file leads on to creation. Failures come back as text in strError with
// an empty token, so callers must test that field first. CFd closes the descriptors on every
// return.
constexpr std::size_t MIN_TOKEN = 32;
constexpr std::size_t MAX_TOKEN = 128;

// Owns one descriptor; a negative one from a failed open is held but not closed. Copying is
// deleted because two owners would close the same number twice, perhaps after it had been reused.
class CFd {
  public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

std::string Why(const std::string& strPath, const std::string& strWhat) {
    return "token file " + strPath + ": " + strWhat;
}

TokenFileResult Refuse(const std::string& strPath, const std::string& strWhat) {
    return TokenFileResult{{}, Why(strPath, strWhat), false};
}

// The descriptor stays the caller's to close. The checks ask the open file and not the path, so
// they hold for the very file that is read even if the path is replaced meanwhile.
TokenFileResult Read(const std::string& strPath, int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return Refuse(strPath, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Refuse(strPath, "not a regular file");
    }
    if (info.st_uid != geteuid()) {
        return Refuse(strPath, "belongs to another user");
    }
    // The mask covers group and others: 0640 leaves 040 and is refused, while 0600 and 0400 leave
    // 0.
    if ((info.st_mode & 077) != 0) {
        char szMode[8];
        std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Refuse(strPath,
                      std::string("others may read or write it (mode ") + szMode +
                          "); chmod 600 it, and make a new one if others may have read it");
    }
    // The longest token and its newline take 129 bytes. A longer run of letters fills all 130 and
    // fails the length test below, so the rest of a large file need not be read.
    char buffer[MAX_TOKEN + 2];
    std::size_t nHave = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + nHave, sizeof buffer - nHave);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Refuse(strPath, std::strerror(errno));
        }
        if (n == 0 || (nHave += static_cast<std::size_t>(n)) == sizeof buffer) {
            break;
        }
    }
    std::string strToken(buffer, nHave);
    // Only blanks at the end are dropped; one in front or in the middle fails the
    // letters-and-digits test.
    while (!strToken.empty() && std::isspace(static_cast<unsigned char>(strToken.back()))) {
        strToken.pop_back();
    }
    const bool bPlain = std::all_of(strToken.begin(), strToken.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    // An empty text counts as plain, so it is the minimum length that refuses an empty file.
    if (!bPlain || strToken.size() < MIN_TOKEN || strToken.size() > MAX_TOKEN) {
        return Refuse(strPath, "holds no token (32 to 128 letters and digits)");
    }
    return TokenFileResult{strToken, {}, false};
}

// The directories above the file, as private as the file; those that exist are left as they are.
bool MakeParents(const std::filesystem::path& file, std::string& strError) {
    std::filesystem::path dir;
    // Builds the path one part at a time: for a/b/token it makes a, then a/b. A bare file name has
    // no parent, and the loop does nothing.
    for (const auto& part : file.parent_path()) {
        dir /= part;
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            strError = dir.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

TokenFileResult LoadOrCreateToken(const std::string& strPath,
                                  const std::function<std::string()>& makeToken) {
    // Twice at most: a file that another start creates between our two opens is read.
    for (int nTry = 0; nTry < 2; ++nTry) {
        // Non-blocking, so that a FIFO planted at the path is refused rather than waited on.
        const CFd existing(open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (existing.Get() >= 0) {
            return Read(strPath, existing.Get());
        }
        if (errno == ELOOP) {
            return Refuse(strPath, "is a symbolic link");
        }
        // Only a missing file may be created; a permission error, for instance, ends here.
        if (errno != ENOENT) {
            return Refuse(strPath, std::strerror(errno));
        }
        std::string strError;
        if (!MakeParents(strPath, strError)) {
            return Refuse(strPath, strError);
        }
        const CFd created(
            open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (created.Get() < 0) {
            // Another process made the file after the first open, so the next round reads its
            // token instead of replacing it.
            if (errno == EEXIST) {
                continue;
            }
            return Refuse(strPath, std::strerror(errno));
        }
        // Called only once the file is ours, so no token is made for a file that already exists.
        const std::string strToken = makeToken();
        const std::string strLine = strToken + "\n";
        // A short write counts as a failure, and fsync must succeed before the token is handed
        // out.
        if (write(created.Get(), strLine.data(), strLine.size()) !=
                static_cast<ssize_t>(strLine.size()) ||
            fsync(created.Get()) != 0) {
            // Saved before unlink, which may change errno. The file is removed so that the next
            // start does not find a partial token.
            const std::string strWhy = std::strerror(errno);
            unlink(strPath.c_str());
            return Refuse(strPath, "cannot be written: " + strWhy);
        }
        return TokenFileResult{strToken, {}, true};
    }
    return Refuse(strPath, "appeared and went while it was read");
}

}  // namespace velmarik::serve
