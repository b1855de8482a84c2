// The webhook's thread: libcurl's multi interface, woken at once by a new event or a stop, so that
// an attempt's wait never delays either; one attempt at a time, the oldest event first.
#include "hooks/webhook_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "calls/sha256.h"
#include "hooks/hmac.h"

namespace velmarik::hooks {

namespace {

constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024;

void InitCurlOnce() {
    static const bool bDone = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)bDone;
}

std::size_t DiscardAnswer(char*, std::size_t nSize, std::size_t nCount, void* pUser) {
    // The answer's body says nothing we act on; it is read (so the connection can be reused)
    // and dropped, and a receiver that sends without end is cut off.
    auto& nTotal = *static_cast<std::size_t*>(pUser);
    nTotal += nSize * nCount;
    return nTotal > MAX_ANSWER_BYTES ? 0 : nSize * nCount;
}

std::int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct CurlSlist {
    curl_slist* pList = nullptr;
    ~CurlSlist() { curl_slist_free_all(pList); }
    void Add(const std::string& strLine) { pList = curl_slist_append(pList, strLine.c_str()); }
};

}  // namespace

std::string UrlForDiagnostics(const std::string& strUrl) {
    // "https://user:password@host/…": the password is the receiver's credential, not for logs.
    const std::size_t nScheme = strUrl.find("://");
    if (nScheme == std::string::npos) {
        return strUrl;
    }
    const std::size_t nAuthority = nScheme + 3;
    const std::size_t nEnd = std::min(strUrl.find_first_of("/?#", nAuthority), strUrl.size());
    const std::size_t nAt = strUrl.rfind('@', nEnd);
    if (nAt == std::string::npos || nAt < nAuthority) {
        return strUrl;
    }
    const std::size_t nColon = strUrl.find(':', nAuthority);
    if (nColon == std::string::npos || nColon > nAt) {
        return strUrl;
    }
    return strUrl.substr(0, nColon + 1) + "***" + strUrl.substr(nAt);
}

std::string WebhookSpoolDir(const std::string& strStateDir, const std::string& strUrl) {
    calls::CSha256 digest;
    digest.Update(strUrl.data(), strUrl.size());
    return strStateDir + "/webhooks/" + digest.FinishHex().substr(0, 16);
}

CWebhookSender::CWebhookSender(WebhookSettings settings, Diagnose diagnose)
    : m_settings(std::move(settings)),
      m_diagnose(std::move(diagnose)),
      m_spool(m_settings.strSpoolDir, m_settings.nSpoolLimit) {
    InitCurlOnce();
}

CWebhookSender::~CWebhookSender() {
    Stop();
}

bool CWebhookSender::Wanted(const std::string& strEvent) const {
    return m_settings.events.empty() ||
           std::find(m_settings.events.begin(), m_settings.events.end(), strEvent) !=
               m_settings.events.end();
}

bool CWebhookSender::Start(std::string& strError) {
    if (!m_spool.Open(strError)) {
        strError = "webhook " + UrlForDiagnostics(m_settings.strUrl) + ": the spool " + strError;
        return false;
    }
    CURLM* pMulti = curl_multi_init();
    if (pMulti == nullptr) {
        strError = "webhook " + UrlForDiagnostics(m_settings.strUrl) + ": libcurl could not start";
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pMulti = pMulti;
        m_counters.nPending = m_spool.Size();
    }
    if (!m_spool.Empty()) {
        m_diagnose("webhook " + UrlForDiagnostics(m_settings.strUrl) + ": " +
                   std::to_string(m_spool.Size()) +
                   " events left by an earlier run are sent first");
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CWebhookSender::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        m_bStopping = true;
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
    }
    m_thread.join();
    // Post reads it from any thread, under the lock.
    std::lock_guard lock(m_mutex);
    curl_multi_cleanup(static_cast<CURLM*>(m_pMulti));
    m_pMulti = nullptr;
}

