// The lookup's thread: libcurl's multi interface, so that one slow server holds up no other
// question, with peer verification left as libcurl has it (on).
#include "contacts/http_lookup.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "contacts/text_encoding.h"

namespace velmarik::contacts {

namespace {

// Asks a web server for a caller's name and hands the answer to whoever is waiting. Ask looks
// through the kept answers, then joins a question already open for the same URL or queues a new
// one and wakes the thread. Run takes the queue, drives all transfers through one multi handle,
// has Interpret judge each finished one, keeps the result and calls the waiting callbacks. The
// mutex guards the queue, the open questions, the kept answers and the stop flag; the transfers
// belong to the thread alone and need no lock.
constexpr std::size_t MAX_NAME_BYTES = 256;
// Answers kept at most; beyond, the expired go first and then all (a flood of distinct callers).
constexpr std::size_t MAX_KEPT = 10000;

struct EasyDeleter {
    void operator()(CURL* pEasy) const { curl_easy_cleanup(pEasy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Lives on the heap because libcurl holds a raw pointer to it for WriteBody; it must stay at its
// address until its handle has left the multi handle.
struct Transfer {
    EasyHandle easy;
    std::string strUrl;
    std::string strBody;
    std::size_t nMaxBytes = 0;
    bool bTooLong = false;
};

// Returning fewer bytes than were offered makes libcurl fail the transfer with a write error, and
// bTooLong lets Run tell this from other failures. A body of exactly nMaxBytes is accepted; the
// piece that would exceed it is not stored at all.
std::size_t WriteBody(char* pData, std::size_t nSize, std::size_t nCount, void* pUser) {
    auto* pTransfer = static_cast<Transfer*>(pUser);
    const std::size_t nBytes = nSize * nCount;
    if (pTransfer->strBody.size() + nBytes > pTransfer->nMaxBytes) {
        pTransfer->bTooLong = true;
        return 0;  // ends the transfer: the rest is never read
    }
    pTransfer->strBody.append(pData, nBytes);
    return nBytes;
}

// Leaves only the unreserved URL characters as they are. "+49" becomes "%2B49", as many servers
// read a bare plus in a query as a space. The byte is made unsigned first, so that the shift gives
// a valid index into HEX for bytes above 0x7F as well.
std::string PercentEncoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string strOut;
    for (const char c : text) {
        const auto nByte = static_cast<unsigned char>(c);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            strOut += c;
        } else {
            strOut += '%';
            strOut += HEX[nByte >> 4];
            strOut += HEX[nByte & 0x0F];
        }
    }
    return strOut;
}

void GlobalInit() {
    // A local static is initialised once even if several threads arrive together; the later ones
    // wait until it is done.
    static const bool bDone = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)bDone;
}

// Takes one key per round off the dotted path: "items.0.name" goes into the object's items, the
// array's element 0 and that object's name. Digits index an array but are an ordinary key in an
// object. An empty path gives the document itself, a step that does not fit gives null. The
// pointer refers into json and is valid only as long as that is.
const nlohmann::json* FieldAt(const nlohmann::json& json, std::string_view path) {
    const nlohmann::json* pAt = &json;
    while (!path.empty()) {
        const std::size_t nDot = path.find('.');
        const std::string strKey(path.substr(0, nDot));
        path = nDot == std::string_view::npos ? std::string_view() : path.substr(nDot + 1);
        if (pAt->is_object()) {
            const auto found = pAt->find(strKey);
            if (found == pAt->end()) {
                return nullptr;
            }
            pAt = &*found;
        } else if (pAt->is_array() && !strKey.empty() &&
                   strKey.find_first_not_of("0123456789") == std::string::npos &&
                   strKey.size() < 9 && std::stoul(strKey) < pAt->size()) {
            pAt = &(*pAt)[std::stoul(strKey)];
        } else {
            return nullptr;
        }
    }
    return pAt;
}

}  // namespace

CHttpLookup::CHttpLookup(HttpLookupSettings settings, Clock clock)
    : m_settings(std::move(settings)),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {
    GlobalInit();
    m_pMulti = curl_multi_init();
    curl_slist* pHeaders = nullptr;
    for (const std::string& strHeader : m_settings.headers) {
        pHeaders = curl_slist_append(pHeaders, strHeader.c_str());
    }
    m_pHeaders = pHeaders;
    // Started last, since Run reads the multi handle and the header list without a lock.
    m_thread = std::thread([this] { Run(); });
}

// Stops the thread before freeing what it uses: the flag is set under the lock, the wakeup cuts
// the poll short, and join returns once Run has detached its transfers. The header list goes last
// because transfers refer to it. Must not be run from a Done, as the thread would then join
// itself.
CHttpLookup::~CHttpLookup() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
    m_thread.join();
    curl_multi_cleanup(static_cast<CURLM*>(m_pMulti));
    curl_slist_free_all(static_cast<curl_slist*>(m_pHeaders));
}

