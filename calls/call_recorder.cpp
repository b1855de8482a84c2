// The recorder's two threads: the writer, which owns the file's connection for the calls, and
// the forwarder, which owns a second connection for the spool and the one to the server.
#include "calls/call_recorder.h"

#include <random>

#include "calls/backoff.h"

namespace velmarik::calls {

namespace {

// Bounds the memory that waiting notices can take while the file is slow or failing.
constexpr std::size_t MAX_QUEUED = 10000;
// One batch is one transaction on the server, so this also bounds what is sent again after a
// failure.
constexpr std::size_t FORWARD_BATCH = 100;
constexpr auto PRUNE_INTERVAL = std::chrono::hours(1);

// Wall-clock time, as the records hold it. The writer's intervals use the steady clock instead,
// which a change of the system time does not move.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CCallRecorder::CCallRecorder(CallRecorderSettings settings) : m_settings(std::move(settings)) {}

// The flag is set under the mutex so that a thread about to wait cannot miss it. The writer saves
// what is queued before it leaves; the forwarder leaves without emptying the spool, and the next
// start looks there first.
CCallRecorder::~CCallRecorder() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
    if (m_forwarder.joinable()) {
        m_forwarder.join();
    }
}

// Called without m_mutex held, so the callback may ask for the counts without a deadlock. Writer
// and forwarder can call it at the same moment, and Start calls it on its caller's thread.
void CCallRecorder::Say(const std::string& strLine) {
    if (m_settings.diagnostic) {
        m_settings.diagnostic(strLine);
    }
}

bool CCallRecorder::Start(std::string& strError) {
    m_pLog =
        CSqliteCallStore::Open(m_settings.strLogPath, CSqliteCallStore::Mode::ReadWrite, strError);
    if (!m_pLog) {
        return false;
    }
    const bool bSpool = !m_settings.strServerUrl.empty();
    std::vector<CallRecord> closed;
    // Done before the writer starts, so that one thread at a time uses the store.
    if (!m_pLog->CloseAbandoned(bSpool, closed)) {
        // The text is copied before the reset destroys the store that holds it. A null m_pLog then
        // makes Queue drop every notice.
        strError = m_pLog->LastError();
        m_pLog.reset();
        return false;
    }
    for (const CallRecord& record : closed) {
        Say("call " + record.uniqueid + " on line " + std::to_string(record.line) +
            " was left open by a process that ended; closed as interrupted at " +
            FormatTime(record.end));
    }
    m_writer = std::thread([this] { WriterThread(); });
    if (bSpool) {
        m_forwarder = std::thread([this] { ForwarderThread(); });
    }
    return true;
}

// Copies the record into a job and wakes the writer; the only waiting is for the mutex, which is
// not held during file or server work. bEnded also decides whether the writer puts the call in the
// spool.
void CCallRecorder::Queue(const CallRecord& record, bool bEnded) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pLog || m_bStopping) {
            return;
        }
        if (bEnded) {
            // A late notice for a call that has a disposition does not put its id back, so the
            // touches leave closed calls alone.
            m_open.erase(record.uniqueid);
        } else if (record.disposition.empty()) {
            m_open.insert(record.uniqueid);
        }
        if (m_jobs.size() >= MAX_QUEUED) {
            // The file has not taken a write for a long time; what is open stays in the model.
            return;
        }
        m_jobs.push_back(Job{record, bEnded});
    }
    // Both threads wait on m_wake; waking just one could pick the forwarder and leave the job
    // lying.
    m_wake.notify_all();
}

void CCallRecorder::OnCallStarted(const CallRecord& record) {
    Queue(record, false);
}
void CCallRecorder::OnCallAnswered(const CallRecord& record) {
    Queue(record, false);
}
void CCallRecorder::OnCallUpdated(const CallRecord& record, CallState) {
    Queue(record, false);
}
void CCallRecorder::OnCallEnded(const CallRecord& record) {
    Queue(record, true);
}
void CCallRecorder::OnCallRecording(const CallRecord& record) {
    // A recording can be reported after the call has ended. It then counts as ended again, so that
    // the server also gets the recording's fields.
    Queue(record, !record.disposition.empty());
}

