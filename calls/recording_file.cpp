// Reading a finished recording: its RIFF chunks for the length, its bytes for the checksum.
#include "calls/recording_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "calls/sha256.h"

namespace velmarik::calls {

namespace {

// Reads RIFF/WAVE files at the byte level and answers two questions: what a recording contains,
// and whether it is finished. ReadRecordingFacts and IsRecordingClosed each open the path
// themselves and share ReadLayout, which walks the chunk headers and decodes their little-endian
// sizes with Get32. ReadLayout uses pread, which leaves the file offset at 0, so the checksum loop
// after it still starts at the first byte. For the closed check the sizes come first, then the
// search through the process's descriptors.
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Everything stays false or 0 until ReadLayout has seen it in the file, so a file cut short reads
// as not agreeing.
struct RiffLayout {
    bool bWave = false;
    bool bSizesAgree = false;
    std::uint32_t nByteRate = 0;
    std::uint64_t nDataBytes = 0;
};

// The header and the chunk headers after it, read with pread; the samples are not read.
RiffLayout ReadLayout(int fd, std::uint64_t nFileSize) {
    RiffLayout layout;
    std::uint8_t header[12];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::string_view(reinterpret_cast<const char*>(header), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(header) + 8, 4) != "WAVE") {
        return layout;
    }
    layout.bWave = true;
    // The RIFF size field leaves out its own 8-byte header. The sum is made in 64 bits, so a field
    // near 4 GiB does not wrap.
    const bool bRiffAgrees = Get32(header + 4) + std::uint64_t{8} == nFileSize;
    bool bDataAgrees = false;
    std::uint64_t nAt = 12;
    while (nAt + 8 <= nFileSize) {
        std::uint8_t chunk[8];
        if (pread(fd, chunk, sizeof chunk, static_cast<off_t>(nAt)) !=
            static_cast<ssize_t>(sizeof chunk)) {
            break;
        }
        const std::uint32_t nSize = Get32(chunk + 4);
        const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
        if (id == "fmt " && nSize >= 16) {
            std::uint8_t format[16];
            if (pread(fd, format, sizeof format, static_cast<off_t>(nAt + 8)) ==
                static_cast<ssize_t>(sizeof format)) {
                // The byte rate stands 8 bytes into the format body, after format tag, channels
                // and sample rate.
                layout.nByteRate = Get32(format + 8);
            }
        } else if (id == "data") {
            // A header may claim more than has been written; what is really there counts. The loop
            // condition keeps the subtraction from going below zero.
            layout.nDataBytes = std::min<std::uint64_t>(nSize, nFileSize - nAt - 8);
            // An odd-sized chunk is followed by a pad byte. Data header at 36 with size 1001: 36 +
            // 8 + 1001 + 1 = 1046 must be the file's length.
            bDataAgrees = nAt + 8 + nSize + (nSize % 2) == nFileSize;
            break;
        }
        nAt += 8 + nSize + (nSize % 2);
    }
    layout.bSizesAgree = bRiffAgrees && bDataAgrees;
    return layout;
}

// Whether a descriptor of this process is open on the file with this device and inode.
bool IsOpenHere(dev_t nDevice, ino_t nInode) {
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return false;  // no way to know: the sizes alone decide
    }
    const int nDirFd = dirfd(pDir);
    bool bOpen = false;
    while (const dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') {
            continue;
        }
        struct stat info {};
        // Flag 0 follows the link in /proc/self/fd to the open file itself, so a file opened under
        // another name matches too.
        if (fstatat(nDirFd, pEntry->d_name, &info, 0) == 0 && info.st_dev == nDevice &&
            info.st_ino == nInode && S_ISREG(info.st_mode)) {
            bOpen = true;
            break;
        }
    }
    closedir(pDir);
    return bOpen;
}

}  // namespace

RecordingFacts ReadRecordingFacts(const std::string& strPath) {
    RecordingFacts facts;
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return facts;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        facts.nBytes = info.st_size;
        const RiffLayout layout = ReadLayout(fd, static_cast<std::uint64_t>(info.st_size));
        if (layout.bWave && layout.nByteRate > 0) {
            // 32000 data bytes at 16000 bytes a second give 2.0 s.
            facts.dSeconds = static_cast<double>(layout.nDataBytes) / layout.nByteRate;
        }
        CSha256 sha;
        std::vector<std::uint8_t> buffer(64 * 1024);
        bool bRead = true;
        for (;;) {
            const ssize_t nGot = read(fd, buffer.data(), buffer.size());
            if (nGot < 0) {
                bRead = false;
                break;
            }
            if (nGot == 0) {
                break;
            }
            sha.Update(buffer.data(), static_cast<std::size_t>(nGot));
        }
        // After a read error the hash would cover part of the file, so it stays empty; size and
        // length are kept.
        if (bRead) {
            facts.strSha256 = sha.FinishHex();
        }
    }
    close(fd);
    return facts;
}

bool IsRecordingClosed(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct stat info {};
    const bool bStat = fstat(fd, &info) == 0;
    const RiffLayout layout =
        bStat ? ReadLayout(fd, static_cast<std::uint64_t>(info.st_size)) : RiffLayout{};
    // Before the look through /proc/self/fd, which would find this descriptor too.
    close(fd);
    // A file without a WAVE header has no sizes to compare, so the descriptors alone decide.
    return bStat && (!layout.bWave || layout.bSizesAgree) && !IsOpenHere(info.st_dev, info.st_ino);
}

}  // namespace velmarik::calls