// Reports the first error it finds. Field names are compared with their case, so "{E164}" is
// refused, and so is a "{" that is never closed. A template without any field passes.
std::string CHttpLookup::CheckSettings(const HttpLookupSettings& settings) {
    const std::string strLower = Lower(settings.strUrlTemplate);
    if (!strLower.starts_with("http://") && !strLower.starts_with("https://")) {
        return "the lookup URL must begin with http:// or https://";
    }
    for (std::size_t nOpen = settings.strUrlTemplate.find('{'); nOpen != std::string::npos;
         nOpen = settings.strUrlTemplate.find('{', nOpen + 1)) {
        const std::size_t nClose = settings.strUrlTemplate.find('}', nOpen);
        const std::string strField =
            nClose == std::string::npos ? std::string()
                                        : settings.strUrlTemplate.substr(nOpen, nClose - nOpen + 1);
        if (strField != "{e164}" && strField != "{number}" && strField != "{line}") {
            return "the lookup URL knows {e164}, {number} and {line} only";
        }
    }
    if (settings.deadline.count() <= 0) {
        return "the lookup's deadline must be above 0 ms";
    }
    for (const std::string& strHeader : settings.headers) {
        // A name of token characters, then ":"; no line break anywhere, which would make a
        // second header or a body of what follows.
        const std::size_t nColon = strHeader.find(':');
        // "X-Key: a" passes; ": a" has no name and "X Key: a" has a space in it, so both are
        // refused.
        const bool bName =
            nColon != std::string::npos && nColon > 0 &&
            std::all_of(strHeader.begin(), strHeader.begin() + static_cast<std::ptrdiff_t>(nColon),
                        [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                                   std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                       std::string_view::npos;
                        });
        // The length is given because a plain literal would end at its NUL, which would then go
        // untested.
        if (!bName || strHeader.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return "a lookup header is a line \"Name: value\" (the header's value is not shown)";
        }
    }
    return {};
}

std::string CHttpLookup::UrlFor(const std::string& strE164, const std::string& strNumber,
                                std::int32_t nLine) const {
    std::string strUrl;
    const std::string& strTemplate = m_settings.strUrlTemplate;
    for (std::size_t i = 0; i < strTemplate.size();) {
        const auto Take = [&](std::string_view field, const std::string& strValue) {
            if (std::string_view(strTemplate).substr(i, field.size()) != field) {
                return false;
            }
            strUrl += PercentEncoded(strValue);
            i += field.size();
            return true;
        };
        if (!Take("{e164}", strE164) && !Take("{number}", strNumber) &&
            !Take("{line}", std::to_string(nLine))) {
            strUrl += strTemplate[i++];
        }
    }
    return strUrl;
}

std::string CHttpLookup::Redacted(const std::string& strUrl) {
    const std::size_t nScheme = strUrl.find("://");
    std::string strOut = strUrl.substr(0, strUrl.find_first_of("?#"));
    if (nScheme != std::string::npos) {
        const std::size_t nHostEnd = strOut.find('/', nScheme + 3);
        const std::size_t nAt = strOut.rfind('@', nHostEnd);
        if (nAt != std::string::npos && nAt > nScheme) {
            strOut.erase(nScheme + 3, nAt - nScheme - 2);
        }
    }
    return strOut;
}

