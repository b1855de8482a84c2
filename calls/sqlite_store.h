// The node's own call log: one SQLite file in WAL mode, its schema version in user_version and
// one migration per step, every value a bound parameter. It is also the spool of the calls that
// still have to reach a site's server.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/call_store.h"

struct sqlite3;

namespace velmarik::calls {

// The schema this build writes; a file of a newer one is refused rather than misread.
constexpr int CALL_LOG_SCHEMA_VERSION = 3;

// One thread at a time. Other processes may read and write the same file meanwhile.
class CSqliteCallStore final : public ICallStore {
  public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens (ReadWrite: creating it and its folder, mode 0700, when missing) and brings the
    // schema up to date. nullptr and strError naming the file when it is not a call log of ours,
    // is corrupt, is of a newer schema or cannot be opened.
    static std::unique_ptr<CSqliteCallStore> Open(const std::string& strPath, Mode eMode,
                                                  std::string& strError);
    ~CSqliteCallStore() override;
    CSqliteCallStore(const CSqliteCallStore&) = delete;
    CSqliteCallStore& operator=(const CSqliteCallStore&) = delete;

    bool Save(const CallRecord& record) override;
    bool Query(const CallFilter& filter, std::vector<CallRecord>& records) override;
    bool Prune(std::int64_t nBeforeMs, std::int64_t& nRemoved) override;
    const std::string& LastError() const override { return m_strError; }

    const std::string& Path() const { return m_strPath; }
    int SchemaVersion() const { return m_nSchemaVersion; }

    // Save, and (bSpool) the call queued for the site's server in the same transaction, so that
    // a call is either in both or in neither.
    bool Save(const CallRecord& record, bool bSpool);
    // The open calls' last known moment, for the day this process dies without closing them.
    bool Touch(const std::vector<std::string>& uniqueids, std::int64_t nNowMs);
    // Calls left open by a process that is gone (killed, a power cut): closed as interrupted at
    // their last known moment, and (bSpool) queued. Calls of a process still running are left.
    bool CloseAbandoned(bool bSpool, std::vector<CallRecord>& closed);

    // The oldest queued calls, each with its place in the queue, at most nCount.
    bool PeekSpool(std::size_t nCount, std::vector<std::pair<std::int64_t, CallRecord>>& spooled);
    // Everything queued up to and with place nSeq has reached the server.
    bool DropSpooled(std::int64_t nSeq);
    bool SpoolCount(std::int64_t& nCount);

  private:
    CSqliteCallStore(sqlite3* pDb, std::string strPath);
    bool Migrate(std::string& strError);
    bool Fail(const std::string& strWhat);
    bool Exec(const char* szSql);

    sqlite3* m_pDb;
    std::string m_strPath;
    std::string m_strError;
    std::string m_strOwner;
    int m_nSchemaVersion = 0;
};

// This process as the owner of the calls it keeps open: boot, process id, start time.
std::string ProcessOwner();
// Whether the process an owner names still runs (on this machine, since its last boot).
bool IsOwnerAlive(const std::string& strOwner);

// The default file: /var/lib/velmarik/calls.sqlite for a service run as root or the velmarik
// user, else $XDG_STATE_HOME (default ~/.local/state)/velmarik/calls.sqlite.
std::string DefaultCallLogPath();

}  // namespace velmarik::calls
