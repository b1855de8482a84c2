// GetCurrentDirectoryA on Windows, getcwd elsewhere.
#include "base/current_directory.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>
#endif

namespace velmarik {

// Has the system fill a local buffer and copies the text out, turning a failed call into an empty
// string.
std::string CurrentDirectory() {
#ifdef _WIN32
    char szDirectory[MAX_PATH + 1] = {};
    const DWORD nLength = GetCurrentDirectoryA(sizeof szDirectory, szDirectory);
    // A buffer that is too small makes the call return the size it needs rather than zero, hence
    // the second test.
    if (nLength == 0 || nLength >= sizeof szDirectory) {
        return {};
    }
    return std::string(szDirectory, nLength);
#else
    std::vector<char> buffer(PATH_MAX + 1);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    return std::string(buffer.data());
#endif
}

}  // namespace velmarik
