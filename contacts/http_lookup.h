// The caller's name from a directory server (a CRM) over HTTP, asked when the address books have
// none: within a deadline, answers kept for a while, never on the thread that fires the events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmarik::contacts {

struct HttpLookupSettings {
    // http:// or https:// with {e164}, {number} and {line} where the caller's number (normalised
    // or as the line sent it) and the line go, percent-encoded. Empty: no lookup.
    std::string strUrlTemplate;
    std::chrono::milliseconds deadline{800};  // for the whole question, connecting included
    std::chrono::seconds cacheFor{600};       // names and "no name" alike; failures are not kept
    // The name's field in a JSON answer, dotted for nested objects ("contact.name",
    // "items.0.name"); empty: the answer is the name as plain text (its first line).
    std::string strJsonField;
    std::size_t nMaxAnswerBytes = 64 * 1024;  // a longer answer is a failure, read no further
    // A file of CA certificates besides the system's (a company CA); peers are always verified.
    std::string strCaFile;
    // "Name: value" lines sent with every question: an API key in a header rather than in the
    // URL, where a process list or a unit file would show it.
    std::vector<std::string> headers;
};

struct LookupAnswer {
    enum class Result { Name, NoName, Failed };
    Result eResult = Result::NoName;
    std::string strName;
    std::string strDetail;  // why it failed, for a diagnostic
};

// Any thread. One background thread asks every question, many at once; a question for a URL
// already under way waits for that answer instead of asking again.
class CHttpLookup {
  public:
    using Done = std::function<void(const LookupAnswer& answer)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CHttpLookup(HttpLookupSettings settings, Clock clock = {});
    ~CHttpLookup();  // questions still open are dropped, their Done not called
    CHttpLookup(const CHttpLookup&) = delete;
    CHttpLookup& operator=(const CHttpLookup&) = delete;

    // An error in the template or the settings, for the user before anything is asked; empty:
    // none.
    static std::string CheckSettings(const HttpLookupSettings& settings);
    std::string UrlFor(const std::string& strE164, const std::string& strNumber,
                       std::int32_t nLine) const;
    // Never blocks: a kept answer comes back at once, else the question is queued and done runs
    // on the lookup's thread when the answer or the deadline comes.
    std::optional<LookupAnswer> Ask(const std::string& strUrl, Done done);
    // The URL without its query and user part, for diagnostics: a key in it stays out of logs.
    static std::string Redacted(const std::string& strUrl);
    std::chrono::milliseconds Deadline() const { return m_settings.deadline; }

  private:
    struct Question {
        std::string strUrl;
        std::vector<Done> waiting;
    };
    struct Kept {
        LookupAnswer answer;
        std::chrono::steady_clock::time_point expires;
    };

    void Run();
    LookupAnswer Interpret(long nStatus, const std::string& strBody) const;
    void Keep(const std::string& strUrl, const LookupAnswer& answer);

    const HttpLookupSettings m_settings;
    const Clock m_clock;
    std::mutex m_mutex;
    std::deque<std::string> m_queued;        // URLs for the thread to start
    std::map<std::string, Question> m_open;  // queued or under way
    std::map<std::string, Kept> m_kept;
    bool m_bStopping = false;
    void* m_pMulti = nullptr;    // CURLM*, created and destroyed with the object
    void* m_pHeaders = nullptr;  // curl_slist* of the settings' headers, likewise
    std::thread m_thread;
};

}  // namespace velmarik::contacts
