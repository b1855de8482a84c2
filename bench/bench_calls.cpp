// Calls kept: ended calls written per second into the node's SQLite file beside a bare prepared
// INSERT loop on the same schema (the floor); velmarik calls --missed --since on a million rows
// beside the same query in the sqlite3 command; a hundred nodes into one PostgreSQL (calls/s, end
// of call to row committed, memory per node); and the control's report-to-event latency with 8
// lines busy, with the calls kept and without.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/eight_line_latency.h"
#include "calls/call_model.h"
#include "calls/call_recorder.h"
#include "calls/sqlite_store.h"
#include "tests/calls/postgres_server.h"
#include "velmarik/velmarik.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmarik::calls::CallRecord;

// The fixed base of the made-up call times, in milliseconds since the epoch. The million-row file
// and the bounds its queries use are both counted from it, so the same rows match on every run.
constexpr std::int64_t T0 = 1'800'000'000'000;

// The process id in the directory name keeps two benchmark processes apart. Within one process
// each caller needs a file name of its own, because all of them share that directory.
std::string TempPath(const std::string& strName) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmarik-bench-calls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / strName).string();
}

// Builds an id in the shape of a UUID: 36 characters and the terminator, which fit the 40-byte
// buffer. The node is cut to 16 bits so that it fills exactly four hex digits, so nodes 65536
// apart would share ids. CallId(3, 255) gives 01900000-0003-7000-8000-0000000000ff.
std::string CallId(std::uint64_t nNode, std::uint64_t n) {
    char szId[40];
    std::snprintf(szId, sizeof szId, "01900000-%04llx-7000-8000-%012llx",
                  static_cast<unsigned long long>(nNode & 0xFFFF),
                  static_cast<unsigned long long>(n));
    return szId;
}

// Makes a finished call whose fields follow from n alone, so a run can be repeated. For n = 13 the
// line is 5, the serial SIM0005 and the number 0301100013; adding 100000 keeps the last part at
// six digits. An answered call rings for 6 s and ends 96 s after its start, which makes 90 s of
// talk; a missed one ends after 12 s and has no answer time set.
CallRecord EndedCall(std::uint64_t nNode, std::uint64_t n, std::int64_t nStart, bool bMissed) {
    CallRecord record;
    record.uniqueid = CallId(nNode, n);
    record.node = "node" + std::to_string(nNode);
    record.line = static_cast<std::int32_t>(n % 8);
    record.serial = "SIM000" + std::to_string(n % 8);
    record.direction = velmarik::calls::DIRECTION_INBOUND;
    record.src = "0301" + std::to_string(100000 + n % 900000);
    record.clid = record.src;
    record.start = nStart;
    record.rings = 3;
    if (bMissed) {
        record.end = nStart + 12'000;
        record.disposition = velmarik::calls::DISPOSITION_MISSED;
    } else {
        record.answer = nStart + 6'000;
        record.end = nStart + 96'000;
        record.disposition = velmarik::calls::DISPOSITION_ANSWERED;
    }
    // Comes last because start, answer and end must be in place before durations can be worked out
    // from them.
    velmarik::calls::FillDurations(record);
    return record;
}

// Gives each benchmark an empty database. The -wal and -shm files go along with the main one,
// since SQLite keeps part of a WAL database's state in them and they would not belong to the new
// file. Files that do not exist are no error. On failure the reason goes to stderr and the result
// is null.
std::unique_ptr<velmarik::calls::CSqliteCallStore> OpenLog(const std::string& strPath) {
    std::filesystem::remove(strPath);
    std::filesystem::remove(strPath + "-wal");
    std::filesystem::remove(strPath + "-shm");
    std::string strError;
    auto pLog = velmarik::calls::CSqliteCallStore::Open(
        strPath, velmarik::calls::CSqliteCallStore::Mode::ReadWrite, strError);
    if (!pLog) {
        std::fprintf(stderr, "%s\n", strError.c_str());
    }
    return pLog;
}

