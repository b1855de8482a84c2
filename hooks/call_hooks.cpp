// The hosts' hooks from their options.
#include "hooks/call_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/linux/unique_fd.h"

namespace velmarik::hooks {

// Turns option strings into running hooks: webhook values and the secret file are parsed and
// checked first, then commands, and only when all of them hold are the feed, the senders and the
// command workers built. Create joins these steps and connects each receiver to the feed as a
// sink. A failure at any step gives nullptr and a reason in strError. Stop ends the receivers and
// also runs from the destructor.
bool ParseWebhookOption(const std::string& strValue, std::string& strUrl,
                        std::vector<std::string>& events, std::string& strError) {
    events.clear();
    strUrl = strValue;
    // Events come before the first '='; a URL's own '=' (its query) comes after its "://".
    const std::size_t nEqual = strValue.find('=');
    const std::size_t nScheme = strValue.find("://");
    if (nEqual != std::string::npos && (nScheme == std::string::npos || nEqual < nScheme)) {
        const std::string strEvents = strValue.substr(0, nEqual);
        strUrl = strValue.substr(nEqual + 1);
        // For "ringing,ended" the first round takes 0 to 7 and sets nStart to 8; the second takes
        // 8 to 13 and sets it to 14, past the size of 13. The <= lets an empty list or a trailing
        // comma reach the name check as an empty name.
        for (std::size_t nStart = 0; nStart <= strEvents.size();) {
            const std::size_t nComma = std::min(strEvents.find(',', nStart), strEvents.size());
            const std::string strEvent = strEvents.substr(nStart, nComma - nStart);
            if (!IsHookEventName(strEvent)) {
                strError = "--webhook: \"" + strEvent +
                           "\" is no call event; there are ringing, answered, missed, ended and "
                           "recording";
                return false;
            }
            events.push_back(strEvent);
            nStart = nComma + 1;
        }
    }
    // rfind at position 0 is a prefix test, and the size check asks for at least one character
    // after the scheme. Only lower-case schemes match.
    const bool bHttp = strUrl.rfind("http://", 0) == 0 && strUrl.size() > 7;
    const bool bHttps = strUrl.rfind("https://", 0) == 0 && strUrl.size() > 8;
    if (!bHttp && !bHttps) {
        strError = "--webhook: \"" + strUrl + "\" is not an http:// or https:// URL";
        return false;
    }
    for (const unsigned char c : strUrl) {
        if (c <= 0x20 || c == 0x7F) {
            strError = "--webhook: the URL holds a space or a control character";
            return false;
        }
    }
    return true;
}

// The checks look at the opened descriptor, not at the path again, so the file examined is the
// file read. strSecret is written only on success.
bool ReadSecretFile(const std::string& strPath, std::string& strSecret, std::string& strError) {
    static constexpr std::size_t MAX_SECRET_BYTES = 4096;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the regular-file check
    // could refuse it.
    CUniqueFd file(open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.IsValid()) {
        strError = strPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        strError = strPath + ": not a regular file";
        return false;
    }
    // Any group or other bit is enough: mode 0640 leaves 040 and is refused, 0600 leaves 0.
    if ((info.st_mode & 077) != 0) {
        strError = strPath + ": its group or others may read or write it; chmod 600 " + strPath;
        return false;
    }
    if (static_cast<std::size_t>(info.st_size) > MAX_SECRET_BYTES) {
        strError = strPath + ": more than 4 KiB; a key is expected";
        return false;
    }
    // One byte more than the limit, so a file that grew after fstat is noticed: 4097 bytes read
    // fail the check below, 4096 pass.
    std::string strText(MAX_SECRET_BYTES + 1, '\0');
    std::size_t nRead = 0;
    while (nRead < strText.size()) {
        const ssize_t n = read(file.Get(), strText.data() + nRead, strText.size() - nRead);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            strError = strPath + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        nRead += static_cast<std::size_t>(n);
    }
    strText.resize(nRead);
    if (strText.size() > MAX_SECRET_BYTES) {
        strError = strPath + ": more than 4 KiB; a key is expected";
        return false;
    }
    // Drops one LF or CRLF, as an editor leaves at the end; a second line break stays part of the
    // key.
    if (!strText.empty() && strText.back() == '\n') {
        strText.pop_back();
        if (!strText.empty() && strText.back() == '\r') {
            strText.pop_back();
        }
    }
    if (strText.empty()) {
        strError = strPath + ": empty";
        return false;
    }
    strSecret = std::move(strText);
    return true;
}

std::unique_ptr<CCallHooks> CCallHooks::Create(const CallHooksOptions& options, Diagnose diagnose,
                                               std::string& strError) {
    // Cleared first, since the caller tells "nothing to do" from a failure by whether this is
    // empty.
    strError.clear();
    if (options.webhooks.empty() && options.commands.empty()) {
        if (!options.strSecretFile.empty()) {
            strError = "--webhook-secret: no --webhook to sign";
        }
        return nullptr;
    }
    std::string strSecret;
    if (!options.strSecretFile.empty() &&
        !ReadSecretFile(options.strSecretFile, strSecret, strError)) {
        strError = "--webhook-secret: " + strError;
        return nullptr;
    }
    std::vector<WebhookSettings> webhooks;
    for (const std::string& strValue : options.webhooks) {
        WebhookSettings settings;
        if (!ParseWebhookOption(strValue, settings.strUrl, settings.events, strError)) {
            return nullptr;
        }
        // One receiver named twice (--webhook ringing=URL --webhook ended=URL) is one sender
        // with both filters: two would share one spool folder and take each other's files.
        const auto same = std::find_if(webhooks.begin(), webhooks.end(), [&](const auto& other) {
            return other.strUrl == settings.strUrl;
        });
        if (same != webhooks.end()) {
            // An empty list means every event, so merging it with a filter has to give an empty
            // list again, not the filter.
            if (same->events.empty() || settings.events.empty()) {
                same->events.clear();
            } else {
                for (const std::string& strEvent : settings.events) {
                    if (std::find(same->events.begin(), same->events.end(), strEvent) ==
                        same->events.end()) {
                        same->events.push_back(strEvent);
                    }
                }
            }
            continue;
        }
        settings.strSecret = strSecret;
        settings.strCaFile = options.strCaFile;
        settings.strSpoolDir = WebhookSpoolDir(options.strStateDir, settings.strUrl);
        webhooks.push_back(std::move(settings));
    }
    std::vector<CommandHookSpec> commands;
    for (const auto& words : options.commands) {
        CommandHookSpec spec;
        if (!ParseCommandHook(words, spec, strError)) {
            strError = "--on-call: " + strError;
            return nullptr;
        }
        commands.push_back(std::move(spec));
    }

    std::unique_ptr<CCallHooks> pHooks(new CCallHooks());
    CallEventFeedSettings feedSettings;
    if (options.bNameSource) {
        feedSettings.nameWait = std::chrono::milliseconds(1000);
    }
    pHooks->m_pFeed = std::make_unique<CCallEventFeed>(feedSettings);
    for (WebhookSettings& settings : webhooks) {
        auto pSender = std::make_unique<CWebhookSender>(std::move(settings), diagnose);
        // On failure the senders already started are stopped here, and destroying pHooks calls
        // Stop once more.
        if (!pSender->Start(strError)) {
            pHooks->Stop();
            return nullptr;
        }
        // The feed keeps a plain pointer; moving the unique_ptr into the vector does not move the
        // sender itself.
        pHooks->m_pFeed->AddSink(pSender.get());
        pHooks->m_webhooks.push_back(std::move(pSender));
    }
    if (!commands.empty()) {
        CommandHookSettings commandSettings;
        commandSettings.timeLimit = options.commandLimit;
        pHooks->m_pCommands =
            std::make_unique<CCommandHooks>(std::move(commands), commandSettings, diagnose);
        pHooks->m_pFeed->AddSink(pHooks->m_pCommands.get());
    }
    return pHooks;
}

CCallHooks::~CCallHooks() {
    Stop();
}

// Can run more than once, by the owner and then by the destructor, so the Stop of each receiver
// has to bear a second call.
void CCallHooks::Stop() {
    for (auto& pSender : m_webhooks) {
        pSender->Stop();
    }
    if (m_pCommands) {
        m_pCommands->Stop();
    }
}

}  // namespace velmarik::hooks
