// What a host (monitor, serve, mqtt) sets up from its --webhook and --on-call options: the feed of
// call events with every webhook and command behind it, to be advised to the host's call model.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hooks/call_event_feed.h"
#include "hooks/command_hooks.h"
#include "hooks/webhook_sender.h"

namespace velmarik::hooks {

struct CallHooksOptions {
    // Each "[EVENT,…=]URL": the receiver and the events it is sent (all when none are named).
    std::vector<std::string> webhooks;
    std::string strSecretFile;  // the signature's key, in a file only its owner may read
    std::string strCaFile;      // certificate authorities for https receivers
    // Each the words of one --on-call: "EVENT[,…]=PROGRAM" and its arguments.
    std::vector<std::vector<std::string>> commands;
    std::chrono::milliseconds commandLimit{30000};
    std::string strStateDir;   // where the webhooks' spools are kept
    bool bNameSource = false;  // a name source is set: ringing waits a moment for its answer
};

// "[EVENT,…=]URL". False with the reason: no http(s) URL, an unknown event.
bool ParseWebhookOption(const std::string& strValue, std::string& strUrl,
                        std::vector<std::string>& events, std::string& strError);

// The key in strPath: a regular file that neither its group nor others may read or write, at
// most 4 KiB, its last line break dropped. False with the reason.
bool ReadSecretFile(const std::string& strPath, std::string& strSecret, std::string& strError);

// The owner's thread.
class CCallHooks {
  public:
    using Diagnose = std::function<void(const std::string&)>;

    // Nothing to do (no webhook, no command): nullptr with strError empty. A wrong option: nullptr
    // with the reason, to be told as a usage error before anything starts.
    static std::unique_ptr<CCallHooks> Create(const CallHooksOptions& options, Diagnose diagnose,
                                              std::string& strError);
    ~CCallHooks();

    // Advise it to the call model.
    calls::ICallObserver& Observer() { return *m_pFeed; }
    // Webhooks put what is undelivered on disk; running commands are ended. After the model
    // stopped telling the feed.
    void Stop();

    const std::vector<std::unique_ptr<CWebhookSender>>& Webhooks() const { return m_webhooks; }

  private:
    CCallHooks() = default;

    std::vector<std::unique_ptr<CWebhookSender>> m_webhooks;
    std::unique_ptr<CCommandHooks> m_pCommands;
    // Last, so that it goes first: its timer thread posts a ringing event whose wait has passed
    // to the sinks above, which must still be there until that thread has ended.
    std::unique_ptr<CCallEventFeed> m_pFeed;
};

}  // namespace velmarik::hooks
