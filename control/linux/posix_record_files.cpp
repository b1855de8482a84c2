// POSIX files for the recorder.
#include "control/linux/posix_record_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/linux/unique_fd.h"

namespace velmarik {

namespace {
// One writer at a time (the control's thread).
class CPosixRecordFile final : public IRecordFile {
  public:
    explicit CPosixRecordFile(CUniqueFd fd) : m_fd(std::move(fd)) {}

    std::size_t Write(const void* pData, std::size_t nBytes) override {
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        std::size_t nDone = 0;
        while (m_fd.IsValid() && nDone < nBytes) {
            const ssize_t nWritten = ::write(m_fd.Get(), pBytes + nDone, nBytes - nDone);
            if (nWritten < 0 && errno == EINTR) {
                continue;
            }
            if (nWritten <= 0) {
                m_bFailed = true;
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
                m_bFailed = true;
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
        return ::close(m_fd.Release()) == 0 && !m_bFailed;
    }

  private:
    CUniqueFd m_fd;
    bool m_bFailed = false;
};
}  // namespace

std::unique_ptr<IRecordFile> CPosixRecordFiles::CreateRecordFile(const std::string& strPath) {
    // No O_TRUNC: the contents go only once the lock says no one else holds the file.
    CUniqueFd fd(::open(strPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.IsValid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::ftruncate(fd.Get(), 0) != 0) {
        return nullptr;
    }
    return std::make_unique<CPosixRecordFile>(std::move(fd));
}

bool CPosixRecordFiles::PathExists(const std::string& strPath) {
    struct stat status {};
    return ::stat(strPath.c_str(), &status) == 0;
}

bool CPosixRecordFiles::CreateDirectory(const std::string& strPath) {
    return ::mkdir(strPath.c_str(), 0777) == 0;
}

}  // namespace velmarik
