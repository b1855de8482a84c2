// The program's own open() and open64() come before every preloaded library (umockdev's, a
// sanitizer's) and libc, so each call is counted here and then handed to the next in line.
//
// They run on any thread, inside other libraries' constructors and locks, before main and while
// the process exits, and inside ThreadSanitizer itself: its symbolizer opens /proc/self/exe
// through open() while it writes a report with its thread registry locked, so a memory access it
// checked here could start a second report on that thread, which waits for the registry forever.
// So this code is left unchecked by it, takes no lock and allocates nothing: the counts live in a
// fixed table of atomics, and the next open() in line is looked up once and kept.
#include "tests/linux/open_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace velmarik::test {
namespace {

using OpenFunction = int (*)(const char*, int, ...);

// Paths this long or longer are handed on uncounted; OpenCalls() refuses to answer for them.
constexpr std::size_t kPathCapacity = 256;
// Each test bed's files sit in a directory of their own, so a process that repeats its tests
// keeps adding paths.
constexpr std::size_t kSlotCount = std::size_t{1} << 16;

enum : int { kFree, kFilling, kFilled };

struct Slot {
    std::atomic<int> nState{kFree};
    std::atomic<int> nCalls{0};
    char szPath[kPathCapacity]{};
};

// Constant-initialised and trivially destroyed: usable by the first open() of the process and by
// the last.
constinit Slot g_slots[kSlotCount];
constinit std::atomic<bool> g_bTableFull{false};
constinit std::atomic<OpenFunction> g_pNextOpen{nullptr};
constinit std::atomic<OpenFunction> g_pNextOpen64{nullptr};
// Set while this thread asks the loader for the next open(), in case the loader opens a file.
constinit thread_local bool t_bResolving = false;

__attribute__((no_sanitize("thread"))) std::size_t Hash(const char* szPath, std::size_t nLength) {
    std::uint64_t nHash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < nLength; ++i) {
        nHash = (nHash ^ static_cast<unsigned char>(szPath[i])) * 1099511628211ULL;
    }
    return static_cast<std::size_t>(nHash);
}

// The path's slot, claimed for it when bClaim and there is none yet; nullptr when there is none
// (and, when claiming, the table is full).
__attribute__((no_sanitize("thread"))) Slot* Find(const char* szPath, std::size_t nLength,
                                                  bool bClaim) {
    std::size_t nIndex = Hash(szPath, nLength) & (kSlotCount - 1);
    for (std::size_t nProbe = 0; nProbe < kSlotCount; ++nProbe) {
        Slot& slot = g_slots[nIndex];
        int nState = slot.nState.load(std::memory_order_acquire);
        if (nState == kFree) {
            if (!bClaim) {
                return nullptr;
            }
            if (slot.nState.compare_exchange_strong(nState, kFilling, std::memory_order_acquire)) {
                std::memcpy(slot.szPath, szPath, nLength + 1);
                slot.nState.store(kFilled, std::memory_order_release);
                return &slot;
            }
        }
        // Another thread is copying its path in; it has nothing left to wait for.
        while (nState == kFilling) {
            ::sched_yield();
            nState = slot.nState.load(std::memory_order_acquire);
        }
        if (std::strcmp(slot.szPath, szPath) == 0) {
            return &slot;
        }
        nIndex = (nIndex + 1) & (kSlotCount - 1);
    }
    return nullptr;
}

__attribute__((no_sanitize("thread"))) void Count(const char* szPath) {
    if (szPath == nullptr) {
        return;
    }
    const std::size_t nLength = ::strnlen(szPath, kPathCapacity);
    if (nLength == kPathCapacity) {
        return;
    }
    Slot* pSlot = Find(szPath, nLength, true);
    if (pSlot == nullptr) {
        g_bTableFull.store(true, std::memory_order_relaxed);
        return;
    }
    pSlot->nCalls.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((no_sanitize("thread"))) OpenFunction Next(std::atomic<OpenFunction>& pNext,
                                                         const char* szName) {
    OpenFunction pFunction = pNext.load(std::memory_order_acquire);
    if (pFunction == nullptr) {
        // Two threads may both look it up; they find the same function.
        t_bResolving = true;
        pFunction = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, szName));
        t_bResolving = false;
        pNext.store(pFunction, std::memory_order_release);
    }
    return pFunction;
}

// Looked up while the program has only its main thread, for all later calls.
[[gnu::constructor]] __attribute__((no_sanitize("thread"))) void ResolveNext() {
    Next(g_pNextOpen, "open");
    Next(g_pNextOpen64, "open64");
}

__attribute__((no_sanitize("thread"))) int HandOn(std::atomic<OpenFunction>& pNext,
                                                  const char* szName, const char* szPath,
                                                  int nFlags, mode_t nMode) {
    if (t_bResolving) {
        // The loader's own file, while it looks up the next open(): straight to the kernel.
        return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, szPath, nFlags, nMode));
    }
    const OpenFunction pFunction = Next(pNext, szName);
    if (pFunction == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return pFunction(szPath, nFlags, nMode);
}

// The mode is there only when the call creates a file.
__attribute__((no_sanitize("thread"))) bool TakesMode(int nFlags) {
    return (nFlags & O_CREAT) != 0 || (nFlags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

int OpenCalls(const std::string& strPath) {
    if (strPath.size() >= kPathCapacity || strPath.find('\0') != std::string::npos) {
        throw std::invalid_argument("open() calls are not counted for " + strPath);
    }
    if (g_bTableFull.load(std::memory_order_relaxed)) {
        throw std::runtime_error("the program opened more paths than the open() counter holds");
    }
    const Slot* pSlot = Find(strPath.c_str(), strPath.size(), false);
    return pSlot == nullptr ? 0 : pSlot->nCalls.load(std::memory_order_relaxed);
}

}  // namespace velmarik::test

extern "C" __attribute__((no_sanitize("thread"))) int open(const char* szPath, int nFlags, ...) {
    velmarik::test::Count(szPath);
    mode_t nMode = 0;
    if (velmarik::test::TakesMode(nFlags)) {
        va_list args;
        va_start(args, nFlags);
        nMode = va_arg(args, mode_t);
        va_end(args);
    }
    return velmarik::test::HandOn(velmarik::test::g_pNextOpen, "open", szPath, nFlags, nMode);
}

extern "C" __attribute__((no_sanitize("thread"))) int open64(const char* szPath, int nFlags, ...) {
    velmarik::test::Count(szPath);
    mode_t nMode = 0;
    if (velmarik::test::TakesMode(nFlags)) {
        va_list args;
        va_start(args, nFlags);
        nMode = va_arg(args, mode_t);
        va_end(args);
    }
    return velmarik::test::HandOn(velmarik::test::g_pNextOpen64, "open64", szPath, nFlags, nMode);
}
