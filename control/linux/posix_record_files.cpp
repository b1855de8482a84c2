// POSIX files for the recorder.
#include "control/linux/posix_record_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/linux/unique_fd.h"

namespace velmarik {

namespace {
std::string ErrorText(int nError) {
    return std::strerror(nError);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One writer at a time (the control's thread).
class CPosixRecordFile final : public IRecordFile {
  public:
    CPosixRecordFile(CUniqueFd fd, std::string strPath)
        : m_fd(std::move(fd)), m_strPath(std::move(strPath)) {}

    std::size_t Write(const void* pData, std::size_t nBytes) override {
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        std::size_t nDone = 0;
        while (m_fd.IsValid() && nDone < nBytes) {
            const ssize_t nWritten = ::write(m_fd.Get(), pBytes + nDone, nBytes - nDone);
            if (nWritten < 0 && errno == EINTR) {
                continue;
            }
            if (nWritten <= 0) {
                Fail(nWritten < 0 ? errno : ENOSPC);
                break;
            }
            nDone += static_cast<std::size_t>(nWritten);
        }
        return nDone;
    }

    bool WriteAt(std::uint64_t nOffset, const void* pData, std::size_t nBytes) override {
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        std::size_t nDone = 0;
        while (m_fd.IsValid() && nDone < nBytes) {
            const ssize_t nWritten = ::pwrite(m_fd.Get(), pBytes + nDone, nBytes - nDone,
                                              static_cast<off_t>(nOffset + nDone));
            if (nWritten < 0 && errno == EINTR) {
                continue;
            }
            if (nWritten <= 0) {
                Fail(nWritten < 0 ? errno : ENOSPC);
                return false;
            }
            nDone += static_cast<std::size_t>(nWritten);
        }
        return nDone == nBytes;
    }

    bool Close() override {
        if (!m_fd.IsValid()) {
            return !m_bFailed;
        }
        // close() is where a network file system reports what it could not keep; the lock goes
        // with the descriptor.
        if (::close(m_fd.Release()) != 0) {
            Fail(errno);
        }
        return !m_bFailed;
    }

    bool Remove() override {
        if (!m_fd.IsValid()) {
            return false;
        }
        // Only while the name itself is this file: another program may have put its own there
        // since, and a symbolic link that led to it is someone's, not ours (lstat: the link's
        // own inode). The lock is still held, so no writer of ours is in the way.
        struct stat mine {};
        struct stat named {};
        const bool bOurs = ::fstat(m_fd.Get(), &mine) == 0 &&
                           ::lstat(m_strPath.c_str(), &named) == 0 && SameFile(mine, named);
        const bool bRemoved = bOurs && ::unlink(m_strPath.c_str()) == 0;
        if (!bRemoved) {
            Fail(bOurs ? errno : ENOENT);
        }
        ::close(m_fd.Release());
        return bRemoved;
    }

    bool IsRemoved() override {
        struct stat status {};
        return m_fd.IsValid() && ::fstat(m_fd.Get(), &status) == 0 && status.st_nlink == 0;
    }

    std::string LastError() const override { return m_strLastError; }

  private:
    void Fail(int nError) {
        m_bFailed = true;
        m_strLastError = ErrorText(nError);
    }

    CUniqueFd m_fd;
    const std::string m_strPath;
    bool m_bFailed = false;
    std::string m_strLastError;
};
constexpr const char* NOT_REGULAR = "not a regular file";
// O_NONBLOCK: a FIFO put there since the look, with no reader, fails at once (ENXIO) instead of
// blocking the open, and fstat refuses one that has a reader. No O_TRUNC: the contents go only
// once the lock says no one else holds the file.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Why a name beneath the record directory was not opened.
std::string BeneathError(int nError) {
    if (nError == ELOOP) {
        return "a symbolic link, which is not followed for this name";
    }
    if (nError == EXDEV) {
        return "outside the record directory";
    }
    return nError == ENXIO ? NOT_REGULAR : ErrorText(nError);
}

int OpenBeneath2(int nDirFd, const std::string& strName, int nFlags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(nFlags);
    how.mode = (nFlags & O_CREAT) != 0 ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, nDirFd, strName.c_str(), &how, sizeof how));
}

// Without openat2: the directories on the way one by one, none a link, none "..". The last
// component comes back in strLeaf, beneath the directory returned.
CUniqueFd WalkBeneath(int nDirFd, const std::string& strName, std::string& strLeaf) {
    CUniqueFd dir(::fcntl(nDirFd, F_DUPFD_CLOEXEC, 0));
    std::size_t nAt = 0;
    for (;;) {
        const std::size_t nSlash = strName.find('/', nAt);
        const std::string strPart = strName.substr(nAt, nSlash - nAt);
        if (strPart == "..") {
            errno = EXDEV;
            return CUniqueFd();
        }
        if (nSlash == std::string::npos) {
            strLeaf = strPart;
            return dir;
        }
        if (!strPart.empty() && strPart != ".") {
            CUniqueFd next(::openat(dir.Get(), strPart.c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.IsValid()) {
                // O_PATH | O_NOFOLLOW opens a link as itself, and it is then no directory.
                struct stat status {};
                if (errno == ENOTDIR &&
                    ::fstatat(dir.Get(), strPart.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(status.st_mode)) {
                    errno = ELOOP;
                }
                return CUniqueFd();
            }
            dir = std::move(next);
        }
        nAt = nSlash + 1;
    }
}
}  // namespace

std::unique_ptr<IRecordFile> CPosixRecordFiles::CreateRecordFile(const std::string& strPath) {
    // Something other than a regular file is not even opened: opening a device may do things.
    struct stat named {};
    if (::stat(strPath.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        m_strLastError = NOT_REGULAR;
        return nullptr;
    }
    const int fd = ::open(strPath.c_str(), CREATE_FLAGS, 0666);
    if (fd < 0) {
        m_strLastError = errno == ENXIO ? NOT_REGULAR : ErrorText(errno);
        return nullptr;
    }
    return TakeOpened(fd, strPath);
}

std::unique_ptr<IRecordFile> CPosixRecordFiles::CreateRecordFileBeneath(
    const std::string& strDir, const std::string& strName, const std::string& strPath) {
    const auto fail = [this](int nError) {
        m_strLastError = BeneathError(nError);
        return nullptr;
    };
    // The directory itself is the host's to choose, a link or not.
    const CUniqueFd dir(::open(strDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsValid()) {
        return fail(errno);
    }
    // As CreateRecordFile: what is not a regular file is looked at, never opened.
    CUniqueFd looked;
    bool bWithoutOpenat2 = !m_bOpenat2;
    if (m_bOpenat2) {
        looked = CUniqueFd(OpenBeneath2(dir.Get(), strName, O_PATH | O_CLOEXEC));
        // Before 5.6, or refused by a seccomp filter that does not know it.
        bWithoutOpenat2 = !looked.IsValid() && (errno == ENOSYS || errno == EPERM);
    }
    if (bWithoutOpenat2) {
        std::string strLeaf;
        const CUniqueFd parent = WalkBeneath(dir.Get(), strName, strLeaf);
        if (!parent.IsValid()) {
            return fail(errno);
        }
        struct stat named {};
        if (::fstatat(parent.Get(), strLeaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(named.st_mode)) {
                return fail(ELOOP);
            }
            if (!S_ISREG(named.st_mode)) {
                return fail(ENXIO);
            }
        }
        const int fd = ::openat(parent.Get(), strLeaf.c_str(), CREATE_FLAGS | O_NOFOLLOW, 0666);
        if (fd < 0) {
            return fail(errno);
        }
        return TakeOpened(fd, strPath);
    }
    if (looked.IsValid()) {
        struct stat named {};
        if (::fstat(looked.Get(), &named) != 0) {
            return fail(errno);
        }
        if (!S_ISREG(named.st_mode)) {
            return fail(ENXIO);
        }
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    const int fd = OpenBeneath2(dir.Get(), strName, CREATE_FLAGS);
    if (fd < 0) {
        return fail(errno);
    }
    return TakeOpened(fd, strPath);
}

std::unique_ptr<IRecordFile> CPosixRecordFiles::TakeOpened(int nFd, const std::string& strPath) {
    CUniqueFd fd(nFd);
    const auto fail = [this](std::string strWhy) {
        m_strLastError = std::move(strWhy);
        return nullptr;
    };
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) {
        return fail(ErrorText(errno));
    }
    if (!S_ISREG(opened.st_mode)) {
        return fail(NOT_REGULAR);
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? "held by another program" : ErrorText(errno));
    }
    if (::ftruncate(fd.Get(), 0) != 0) {
        return fail(ErrorText(errno));
    }
    const int nFlags = ::fcntl(fd.Get(), F_GETFL);
    if (nFlags >= 0) {
        ::fcntl(fd.Get(), F_SETFL, nFlags & ~O_NONBLOCK);
    }
    return std::make_unique<CPosixRecordFile>(std::move(fd), strPath);
}

bool CPosixRecordFiles::PathExists(const std::string& strPath) {
    struct stat status {};
    return ::stat(strPath.c_str(), &status) == 0;
}

bool CPosixRecordFiles::CreateDirectory(const std::string& strPath) {
    if (::mkdir(strPath.c_str(), 0777) != 0) {
        m_strLastError = ErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace velmarik
