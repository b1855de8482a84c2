// The SQLite call log: schema steps, rows to records and back, the spool.
#include "calls/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace velmarik::calls {

namespace {

// "VlmC" in the header's application_id: a file with another id is some other program's.
constexpr int CALL_LOG_APPLICATION_ID = 0x566C6D43;
// How long a statement waits for a lock held by another connection before it gives up. Open sets
// it before Migrate runs, so the schema steps wait as well.
constexpr int BUSY_TIMEOUT_MS = 5000;

// One step per schema version: step N brings a file of version N to N + 1. A step is never
// changed once released; a change is a new step.
const char* const MIGRATIONS[] = {
    // 0 -> 1: the calls, under the column names call-detail tools read.
    ("CREATE TABLE calls ("
     " uniqueid TEXT PRIMARY KEY NOT NULL,"
     " node TEXT NOT NULL,"
     " line INTEGER NOT NULL,"
     " serial TEXT NOT NULL DEFAULT '',"
     " direction TEXT NOT NULL,"
     " src TEXT NOT NULL DEFAULT '',"
     " dst TEXT NOT NULL DEFAULT '',"
     " clid TEXT NOT NULL DEFAULT '',"
     " caller_name TEXT NOT NULL DEFAULT '',"
     " name_source TEXT NOT NULL DEFAULT '',"
     " start TEXT NOT NULL,"
     " answer TEXT,"
     " \"end\" TEXT,"
     " rings INTEGER NOT NULL DEFAULT 0,"
     " duration INTEGER NOT NULL DEFAULT 0,"
     " billsec INTEGER NOT NULL DEFAULT 0,"
     " heldsec INTEGER NOT NULL DEFAULT 0,"
     " disposition TEXT NOT NULL DEFAULT '',"
     " recordingfile TEXT NOT NULL DEFAULT '',"
     " recording_seconds REAL NOT NULL DEFAULT 0,"
     " recording_bytes INTEGER NOT NULL DEFAULT 0,"
     " recording_sha256 TEXT NOT NULL DEFAULT '',"
     " last_seen TEXT NOT NULL,"
     " owner TEXT NOT NULL DEFAULT '');"
     "CREATE INDEX calls_start ON calls (start);"),
    // 1 -> 2: the spool of ended calls for a site's server, in the order they ended.
    ("CREATE TABLE spool (seq INTEGER PRIMARY KEY AUTOINCREMENT, uniqueid TEXT NOT NULL);"
     "CREATE INDEX calls_open ON calls (disposition) WHERE disposition = '';"),
    // 2 -> 3: the missed calls by time, which velmarik calls --missed --since reads.
    "CREATE INDEX calls_missed ON calls (start) WHERE disposition = 'missed';",
};
// A new step needs CALL_LOG_SCHEMA_VERSION raised with it. Migrate indexes MIGRATIONS by version
// up to that constant, so a mismatch would read past the array or leave a step undone.
static_assert(std::size(MIGRATIONS) == CALL_LOG_SCHEMA_VERSION);

// The order is a contract: BindRecord binds and ReadRecord reads by position, and the INSERT in
// Save lists the same 22 names. A column added or moved here must change in all of them, and the
// positions of last_seen and owner (22 and 23 when read, 23 and 24 when bound) move with it.
constexpr const char* COLUMNS =
    "uniqueid, node, line, serial, direction, src, dst, clid, caller_name, name_source, start, "
    "answer, \"end\", rings, duration, billsec, heldsec, disposition, recordingfile, "
    "recording_seconds, recording_bytes, recording_sha256";

// A prepared statement that finalizes itself.
class CStatement {
  public:
    // A failed prepare leaves the pointer null, and the reason stays with the connection for Fail
    // to pick up. Callers test the object before they bind or step.
    CStatement(sqlite3* pDb, const char* szSql) {
        if (sqlite3_prepare_v2(pDb, szSql, -1, &m_pStatement, nullptr) != SQLITE_OK) {
            m_pStatement = nullptr;
        }
    }
    ~CStatement() { sqlite3_finalize(m_pStatement); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    explicit operator bool() const { return m_pStatement != nullptr; }
    sqlite3_stmt* Get() const { return m_pStatement; }

    // Parameters count from 1 here, while the column readers below count from 0. SQLITE_TRANSIENT
    // makes SQLite copy the text at once, which is needed because callers pass temporaries such as
    // the result of FormatTime.
    void Bind(int n, const std::string& strText) {
        sqlite3_bind_text(m_pStatement, n, strText.data(), static_cast<int>(strText.size()),
                          SQLITE_TRANSIENT);
    }
    // 0 stands for "not yet" in a record and becomes NULL in the table. The start column is NOT
    // NULL without a default, so a record whose start is 0 fails to save.
    void BindTime(int n, std::int64_t nMs) {
        if (nMs == 0) {
            sqlite3_bind_null(m_pStatement, n);
        } else {
            Bind(n, FormatTime(nMs));
        }
    }
    void Bind(int n, std::int64_t nValue) { sqlite3_bind_int64(m_pStatement, n, nValue); }
    void Bind(int n, double dValue) { sqlite3_bind_double(m_pStatement, n, dValue); }
    int Step() { return sqlite3_step(m_pStatement); }

    std::string Text(int n) const {
        // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
        // Using the count keeps text with a zero byte inside whole. NULL reads as an empty string.
        const auto* p = sqlite3_column_text(m_pStatement, n);
        return p == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(p),
                                 static_cast<std::size_t>(sqlite3_column_bytes(m_pStatement, n)));
    }
    // The way back from BindTime: NULL gives an empty text, and what ParseTime does not accept
    // becomes 0.
    std::int64_t Time(int n) const {
        std::int64_t nMs = 0;
        return ParseTime(Text(n), nMs) ? nMs : 0;
    }
    std::int64_t Int(int n) const { return sqlite3_column_int64(m_pStatement, n); }
    double Real(int n) const { return sqlite3_column_double(m_pStatement, n); }