// When an answer is returned, done is dropped uncalled; when nothing is returned, done is stored
// for the thread. The clock runs under the lock here, so it must not call back into this object.
std::optional<LookupAnswer> CHttpLookup::Ask(const std::string& strUrl, Done done) {
    std::lock_guard lock(m_mutex);
    if (const auto kept = m_kept.find(strUrl); kept != m_kept.end()) {
        if (kept->second.expires > m_clock()) {
            return kept->second.answer;
        }
        m_kept.erase(kept);
    }
    auto [open, bNew] = m_open.try_emplace(strUrl);
    open->second.strUrl = strUrl;
    open->second.waiting.push_back(std::move(done));
    // Only the first question for a URL starts a transfer; later ones just add their callback to
    // it.
    if (bNew) {
        m_queued.push_back(strUrl);
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
    }
    return std::nullopt;
}

// Separates "the server knows no name", which may be kept, from a failure, which is not. 404, 204,
// a missing or null JSON field and a name that is empty after cleaning are the former; any other
// status but 200, broken JSON and a field that is not a string are the latter.
LookupAnswer CHttpLookup::Interpret(long nStatus, const std::string& strBody) const {
    if (nStatus == 404 || nStatus == 204) {
        return {LookupAnswer::Result::NoName, {}, {}};
    }
    if (nStatus != 200) {
        return {LookupAnswer::Result::Failed, {}, "HTTP status " + std::to_string(nStatus)};
    }
    std::string strName;
    if (m_settings.strJsonField.empty()) {
        strName = std::string(Trim(std::string_view(strBody).substr(0, strBody.find('\n'))));
    } else {
        // With exceptions switched off a syntax error yields a discarded value, which keeps a bad
        // answer from ending the thread.
        const nlohmann::json json = nlohmann::json::parse(strBody, nullptr, false);
        if (json.is_discarded()) {
            return {LookupAnswer::Result::Failed, {}, "the answer is no JSON"};
        }
        const nlohmann::json* pField = FieldAt(json, m_settings.strJsonField);
        if (pField == nullptr || pField->is_null()) {
            return {LookupAnswer::Result::NoName, {}, {}};
        }
        if (!pField->is_string()) {
            return {LookupAnswer::Result::Failed,
                    {},
                    "the answer's field " + m_settings.strJsonField + " is no text"};
        }
        strName = pField->get<std::string>();
    }
    strName = CleanName(ToUtf8(strName, "").value_or(""), MAX_NAME_BYTES);
    if (strName.empty()) {
        return {LookupAnswer::Result::NoName, {}, {}};
    }
    return {LookupAnswer::Result::Name, std::move(strName), {}};
}

// The caller must hold m_mutex. Failures are left out so that the next call asks anew, and a
// cacheFor of 0 keeps nothing. If 3 of 10000 kept answers have expired, the sweep leaves 9997 and
// the new one joins them; if none has, all are cleared.
void CHttpLookup::Keep(const std::string& strUrl, const LookupAnswer& answer) {
    if (answer.eResult == LookupAnswer::Result::Failed || m_settings.cacheFor.count() <= 0) {
        return;
    }
    const auto now = m_clock();
    if (m_kept.size() >= MAX_KEPT) {
        std::erase_if(m_kept, [now](const auto& entry) { return entry.second.expires <= now; });
        if (m_kept.size() >= MAX_KEPT) {
            m_kept.clear();
        }
    }
    m_kept[strUrl] = {answer, now + m_settings.cacheFor};
}

