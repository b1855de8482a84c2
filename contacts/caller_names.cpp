// The order of the sources: a withheld number ends it; the address books; the lookup server.
#include "contacts/caller_names.h"

#include <algorithm>

#include "contacts/text_encoding.h"

namespace velmarik::contacts {

bool CCallerNames::IsWithheld(const std::string& strNumber) {
    // What lines and exchanges send instead of a number: the letters of caller-ID's "private"
    // and "out of area" marks, words, or nothing with a digit in it.
    static constexpr std::array MARKS{"p",        "o",           "private",          "anonymous",
                                      "withheld", "restricted",  "unknown",          "unavailable",
                                      "blocked",  "out of area", "clip no screening"};
    const std::string strLower = Lower(Trim(strNumber));
    if (std::find(MARKS.begin(), MARKS.end(), strLower) != MARKS.end()) {
        return true;
    }
    return std::none_of(strLower.begin(), strLower.end(),
                        [](char c) { return c >= '0' && c <= '9'; });
}

std::unique_ptr<CCallerNames> CCallerNames::Create(const CallerNameSettings& settings,
                                                   DiagnosticLine diagnostic,
                                                   std::string& strError) {
    std::string strRegion = settings.strRegion.empty() ? RegionFromLocale() : settings.strRegion;
    if (!settings.strRegion.empty() && !CNumberNormalizer::IsKnownRegion(settings.strRegion)) {
        strError = "unknown region \"" + settings.strRegion +
                   "\": a two-letter country code such as DE, US, GB or CN";
        return nullptr;
    }
    if (!settings.lookup.strUrlTemplate.empty()) {
        strError = CHttpLookup::CheckSettings(settings.lookup);
        if (!strError.empty()) {
            return nullptr;
        }
    }
    if (strRegion.empty() && diagnostic) {
        diagnostic(
            "no region given and none in the locale: only numbers in international form "
            "(+ or 00 and the country code) are compared as numbers; --region sets one");
    }
    std::unique_ptr<CCallerNames> pNames(
        new CCallerNames(settings, CNumberNormalizer(strRegion), std::move(diagnostic)));
    return pNames;
}

CCallerNames::CCallerNames(const CallerNameSettings& settings, CNumberNormalizer normalizer,
                           DiagnosticLine diagnostic)
    : m_normalizer(std::move(normalizer)),
      m_diagnostic(std::move(diagnostic)),
      m_strDefaultOutcode(settings.strOutcode) {
    if (!settings.contactPaths.empty()) {
        m_pDirectory =
            std::make_unique<CContactDirectory>(settings.contactPaths, m_normalizer, m_diagnostic);
        if (settings.bWatch) {
            m_pDirectory->StartWatching();
        }
    }
    if (!settings.lookup.strUrlTemplate.empty()) {
        m_pLookup = std::make_unique<CHttpLookup>(settings.lookup);
    }
}

CCallerNames::~CCallerNames() {
    // The lookup's thread goes first, so that no handler runs on a half-destroyed object.
    m_pLookup.reset();
}

std::string CCallerNames::OutcodeOf(std::int32_t nLine) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_outcodes.find(nLine);
    return found != m_outcodes.end() ? found->second : m_strDefaultOutcode;
}

void CCallerNames::SetOutcode(std::int32_t nLine, const std::string& strOutcode) {
    std::lock_guard lock(m_mutex);
    m_outcodes[nLine] = strOutcode;
}

CallerIdentity CCallerNames::FindInContacts(const std::string& strNumber,
                                            const std::string& strOutcode) const {
    CallerIdentity identity;
    identity.strNumber = strNumber;
    if (IsWithheld(strNumber)) {
        identity.bWithheld = true;
        return identity;
    }
    const NormalizedNumber caller = m_normalizer.NormalizeCaller(strNumber, strOutcode);
    identity.strE164 = caller.strE164;
    if (!m_pDirectory) {
        return identity;
    }
    const std::shared_ptr<const CContactIndex> pIndex = m_pDirectory->Index();
    if (const std::optional<ContactMatch> match = pIndex->Find(caller)) {
        identity.strName = match->pEntry->contact.strName;
        identity.strSource = NAME_SOURCE_CONTACTS;
        identity.strWhere =
            match->pEntry->contact.strFile + ":" + std::to_string(match->pEntry->contact.nLine);
        identity.bMatchedByDigits = match->eKind == MatchKind::Digits;
    }
    return identity;
}

CallerIdentity CCallerNames::Identify(std::int32_t nLine, const std::string& strNumber) {
    const std::string strOutcode = OutcodeOf(nLine);
    CallerIdentity identity = FindInContacts(strNumber, strOutcode);
    std::uint64_t nCall = 0;
    {
        std::lock_guard lock(m_mutex);
        LineCaller& caller = m_lineCallers[nLine];
        if (caller.nCall == 0 || caller.strNumber != strNumber) {
            caller = {m_nNextCall++, strNumber, {}, {}};
        }
        nCall = caller.nCall;
        if (identity.strName.empty() && !caller.strLookupName.empty()) {
            identity.strName = caller.strLookupName;
            identity.strSource = NAME_SOURCE_LOOKUP;
            identity.strWhere = caller.strLookupWhere;
            return identity;
        }
    }
    if (identity.bWithheld || !identity.strName.empty() || !m_pLookup) {
        return identity;
    }
    const std::string strDigits = m_normalizer.NormalizeCaller(strNumber, strOutcode).strDigits;
    const std::string strUrl = m_pLookup->UrlFor(identity.strE164, strDigits, nLine);
    const std::string strWhere = CHttpLookup::Redacted(strUrl);
    const auto Named = [strWhere](CallerIdentity named, const LookupAnswer& answer) {
        named.bLookupPending = false;
        if (answer.eResult == LookupAnswer::Result::Name) {
            named.strName = answer.strName;
            named.strSource = NAME_SOURCE_LOOKUP;
            named.strWhere = strWhere;
        }
        return named;
    };
    std::optional<LookupAnswer> kept =
        m_pLookup->Ask(strUrl, [this, nLine, nCall, identity, Named](const LookupAnswer& answer) {
            if (answer.eResult == LookupAnswer::Result::Failed && m_diagnostic) {
                m_diagnostic("caller name lookup: " + answer.strDetail);
            }
            if (answer.eResult != LookupAnswer::Result::Name) {
                return;
            }
            const CallerIdentity named = Named(identity, answer);
            {
                std::lock_guard lock(m_mutex);
                LineCaller& caller = m_lineCallers[nLine];
                if (caller.nCall != nCall || !caller.strLookupName.empty()) {
                    return;  // another caller is on the line by now, or this one is named
                }
                caller.strLookupName = named.strName;
                caller.strLookupWhere = named.strWhere;
            }
            std::lock_guard handlersLock(m_handlersMutex);
            for (const auto& [nId, handler] : m_handlers) {
                handler(nLine, named);
            }
        });
    if (kept) {
        return Named(identity, *kept);
    }
    identity.bLookupPending = true;
    return identity;
}

int CCallerNames::Subscribe(LateName handler) {
    std::lock_guard lock(m_handlersMutex);
    const int nId = m_nNextHandler++;
    m_handlers.emplace(nId, std::move(handler));
    return nId;
}

void CCallerNames::Unsubscribe(int nId) {
    std::lock_guard lock(m_handlersMutex);
    m_handlers.erase(nId);
}

}  // namespace velmarik::contacts
