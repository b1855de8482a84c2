// A folder of its own for each test, removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmarik::contacts::test {

class CTempFolder {
  public:
    CTempFolder() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "velmarik-contacts-XXXXXX").string();
        if (mkdtemp(strTemplate.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = strTemplate;
    }
    ~CTempFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Written whole under a temporary name and renamed into place, as editors save.
    std::string Write(const std::string& strName, const std::string& strText) const {
        const std::filesystem::path path = m_path / strName;
        std::filesystem::create_directories(path.parent_path());
        const std::filesystem::path temporary = m_path / (".write-" + path.filename().string());
        std::ofstream(temporary, std::ios::binary) << strText;
        std::filesystem::rename(temporary, path);
        return path.string();
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace velmarik::contacts::test