// Each round starts the queued questions, moves the transfers on, delivers the finished ones and
// sleeps until something happens. On stopping, queued and open questions are abandoned.
void CHttpLookup::Run() {
    CURLM* pMulti = static_cast<CURLM*>(m_pMulti);
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    for (;;) {
        std::deque<std::string> starting;
        {
            std::lock_guard lock(m_mutex);
            if (m_bStopping) {
                break;
            }
            // Swapping empties the queue in one step, so the handles are set up without holding up
            // Ask.
            starting.swap(m_queued);
        }
        for (std::string& strUrl : starting) {
            auto pTransfer = std::make_unique<Transfer>();
            pTransfer->easy.reset(curl_easy_init());
            pTransfer->strUrl = std::move(strUrl);
            pTransfer->nMaxBytes = m_settings.nMaxAnswerBytes;
            CURL* pEasy = pTransfer->easy.get();
            curl_easy_setopt(pEasy, CURLOPT_URL, pTransfer->strUrl.c_str());
            curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
            // Keeps libcurl from using signals for timeouts, which does not suit a process with
            // several threads.
            curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
            // libcurl takes 0 as no limit at all, which is why CheckSettings demands a deadline
            // above 0.
            curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(m_settings.deadline.count()));
            // Refuses a body whose announced length is too large before it is read; WriteBody
            // covers those that announce none.
            curl_easy_setopt(pEasy, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(m_settings.nMaxAnswerBytes));
            curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, &WriteBody);
            curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, pTransfer.get());
            curl_easy_setopt(pEasy, CURLOPT_USERAGENT, "velmarik-contacts");
            curl_easy_setopt(pEasy, CURLOPT_ACCEPT_ENCODING, "");
            if (m_pHeaders != nullptr) {
                // libcurl does not copy the list, so all transfers share it and it must outlive
                // them.
                curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_pHeaders));
            }
            if (!m_settings.strCaFile.empty()) {
                curl_easy_setopt(pEasy, CURLOPT_CAINFO, m_settings.strCaFile.c_str());
            }
            curl_multi_add_handle(pMulti, pEasy);
            transfers.emplace(pEasy, std::move(pTransfer));
        }
        int nRunning = 0;
        curl_multi_perform(pMulti, &nRunning);
        int nMessages = 0;
        while (CURLMsg* pMessage = curl_multi_info_read(pMulti, &nMessages)) {
            if (pMessage->msg != CURLMSG_DONE) {
                continue;
            }
            const auto found = transfers.find(pMessage->easy_handle);
            if (found == transfers.end()) {
                continue;
            }
            Transfer& transfer = *found->second;
            LookupAnswer answer;
            // Success here means only that a response arrived; an HTTP 500 comes this way too and
            // is sorted out by Interpret.
            if (pMessage->data.result == CURLE_OK) {
                long nStatus = 0;
                curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &nStatus);
                answer = Interpret(nStatus, transfer.strBody);
            } else if (transfer.bTooLong || pMessage->data.result == CURLE_FILESIZE_EXCEEDED) {
                answer = {LookupAnswer::Result::Failed,
                          {},
                          "the answer is longer than " +
                              std::to_string(m_settings.nMaxAnswerBytes) + " bytes"};
            } else if (pMessage->data.result == CURLE_OPERATION_TIMEDOUT) {
                answer = {
                    LookupAnswer::Result::Failed,
                    {},
                    "no answer within " + std::to_string(m_settings.deadline.count()) + " ms"};
            } else {
                answer = {
                    LookupAnswer::Result::Failed, {}, curl_easy_strerror(pMessage->data.result)};
            }
            if (answer.eResult == LookupAnswer::Result::Failed) {
                answer.strDetail = Redacted(transfer.strUrl) + ": " + answer.strDetail;
            }
            // The message's memory is not valid after this call, so its result has to be read
            // before.
            curl_multi_remove_handle(pMulti, transfer.easy.get());
            std::vector<Done> waiting;
            {
                std::lock_guard lock(m_mutex);
                // Keeping the answer and closing the question under one lock means that an Ask in
                // between cannot miss a keepable answer and send the same question again.
                Keep(transfer.strUrl, answer);
                if (const auto open = m_open.find(transfer.strUrl); open != m_open.end()) {
                    waiting = std::move(open->second.waiting);
                    m_open.erase(open);
                }
            }
            transfers.erase(found);
            // Called without the lock, so a Done may call Ask itself. It runs on the only transfer
            // thread, so a slow one delays every other question.
            for (const Done& done : waiting) {
                done(answer);
            }
        }
        // Sleeps for a second at most, less on network activity or a wakeup. A wakeup sent before
        // the poll begins is not lost: the poll then returns at once.
        curl_multi_poll(pMulti, nullptr, 0, 1000, nullptr);
    }
    // The handles must leave the multi handle before the map's destructor cleans them up on
    // return.
    for (auto& [pEasy, pTransfer] : transfers) {
        curl_multi_remove_handle(pMulti, pEasy);
    }
}

}  // namespace velmarik::contacts
