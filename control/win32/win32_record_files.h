// The recorder's files on Windows: kernel file handles held without sharing while they are
// written, and the record directory looked for and made with FindFirstFileA and CreateDirectoryA.
#pragma once

#include <memory>
#include <string>

#include "control/recorder_platform.h"

namespace velmarik {

// The control's thread. Paths are narrow text in the ANSI code page, as the host hands them on.
class CWin32RecordFiles final : public IRecordFiles {
  public:
    // An existing file is replaced; one that another program has open, in any way, counts as one
    // that cannot be created and keeps its contents.
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string& strPath) override;
    bool PathExists(const std::string& strPath) override;
    bool CreateDirectory(const std::string& strPath) override;
    std::string LastError() const override { return m_strLastError; }

  private:
    std::string m_strLastError;
};

}  // namespace velmarik
