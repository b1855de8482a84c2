// The recorder's files on Linux: POSIX files held with an exclusive flock while they are written.
#pragma once

#include <memory>
#include <string>

#include "control/recorder_platform.h"

namespace velmarik {

// The control's thread.
class CPosixRecordFiles final : public IRecordFiles {
  public:
    // bOpenat2 false: the way of kernels without openat2 even where it exists, for the tests.
    explicit CPosixRecordFiles(bool bOpenat2 = true) : m_bOpenat2(bOpenat2) {}

    // An existing file is replaced, but only once the lock is had: a file that another program
    // holds (with flock) keeps its contents and counts as one that cannot be created. Only regular
    // files are opened for writing; anything else is refused without waiting.
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override;
    // openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has it (5.6 on);
    // else each component opened with O_NOFOLLOW, and ".." refused.
    std::unique_ptr<IRecordFile> CreateRecordFileBeneath(const std::string& strDir,
                                                         const std::string& strName,
                                                         const std::string& strPath) override;
    bool PathExists(const std::string& strPath) override;
    bool CreateDirectory(const std::string& strPath) override;
    std::string LastError() const override { return m_strLastError; }

  private:
    // The rest of a creation, from a descriptor opened with O_NONBLOCK and without O_TRUNC.
    std::unique_ptr<IRecordFile> TakeOpened(int fd, const std::string& strPath);

    const bool m_bOpenat2;
    std::string m_strLastError;
};

}  // namespace velmarik
