// The webhook spool: files named by a counter that goes on across runs, written whole under a
// temporary name and renamed, so that a file found there is always a whole event.
#include "hooks/hook_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/linux/unique_fd.h"

namespace velmarik::hooks {

namespace {

constexpr const char* SPOOL_SUFFIX = ".json";
constexpr std::size_t SPOOL_NAME_DIGITS = 20;

bool ParseSpoolName(const char* szName, std::uint64_t& nSequence) {
    const std::size_t nLength = std::strlen(szName);
    if (nLength != SPOOL_NAME_DIGITS + std::strlen(SPOOL_SUFFIX) ||
        std::strcmp(szName + SPOOL_NAME_DIGITS, SPOOL_SUFFIX) != 0) {
        return false;
    }
    nSequence = 0;
    for (std::size_t i = 0; i < SPOOL_NAME_DIGITS; ++i) {
        if (szName[i] < '0' || szName[i] > '9') {
            return false;
        }
        nSequence = nSequence * 10 + static_cast<std::uint64_t>(szName[i] - '0');
    }
    return true;
}

bool MakeFolders(const std::string& strDir, std::string& strError) {
    for (std::size_t nSlash = 1; nSlash <= strDir.size(); ++nSlash) {
        if (nSlash != strDir.size() && strDir[nSlash] != '/') {
            continue;
        }
        const std::string strPart = strDir.substr(0, nSlash);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
            strError = strPart + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    if (stat(strDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        strError = strDir + ": not a folder";
        return false;
    }
    return true;
}

}  // namespace

CHookSpool::CHookSpool(std::string strDir, std::size_t nLimit)
    : m_strDir(std::move(strDir)), m_nLimit(std::max<std::size_t>(nLimit, 1)) {}

std::string CHookSpool::PathOf(std::uint64_t nSequence) const {
    char szName[SPOOL_NAME_DIGITS + 8];
    std::snprintf(szName, sizeof szName, "%020" PRIu64 "%s", nSequence, SPOOL_SUFFIX);
    return m_strDir + "/" + szName;
}

bool CHookSpool::Open(std::string& strError) {
    if (!MakeFolders(m_strDir, strError)) {
        return false;
    }
    DIR* pDir = opendir(m_strDir.c_str());
    if (pDir == nullptr) {
        strError = m_strDir + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint64_t> found;
    while (const dirent* pEntry = readdir(pDir)) {
        std::uint64_t nSequence = 0;
        if (ParseSpoolName(pEntry->d_name, nSequence)) {
            found.push_back(nSequence);
        } else if (std::strncmp(pEntry->d_name, ".part-", 6) == 0) {
            // A write that a crash cut short: the event it held was never taken as kept.
            unlinkat(dirfd(pDir), pEntry->d_name, 0);
        }
    }
    closedir(pDir);
    std::sort(found.begin(), found.end());
    m_sequence.assign(found.begin(), found.end());
    m_nNext = found.empty() ? 1 : found.back() + 1;
    return true;
}

bool CHookSpool::Append(const std::string& strEventJson, std::string& strError) {
    const std::uint64_t nSequence = m_nNext++;
    const std::string strPart = m_strDir + "/.part-" + std::to_string(nSequence);
    {
        CUniqueFd file(
            open(strPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.IsValid()) {
            strError = strPart + ": " + std::strerror(errno);
            return false;
        }
        std::size_t nDone = 0;
        while (nDone < strEventJson.size()) {
            const ssize_t nWritten =
                write(file.Get(), strEventJson.data() + nDone, strEventJson.size() - nDone);
            if (nWritten < 0 && errno == EINTR) {
                continue;
            }
            if (nWritten <= 0) {
                strError = strPart + ": " + std::strerror(nWritten < 0 ? errno : ENOSPC);
                unlink(strPart.c_str());
                return false;
            }
            nDone += static_cast<std::size_t>(nWritten);
        }
    }
    if (rename(strPart.c_str(), PathOf(nSequence).c_str()) != 0) {
        strError = PathOf(nSequence) + ": " + std::strerror(errno);
        unlink(strPart.c_str());
        return false;
    }
    m_sequence.push_back(nSequence);
    static constexpr std::size_t MAX_RECENT_BYTES = 1024 * 1024;
    if (m_nRecentBytes + strEventJson.size() <= MAX_RECENT_BYTES) {
        m_recent.emplace_back(nSequence, strEventJson);
        m_nRecentBytes += strEventJson.size();
    }
    while (m_sequence.size() > m_nLimit) {
        PopFront();
        ++m_nDropped;
    }
    return true;
}

bool CHookSpool::Front(std::string& strEventJson, std::string& strError) {
    static constexpr std::size_t MAX_EVENT_BYTES = 1024 * 1024;
    while (!m_sequence.empty()) {
        if (!m_recent.empty() && m_recent.front().first == m_sequence.front()) {
            strEventJson = m_recent.front().second;
            return true;
        }
        const std::string strPath = PathOf(m_sequence.front());
        CUniqueFd file(open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        int nError = file.IsValid() ? 0 : errno;
        std::string strText;
        char buffer[4096];
        while (nError == 0) {
            const ssize_t nRead = read(file.Get(), buffer, sizeof buffer);
            if (nRead < 0 && errno == EINTR) {
                continue;
            }
            if (nRead <= 0) {
                nError = nRead < 0 ? errno : 0;
                break;
            }
            strText.append(buffer, static_cast<std::size_t>(nRead));
            if (strText.size() > MAX_EVENT_BYTES) {
                nError = EFBIG;
            }
        }
        if (nError == 0 && !strText.empty()) {
            strEventJson = std::move(strText);
            return true;
        }
        strError = strPath + ": " + (nError != 0 ? std::strerror(nError) : "empty") +
                   "; the event is given up";
        PopFront();
        return false;
    }
    return false;
}

void CHookSpool::PopFront() {
    if (m_sequence.empty()) {
        return;
    }
    unlink(PathOf(m_sequence.front()).c_str());
    while (!m_recent.empty() && m_recent.front().first <= m_sequence.front()) {
        m_nRecentBytes -= m_recent.front().second.size();
        m_recent.pop_front();
    }
    m_sequence.pop_front();
}

}  // namespace velmarik::hooks
