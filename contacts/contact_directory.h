// The address books the user names, files or folders of them, read again when they change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/linux/unique_fd.h"
#include "contacts/contact_index.h"
#include "contacts/phone_number.h"

namespace velmarik::contacts {

using DiagnosticLine = std::function<void(const std::string& strLine)>;

// Any thread. Index() is a snapshot: a reload builds a new index beside it and swaps it in, so a
// lookup never waits for a reload. Files that did not change are not read again.
class CContactDirectory {
  public:
    // paths: files (read whatever their name) and folders (every .vcf, .vcard and .csv below
    // them, hidden names passed over). Reads them before it returns. diagnostic: one line per
    // entry that cannot be read, when its file is read; may be empty.
    CContactDirectory(std::vector<std::string> paths, CNumberNormalizer normalizer,
                      DiagnosticLine diagnostic);
    ~CContactDirectory();
    CContactDirectory(const CContactDirectory&) = delete;
    CContactDirectory& operator=(const CContactDirectory&) = delete;

    // Reads again what changed since the last reading: every book looked at. Blocks for the
    // reading.
    void Reload();
    // What the watcher does after a change: only the files inotify named since the last reading
    // are read again when they are books already read; anything else (a new book, a folder that
    // came or went) is a whole reading. Blocks for the reading.
    void ReloadChanged();
    // A thread that reloads after the files change (inotify), a moment after the last change so
    // that an editor's save is read whole. False, with a diagnostic, when inotify is refused.
    bool StartWatching();

    std::shared_ptr<const CContactIndex> Index() const;
    const CNumberNormalizer& Normalizer() const { return m_normalizer; }
    // Counts the readings; a reading that changed nothing counts too.
    std::uint64_t Generation() const;
    // Blocks until Generation() exceeds nGeneration or the time is up; false then.
    bool WaitForGenerationAfter(std::uint64_t nGeneration, std::chrono::milliseconds timeout) const;

  private:
    struct FileStamp {
        std::int64_t nMtimeNs = 0;
        std::int64_t nCtimeNs = 0;
        std::uint64_t nSize = 0;
        std::uint64_t nInode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct CachedFile {
        FileStamp stamp;
        std::shared_ptr<const LoadedFile> pFile;
    };

    void Watch();
    void AddWatchesLocked();
    void ReloadLocked();
    void PublishLocked();
    static bool StampOf(const std::string& strPath, FileStamp& stamp);
    std::shared_ptr<const LoadedFile> ReadFile(const std::string& strPath);
    void Report(const std::string& strLine) const;

    const std::vector<std::string> m_paths;
    const CNumberNormalizer m_normalizer;
    const DiagnosticLine m_diagnostic;

    std::mutex m_reloadMutex;  // one reading at a time; guards the cache, the dirty set, m_dirs
    std::map<std::string, CachedFile> m_cache;
    std::set<std::string> m_dirty;  // paths inotify named since the last reading
    bool m_bStructural = false;     // and whether a folder came or went, or events were lost
    std::set<std::string> m_dirs;   // folders to watch, as the last reading found them

    mutable std::mutex m_indexMutex;
    mutable std::condition_variable m_reloaded;
    std::shared_ptr<const CContactIndex> m_pIndex;
    std::uint64_t m_nGeneration = 0;

    std::map<int, std::string> m_watches;  // inotify's watch descriptors and their folders
    CUniqueFd m_inotify;
    CUniqueFd m_stop;  // an eventfd: readable when the watcher is to end
    std::thread m_watcher;
};

}  // namespace velmarik::contacts