void CCallRecorder::WriterThread() {
    const bool bSpool = !m_settings.strServerUrl.empty();
    auto nextTouch = std::chrono::steady_clock::now() + m_settings.touchInterval;
    // The first prune is due at once, as soon as the queue is empty.
    auto nextPrune = std::chrono::steady_clock::now();
    bool bFailing = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, std::min(nextTouch, nextPrune),
                          [&] { return m_bStopping || !m_jobs.empty(); });
        // Jobs come before the stop flag, so a stopping recorder still writes out its queue.
        if (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The job has left the queue but is not in the file yet; without this flag Flush would
            // take the empty queue for finished work.
            m_bWriting = true;
            lock.unlock();
            const bool bSaved = m_pLog->Save(job.record, bSpool && job.bEnded);
            // bFailing holds the outcome of the last save, so a row of failures gives one line,
            // and the first success after it another.
            if (!bSaved && !bFailing) {
                Say(m_pLog->LastError());
            } else if (bSaved && bFailing) {
                Say("call log " + m_pLog->Path() + " takes calls again");
            }
            bFailing = !bSaved;
            lock.lock();
            m_bWriting = false;
            if (bSaved) {
                ++m_nSaved;
                if (bSpool && job.bEnded) {
                    m_bSpoolChanged = true;
                }
            }
            m_done.notify_all();
            // Wakes the forwarder, which sleeps until m_bSpoolChanged is set.
            m_wake.notify_all();
            continue;
        }
        if (m_bStopping) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTouch) {
            nextTouch = now + m_settings.touchInterval;
            // Copied under the lock, because Queue changes m_open while the file is being touched.
            const std::vector<std::string> open(m_open.begin(), m_open.end());
            lock.unlock();
            m_pLog->Touch(open, NowMs());
            lock.lock();
        }
        if (now >= nextPrune) {
            nextPrune = now + PRUNE_INTERVAL;
            if (m_settings.nKeepDays > 0) {
                lock.unlock();
                std::int64_t nRemoved = 0;
                // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int
                // holds.
                if (!m_pLog->Prune(NowMs() - std::int64_t{m_settings.nKeepDays} * 86'400'000,
                                   nRemoved)) {
                    Say(m_pLog->LastError());
                }
                lock.lock();
            }
        }
    }
}

void CCallRecorder::ForwarderThread() {
    std::string strError;
    // A connection of its own to the file: the writer's belongs to the writer's thread.
    std::unique_ptr<CSqliteCallStore> pSpool =
        CSqliteCallStore::Open(m_settings.strLogPath, CSqliteCallStore::Mode::ReadWrite, strError);
    std::unique_ptr<CPgCallStore> pServer =
        CPgCallStore::Make(m_settings.strServerUrl, m_settings.credentials, strError);
    if (!pSpool || !pServer) {
        Say(strError);
        return;
    }
    CRetryBackoff backoff(m_settings.nRetryFirstMs, m_settings.nRetryMaxMs, std::random_device{}());
    bool bAway = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_bStopping) {
            return;
        }
        // Cleared before the look at the spool. A save that ends during the look sets it again,
        // and the wait below then returns at once.
        m_bSpoolChanged = false;
        m_bForwarderIdle = false;
        lock.unlock();
        std::vector<std::pair<std::int64_t, CallRecord>> batch;
        bool bOk = pSpool->PeekSpool(FORWARD_BATCH, batch);
        if (!bOk) {
            Say(pSpool->LastError());
        } else if (!batch.empty()) {
            std::vector<CallRecord> records;
            for (auto& [nSeq, record] : batch) {
                // Only the records are moved out; the sequence numbers stay in batch for the drop.
                records.push_back(std::move(record));
            }
            // A batch the server took but whose drop from the spool failed comes again: the
            // upsert on the call id makes the repeat harmless.
            bOk = pServer->SaveAll(records);
            if (bOk) {
                bOk = pSpool->DropSpooled(batch.back().first);
                if (!bOk) {
                    Say(pSpool->LastError());
                }
            } else if (!bAway) {
                Say(pServer->LastError() + "; calls wait in " + m_settings.strLogPath);
            }
            if (bOk && bAway) {
                Say(DescribePgUrl(m_settings.strServerUrl) + " takes calls again");
            }
            // An empty spool leaves bAway alone, since it says nothing about the server.
            bAway = !bOk;
        }
        lock.lock();
        if (bOk && !batch.empty()) {
            m_nForwarded += static_cast<std::int64_t>(batch.size());
            backoff.Reset();
            continue;  // more may be waiting
        }
        if (bOk) {
            // Empty when looked at, and nothing spooled since: whatever was spooled before has
            // reached the server.
            m_bForwarderIdle = !m_bSpoolChanged;
            m_done.notify_all();
            m_wake.wait(lock, [&] { return m_bStopping || m_bSpoolChanged; });
            continue;
        }
        if (pServer->WasRefused()) {
            backoff.Refused();
        }
        const auto wait = std::chrono::milliseconds(backoff.Next());
        // Only a stop cuts the pause short; newly spooled calls do not, or a busy line would
        // defeat the backoff.
        m_wake.wait_for(lock, wait, [&] { return m_bStopping; });
    }
}

// False when the time ran out first. Without a server the forwarder was never started, and only
// the file counts.
bool CCallRecorder::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool bServer = m_forwarder.joinable();
    return m_done.wait_for(lock, wait, [&] {
        return m_jobs.empty() && !m_bWriting && (!bServer || m_bForwarderIdle);
    });
}

// Counts saves, not calls: one that is started, answered and ended adds three.
std::int64_t CCallRecorder::SavedCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSaved;
}

std::int64_t CCallRecorder::ForwardedCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_nForwarded;
}

}  // namespace velmarik::calls