  private:
    sqlite3_stmt* m_pStatement = nullptr;
};

// Fills parameters 1 to 22 in the order of COLUMNS; Save binds the two that follow.
void BindRecord(CStatement& statement, const CallRecord& record) {
    int n = 1;
    statement.Bind(n++, record.uniqueid);
    statement.Bind(n++, record.node);
    // The cast picks the integer overload: a 32-bit value converts equally well to int64 and to
    // double, and the call would be ambiguous.
    statement.Bind(n++, std::int64_t{record.line});
    statement.Bind(n++, record.serial);
    statement.Bind(n++, record.direction);
    statement.Bind(n++, record.src);
    statement.Bind(n++, record.dst);
    statement.Bind(n++, record.clid);
    statement.Bind(n++, record.caller_name);
    statement.Bind(n++, record.name_source);
    statement.BindTime(n++, record.start);
    statement.BindTime(n++, record.answer);
    statement.BindTime(n++, record.end);
    statement.Bind(n++, std::int64_t{record.rings});
    statement.Bind(n++, record.duration);
    statement.Bind(n++, record.billsec);
    statement.Bind(n++, record.heldsec);
    statement.Bind(n++, record.disposition);
    statement.Bind(n++, record.recordingfile);
    statement.Bind(n++, record.recording_seconds);
    statement.Bind(n++, record.recording_bytes);
    statement.Bind(n++, record.recording_sha256);
}

// The columns of COLUMNS from nFirst on.
CallRecord ReadRecord(const CStatement& statement, int nFirst) {
    CallRecord record;
    // Query and CloseAbandoned pass 0; PeekSpool passes 1, because seq comes before the record.
    int n = nFirst;
    record.uniqueid = statement.Text(n++);
    record.node = statement.Text(n++);
    record.line = static_cast<std::int32_t>(statement.Int(n++));
    record.serial = statement.Text(n++);
    record.direction = statement.Text(n++);
    record.src = statement.Text(n++);
    record.dst = statement.Text(n++);
    record.clid = statement.Text(n++);
    record.caller_name = statement.Text(n++);
    record.name_source = statement.Text(n++);
    record.start = statement.Time(n++);
    record.answer = statement.Time(n++);
    record.end = statement.Time(n++);
    record.rings = static_cast<std::int32_t>(statement.Int(n++));
    record.duration = statement.Int(n++);
    record.billsec = statement.Int(n++);
    record.heldsec = statement.Int(n++);
    record.disposition = statement.Text(n++);
    record.recordingfile = statement.Text(n++);
    record.recording_seconds = statement.Real(n++);
    record.recording_bytes = statement.Int(n++);
    record.recording_sha256 = statement.Text(n++);
    return record;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Empty when the file cannot be opened, which the callers below take as "not known".
std::string ReadFirstLine(const std::string& strPath) {
    std::ifstream file(strPath);
    std::string strLine;
    std::getline(file, strLine);
    return strLine;
}

// Field 22 of /proc/PID/stat: the process's start in clock ticks since boot. The command name
// before it is in parentheses and may hold blanks, so counting starts after the last ')'.
std::string ProcessStartTime(const std::string& strPid) {
    const std::string strStat = ReadFirstLine("/proc/" + strPid + "/stat");
    // The last ')' and not the first, since the command name may itself hold one.
    const std::size_t nClose = strStat.rfind(')');
    if (nClose == std::string::npos) {
        return {};
    }
    std::istringstream fields(strStat.substr(nClose + 1));
    std::string strField;
    // What follows the ')' begins with field 3, the process state, so the count starts there and
    // the 20th word read is field 22.
    for (int n = 3; n <= 22 && fields >> strField; ++n) {
        if (n == 22) {
            return strField;
        }
    }
    return {};
}

}  // namespace

// Names this very process as boot id/PID/start time. A PID alone is used again after an exit, and
// PID and start ticks together can recur after a reboot; the three parts tell such processes
// apart.
std::string ProcessOwner() {
    const std::string strPid = std::to_string(getpid());
    return ReadFirstLine("/proc/sys/kernel/random/boot_id") + "/" + strPid + "/" +
           ProcessStartTime(strPid);
}

// Takes apart what ProcessOwner wrote. For "b/812/4400" it is true while the machine's boot id is
// still b and process 812 still has start time 4400. An empty or malformed owner counts as gone,
// so CloseAbandoned will close its calls.
bool IsOwnerAlive(const std::string& strOwner) {
    const std::size_t nFirst = strOwner.find('/');
    // Without any slash nFirst + 1 wraps round to 0, the second search finds nothing either, and
    // the test below returns false.
    const std::size_t nSecond = strOwner.find('/', nFirst + 1);
    if (nFirst == std::string::npos || nSecond == std::string::npos) {
        return false;
    }
    const std::string strBoot = strOwner.substr(0, nFirst);
    const std::string strPid = strOwner.substr(nFirst + 1, nSecond - nFirst - 1);
    const std::string strStart = strOwner.substr(nSecond + 1);
    // The PID becomes part of a /proc path, so nothing but digits is let through. The empty-boot
    // test keeps an unreadable boot_id from matching an owner written without one.
    if (strBoot.empty() || strBoot != ReadFirstLine("/proc/sys/kernel/random/boot_id") ||
        strPid.empty() || strPid.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Empty when no such process exists; a different start time means that the PID now belongs to
    // another process.
    const std::string strNow = ProcessStartTime(strPid);
    return !strNow.empty() && strNow == strStart;
}

// The first that applies wins: systemd's state directory, the system path for root, the user's
// state folder, the temporary folder. STATE_DIRECTORY "/a:/b" gives /a/calls.sqlite, without a
// velmarik folder added, unlike the per-user paths.
std::string DefaultCallLogPath() {
    if (const char* szState = std::getenv("STATE_DIRECTORY"); szState != nullptr && *szState) {
        // systemd's StateDirectory=; several are separated by colons, ours is the first.
        return (std::filesystem::path(
                    std::string(szState).substr(0, std::string(szState).find(':'))) /
                "calls.sqlite")
            .string();
    }
    if (geteuid() == 0) {
        return "/var/lib/velmarik/calls.sqlite";
    }
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is passed over, as the XDG rules ask; otherwise the log's place
    // would depend on the working directory.
    if (const char* szXdg = std::getenv("XDG_STATE_HOME"); szXdg != nullptr && szXdg[0] == '/') {
        state = szXdg;
    } else if (const char* szHome = std::getenv("HOME"); szHome != nullptr && *szHome) {
        state = std::filesystem::path(szHome) / ".local" / "state";
    } else {
        state = std::filesystem::temp_directory_path();
    }
    return (state / "velmarik" / "calls.sqlite").string();
}

// Takes over the connection, which the destructor closes. The owner text is worked out once, as it
// stays the same for the life of the process.
CSqliteCallStore::CSqliteCallStore(sqlite3* pDb, std::string strPath)
    : m_pDb(pDb), m_strPath(std::move(strPath)), m_strOwner(ProcessOwner()) {}

CSqliteCallStore::~CSqliteCallStore() {
    sqlite3_close_v2(m_pDb);
}

// Returns a store whose schema has been checked, or null with strError filled. ReadWrite makes the
// folder and the file when missing and runs the schema steps; the other mode creates nothing and
// wants the file to be there.
std::unique_ptr<CSqliteCallStore> CSqliteCallStore::Open(const std::string& strPath, Mode eMode,
                                                         std::string& strError) {
    const bool bWrite = eMode == Mode::ReadWrite;
    if (bWrite) {
        const std::filesystem::path folder = std::filesystem::path(strPath).parent_path();
        if (!folder.empty()) {
            // The folder holds who called whom: only its user may look in, as in systemd's
            // StateDirectoryMode=0700.
            std::error_code error;
            // The outer folders get the usual mode, and just the last one is made with 0700 below.
            // An error here is not looked at, because the mkdir that follows then fails and
            // reports it.
            std::filesystem::create_directories(folder.parent_path(), error);
            // A folder that exists already is accepted with the mode it has.
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                strError = "cannot make the folder of the call log " + strPath + ": " +
                           std::strerror(errno);
                return nullptr;
            }
        }
    } else if (access(strPath.c_str(), F_OK) != 0) {
        strError = "no call log at " + strPath;
        return nullptr;
    }
    sqlite3* pDb = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so a store must not be used by
    // two threads at once.
    const int nFlags =
        (bWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
        SQLITE_OPEN_NOMUTEX;
    // SQLite usually hands back a connection even when opening fails, since it carries the
    // message. The text is copied into strError before the connection is closed; a null one means
    // there was no memory for it.
    if (sqlite3_open_v2(strPath.c_str(), &pDb, nFlags, nullptr) != SQLITE_OK) {
        strError = "cannot open the call log " + strPath + ": " +
                   (pDb != nullptr ? sqlite3_errmsg(pDb) : "out of memory");
        sqlite3_close_v2(pDb);
        return nullptr;
    }
    // From here the store owns the connection, so the early return below closes it too.
    std::unique_ptr<CSqliteCallStore> pStore(new CSqliteCallStore(pDb, strPath));
    sqlite3_busy_timeout(pDb, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(pDb, 1);
    if (!pStore->Migrate(strError)) {
        return nullptr;
    }
    return pStore;
}

// Decides whether the file is ours, then brings it up to date. All checks come before the first
// write, so another program's database or a newer log is refused unchanged.
bool CSqliteCallStore::Migrate(std::string& strError) {
    const auto Refuse = [&](const std::string& strWhy) {
        strError = m_strPath + " is not a Velmarik call log: " + strWhy;
        return false;
    };
    int nApplicationId = 0;
    int nTables = 0;
    {
        // The first read of the file: a file that is no database at all fails here.
        CStatement id(m_pDb, "PRAGMA application_id");
        if (!id || id.Step() != SQLITE_ROW) {
            return Refuse(sqlite3_errmsg(m_pDb));
        }
        nApplicationId = static_cast<int>(id.Int(0));
        CStatement version(m_pDb, "PRAGMA user_version");
        if (!version || version.Step() != SQLITE_ROW) {
            return Refuse(sqlite3_errmsg(m_pDb));
        }
        m_nSchemaVersion = static_cast<int>(version.Int(0));
        CStatement tables(m_pDb, "SELECT count(*) FROM sqlite_schema");
        if (!tables || tables.Step() != SQLITE_ROW) {
            return Refuse(sqlite3_errmsg(m_pDb));
        }
        nTables = static_cast<int>(tables.Int(0));
    }
    // All three must be zero. A foreign database often has no application id either: id 0, version
    // 0 and five tables is not empty, and is refused below.
    const bool bEmpty = nApplicationId == 0 && m_nSchemaVersion == 0 && nTables == 0;
    if (!bEmpty && nApplicationId != CALL_LOG_APPLICATION_ID) {
        return Refuse("it is another program's database");
    }
    // Steps lead upwards only, so a newer file is turned away. This comes after the id check,
    // because user_version means nothing in another program's file.
    if (m_nSchemaVersion > CALL_LOG_SCHEMA_VERSION) {
        strError = m_strPath + " holds a call log of schema " + std::to_string(m_nSchemaVersion) +
                   ", newer than this velmarik knows (" + std::to_string(CALL_LOG_SCHEMA_VERSION) +
                   "): use the velmarik that wrote it";
        return false;
    }
    if (sqlite3_db_readonly(m_pDb, "main") == 1) {
        // A reader cannot create the tables, so an empty file has nothing to offer it.
        if (bEmpty) {
            return Refuse("it is empty");
        }
        return true;  // a reader takes the schema as it is
    }
    // WAL before the first write: readers in other processes do not wait for the writer.
    {
        CStatement wal(m_pDb, "PRAGMA journal_mode=WAL");
        if (!wal || wal.Step() != SQLITE_ROW) {
            return Refuse(sqlite3_errmsg(m_pDb));
        }
    }
    // With WAL, FULL syncs the log at each commit, so a committed call outlasts a power cut. The
    // setting belongs to the connection and not to the file, hence at each open.
    if (!Exec("PRAGMA synchronous=FULL")) {
        strError = m_strError;
        return false;
    }
    for (int nStep = m_nSchemaVersion; nStep < CALL_LOG_SCHEMA_VERSION; ++nStep) {
        // Each step and its version number in one transaction: a step is done whole or not.
        const std::string strStep =
            std::string("BEGIN IMMEDIATE;") + MIGRATIONS[nStep] +
            "PRAGMA application_id=" + std::to_string(CALL_LOG_APPLICATION_ID) +
            ";PRAGMA user_version=" + std::to_string(nStep + 1) + ";COMMIT;";
        char* szError = nullptr;
        if (sqlite3_exec(m_pDb, strStep.c_str(), nullptr, nullptr, &szError) != SQLITE_OK) {
            strError = "cannot bring the call log " + m_strPath + " to schema " +
                       std::to_string(nStep + 1) + ": " + (szError ? szError : "?");
            sqlite3_free(szError);
            // sqlite3_exec stops at the statement that failed and never reaches COMMIT, so the
            // transaction may still be open.
            sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        m_nSchemaVersion = nStep + 1;
    }
    return true;
}

// Adds SQLite's latest message, so call it before anything else uses the connection. It returns
// false so that callers can write "return Fail(...)".
bool CSqliteCallStore::Fail(const std::string& strWhat) {
    m_strError = "call log " + m_strPath + ": " + strWhat + ": " + sqlite3_errmsg(m_pDb);
    return false;
}

// For statements without parameters or results. Here m_strError takes sqlite3_exec's own message,
// which must be given back with sqlite3_free.
bool CSqliteCallStore::Exec(const char* szSql) {
    char* szError = nullptr;
    if (sqlite3_exec(m_pDb, szSql, nullptr, nullptr, &szError) != SQLITE_OK) {
        m_strError = "call log " + m_strPath + ": " + (szError ? szError : "?");
        sqlite3_free(szError);
        return false;
    }
    return true;
}

bool CSqliteCallStore::Save(const CallRecord& record) {
    return Save(record, false);
}

// Writes the call and, with bSpool, its spool entry in one transaction, so neither is stored
// without the other. Saving the same uniqueid again replaces the whole row, so the record must be
// complete and not just the changed fields.
bool CSqliteCallStore::Save(const CallRecord& record, bool bSpool) {
    // IMMEDIATE takes the write lock at the start, where the busy timeout can wait for it, and not
    // halfway through.
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool bOk = false;
    {
        // The statements live in this inner block so that they are finalized before COMMIT or
        // ROLLBACK.
        CStatement upsert(m_pDb,
                          "INSERT OR REPLACE INTO calls (uniqueid, node, line, serial, "
                          "direction, src, dst, clid, caller_name, name_source, start, answer, "
                          "\"end\", rings, duration, billsec, heldsec, disposition, "
                          "recordingfile, recording_seconds, recording_bytes, recording_sha256, "
                          "last_seen, owner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (upsert) {
            BindRecord(upsert, record);
            // An ended call was last seen at its end, an open one now. CloseAbandoned later takes
            // this time as the end of a call whose process has gone.
            upsert.Bind(23, FormatTime(record.end != 0 ? record.end : NowMs()));
            // An empty disposition marks a call still open, and it carries its owner; an ended
            // call belongs to no process.
            upsert.Bind(24, record.disposition.empty() ? m_strOwner : std::string());
            bOk = upsert.Step() == SQLITE_DONE;
        }
        if (bOk && bSpool) {
            CStatement spool(m_pDb, "INSERT INTO spool (uniqueid) VALUES (?)");
            // The comma operator binds the id first and then yields the result of the step.
            bOk = spool && (spool.Bind(1, record.uniqueid), spool.Step() == SQLITE_DONE);
        }
    }
    if (!bOk) {
        Fail("cannot save the call " + record.uniqueid);
        // A failing ROLLBACK would write its own message over the real cause, for instance when
        // SQLite has already rolled back by itself.
        const std::string strError = m_strError;
        Exec("ROLLBACK");
        m_strError = strError;
        return false;
    }
    return Exec("COMMIT");
}

// Moves last_seen forward for calls still open, which bounds how far off the end is that
// CloseAbandoned would give them. An id that is unknown or already ended changes no row and is no
// error. With no ids the write lock is not taken at all.
bool CSqliteCallStore::Touch(const std::vector<std::string>& uniqueids, std::int64_t nNowMs) {
    if (uniqueids.empty()) {
        return true;
    }
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    CStatement touch(m_pDb,
                     "UPDATE calls SET last_seen = ? WHERE uniqueid = ? AND disposition = ''");
    bool bOk = static_cast<bool>(touch);
    for (const std::string& strId : uniqueids) {
        if (!bOk) {
            break;
        }
        // One statement serves all ids. SQLite refuses new values on a statement that has been
        // stepped until it is reset; on the first pass the reset does nothing.
        sqlite3_reset(touch.Get());
        touch.Bind(1, FormatTime(nNowMs));
        touch.Bind(2, strId);
        bOk = touch.Step() == SQLITE_DONE;
    }
    if (!bOk) {
        Fail("cannot note the open calls");
        Exec("ROLLBACK");
        return false;
    }
    return Exec("COMMIT");
}

// Ends the calls whose owning process is gone. The rows are gathered first and saved after the
// select is finalized, so that no row is rewritten while the select still walks the table. Each
// call is saved in a transaction of its own: on a failure the earlier ones stay closed and are in
// the closed list.
bool CSqliteCallStore::CloseAbandoned(bool bSpool, std::vector<CallRecord>& closed) {
    std::vector<std::pair<CallRecord, std::int64_t>> open;
    {
        CStatement select(m_pDb, (std::string("SELECT ") + COLUMNS +
                                  ", last_seen, owner FROM calls WHERE disposition = ''")
                                     .c_str());
        if (!select) {
            return Fail("cannot look for calls left open");
        }
        int nStep = 0;
        while ((nStep = select.Step()) == SQLITE_ROW) {
            // Columns 0 to 21 are the record, 22 is last_seen and 23 the owner. This process's own
            // open calls are passed over too, as it counts as alive.
            if (IsOwnerAlive(select.Text(23))) {
                continue;  // another process keeps it open still
            }
            open.emplace_back(ReadRecord(select, 0), select.Time(22));
        }
        if (nStep != SQLITE_DONE) {
            return Fail("cannot look for calls left open");
        }
    }
    for (auto& [record, nLastSeen] : open) {
        // The end is never before the start. Last seen 300 s after the start gives an end 300 s
        // after it; a last_seen that cannot be read is 0 and gives the start itself.
        record.end = std::max(nLastSeen, record.start);
        record.disposition = DISPOSITION_INTERRUPTED;
        FillDurations(record);
        // After FillDurations, so that the held time is capped by the final billsec: 40 s held in
        // a 30 s call becomes 30.
        record.heldsec = std::min(record.heldsec, record.billsec);
        // The disposition is set by now, so Save clears the owner and the next CloseAbandoned does
        // not find the call again.
        if (!Save(record, bSpool)) {
            return false;
        }
        closed.push_back(record);
    }
    return true;
}

// Appends the matching calls to records, oldest first, without clearing it; after a failure midway
// the rows read so far remain there. An empty filter matches every call. Times are compared as
// text, which relies on FormatTime giving text that sorts in time order.
bool CSqliteCallStore::Query(const CallFilter& filter, std::vector<CallRecord>& records) {
    // Only the conditions a filter asks for, each a fixed text with a bound parameter, so that
    // the planner can use the indexes and no text of the caller's is ever part of the SQL.
    std::string strWhere = " WHERE 1";
    // One entry for each question mark, in the order they stand in the SQL. The functions refer to
    // the filter and are run before this method returns.
    std::vector<std::function<void(CStatement&, int)>> binds;
    // An empty bind is for conditions without a question mark; adding an entry for them would
    // shift every later parameter by one.
    const auto Condition = [&](const char* szSql, std::function<void(CStatement&, int)> bind) {
        strWhere += szSql;
        if (bind) {
            binds.push_back(std::move(bind));
        }
    };
    if (filter.nSince != 0) {
        Condition(" AND start >= ?",
                  [&](CStatement& s, int n) { s.Bind(n, FormatTime(filter.nSince)); });
    }
    // The upper bound is left out, so ranges that meet at one time do not both return the call
    // that starts there.
    if (filter.nUntil != 0) {
        Condition(" AND start < ?",
                  [&](CStatement& s, int n) { s.Bind(n, FormatTime(filter.nUntil)); });
    }
    if (filter.line) {
        Condition(" AND line = ?",
                  [&](CStatement& s, int n) { s.Bind(n, std::int64_t{*filter.line}); });
    }
    if (!filter.strNumber.empty()) {
        // instr looks for the number anywhere in src or dst and, unlike LIKE, gives % and _ no
        // special meaning.
        Condition(" AND (instr(src, ?) > 0 OR instr(dst, ?) > 0)",
                  [&](CStatement& s, int n) { s.Bind(n, filter.strNumber); });
        // The condition has two question marks, so the same value is bound a second time.
        binds.push_back([&](CStatement& s, int n) { s.Bind(n, filter.strNumber); });
    }
    // The value is written out and not bound, so that the text matches the WHERE of the partial
    // index calls_missed and the planner can use it.
    if (filter.bMissed) {
        Condition(" AND disposition = 'missed'", {});
    }
    if (!filter.strDirection.empty()) {
        Condition(" AND direction = ?",
                  [&](CStatement& s, int n) { s.Bind(n, filter.strDirection); });
    }
    if (!filter.strNode.empty()) {
        Condition(" AND node = ?", [&](CStatement& s, int n) { s.Bind(n, filter.strNode); });
    }
    if (filter.bEndedOnly) {
        Condition(" AND disposition <> ''", {});
    }
    if (!filter.strUniqueId.empty()) {
        Condition(" AND uniqueid = ?",
                  [&](CStatement& s, int n) { s.Bind(n, filter.strUniqueId); });
    }
    std::string strSql = std::string("SELECT ") + COLUMNS + " FROM calls" + strWhere;
    if (filter.nLimit > 0) {
        // The inner query takes the newest nLimit calls, the outer one turns them back to oldest
        // first. Of calls at 1, 2, 3 and 4 a limit of 2 picks 4 and 3 and returns 3, 4. The
        // uniqueid settles the order of calls with the same start.
        strSql = "SELECT * FROM (" + strSql + " ORDER BY start DESC, uniqueid DESC LIMIT ?)";
        binds.push_back(
            [&](CStatement& s, int n) { s.Bind(n, static_cast<std::int64_t>(filter.nLimit)); });
    }
    strSql += " ORDER BY start, uniqueid";
    CStatement select(m_pDb, strSql.c_str());
    if (!select) {
        return Fail("cannot read the calls");
    }
    // With nSince, strNumber and nLimit set, parameter 1 is the time, 2 and 3 the number and 4 the
    // limit.
    for (std::size_t i = 0; i < binds.size(); ++i) {
        binds[i](select, static_cast<int>(i + 1));
    }
    int nStep = 0;
    while ((nStep = select.Step()) == SQLITE_ROW) {
        records.push_back(ReadRecord(select, 0));
    }
    if (nStep != SQLITE_DONE) {
        return Fail("cannot read the calls");
    }
    return true;
}

// Deletes ended calls that started before the given time; one that started exactly then stays, and
// so does an open call however old. nRemoved is set on success alone.
bool CSqliteCallStore::Prune(std::int64_t nBeforeMs, std::int64_t& nRemoved) {
    CStatement prune(m_pDb, "DELETE FROM calls WHERE start < ? AND disposition <> ''");
    if (!prune) {
        return Fail("cannot prune");
    }
    prune.Bind(1, FormatTime(nBeforeMs));
    if (prune.Step() != SQLITE_DONE) {
        return Fail("cannot prune");
    }
    // Counts the rows of the latest DELETE, so it is read before another statement changes any.
    nRemoved = sqlite3_changes64(m_pDb);
    return true;
}

// Appends up to nCount spooled calls in the order they were queued and removes nothing;
// DropSpooled does that, so entries not dropped are returned again. The join takes each call as it
// stands in the table now, not as it was when spooled.
bool CSqliteCallStore::PeekSpool(std::size_t nCount,
                                 std::vector<std::pair<std::int64_t, CallRecord>>& spooled) {
    CStatement select(m_pDb, (std::string("SELECT spool.seq, ") + COLUMNS +
                              " FROM spool JOIN calls USING (uniqueid) ORDER BY spool.seq LIMIT ?")
                                 .c_str());
    if (!select) {
        return Fail("cannot read the spool");
    }
    select.Bind(1, static_cast<std::int64_t>(nCount));
    int nStep = 0;
    while ((nStep = select.Step()) == SQLITE_ROW) {
        spooled.emplace_back(select.Int(0), ReadRecord(select, 1));
    }
    if (nStep != SQLITE_DONE) {
        return Fail("cannot read the spool");
    }
    return true;
}

// Removes everything up to and including nSeq. After a peek that returned 7, 8 and 9, dropping 9
// leaves an entry 10 added in the meantime. AUTOINCREMENT never hands out a number twice, so a
// late entry cannot fall under an old nSeq.
bool CSqliteCallStore::DropSpooled(std::int64_t nSeq) {
    CStatement drop(m_pDb, "DELETE FROM spool WHERE seq <= ?");
    if (!drop) {
        return Fail("cannot empty the spool");
    }
    drop.Bind(1, nSeq);
    return drop.Step() == SQLITE_DONE || Fail("cannot empty the spool");
}

// Counts the spool's rows and not distinct calls: a call saved twice with bSpool has two. nCount
// is left as it was on failure.
bool CSqliteCallStore::SpoolCount(std::int64_t& nCount) {
    CStatement count(m_pDb, "SELECT count(*) FROM spool");
    if (!count || count.Step() != SQLITE_ROW) {
        return Fail("cannot count the spool");
    }
    nCount = count.Int(0);
    return true;
}

}  // namespace velmarik::calls
