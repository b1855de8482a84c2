// Who is calling: the caller number of a ring matched against the user's address books, and, when
// they have no name, asked of a directory server in the background.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/contact_directory.h"
#include "contacts/http_lookup.h"

namespace velmarik::contacts {

struct CallerNameSettings {
    std::vector<std::string> contactPaths;  // files and folders of address books
    std::string strRegion;                  // empty: the locale's
    std::string strOutcode;  // the outside-line code of every line until SetOutcode sets one
    HttpLookupSettings lookup;
    bool bWatch = true;  // read the address books again when they change

    bool IsEmpty() const { return contactPaths.empty() && lookup.strUrlTemplate.empty(); }
};

// What the tool's events and the call records carry as "nameSource".
inline constexpr const char* NAME_SOURCE_CONTACTS = "contacts";
inline constexpr const char* NAME_SOURCE_LOOKUP = "lookup";

struct CallerIdentity {
    std::string strNumber;   // as the line sent it
    std::string strE164;     // empty when it fits no numbering plan
    std::string strName;     // empty: none
    std::string strSource;   // NAME_SOURCE_CONTACTS, NAME_SOURCE_LOOKUP, or empty
    std::string strWhere;    // "file:line" of the entry; the lookup's server
    bool bWithheld = false;  // the line said the number is private: no name is ever guessed
    bool bMatchedByDigits = false;
    bool bLookupPending = false;  // a name may follow through the late-name handlers
};

// Any thread. Identify never waits on a server: the address books are an index lookup, and a
// question to the lookup server is answered later, on its own thread.
class CCallerNames {
  public:
    using LateName = std::function<void(std::int32_t nLine, const CallerIdentity& identity)>;

    // nullptr and an error text for settings that cannot work (a bad region, a bad URL).
    static std::unique_ptr<CCallerNames> Create(const CallerNameSettings& settings,
                                                DiagnosticLine diagnostic, std::string& strError);
    ~CCallerNames();

    // A caller number as a line sent it (OnIncomingPhone): the address books' name at once;
    // without one, the lookup is asked and its name handed to every late-name handler, unless
    // another number has come on the line meanwhile. Every sink of one event may ask: the same
    // number again on a line is the same caller, with the lookup's name once it is there.
    CallerIdentity Identify(std::int32_t nLine, const std::string& strNumber);
    // The address books only, with an outside-line code of the caller's choice: for velmarik
    // contacts lookup.
    CallerIdentity FindInContacts(const std::string& strNumber,
                                  const std::string& strOutcode) const;
    // SetOutcode's value once the adapter took it: removed from the line's caller numbers.
    void SetOutcode(std::int32_t nLine, const std::string& strOutcode);

    // Handlers run on the lookup's thread, one at a time; Unsubscribe waits for a running one.
    int Subscribe(LateName handler);
    void Unsubscribe(int nId);

    CContactDirectory* Directory() { return m_pDirectory.get(); }
    const CNumberNormalizer& Normalizer() const { return m_normalizer; }
    CHttpLookup* Lookup() { return m_pLookup.get(); }

    static bool IsWithheld(const std::string& strNumber);

  private:
    CCallerNames(const CallerNameSettings& settings, CNumberNormalizer normalizer,
                 DiagnosticLine diagnostic);
    std::string OutcodeOf(std::int32_t nLine) const;

    const CNumberNormalizer m_normalizer;
    const DiagnosticLine m_diagnostic;
    const std::string m_strDefaultOutcode;
    std::unique_ptr<CContactDirectory> m_pDirectory;
    std::unique_ptr<CHttpLookup> m_pLookup;

    mutable std::mutex m_mutex;
    std::map<std::int32_t, std::string> m_outcodes;
    struct LineCaller {
        std::uint64_t nCall = 0;  // counts the numbers that came on the line
        std::string strNumber;
        std::string strLookupName;  // the lookup's answer for this caller, once it came
        std::string strLookupWhere;
    };
    std::map<std::int32_t, LineCaller> m_lineCallers;
    std::uint64_t m_nNextCall = 1;

    std::mutex m_handlersMutex;  // held while handlers run
    std::map<int, LateName> m_handlers;
    int m_nNextHandler = 1;
};

}  // namespace velmarik::contacts
