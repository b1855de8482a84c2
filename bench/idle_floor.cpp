// The floor of idle adapters: what any program must do to keep their heartbeats going and hear
// them. One reader thread per adapter blocked in poll() on its node; once a second the ticking
// thread hands the heartbeat reports to one writer thread, which writes them all, and waits until
// it has; every second tick it reads the kernel's list of hidraw nodes, as a steady discovery pass
// does. Its arguments are the adapters' nodes; it writes "ready" and a newline once every reader
// waits, and runs until it is killed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 9> HEARTBEAT = {0x00, 0x02, 0x01, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF};

struct Writer {
    std::mutex mutex;
    std::condition_variable changed;
    bool bTick = false;
    std::vector<int> fds;
};

void WriteEveryTick(Writer& writer) {
    std::unique_lock lock(writer.mutex);
    for (;;) {
        writer.changed.wait(lock, [&] { return writer.bTick; });
        lock.unlock();
        for (const int fd : writer.fds) {
            [[maybe_unused]] const ssize_t nWritten =
                ::write(fd, HEARTBEAT.data(), HEARTBEAT.size());
        }
        lock.lock();
        writer.bTick = false;
        lock.unlock();
        writer.changed.notify_all();
        lock.lock();
    }
}

void ReadForEver(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, -1) >= 0) {
        std::array<std::uint8_t, 64> report{};
        [[maybe_unused]] const ssize_t nRead = ::read(fd, report.data(), report.size());
    }
}

void ListHidrawNodes() {
    if (DIR* pDir = ::opendir("/sys/class/hidraw")) {
        while (::readdir(pDir) != nullptr) {
        }
        ::closedir(pDir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Writer writer;
    std::vector<std::thread> readers;
    for (int i = 1; i < argc; ++i) {
        const int fdRead = ::open(argv[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const int fdWrite = ::open(argv[i], O_WRONLY | O_CLOEXEC);
        if (fdRead < 0 || fdWrite < 0) {
            std::perror(argv[i]);
            return 1;
        }
        writer.fds.push_back(fdWrite);
        readers.emplace_back(ReadForEver, fdRead);
    }
    std::thread(WriteEveryTick, std::ref(writer)).detach();
    for (std::thread& reader : readers) {
        reader.detach();
    }
    std::puts("ready");
    std::fflush(stdout);

    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned nTick = 0;; ++nTick) {
        ++next.tv_sec;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        {
            std::lock_guard lock(writer.mutex);
            writer.bTick = true;
        }
        writer.changed.notify_all();
        {
            std::unique_lock lock(writer.mutex);
            writer.changed.wait(lock, [&] { return !writer.bTick; });
        }
        if (nTick % 2 == 1) {
            ListHidrawNodes();
        }
    }
}
