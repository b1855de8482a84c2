// The node's call log against Debian's sqlite3 command: what we write, it reads; files that are
// not ours are refused by name; a process killed mid-call leaves a call that the next start
// closes; texts built to break out of their SQL string are kept as they were given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "calls/sqlite_store.h"

namespace velmarik::calls::test {
namespace {

// Runs the sqlite3 command on the file with one statement and gives its JSON output.
nlohmann::json Sqlite3Json(const std::string& strFile, const std::string& strSql) {
    // The statement reaches sqlite3 through a file on its standard input, so quotes in the SQL,
    // such as those around "end", never meet the shell. mkstemp writes over the six X's in place,
    // which is why szScript is a writable array and is copied only after the call.
    char szScript[] = "/tmp/velmarik-sql-XXXXXX";
    const int fd = mkstemp(szScript);
    const std::string strScript = szScript;
    close(fd);
    {
        // The inner block closes the stream, and so flushes it, before the command that reads the
        // script is started.
        std::ofstream script(strScript);
        script << strSql << "\n";
    }
    // The single quotes are needed because the fixture's directory name has spaces in it. Error
    // text is folded into the output, so a failed statement gives text where JSON was expected,
    // and the parse below returns a discarded value instead of throwing.
    const std::string strCommand =
        "/usr/bin/sqlite3 -json '" + strFile + "' < '" + strScript + "' 2>&1";
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    std::string strOut;
    char szBuffer[4096];
    // fread gives 0 at the end of the output, which ends the loop. Output longer than the buffer
    // is gathered in pieces, each appended by its count, as the buffer has no terminator.
    while (std::size_t n = std::fread(szBuffer, 1, sizeof szBuffer, pPipe)) {
        strOut.append(szBuffer, n);
    }
    pclose(pPipe);
    std::remove(strScript.c_str());
    // With -json, sqlite3 prints nothing at all for a query without rows. That becomes an empty
    // array, so callers can ask for size() either way.
    if (strOut.empty()) {
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(strOut, nullptr, false);
}

// Gives the status of std::system, 0 on success. The statement stands within the shell's double
// quotes, so a double quote in the SQL must come with a backslash before it, as the column "end"
// does in the migration test.
int Sqlite3Run(const std::string& strFile, const std::string& strSql) {
    const std::string strCommand = "/usr/bin/sqlite3 '" + strFile + "' \"" + strSql + "\"";
    return std::system(strCommand.c_str());
}

CallRecord MakeCall(const std::string& strId, std::int64_t nStart, const char* szDisposition) {
    CallRecord record;
    record.uniqueid = strId;
    record.node = "desk";
    record.line = 1;
    record.serial = "SIM0001";
    record.direction = DIRECTION_INBOUND;
    record.src = "5551234";
    record.clid = "5551234";
    record.start = nStart;
    record.answer = nStart + 5000;
    record.end = nStart + 65'000;
    record.rings = 2;
    record.disposition = szDisposition;
    // Must come after the times are set, as the durations are worked out from them: 65 s from
    // start to end, and 60 s from answer to end.
    FillDurations(record);
    return record;
}

// Each test has a directory of its own, named by process and test, so test processes running side
// by side do not share a database.
class SqliteStore : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("velmarik sqlite " + std::to_string(getpid()) + " " +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process may have had the same id and left its files behind. A path that does
        // not exist is no error here.
        std::filesystem::remove_all(m_dir);
        // The "state" directory is not made here: a ReadWrite Open has to make it. Tests that put
        // a file there first must create the directory themselves.
        m_strFile = (m_dir / "state" / "calls.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A function that returns a value cannot use ASSERT_TRUE, so a failure is only noted here and
    // the caller gets null. That is why each caller asserts the pointer again before using it.
    std::unique_ptr<CSqliteCallStore> OpenStore() {
        std::string strError;
        auto pStore =
            CSqliteCallStore::Open(m_strFile, CSqliteCallStore::Mode::ReadWrite, strError);
        EXPECT_TRUE(pStore) << strError;
        return pStore;
    }

    std::filesystem::path m_dir;
    std::string m_strFile;
};

constexpr std::int64_t T0 = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

TEST_F(SqliteStore, Sqlite3ReadsWhatWeWrite) {
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    CallRecord record = MakeCall("0190a1b2-0000-7000-8000-000000000001", T0, "answered");
    record.recordingfile = "/var/lib/velmarik/Record/talk.wav";
    record.recording_seconds = 59.5;
    record.recording_bytes = 952046;
    record.recording_sha256 = std::string(64, 'a');
    ASSERT_TRUE(pStore->Save(record)) << pStore->LastError();
    ASSERT_TRUE(pStore->Save(record)) << pStore->LastError();  // twice: still one row

    const nlohmann::json rows =
        Sqlite3Json(m_strFile,
                    "SELECT uniqueid, node, line, serial, direction, src, start, answer, \"end\", "
                    "duration, billsec, disposition, recordingfile, recording_seconds, "
                    "recording_bytes FROM calls;");
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["uniqueid"], record.uniqueid);
    EXPECT_EQ(rows[0]["line"], 1);
    // Times are kept as UTC text with milliseconds: T0 + 5000 reads 08:00:05.000Z, and T0 + 65'000
    // reads 08:01:05.000Z. Texts of this fixed width sort in the order of time.
    EXPECT_EQ(rows[0]["start"], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(rows[0]["answer"], "2027-01-15T08:00:05.000Z");
    EXPECT_EQ(rows[0]["end"], "2027-01-15T08:01:05.000Z");
    EXPECT_EQ(rows[0]["duration"], 65);
    EXPECT_EQ(rows[0]["billsec"], 60);
    EXPECT_EQ(rows[0]["disposition"], "answered");
    EXPECT_EQ(rows[0]["recordingfile"], "/var/lib/velmarik/Record/talk.wav");
    EXPECT_EQ(rows[0]["recording_seconds"], 59.5);
    EXPECT_EQ(rows[0]["recording_bytes"], 952046);
    // WAL mode and user_version are both kept in the database file, so a separate sqlite3 process
    // sees what the store set on its own connection.
    EXPECT_EQ(Sqlite3Json(m_strFile, "PRAGMA journal_mode;")[0]["journal_mode"], "wal");
    EXPECT_EQ(Sqlite3Json(m_strFile, "PRAGMA user_version;")[0]["user_version"],
              CALL_LOG_SCHEMA_VERSION);
    // The mask leaves the nine permission bits, so equality means that the owner has all three and
    // that group and others have none.
    EXPECT_EQ(std::filesystem::status(m_dir / "state").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    std::vector<CallRecord> read;
    ASSERT_TRUE(pStore->Query({}, read));
    ASSERT_EQ(read.size(), 1u);
    // Back from text to milliseconds without loss: end is T0 + 65'000 again.
    EXPECT_EQ(read[0].end, record.end);
    EXPECT_EQ(read[0].recording_sha256, record.recording_sha256);
}

TEST_F(SqliteStore, TextsThatTryToBreakOutOfTheirStringAreKeptAsGiven) {
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    CallRecord record = MakeCall("0190a1b2-0000-7000-8000-000000000002", T0, "answered");
    record.src = "5'); DROP TABLE calls; --";
    record.dst = "\"; DELETE FROM calls WHERE 1=1; --";
    record.caller_name = "Robert'); DROP TABLE spool;--";
    record.recordingfile = "/tmp/x'; ATTACH DATABASE '/tmp/pwn.db' AS p; --.wav";
    // The length of 3 keeps the zero byte and the B after it; the literal alone would stop at "A".
    // The comparison below therefore covers a text with a zero in its middle.
    record.serial = std::string("A\0B", 3);
    ASSERT_TRUE(pStore->Save(record)) << pStore->LastError();
    CallFilter filter;
    // The search text holds a quote as well, so the reading side is tried along with the writing
    // side. It must match as plain text within src.
    filter.strNumber = "'); DROP";
    std::vector<CallRecord> read;
    ASSERT_TRUE(pStore->Query(filter, read)) << pStore->LastError();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].src, record.src);
    EXPECT_EQ(read[0].dst, record.dst);
    EXPECT_EQ(read[0].caller_name, record.caller_name);
    EXPECT_EQ(read[0].recordingfile, record.recordingfile);
    EXPECT_EQ(read[0].serial, record.serial);
    // The count names the spool table, so the statement would fail if one of the texts had dropped
    // it, and the one row shows that calls is still there.
    const nlohmann::json rows =
        Sqlite3Json(m_strFile,
                    "SELECT src, recordingfile, (SELECT count(*) FROM spool) AS n "
                    "FROM calls;");
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["src"], record.src);
    EXPECT_EQ(rows[0]["recordingfile"], record.recordingfile);
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwn.db"));
}

struct FilterCase {
    const char* szName;
    CallFilter filter;
    std::vector<std::string> ids;  // the last digits of the ids expected, oldest first
};

// GoogleTest finds this by the argument's type and uses it to show the parameter; without it, a
// failing case would be shown as raw bytes.
void PrintTo(const FilterCase& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class SqliteFilters : public SqliteStore, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SqliteFilters, PickTheCalls) {
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    // 1: line 0 inbound answered; 2: line 1 missed; 3: line 1 outbound to 0301234; 4: open.
    CallRecord one = MakeCall("00000000-0000-7000-8000-000000000001", T0, "answered");
    one.line = 0;
    // The starts are spread so that the time filters can part them: call 2 comes one hour after
    // T0, call 3 a day after, and call 4 at 25 hours.
    CallRecord two = MakeCall("00000000-0000-7000-8000-000000000002", T0 + 3'600'000, "missed");
    two.src = "0309999";
    CallRecord three =
        MakeCall("00000000-0000-7000-8000-000000000003", T0 + 86'400'000, "outbound");
    three.direction = DIRECTION_OUTBOUND;
    // With src empty, the number filter "030" can find this call only through dst, while call 2 is
    // found through src.
    three.src.clear();
    three.dst = "0301234";
    CallRecord four = MakeCall("00000000-0000-7000-8000-000000000004", T0 + 90'000'000, "");
    four.end = 0;
    four.node = "front";
    // Saved out of order, so the order expected below has to come from Query and not from the
    // order of insertion.
    for (const CallRecord* p : {&four, &two, &one, &three}) {
        ASSERT_TRUE(pStore->Save(*p)) << pStore->LastError();
    }
    std::vector<CallRecord> read;
    ASSERT_TRUE(pStore->Query(GetParam().filter, read)) << pStore->LastError();
    std::vector<std::string> ids;
    for (const CallRecord& record : read) {
        // A uniqueid has 36 characters, so position 35 is its last digit.
        ids.push_back(record.uniqueid.substr(35));
    }
    EXPECT_EQ(ids, GetParam().ids);
}

// Lets a table row set only the fields it is about. The lambdas capture nothing, so they convert
// to a plain function pointer; T0 needs no capture, being a namespace constant.
CallFilter Filter(void (*fill)(CallFilter&)) {
    CallFilter filter;
    fill(filter);
    return filter;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SqliteFilters,
    ::testing::Values(
        FilterCase{"All", {}, {"1", "2", "3", "4"}},
        FilterCase{"Since", Filter([](CallFilter& f) { f.nSince = T0 + 1; }), {"2", "3", "4"}},
        FilterCase{"Until", Filter([](CallFilter& f) { f.nUntil = T0 + 86'400'000; }), {"1", "2"}},
        FilterCase{"Line", Filter([](CallFilter& f) { f.line = 0; }), {"1"}},
        FilterCase{
            "NumberWithinSrcOrDst", Filter([](CallFilter& f) { f.strNumber = "030"; }), {"2", "3"}},
        FilterCase{"Missed", Filter([](CallFilter& f) { f.bMissed = true; }), {"2"}},
        FilterCase{
            "Direction", Filter([](CallFilter& f) { f.strDirection = DIRECTION_OUTBOUND; }), {"3"}},
        FilterCase{"Node", Filter([](CallFilter& f) { f.strNode = "front"; }), {"4"}},
        FilterCase{
            "EndedOnly", Filter([](CallFilter& f) { f.bEndedOnly = true; }), {"1", "2", "3"}},
        FilterCase{"NewestTwoOldestFirst", Filter([](CallFilter& f) { f.nLimit = 2; }), {"3", "4"}},
        FilterCase{"Together",
                   Filter([](CallFilter& f) {
                       f.line = 1;
                       f.nSince = T0;
                       f.bMissed = true;
                       f.strNumber = "9999";
                   }),
                   {"2"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.szName; });

TEST_F(SqliteStore, PruneRemovesOldEndedRowsOnly) {
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    const std::string strWav = (m_dir / "old.wav").string();
    // This needs the store opened above, since that is what created the directories. The temporary
    // stream closes the file at the end of the statement.
    std::ofstream(strWav) << "RIFF";
    CallRecord old = MakeCall("00000000-0000-7000-8000-000000000001", T0, "answered");
    old.recordingfile = strWav;
    CallRecord oldOpen = MakeCall("00000000-0000-7000-8000-000000000002", T0, "");
    CallRecord recent = MakeCall("00000000-0000-7000-8000-000000000003", T0 + 86'400'000, "missed");
    for (const CallRecord* p : {&old, &oldOpen, &recent}) {
        ASSERT_TRUE(pStore->Save(*p));
    }
    std::int64_t nRemoved = 0;
    // The limit is held against a call's start: the first call ended at T0 + 65'000, well past T0
    // + 1, and is removed all the same. The second starts at the same moment but has no
    // disposition, so it stays.
    ASSERT_TRUE(pStore->Prune(T0 + 1, nRemoved)) << pStore->LastError();
    EXPECT_EQ(nRemoved, 1);
    std::vector<CallRecord> read;
    ASSERT_TRUE(pStore->Query({}, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].uniqueid, oldOpen.uniqueid);
    EXPECT_TRUE(std::filesystem::exists(strWav));  // recordings are the user's
}

TEST_F(SqliteStore, CallLeftOpenByAKilledProcessIsClosedAtItsLastKnownMoment) {
    const CallRecord open = MakeCall("00000000-0000-7000-8000-0000000000aa", T0, "");
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    // The fork comes before this process opens the store, because an SQLite connection must not be
    // carried across a fork. The child opens its own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string strError;
        auto pStore =
            CSqliteCallStore::Open(m_strFile, CSqliteCallStore::Mode::ReadWrite, strError);
        // The chain stops at the first failure, so 'y' means that the call was saved and then
        // touched at T0 + 42'000, the last moment known of it.
        const bool bOk =
            pStore && pStore->Save(open) && pStore->Touch({open.uniqueid}, T0 + 42'000);
        const char c = bOk ? 'y' : 'n';
        (void)!write(aPipe[1], &c, 1);
        pause();  // killed here, the call still open
        _exit(0);
    }
    char c = 0;
    // The read waits for the child's byte, so the call is in the file before this process opens
    // it.
    const bool bChildReady = read(aPipe[0], &c, 1) == 1 && c == 'y';
    if (!bChildReady) {
        // FAIL leaves the test at once, so the child, which may be waiting in pause(), has to be
        // ended and reaped first.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the child could not keep its call open";
    }
    {
        // While it runs, its call stays open.
        auto pStore = OpenStore();
        std::vector<CallRecord> closed;
        ASSERT_TRUE(pStore->CloseAbandoned(false, closed));
        EXPECT_TRUE(closed.empty());
    }
    kill(pid, SIGKILL);
    // A killed child keeps its process id until it is reaped; after this wait the process is
    // wholly gone, as it would be at a later start.
    waitpid(pid, nullptr, 0);
    close(aPipe[0]);
    close(aPipe[1]);

    auto pStore = OpenStore();
    std::vector<CallRecord> closed;
    ASSERT_TRUE(pStore->CloseAbandoned(true, closed)) << pStore->LastError();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].disposition, DISPOSITION_INTERRUPTED);
    // The end is the moment of the last Touch, not the T0 + 65'000 that MakeCall put in the
    // record. The durations follow from it: 42 s in all, and 37 s after the answer at 5 s.
    EXPECT_EQ(closed[0].end, T0 + 42'000);
    EXPECT_EQ(closed[0].duration, 42);
    EXPECT_EQ(closed[0].billsec, 37);
    const nlohmann::json rows =
        Sqlite3Json(m_strFile,
                    "SELECT disposition, \"end\", (SELECT count(*) FROM spool) AS "
                    "spooled FROM calls;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["disposition"], "interrupted");
    EXPECT_EQ(rows[0]["end"], "2027-01-15T08:00:42.000Z");
    // Closing the call also put it in the spool, though it was saved without asking for that.
    EXPECT_EQ(rows[0]["spooled"], 1);
    closed.clear();
    ASSERT_TRUE(pStore->CloseAbandoned(true, closed));
    EXPECT_TRUE(closed.empty());  // once
}

TEST_F(SqliteStore, FilesThatAreNotOursAreRefusedByName) {
    std::filesystem::create_directories(m_dir / "state");
    struct Case {
        const char* szName;
        std::function<void(const std::string&)> make;
        const char* szSays;
    };
    // The 5000 bytes matter: SQLite takes an empty file for a new database, while this one is long
    // enough to have a header that can be found wrong.
    const std::vector<Case> cases{
        {"another program's database",
         [](const std::string& f) { ASSERT_EQ(Sqlite3Run(f, "CREATE TABLE notes (a);"), 0); },
         "another program's database"},
        {"not a database", [](const std::string& f) { std::ofstream(f) << std::string(5000, 'x'); },
         "not a Velmarik call log"},
        {"a newer schema",
         [](const std::string& f) {
             // The application_id is the one the migration test uses for a file that is accepted,
             // so it is the user_version of 99 that gets this file refused.
             ASSERT_EQ(Sqlite3Run(f,
                                  "PRAGMA application_id=1449946435; PRAGMA user_version=99; "
                                  "CREATE TABLE calls (uniqueid);"),
                       0);
         },
         "newer than this velmarik knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Each case builds its file from nothing, so the one before leaves no trace in it.
        std::filesystem::remove(m_strFile);
        c.make(m_strFile);
        const auto nBefore = std::filesystem::file_size(m_strFile);
        std::string strError;
        auto pStore =
            CSqliteCallStore::Open(m_strFile, CSqliteCallStore::Mode::ReadWrite, strError);
        EXPECT_FALSE(pStore);
        EXPECT_NE(strError.find(m_strFile), std::string::npos) << strError;
        EXPECT_NE(strError.find(c.szSays), std::string::npos) << strError;
        EXPECT_EQ(std::filesystem::file_size(m_strFile), nBefore);  // left as it was
    }
}

TEST_F(SqliteStore, OlderSchemaIsMigratedKeepingItsCalls) {
    // sqlite3 creates a missing file but not a missing directory.
    std::filesystem::create_directories(m_dir / "state");
    // The first schema as a file of the first release has it, with one call.
    ASSERT_EQ(Sqlite3Run(m_strFile,
                         "PRAGMA application_id=1449946435; PRAGMA user_version=1; "
                         "CREATE TABLE calls (uniqueid TEXT PRIMARY KEY NOT NULL, node TEXT NOT "
                         "NULL, line INTEGER NOT NULL, serial TEXT NOT NULL DEFAULT '', direction "
                         "TEXT NOT NULL, src TEXT NOT NULL DEFAULT '', dst TEXT NOT NULL DEFAULT "
                         "'', clid TEXT NOT NULL DEFAULT '', caller_name TEXT NOT NULL DEFAULT '', "
                         "name_source TEXT NOT NULL DEFAULT '', start TEXT NOT NULL, answer TEXT, "
                         "\\\"end\\\" TEXT, rings INTEGER NOT NULL DEFAULT 0, duration INTEGER NOT "
                         "NULL DEFAULT 0, billsec INTEGER NOT NULL DEFAULT 0, heldsec INTEGER NOT "
                         "NULL DEFAULT 0, disposition TEXT NOT NULL DEFAULT '', recordingfile TEXT "
                         "NOT NULL DEFAULT '', recording_seconds REAL NOT NULL DEFAULT 0, "
                         "recording_bytes INTEGER NOT NULL DEFAULT 0, recording_sha256 TEXT NOT "
                         "NULL DEFAULT '', last_seen TEXT NOT NULL, owner TEXT NOT NULL DEFAULT "
                         "''); CREATE INDEX calls_start ON calls (start); INSERT INTO calls "
                         "(uniqueid, node, line, direction, start, disposition, last_seen) VALUES "
                         "('00000000-0000-7000-8000-000000000001', 'desk', 3, 'inbound', "
                         "'2026-12-01T10:00:00.000Z', 'missed', '2026-12-01T10:00:00.000Z');"),
              0);
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    EXPECT_EQ(pStore->SchemaVersion(), CALL_LOG_SCHEMA_VERSION);
    std::vector<CallRecord> read;
    ASSERT_TRUE(pStore->Query({}, read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].line, 3);
    // Starts at -1 so that the 0 must come from the store. The old schema has no spool table, so
    // the count works only once the migration has added one, and the old call is not put into it.
    std::int64_t nSpooled = -1;
    ASSERT_TRUE(pStore->SpoolCount(nSpooled)) << pStore->LastError();
    EXPECT_EQ(nSpooled, 0);
}

TEST_F(SqliteStore, SpoolKeepsTheOrderCallsEndedIn) {
    auto pStore = OpenStore();
    ASSERT_TRUE(pStore);
    for (int i = 0; i < 5; ++i) {
        // The ids run down from 5 to 1 while the calls are saved, so an order by uniqueid would
        // come out reversed.
        const std::string strId = "00000000-0000-7000-8000-00000000000" + std::to_string(5 - i);
        ASSERT_TRUE(pStore->Save(MakeCall(strId, T0 + i, "answered"), true));
    }
    std::vector<std::pair<std::int64_t, CallRecord>> spooled;
    // A peek leaves the entries where they are. The first three saved are those with the ids 5, 4
    // and 3.
    ASSERT_TRUE(pStore->PeekSpool(3, spooled));
    ASSERT_EQ(spooled.size(), 3u);
    EXPECT_EQ(spooled[0].second.uniqueid.back(), '5');
    EXPECT_EQ(spooled[2].second.uniqueid.back(), '3');
    // Dropping an entry drops those before it too: given the key of id 4, the store loses 5 and 4,
    // and 3, 2 and 1 remain.
    ASSERT_TRUE(pStore->DropSpooled(spooled[1].first));
    spooled.clear();
    ASSERT_TRUE(pStore->PeekSpool(10, spooled));
    ASSERT_EQ(spooled.size(), 3u);
    EXPECT_EQ(spooled[0].second.uniqueid.back(), '3');
}

TEST_F(SqliteStore, ReaderInAnotherConnectionSeesTheWritersCalls) {
    auto pWriter = OpenStore();
    ASSERT_TRUE(pWriter);
    ASSERT_TRUE(pWriter->Save(MakeCall("00000000-0000-7000-8000-000000000001", T0, "missed")));
    std::string strError;
    auto pReader = CSqliteCallStore::Open(m_strFile, CSqliteCallStore::Mode::ReadOnly, strError);
    ASSERT_TRUE(pReader) << strError;
    // Saved after the reader was opened, so the reader has to see later commits and not just the
    // file as it was at its start.
    ASSERT_TRUE(pWriter->Save(MakeCall("00000000-0000-7000-8000-000000000002", T0, "missed")));
    std::vector<CallRecord> read;
    ASSERT_TRUE(pReader->Query({}, read)) << pReader->LastError();
    EXPECT_EQ(read.size(), 2u);
    // A ReadOnly store answers a write with false, and a ReadOnly Open of a missing file gives
    // null and names the file.
    EXPECT_FALSE(pReader->Save(MakeCall("00000000-0000-7000-8000-000000000003", T0, "missed")));

    auto pMissing = CSqliteCallStore::Open((m_dir / "none.sqlite").string(),
                                           CSqliteCallStore::Mode::ReadOnly, strError);
    EXPECT_FALSE(pMissing);
    EXPECT_NE(strError.find("none.sqlite"), std::string::npos) << strError;
}

}  // namespace
}  // namespace velmarik::calls::test
