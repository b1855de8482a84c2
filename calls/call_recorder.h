// Keeps every call the model tells of: in the node's SQLite file as it happens (an open call is
// there from its first ring, so that a crash cannot lose it), and, with a site's server, each
// ended call forwarded from the file's spool, in order, once the server can be reached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "calls/call_model.h"
#include "calls/pg_store.h"
#include "calls/sqlite_store.h"

namespace velmarik::calls {

struct CallRecorderSettings {
    std::string strLogPath;    // the node's SQLite file
    std::string strServerUrl;  // postgresql://...; empty: the file alone
    PgCredentials credentials;
    int nKeepDays = 0;  // rows of calls older than this many days are removed; 0 keeps all
    std::chrono::milliseconds touchInterval{30000};  // how often open calls note they live
    std::uint32_t nRetryFirstMs = 1000;
    std::uint32_t nRetryMaxMs = 60000;
    // One line for people per failure and per recovery; never holds a password. Called on the
    // recorder's threads.
    std::function<void(const std::string&)> diagnostic;
};

// Any thread: notices are queued and written on the recorder's own thread, so that neither the
// control's thread nor the model ever waits for a disk or a network.
class CCallRecorder final : public ICallObserver {
  public:
    explicit CCallRecorder(CallRecorderSettings settings);
    ~CCallRecorder() override;
    CCallRecorder(const CCallRecorder&) = delete;
    CCallRecorder& operator=(const CCallRecorder&) = delete;

    // Opens the file (closing the calls a dead process left open) and starts the threads. False
    // and the reason when the file cannot be used: nothing is recorded then, and the host goes
    // on without it. Blocks for the file.
    bool Start(std::string& strError);

    void OnCallStarted(const CallRecord& record) override;
    void OnCallAnswered(const CallRecord& record) override;
    void OnCallUpdated(const CallRecord& record, CallState eState) override;
    void OnCallEnded(const CallRecord& record) override;
    void OnCallRecording(const CallRecord& record) override;

    // Blocks until everything queued so far is in the file (and, with a server, until the spool
    // is empty or nWaitMs passed). For tests and for a host that is stopping.
    bool Flush(std::chrono::milliseconds wait);
    // Calls written to the file, and forwarded to the server, since the start.
    std::int64_t SavedCount() const;
    std::int64_t ForwardedCount() const;

  private:
    struct Job {
        CallRecord record;
        bool bEnded = false;
    };
    void Queue(const CallRecord& record, bool bEnded);
    void WriterThread();
    void ForwarderThread();
    void Say(const std::string& strLine);

    CallRecorderSettings m_settings;
    std::unique_ptr<CSqliteCallStore> m_pLog;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    std::set<std::string> m_open;  // ids of the calls open now, for the touches
    bool m_bWriting = false;
    bool m_bStopping = false;
    bool m_bSpoolChanged = false;
    bool m_bForwarderIdle = false;  // the spool was empty at its last look, and still is
    std::int64_t m_nSaved = 0;
    std::int64_t m_nForwarded = 0;
    std::thread m_writer;
    std::thread m_forwarder;
};

}  // namespace velmarik::calls