void CWebhookSender::Post(const HookEvent& event) {
    if (!Wanted(event.strEvent)) {
        return;
    }
    std::string strJson = HookEventJson(event);
    std::lock_guard lock(m_mutex);
    if (m_pMulti == nullptr || m_bStopping) {
        return;
    }
    if (m_handedOver.size() >= m_settings.nQueueLimit) {
        // The thread cannot put events on disk as fast as they come: the disk has stalled.
        ++m_counters.nDropped;
        return;
    }
    m_handedOver.push_back(std::move(strJson));
    curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
}

WebhookCounters CWebhookSender::Counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void CWebhookSender::Run() {
    CURLM* pMulti = static_cast<CURLM*>(m_pMulti);
    const std::string strWho = "webhook " + UrlForDiagnostics(m_settings.strUrl);
    CURL* pEasy = nullptr;  // the attempt under way
    CurlSlist headers;
    std::string strBody;
    std::size_t nAnswerBytes = 0;
    auto retryAt = std::chrono::steady_clock::time_point{};
    auto retryDelay = m_settings.retryFirst;
    std::uint64_t nFailuresInRow = 0;
    std::uint64_t nSpoolDropsTold = 0;

    const auto EndAttempt = [&] {
        curl_multi_remove_handle(pMulti, pEasy);
        curl_easy_cleanup(pEasy);
        pEasy = nullptr;
        curl_slist_free_all(headers.pList);
        headers.pList = nullptr;
    };

    for (;;) {
        std::deque<std::string> handedOver;
        bool bStopping = false;
        {
            std::lock_guard lock(m_mutex);
            handedOver.swap(m_handedOver);
            bStopping = m_bStopping;
        }
        for (const std::string& strJson : handedOver) {
            std::string strError;
            if (!m_spool.Append(strJson, strError)) {
                std::lock_guard lock(m_mutex);
                ++m_counters.nDropped;
                m_diagnose(strWho + ": an event could not be kept: " + strError);
            }
        }
        if (m_spool.Dropped() != nSpoolDropsTold) {
            m_diagnose(strWho + ": the spool holds " + std::to_string(m_settings.nSpoolLimit) +
                       " events at most; " + std::to_string(m_spool.Dropped() - nSpoolDropsTold) +
                       " of the oldest given up");
            std::lock_guard lock(m_mutex);
            m_counters.nDropped += m_spool.Dropped() - nSpoolDropsTold;
            nSpoolDropsTold = m_spool.Dropped();
        }
        {
            std::lock_guard lock(m_mutex);
            m_counters.nPending = m_spool.Size();
        }
        if (bStopping) {
            break;
        }

        const auto now = std::chrono::steady_clock::now();
        if (pEasy == nullptr && !m_spool.Empty() && now >= retryAt) {
            std::string strJson, strError;
            if (!m_spool.Front(strJson, strError)) {
                if (!strError.empty()) {
                    std::lock_guard lock(m_mutex);
                    ++m_counters.nDropped;
                    m_diagnose(strWho + ": " + strError);
                }
                continue;
            }
            // A file that is no event of ours (cut short by a power cut, written over by hand)
            // would be refused by every receiver and asked again for ever, holding up each
            // event behind it: it is given up, and said so.
            const auto event = nlohmann::ordered_json::parse(strJson, nullptr, false);
            std::string strEvent, strId;
            if (event.is_object() && event.contains("event") && event["event"].is_string() &&
                event.contains("id") && event["id"].is_string()) {
                strEvent = event["event"].get<std::string>();
                strId = event["id"].get<std::string>();
            }
            if (!IsHookEventName(strEvent) || strId.empty() ||
                std::any_of(strId.begin(), strId.end(),
                            [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
                m_spool.PopFront();
                std::lock_guard lock(m_mutex);
                ++m_counters.nDropped;
                m_counters.nPending = m_spool.Size();
                m_diagnose(strWho + ": a spooled event that is no event document was given up");
                continue;
            }
            const std::int64_t nNow = UnixSeconds();
            strBody = HookBodyForAttempt(event.dump(), nNow);
            nAnswerBytes = 0;
            headers.Add("Content-Type: application/json");
            headers.Add("User-Agent: velmarik-webhook/1");
            headers.Add("X-Velmarik-Event: " + strEvent);
            headers.Add("X-Velmarik-Event-Id: " + strId);
            headers.Add("X-Velmarik-Timestamp: " + std::to_string(nNow));
            if (!m_settings.strSecret.empty()) {
                headers.Add("X-Velmarik-Signature: " +
                            SignatureHeaderValue(m_settings.strSecret, strBody));
            }
            pEasy = curl_easy_init();
            curl_easy_setopt(pEasy, CURLOPT_URL, m_settings.strUrl.c_str());
            curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(pEasy, CURLOPT_POST, 1L);
            curl_easy_setopt(pEasy, CURLOPT_POSTFIELDS, strBody.c_str());
            curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(strBody.size()));
            curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, headers.pList);
            curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(m_settings.connectTimeout.count()));
            curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(m_settings.answerTimeout.count()));
            curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, DiscardAnswer);
            curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, &nAnswerBytes);
            if (!m_settings.strCaFile.empty()) {
                curl_easy_setopt(pEasy, CURLOPT_CAINFO, m_settings.strCaFile.c_str());
            }
            curl_multi_add_handle(pMulti, pEasy);
        }

        int nRunning = 0;
        curl_multi_perform(pMulti, &nRunning);
        int nQueued = 0;
        while (CURLMsg* pMessage = curl_multi_info_read(pMulti, &nQueued)) {
            if (pMessage->msg != CURLMSG_DONE || pMessage->easy_handle != pEasy) {
                continue;
            }
            long nStatus = 0;
            curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &nStatus);
            const CURLcode eResult = pMessage->data.result;
            EndAttempt();
            if (eResult == CURLE_OK && nStatus >= 200 && nStatus < 300) {
                m_spool.PopFront();
                if (nFailuresInRow > 0) {
                    m_diagnose(strWho + ": delivering again after " +
                               std::to_string(nFailuresInRow) + " failed attempts");
                }
                nFailuresInRow = 0;
                retryDelay = m_settings.retryFirst;
                std::lock_guard lock(m_mutex);
                ++m_counters.nDelivered;
                m_counters.nPending = m_spool.Size();
            } else {
                const std::string strWhy = eResult != CURLE_OK
                                               ? std::string(curl_easy_strerror(eResult))
                                               : "the receiver answered " + std::to_string(nStatus);
                // One line when a receiver goes away and then at each doubling of the wait, not
                // one per attempt.
                if (nFailuresInRow == 0 || retryDelay >= m_settings.retryMax) {
                    m_diagnose(strWho + ": " + strWhy + "; " + std::to_string(m_spool.Size()) +
                               " events wait, the next attempt in " +
                               std::to_string(retryDelay.count()) + " ms");
                }
                ++nFailuresInRow;
                retryAt = std::chrono::steady_clock::now() + retryDelay;
                retryDelay = std::min(retryDelay * 2, m_settings.retryMax);
                std::lock_guard lock(m_mutex);
                ++m_counters.nFailedAttempts;
            }
        }

        int nWaitMs = 1000;
        if (pEasy == nullptr && !m_spool.Empty()) {
            const auto untilRetry = std::chrono::duration_cast<std::chrono::milliseconds>(
                retryAt - std::chrono::steady_clock::now());
            nWaitMs = static_cast<int>(std::clamp<std::int64_t>(untilRetry.count(), 0, 60000));
        } else if (pEasy == nullptr) {
            nWaitMs = 60000;
        }
        curl_multi_poll(pMulti, nullptr, 0, nWaitMs, nullptr);
    }
    if (pEasy != nullptr) {
        // Not delivered as far as we know: it stays first on disk for the next start.
        EndAttempt();
    }
}

}  // namespace velmarik::hooks