// Each ended call as the recorder writes it: its own transaction, durable (synchronous=FULL).
void BM_SqliteSaveEndedCall(benchmark::State& state) {
    const std::string strPath = TempPath("save.sqlite");
    auto pLog = OpenLog(strPath);
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (!pLog->Save(EndedCall(1, n, T0 + static_cast<std::int64_t>(n) * 1000, false))) {
            // SkipWithError only marks the run as failed and does not leave the loop, so the break
            // is needed.
            state.SkipWithError(pLog->LastError().c_str());
            break;
        }
        // Counted only after a successful save, so the item rate below covers written calls alone.
        ++n;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_SqliteSaveEndedCall)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The floor: one prepared INSERT of the same columns on the same file's schema, same journal and
// sync settings, run in a loop with nothing around it.
void BM_SqliteBarePreparedInsertFloor(benchmark::State& state) {
    const std::string strPath = TempPath("floor.sqlite");
    OpenLog(strPath).reset();  // the same schema, made by the store
    sqlite3* pDb = nullptr;
    sqlite3_open(strPath.c_str(), &pDb);
    // The synchronous setting belongs to the connection, not to the file, so it has to be set
    // again here even though the store has already opened this database.
    sqlite3_exec(pDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* pInsert = nullptr;
    // Eleven values are bound and the rest are constants that match what EndedCall makes: 3 rings,
    // 96 s in all, 90 s answered. If its times change, these must change too. The column name end
    // is quoted because END is an SQL keyword.
    sqlite3_prepare_v2(pDb,
                       "INSERT INTO calls (uniqueid, node, line, serial, direction, src, dst, "
                       "clid, caller_name, name_source, start, answer, \"end\", rings, duration, "
                       "billsec, heldsec, disposition, recordingfile, recording_seconds, "
                       "recording_bytes, recording_sha256, last_seen, owner) VALUES (?, ?, ?, ?, "
                       "?, ?, '', ?, '', '', ?, ?, ?, 3, 96, 90, 0, 'answered', '', 0, 0, '', ?, "
                       "'')",
                       -1, &pInsert, nullptr);
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Building the record and its time texts stays inside the timed loop, so the floor also
        // pays for making each call, as the store's benchmark does.
        const CallRecord record = EndedCall(2, n, T0 + static_cast<std::int64_t>(n) * 1000, false);
        const std::string strStart = velmarik::calls::FormatTime(record.start);
        const std::string strAnswer = velmarik::calls::FormatTime(record.answer);
        const std::string strEnd = velmarik::calls::FormatTime(record.end);
        // SQLite refuses new bindings on a statement that has been stepped and not reset. On the
        // first pass the reset does nothing.
        sqlite3_reset(pInsert);
        sqlite3_bind_text(pInsert, 1, record.uniqueid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 2, record.node.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(pInsert, 3, record.line);
        sqlite3_bind_text(pInsert, 4, record.serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 5, record.direction.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 6, record.src.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 7, record.clid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 8, strStart.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 9, strAnswer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 10, strEnd.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 11, strEnd.c_str(), -1, SQLITE_TRANSIENT);
        // With no BEGIN around it, each step is a transaction of its own, so SQLITE_DONE means
        // that the row has been committed under synchronous=FULL.
        if (sqlite3_step(pInsert) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(pDb));
            break;
        }
        ++n;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(pInsert);
    sqlite3_close(pDb);
}
BENCHMARK(BM_SqliteBarePreparedInsertFloor)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A year of calls, a million of them, one in ten missed; made once, in one transaction.
const std::string& MillionCallLog() {
    // The lambda runs on the first call only, and later calls get the same path. The benchmarks
    // call this before their timed loops, so the time to fill the file is not in any sample.
    static const std::string strPath = [] {
        const std::string strFile = TempPath("million.sqlite");
        auto pLog = OpenLog(strFile);
        pLog.reset();
        sqlite3* pDb = nullptr;
        sqlite3_open(strFile.c_str(), &pDb);
        // A single transaction spares a commit, with its sync to disk, for each of the million
        // rows.
        sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* pInsert = nullptr;
        sqlite3_prepare_v2(pDb,
                           "INSERT INTO calls (uniqueid, node, line, direction, src, clid, start, "
                           "\"end\", rings, duration, disposition, last_seen) VALUES (?, 'desk', "
                           "?, 'inbound', ?, ?, ?, ?, 3, 12, ?, ?)",
                           -1, &pInsert, nullptr);
        // The standard fixes the output of this generator for a given seed, so each run gets the
        // same numbers and the same missed calls. Each row draws twice, first for the number and
        // then for the disposition; another order would change the data.
        std::mt19937_64 random(27);
        for (std::uint64_t n = 0; n < 1'000'000; ++n) {
            // The step is 31,536 ms, and a million steps make 31,536,000,000 ms, or 365 days. The
            // rows are therefore already in order of their start time.
            const std::int64_t nStart = T0 + static_cast<std::int64_t>(n) * 31'536;  // a year
            const std::string strId = CallId(3, n);
            const std::string strNumber = "0301" + std::to_string(random() % 1'000'000);
            const std::string strStart = velmarik::calls::FormatTime(nStart);
            const std::string strEnd = velmarik::calls::FormatTime(nStart + 12'000);
            sqlite3_reset(pInsert);
            sqlite3_bind_text(pInsert, 1, strId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(pInsert, 2, static_cast<int>(n % 8));
            sqlite3_bind_text(pInsert, 3, strNumber.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pInsert, 4, strNumber.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pInsert, 5, strStart.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pInsert, 6, strEnd.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pInsert, 7, random() % 10 == 0 ? "missed" : "answered", -1,
                              SQLITE_STATIC);
            sqlite3_bind_text(pInsert, 8, strEnd.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(pInsert);
        }
        sqlite3_finalize(pInsert);
        // ANALYZE stores statistics that SQLite's query planner uses to choose among indexes, so
        // it runs once the rows are in.
        sqlite3_exec(pDb, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
        sqlite3_close(pDb);
        return strFile;
    }();
    return strPath;
}

// The last week's missed calls: velmarik calls --missed --since 7d, as its query runs.
void BM_MissedSinceOnAMillionRows(benchmark::State& state) {
    std::string strError;
    auto pLog = velmarik::calls::CSqliteCallStore::Open(
        MillionCallLog(), velmarik::calls::CSqliteCallStore::Mode::ReadOnly, strError);
    velmarik::calls::CallFilter filter;
    filter.bMissed = true;
    // Day 358 of 365 leaves the last seven days. Rows from n = 980,822 on qualify, which is 19,178
    // calls, and with one in ten missed the query should return about 1,900 rows.
    filter.nSince = T0 + 358LL * 86'400'000;
    std::vector<double> samplesUs;
    std::size_t nRows = 0;
    for (auto _ : state) {
        std::vector<CallRecord> records;
        // Only the query lies between the two clock readings; making and freeing the vector stays
        // out of the samples, though it is part of the time the benchmark library takes for the
        // loop.
        const auto start = Clock::now();
        pLog->Query(filter, records);
        samplesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        nRows = records.size();
    }
    state.counters["rows"] = static_cast<double>(nRows);
    velmarik::bench::ReportPercentiles(state, samplesUs);
}
BENCHMARK(BM_MissedSinceOnAMillionRows)->Iterations(50)->Unit(benchmark::kMillisecond);

// The same query in Debian's sqlite3 command, the process included, as a user would run it.
void BM_MissedSinceInTheSqlite3Command(benchmark::State& state) {
    // The bound is written by FormatTime, like the stored start times, so the text comparison is
    // between like forms. The path is in single quotes for the shell, while the SQL is in double
    // quotes so that its own single quotes reach sqlite3.
    const std::string strCommand =
        "/usr/bin/sqlite3 -readonly '" + MillionCallLog() +
        "' \"SELECT * FROM calls WHERE disposition = 'missed' AND start >= '" +
        velmarik::calls::FormatTime(T0 + 358LL * 86'400'000) + "' ORDER BY start\" > /dev/null";
    std::vector<double> samplesUs;
    for (auto _ : state) {
        const auto start = Clock::now();
        // std::system goes through a shell, so each sample holds the start of the shell as well as
        // that of the command. A status other than 0 ends the run before a failed command is
        // counted as a sample.
        if (std::system(strCommand.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
        samplesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    velmarik::bench::ReportPercentiles(state, samplesUs);
}
BENCHMARK(BM_MissedSinceInTheSqlite3Command)->Iterations(20)->Unit(benchmark::kMillisecond);

// The velmarik calls command itself on the same file, the process included.
void BM_VelmarikCallsCommand(benchmark::State& state) {
    // The bound is passed as a point in time, the same one the other two queries use, so that all
    // three ask for the same rows.
    const std::string strCommand = std::string(VELMARIK_TOOL_PATH) + " --calls '" +
                                   MillionCallLog() + "' --json calls --missed --since " +
                                   velmarik::calls::FormatTime(T0 + 358LL * 86'400'000) +
                                   " > /dev/null";
    std::vector<double> samplesUs;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(strCommand.c_str()) != 0) {
            state.SkipWithError("velmarik calls failed");
            break;
        }
        samplesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    velmarik::bench::ReportPercentiles(state, samplesUs);
}
BENCHMARK(BM_VelmarikCallsCommand)->Iterations(20)->Unit(benchmark::kMillisecond);

// Reads the resident memory from a line such as "VmRSS: 12345 kB". Dropping the six characters of
// the label leaves the number, and stol skips the blanks before it and stops at the unit. The
// result is 0 when the file or the line is missing.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine)) {
        if (strLine.rfind("VmRSS:", 0) == 0) {
            return std::stol(strLine.substr(6));
        }
    }
    return 0;
}

// A hundred nodes, each with its own file and spool, forwarding ended calls to one PostgreSQL:
// calls committed per second, the time from a call's end to its row's commit (the server's
// commit time stamps), and the memory each node's recorder takes.
void BM_HundredNodesIntoPostgresql(benchmark::State& state) {
    constexpr int NODES = 100;
    constexpr int CALLS_PER_NODE = 20;
    velmarik::calls::test::CPostgresServer server;
    // PostgreSQL records commit times only with this setting on, and the query for the samples
    // below depends on them.
    if (!server.Setup("track_commit_timestamp = on\n")) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    for (auto _ : state) {
        server.Psql("DROP TABLE IF EXISTS calls;");
        const long nBeforeKiB = ResidentKiB();
        std::vector<std::unique_ptr<velmarik::calls::CCallRecorder>> nodes;
        for (int n = 0; n < NODES; ++n) {
            velmarik::calls::CallRecorderSettings settings;
            settings.strLogPath = TempPath("node" + std::to_string(n) + ".sqlite");
            std::filesystem::remove(settings.strLogPath);
            settings.strServerUrl = server.Url();
            settings.credentials = {velmarik::calls::test::CPostgresServer::WRITER,
                                    velmarik::calls::test::CPostgresServer::WRITER_PASSWORD};
            nodes.push_back(std::make_unique<velmarik::calls::CCallRecorder>(settings));
            std::string strError;
            if (!nodes.back()->Start(strError)) {
                state.SkipWithError(strError.c_str());
                return;
            }
        }
        // Read after every recorder has started and before the first call, so the figure per node
        // is that of idle recorders, not of queued calls.
        const long nAfterKiB = ResidentKiB();
        std::map<std::string, std::int64_t> endedAt;
        const auto start = Clock::now();
        for (int i = 0; i < CALLS_PER_NODE; ++i) {
            for (int n = 0; n < NODES; ++n) {
                // The wall clock, not the steady one, because this time is later subtracted from
                // the server's commit time. It is kept in microseconds for the sample, while the
                // record takes milliseconds.
                const std::int64_t nNow = std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
                // Adding 100 to the node keeps these ids apart from those of nodes 1 to 3 above.
                // The record's own end lies 96 s after nNow, so the latency must be counted from
                // endedAt and not from the end stored in the row.
                CallRecord record = EndedCall(static_cast<std::uint64_t>(n) + 100,
                                              static_cast<std::uint64_t>(i), nNow / 1000, false);
                // The id is the key both here and when the rows are read back, so it must be
                // unique over all nodes: node n and call i together give 2000 different ids.
                endedAt[record.uniqueid] = nNow;
                nodes[static_cast<std::size_t>(n)]->OnCallEnded(record);
            }
        }
        for (auto& pNode : nodes) {
            pNode->Flush(std::chrono::seconds(120));
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Hands over the time measured by hand, as UseManualTime requires, which leaves out
        // starting the recorders and reading the rows back.
        state.SetIterationTime(dSeconds);
        state.counters["calls_per_s"] = NODES * CALLS_PER_NODE / dSeconds;
        state.counters["kib_per_node"] = static_cast<double>(nAfterKiB - nBeforeKiB) / NODES;
        // Commit times in microseconds since the epoch, by the server's clock (the same machine).
        const std::string strRows = server.Psql(
            "SELECT uniqueid, (extract(epoch FROM pg_xact_commit_timestamp(xmin)) * 1000000)"
            "::bigint FROM calls;");
        std::vector<double> samplesUs;
        std::size_t nAt = 0;
        // Each row is expected as the id, a bar and the commit time on a line of its own. A last
        // line without a line break is still taken, and lines without a bar are skipped.
        while (nAt < strRows.size()) {
            const std::size_t nEnd = strRows.find('\n', nAt);
            const std::string strRow = strRows.substr(nAt, nEnd - nAt);
            nAt = nEnd == std::string::npos ? strRows.size() : nEnd + 1;
            const std::size_t nBar = strRow.find('|');
            if (nBar == std::string::npos) {
                continue;
            }
            const auto it = endedAt.find(strRow.substr(0, nBar));
            if (it != endedAt.end()) {
                // Both times are microseconds since the epoch: a call ended at 5,000,000 and
                // committed at 5,042,000 gives a sample of 42,000.
                samplesUs.push_back(
                    static_cast<double>(std::stoll(strRow.substr(nBar + 1)) - it->second));
            }
        }
        // Shows how many of the 2000 calls were found in the table, so calls that did not arrive
        // are visible beside the percentiles.
        state.counters["rows"] = static_cast<double>(samplesUs.size());
        velmarik::bench::ReportPercentiles(state, samplesUs);
    }
}
// One iteration is enough for percentiles, since it yields a sample for each row found.
BENCHMARK(BM_HundredNodesIntoPostgresql)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 8 simulated lines going off hook and on again at once, from the handsets' reports to the last
// line's state event; range(0) 1: every call kept by the model in a SQLite file meanwhile.
void BM_ReportToEventEightLines(benchmark::State& state) {
    const bool bCalls = state.range(0) != 0;
    velmarik::VelmarikOptions options;
    options.adapters = velmarik::VelmarikOptions::Adapters::Simulated;
    options.nSimulatedAdapters = 8;
    auto pControl = velmarik::CVelmarikControl::Create(options);
    pControl->Init();
    velmarik::calls::CCallModel model;
    velmarik::calls::CallRecorderSettings settings;
    settings.strLogPath = TempPath("latency.sqlite");
    std::filesystem::remove(settings.strLogPath);
    velmarik::calls::CCallRecorder recorder(settings);
    if (bCalls) {
        // The chain is joined from its far end: the recorder starts, then observes the model, and
        // only then does the model listen to the control, so no event reaches a part that is not
        // yet connected.
        std::string strError;
        recorder.Start(strError);
        model.AddObserver(&recorder);
        pControl->Advise(&model);
    }
    velmarik::bench::TimeHandsetsOnEveryLine(state, *pControl);
    state.counters["calls_kept"] = static_cast<double>(recorder.SavedCount());
    if (bCalls) {
        pControl->Unadvise(&model);
    }
    // Locals are destroyed in reverse order, so the control, declared first, would outlive the
    // model and the recorder. Resetting it here ends it while both still exist.
    pControl.reset();
}
BENCHMARK(BM_ReportToEventEightLines)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be at global scope.
BENCHMARK_MAIN();
