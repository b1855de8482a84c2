// Temporary directories under the Wine prefix's %TEMP%, and whole-file reads and writes.
#include "tests/wine/temp_dir.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/win32/windows_sdk.h"

namespace velmarik::test {

// The process id and a counter shared by the whole process make the name, so directories alive at
// the same time differ: the first two in process 312 end in velmarik-312-0 and velmarik-312-1.
CTempDir::CTempDir() {
    static std::atomic<unsigned> nNext{0};
    char szTemp[MAX_PATH + 1] = {};
    ::GetTempPathA(sizeof szTemp, szTemp);
    // GetTempPathA ends its result with a backslash, so the name follows directly.
    m_strPath = std::string(szTemp) + "velmarik-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(nNext++);
    ::CreateDirectoryA(m_strPath.c_str(), nullptr);
}

CTempDir::~CTempDir() {
    // With an error code remove_all reports failure without throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_strPath, error);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath) {
    // A file that cannot be opened reads as empty.
    std::ifstream file(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& strPath, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmarik::test
