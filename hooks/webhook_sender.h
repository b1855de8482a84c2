// One webhook receiver: every hook event it asked for, posted as JSON, signed, at least once and
// in the order of the events, from a thread of its own with a spool on disk, so that a receiver
// that is away, slow or hanging costs its own queue and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/call_event_feed.h"
#include "hooks/hook_spool.h"

namespace velmarik::hooks {

struct WebhookSettings {
    std::string strUrl;               // http:// or https://
    std::vector<std::string> events;  // the events it is sent; empty: all of them
    std::string strSecret;            // the signature's key; empty: unsigned
    std::string strSpoolDir;          // this receiver's own folder
    std::string strCaFile;            // empty: the system's certificate authorities
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds answerTimeout{10000};  // from the start of the attempt
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMax{60000};
    std::size_t nQueueLimit = 4096;    // events handed over but not yet on disk
    std::size_t nSpoolLimit = 100000;  // events on disk; the oldest given up beyond
};

// What the sender has done since Start.
struct WebhookCounters {
    std::uint64_t nDelivered = 0;
    std::uint64_t nFailedAttempts = 0;
    std::uint64_t nDropped = 0;  // the queue or the spool full, or a spool file unreadable
    std::size_t nPending = 0;    // on disk, not yet delivered
};

// Post: any thread, never blocks on the network or the disk. Start and Stop: the owner's thread.
class CWebhookSender final : public IHookSink {
  public:
    using Diagnose = std::function<void(const std::string&)>;

    CWebhookSender(WebhookSettings settings, Diagnose diagnose);
    ~CWebhookSender() override;
    CWebhookSender(const CWebhookSender&) = delete;
    CWebhookSender& operator=(const CWebhookSender&) = delete;

    // Opens the spool (what an earlier run left is sent first) and starts the thread. False with
    // the reason.
    bool Start(std::string& strError);
    // Puts what was handed over on disk, ends an attempt under way (it is made again at the next
    // start) and ends the thread; within a few milliseconds of a hanging receiver.
    void Stop();

    void Post(const HookEvent& event) override;

    WebhookCounters Counters() const;
    const WebhookSettings& Settings() const { return m_settings; }

  private:
    void Run();
    bool Wanted(const std::string& strEvent) const;

    WebhookSettings m_settings;
    Diagnose m_diagnose;
    CHookSpool m_spool;  // the thread's

    mutable std::mutex m_mutex;
    std::deque<std::string> m_handedOver;  // event JSON, oldest first
    bool m_bStopping = false;
    void* m_pMulti = nullptr;  // CURLM*, woken by Post and Stop
    WebhookCounters m_counters;
    std::thread m_thread;
};

// The URL as diagnostics name it: a password in it (https://user:password@host/) shown as ***.
std::string UrlForDiagnostics(const std::string& strUrl);

// The folder of one receiver's spool beneath strStateDir: named by a digest of its URL, so that
// a receiver keeps its spool across runs and no two share one.
std::string WebhookSpoolDir(const std::string& strStateDir, const std::string& strUrl);

}  // namespace velmarik::hooks
