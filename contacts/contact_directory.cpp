// Reading the address books, and the inotify thread that reads them again.
#include "contacts/contact_directory.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "contacts/contact_readers.h"
#include "contacts/text_encoding.h"

namespace velmarik::contacts {

namespace {

namespace fs = std::filesystem;

// Far beyond any address book; a bigger file is more likely a mistake than a million contacts.
constexpr std::uintmax_t MAX_FILE_BYTES = 256u << 20;
// After a change, further changes within this time are taken into the same reading: an editor
// writes a file in several steps, a sync tool a folder in many.
constexpr int SETTLE_MS = 150;
// Caps the settling, so that files which never stop changing are still read.
constexpr int MAX_SETTLE_MS = 2000;

// Only the last extension counts: "book.vcf.bak" gives ".bak" and is passed over. A path the user
// named as a file is read without this test.
bool IsContactFileName(const fs::path& path) {
    const std::string strExtension = Lower(path.extension().string());
    return strExtension == ".vcf" || strExtension == ".vcard" || strExtension == ".csv";
}

// Looks at the last component alone, so "/home/u/.books/a.vcf" does not count as hidden; a walk
// keeps out of hidden folders by not descending into them.
bool IsHidden(const fs::path& path) {
    const std::string strName = path.filename().string();
    return !strName.empty() && strName[0] == '.';
}

}  // namespace

CContactDirectory::CContactDirectory(std::vector<std::string> paths, CNumberNormalizer normalizer,
                                     DiagnosticLine diagnostic)
    : m_paths(std::move(paths)),
      m_normalizer(std::move(normalizer)),
      m_diagnostic(std::move(diagnostic)),
      m_pIndex(std::make_shared<CContactIndex>(std::vector<std::shared_ptr<const LoadedFile>>{})) {
    // The empty index set above keeps Index() from returning null; this reading replaces it and
    // takes the generation from 0 to 1. No watches are added yet, since m_inotify is still
    // invalid.
    Reload();
}

// The watcher uses the members, so it has to end before they are destroyed. Watch never reads the
// eventfd, which therefore stays readable: a stop written during a reading is seen at the next
// poll, and join waits for that reading to finish.
CContactDirectory::~CContactDirectory() {
    if (m_watcher.joinable()) {
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t nWritten = write(m_stop.Get(), &nOne, sizeof nOne);
        m_watcher.join();
    }
}

// Readings call this with m_reloadMutex held, sometimes on the watcher's thread, so the callback
// must not call Reload or ReloadChanged: the mutex is not recursive.
void CContactDirectory::Report(const std::string& strLine) const {
    if (m_diagnostic) {
        m_diagnostic(strLine);
    }
}

// Never returns null. A file that cannot be read gives a LoadedFile with a diagnostic and no
// numbers, which is cached like any other, so its complaint is not repeated by a reading that
// finds the file unchanged.
std::shared_ptr<const LoadedFile> CContactDirectory::ReadFile(const std::string& strPath) {
    auto pFile = std::make_shared<LoadedFile>();
    pFile->strPath = strPath;
    std::error_code error;
    const std::uintmax_t nSize = fs::file_size(strPath, error);
    if (error) {
        pFile->diagnostics.push_back({strPath, 0, "cannot read: " + error.message()});
        return pFile;
    }
    // 256 << 20 is 268,435,456 bytes; a file of exactly that size is still read. Checked before
    // the text is taken into memory.
    if (nSize > MAX_FILE_BYTES) {
        pFile->diagnostics.push_back(
            {strPath, 0, "not read: larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB"});
        return pFile;
    }
    std::ifstream stream(strPath, std::ios::binary);
    std::string strText((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit, which is told apart here from a file that is
    // merely empty.
    if (!stream && !stream.eof()) {
        pFile->diagnostics.push_back(
            {strPath, 0, std::string("cannot read: ") + std::strerror(errno)});
        return pFile;
    }
    ParsedFile parsed = ReadContactText(strText, strPath);
    pFile->diagnostics = std::move(parsed.diagnostics);
    pFile->numbers.reserve(parsed.numbers.size());
    for (ContactNumber& contact : parsed.numbers) {
        // Normalized first, because the next line moves the entry and its strNumber away.
        NormalizedNumber normalized = m_normalizer.Normalize(contact.strNumber);
        pFile->numbers.push_back({std::move(contact), std::move(normalized)});
    }
    return pFile;
}

// The functions ending in Locked expect m_reloadMutex to be held already; this is the entry that
// takes it.
void CContactDirectory::Reload() {
    std::lock_guard reloadLock(m_reloadMutex);
    ReloadLocked();
}

// False for whatever is not a regular file, links followed, and stamp is then left as it was. The
// change time catches an edit whose modification time was set back, and the inode a new file
// renamed over the old one.
bool CContactDirectory::StampOf(const std::string& strPath, FileStamp& stamp) {
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    stamp = {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
             static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
             static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

void CContactDirectory::ReloadChanged() {
    std::lock_guard reloadLock(m_reloadMutex);
    // Only files already read changed: those are read again, and nothing else is looked at,
    // which for a folder of many files is the difference between a second and a moment. A new
    // file of a book's name, a path that was missing, a folder that came or went: all again.
    bool bWhole = m_bStructural;
    std::vector<std::string> known;
    for (const std::string& strPath : m_dirty) {
        if (m_cache.contains(strPath)) {
            known.push_back(strPath);
        } else if (m_cache.contains("missing:" + strPath) ||
                   (!IsHidden(strPath) && IsContactFileName(strPath))) {
            bWhole = true;
        }
    }
    if (bWhole) {
        // m_dirty is left filled here: ReloadLocked uses it to force those files to be read, then
        // clears it.
        ReloadLocked();
        return;
    }
    m_dirty.clear();
    // Returns without publishing, so the generation stays the same and nobody in
    // WaitForGenerationAfter is woken.
    if (known.empty()) {
        return;  // an editor's swap file, a note beside the book: nothing of ours
    }
    for (const std::string& strPath : known) {
        FileStamp stamp;
        // The stamp is taken before the file is read. If the file changes in between, the cache
        // holds the older stamp and the next whole reading sees a difference. A book that is gone
        // loses its cache entry, and so its numbers in the index published below.
        if (!StampOf(strPath, stamp)) {
            m_cache.erase(strPath);
            continue;
        }
        std::shared_ptr<const LoadedFile> pFile = ReadFile(strPath);
        for (const FileDiagnostic& diagnostic : pFile->diagnostics) {
            Report(diagnostic.ToString());
        }
        m_cache[strPath] = {stamp, std::move(pFile)};
    }
    PublishLocked();
}

// Needs m_reloadMutex. The index is built from the cache before m_indexMutex is taken, so readers
// are held up only for the swap. Unchanged files are shared with the previous index, not copied.
void CContactDirectory::PublishLocked() {
    // The books in path order, then the paths that are missing, as a whole reading has them.
    std::vector<std::shared_ptr<const LoadedFile>> loaded;
    loaded.reserve(m_cache.size());
    for (const bool bMissing : {false, true}) {
        for (const auto& [strKey, cached] : m_cache) {
            if (strKey.starts_with("missing:") == bMissing) {
                loaded.push_back(cached.pFile);
            }
        }
    }
    auto pIndex = std::make_shared<const CContactIndex>(std::move(loaded));
    {
        std::lock_guard indexLock(m_indexMutex);
        m_pIndex = std::move(pIndex);
        ++m_nGeneration;
    }
    m_reloaded.notify_all();
}

// Walks all the paths, builds a new cache beside the old one and takes over the files whose stamps
// still match. Books that are gone drop out because nothing carries them over.
void CContactDirectory::ReloadLocked() {
    std::vector<std::string> files;
    std::vector<FileDiagnostic> missing;
    m_dirs.clear();
    for (const std::string& strRoot : m_paths) {
        std::error_code error;
        const fs::file_status status = fs::status(strRoot, error);
        if (error || !fs::exists(status)) {
            missing.push_back(
                {strRoot, 0,
                 "cannot read: " + (error ? error.message() : std::string("no such file"))});
            // So that it is read once it appears.
            if (const fs::path parent = fs::path(strRoot).parent_path(); fs::is_directory(parent)) {
                m_dirs.insert(parent.string());
            }
            continue;
        }
        // Whatever is not a folder is read as a book, whatever its name. Its parent folder is
        // watched, not the file, because a save that renames a new file into place would leave a
        // watch on the old inode. "book.vcf" has an empty parent, hence ".".
        if (!fs::is_directory(status)) {
            files.push_back(strRoot);
            const fs::path parent = fs::path(strRoot).parent_path();
            m_dirs.insert(parent.empty() ? "." : parent.string());
            continue;
        }
        m_dirs.insert(strRoot);
        fs::recursive_directory_iterator it(strRoot, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::directory_entry& entry = *it;
            if (IsHidden(entry.path())) {
                // Passing over a hidden folder is not enough: without this call the iterator would
                // still descend into it.
                if (entry.is_directory(error)) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (entry.is_directory(error)) {
                m_dirs.insert(entry.path().string());
            } else if (entry.is_regular_file(error) && IsContactFileName(entry.path())) {
                files.push_back(entry.path().string());
            }
        }
        // The books found before the walk failed stay in files and are read; only the failure is
        // noted beside them.
        if (error) {
            missing.push_back({strRoot, 0, "cannot read the whole folder: " + error.message()});
        }
    }
    // With both "/b" and "/b/a.vcf" named, the same book is found twice; without this it could be
    // read and its diagnostics reported twice.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    std::map<std::string, CachedFile> cache;
    for (const std::string& strPath : files) {
        FileStamp stamp;
        StampOf(strPath, stamp);
        const auto cached = m_cache.find(strPath);
        std::shared_ptr<const LoadedFile> pFile;
        // An equal stamp is not enough when inotify named the file: a rewrite of the same size
        // within one clock tick can leave the times alike.
        if (cached != m_cache.end() && cached->second.stamp == stamp &&
            !m_dirty.contains(strPath)) {
            pFile = cached->second.pFile;
        } else {
            pFile = ReadFile(strPath);
            for (const FileDiagnostic& diagnostic : pFile->diagnostics) {
                Report(diagnostic.ToString());
            }
        }
        cache[strPath] = {stamp, std::move(pFile)};
    }
    // A path that is missing is said once, until it is back.
    for (const FileDiagnostic& diagnostic : missing) {
        // m_cache is still the previous reading's here, which is how a path already reported is
        // known; it must not be replaced before this loop ends.
        if (!m_cache.contains("missing:" + diagnostic.strFile)) {
            Report(diagnostic.ToString());
        }
        auto pMissing = std::make_shared<LoadedFile>();
        pMissing->strPath = diagnostic.strFile;
        pMissing->diagnostics.push_back(diagnostic);
        // The prefix keeps these entries apart from the books: ReloadChanged looks for it to
        // notice a path that came back, and PublishLocked to put them last.
        cache["missing:" + diagnostic.strFile] = {{}, std::move(pMissing)};
    }
    m_cache = std::move(cache);
    m_dirty.clear();
    m_bStructural = false;
    if (m_inotify.IsValid()) {
        AddWatchesLocked();
    }
    PublishLocked();
}

// Adding a folder that is already watched returns the same descriptor, so repeating this after
// each whole reading only adds what is new. IN_CLOSE_WRITE comes when a writer closes the file,
// IN_MOVED_TO covers saves by renaming, and IN_ATTRIB a file whose permissions changed.
void CContactDirectory::AddWatchesLocked() {
    constexpr std::uint32_t MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
    for (const std::string& strDir : m_dirs) {
        const int nWatch = inotify_add_watch(m_inotify.Get(), strDir.c_str(), MASK);
        if (nWatch >= 0) {
            m_watches[nWatch] = strDir;
        }
    }
}

bool CContactDirectory::StartWatching() {
    if (m_watcher.joinable()) {
        return true;
    }
    CUniqueFd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    CUniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!inotify.IsValid() || !stop.IsValid()) {
        Report(std::string("contacts are not read again when they change: inotify: ") +
               std::strerror(errno));
        return false;
    }
    {
        // Watches first, then the thread, then a reading: a change made at any point from here on
        // is either seen by that reading or waits as an event.
        std::lock_guard reloadLock(m_reloadMutex);
        m_inotify = std::move(inotify);
        m_stop = std::move(stop);
        AddWatchesLocked();
    }
    m_watcher = std::thread([this] { Watch(); });
    // What changed between the first reading and the watches is read now.
    Reload();
    return true;
}

void CContactDirectory::Watch() {
    alignas(inotify_event) char buffer[16384];
    // Reads until the non-blocking descriptor has nothing left and only notes what changed; the
    // reading itself waits for ReloadChanged. The lock is taken after read, as m_dirty and
    // m_watches are shared with readings on other threads.
    const auto Drain = [&]() {
        for (;;) {
            const ssize_t nRead = read(m_inotify.Get(), buffer, sizeof buffer);
            if (nRead <= 0) {
                return;
            }
            std::lock_guard reloadLock(m_reloadMutex);
            for (ssize_t nAt = 0; nAt < nRead;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
                const auto watch = m_watches.find(pEvent->wd);
                constexpr std::uint32_t STRUCTURAL =
                    IN_ISDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW | IN_IGNORED;
                // An overflow event carries descriptor -1, which is no watch of ours. As the lost
                // names cannot be known, it asks for a whole reading.
                if (watch == m_watches.end() || (pEvent->mask & STRUCTURAL) != 0) {
                    m_bStructural = true;
                }
                if (watch != m_watches.end()) {
                    // A name is present when the event concerns something inside the folder, not
                    // the folder itself.
                    if (pEvent->len > 0) {
                        m_dirty.insert((fs::path(watch->second) / pEvent->name).string());
                    }
                    // The kernel has removed this watch, so its descriptor is forgotten; the whole
                    // reading asked for above adds a new one if the folder is still there.
                    if ((pEvent->mask & IN_IGNORED) != 0) {
                        m_watches.erase(watch);
                    }
                }
                // Events vary in length: a 16-byte header with len 16 puts the next one 32 bytes
                // on.
                nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
    };
    for (;;) {
        pollfd fds[2] = {{m_inotify.Get(), POLLIN, 0}, {m_stop.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        Drain();
        // Each round counts as 150 ms even if poll returns sooner, so there are at most 14 rounds
        // (0, 150, ... 1950), no more than 2.1 seconds of waiting. A round without events ends the
        // settling early.
        for (int nWaited = 0; nWaited < MAX_SETTLE_MS; nWaited += SETTLE_MS) {
            const int nReady = poll(fds, 2, SETTLE_MS);
            // Stopping wins over changes already noted, so the destructor does not wait for one
            // more reading.
            if (nReady > 0 && (fds[1].revents & POLLIN) != 0) {
                return;
            }
            if (nReady <= 0) {
                break;
            }
            Drain();
        }
        ReloadChanged();
    }
}

// The caller shares ownership, so its index stays whole and unchanged however many reloads follow.
std::shared_ptr<const CContactIndex> CContactDirectory::Index() const {
    std::lock_guard indexLock(m_indexMutex);
    return m_pIndex;
}

std::uint64_t CContactDirectory::Generation() const {
    std::lock_guard indexLock(m_indexMutex);
    return m_nGeneration;
}

bool CContactDirectory::WaitForGenerationAfter(std::uint64_t nGeneration,
                                               std::chrono::milliseconds timeout) const {
    std::unique_lock indexLock(m_indexMutex);
    // The condition is tested before waiting. Take Generation() before making a change, and a
    // reading that finishes before this call still counts.
    return m_reloaded.wait_for(indexLock, timeout, [&] { return m_nGeneration > nGeneration; });
}

}  // namespace velmarik::contacts
