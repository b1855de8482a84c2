// A directory of its own for each Wine test that touches files, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmarik::test {

// The creating thread.
class CTempDir {
  public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // The directory, and a name under it, as narrow text in the ANSI code page.
    const std::string& Path() const { return m_strPath; }
    std::string Under(const std::string& strName) const { return m_strPath + "\\" + strName; }

  private:
    std::string m_strPath;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath);
void WriteFileBytes(const std::string& strPath, const std::vector<std::uint8_t>& bytes);

}  // namespace velmarik::test
