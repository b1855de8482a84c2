// The program's own open() and open64() come before every preloaded library (umockdev's, a
// sanitizer's) and libc, so each call is counted here and then handed to the next in line.
#include "tests/linux/open_counter.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <map>
#include <mutex>

namespace velmarik::test {
namespace {

using OpenFunction = int (*)(const char*, int, ...);

// Never destroyed: the bed's and glib's threads may still open files while the process exits.
std::mutex& CountMutex() {
    static auto* pMutex = new std::mutex;
    return *pMutex;
}

std::map<std::string, int>& Counts() {
    static auto* pCounts = new std::map<std::string, int>;
    return *pCounts;
}

void Count(const char* szPath) {
    if (szPath == nullptr) {
        return;
    }
    std::lock_guard lock(CountMutex());
    ++Counts()[szPath];
}

int HandOn(const char* szName, const char* szPath, int nFlags, va_list args) {
    // Looked up on every call: cheap enough for a test, and safe however early the first is.
    const auto pNext = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, szName));
    if ((nFlags & (O_CREAT | O_TMPFILE)) != 0) {
        return pNext(szPath, nFlags, va_arg(args, mode_t));
    }
    return pNext(szPath, nFlags);
}

}  // namespace

int OpenCalls(const std::string& strPath) {
    std::lock_guard lock(CountMutex());
    const auto it = Counts().find(strPath);
    return it == Counts().end() ? 0 : it->second;
}

}  // namespace velmarik::test

extern "C" int open(const char* szPath, int nFlags, ...) {
    velmarik::test::Count(szPath);
    va_list args;
    va_start(args, nFlags);
    const int nFd = velmarik::test::HandOn("open", szPath, nFlags, args);
    va_end(args);
    return nFd;
}

extern "C" int open64(const char* szPath, int nFlags, ...) {
    velmarik::test::Count(szPath);
    va_list args;
    va_start(args, nFlags);
    const int nFd = velmarik::test::HandOn("open64", szPath, nFlags, args);
    va_end(args);
    return nFd;
}
