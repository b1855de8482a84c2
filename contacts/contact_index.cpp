// Ranking of the entries that share a caller's number.
#include "contacts/contact_index.h"

namespace velmarik::contacts {

namespace {

// Lines send no extension; a number typed with one asks for that extension's entry.
int ExtensionRank(const std::string& strCaller, const std::string& strEntry) {
    if (strCaller == strEntry) {
        return 0;
    }
    return strEntry.empty() ? 1 : 2;
}

}  // namespace

CContactIndex::CContactIndex(std::vector<std::shared_ptr<const LoadedFile>> files)
    : m_files(std::move(files)) {
    for (const auto& pFile : m_files) {
        m_nNumbers += pFile->numbers.size();
    }
    m_byE164.reserve(m_nNumbers);
    m_byDigits.reserve(m_nNumbers);
    for (const auto& pFile : m_files) {
        for (const IndexedNumber& entry : pFile->numbers) {
            if (!entry.normalized.strE164.empty()) {
                m_byE164[entry.normalized.strE164].push_back(&entry);
            }
            if (!entry.normalized.strDigits.empty()) {
                m_byDigits[entry.normalized.strDigits].push_back(&entry);
            }
        }
    }
}

std::optional<ContactMatch> CContactIndex::Find(const NormalizedNumber& caller) const {
    const auto Best = [&caller](const auto& map, const std::string& strKey,
                                MatchKind eKind) -> std::optional<ContactMatch> {
        const auto found = map.find(strKey);
        if (strKey.empty() || found == map.end()) {
            return std::nullopt;
        }
        const IndexedNumber* pBest = nullptr;
        int nBestRank = 0;
        for (const IndexedNumber* pEntry : found->second) {
            const int nRank = ExtensionRank(caller.strExtension, pEntry->normalized.strExtension);
            if (pBest == nullptr || nRank < nBestRank) {
                pBest = pEntry;
                nBestRank = nRank;
            }
        }
        return ContactMatch{pBest, eKind};
    };
    if (auto match = Best(m_byE164, caller.strE164, MatchKind::Number)) {
        return match;
    }
    return Best(m_byDigits, caller.strDigits, MatchKind::Digits);
}

}  // namespace velmarik::contacts
