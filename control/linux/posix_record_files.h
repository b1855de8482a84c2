// The recorder's files on Linux: POSIX files held with an exclusive flock while they are written.
#pragma once

#include <memory>
#include <string>

#include "control/recorder_platform.h"

namespace velmarik {

// The control's thread.
class CPosixRecordFiles final : public IRecordFiles {
  public:
    // An existing file is replaced, but only once the lock is had: a file that another program
    // holds (with flock) keeps its contents and counts as one that cannot be created. Only regular
    // files are opened for writing; anything else is refused without waiting.
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override;
    bool PathExists(const std::string& strPath) override;
    bool CreateDirectory(const std::string& strPath) override;
    std::string LastError() const override { return m_strLastError; }

  private:
    std::string m_strLastError;
};

}  // namespace velmarik
