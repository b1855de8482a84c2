// Ranking of the entries that share a caller's number.
#include "contacts/contact_index.h"

namespace velmarik::contacts {

namespace {

// Lines send no extension; a number typed with one asks for that extension's entry.
int ExtensionRank(const std::string& strCaller, const std::string& strEntry) {
    // For a caller with extension "12", an entry with "12" ranks 0, one without an extension 1,
    // and one with "34" 2. A caller without an extension ranks an entry with "12" 2. Rank 2 still
    // matches; it only loses to better entries.
    if (strCaller == strEntry) {
        return 0;
    }
    return strEntry.empty() ? 1 : 2;
}

}  // namespace

// Entries are numbered in file order, and those sharing a key are linked through the next vectors
// by number, ending at NONE. Both vectors need their full size before the first Add, which writes
// into them by entry number.
CContactIndex::CContactIndex(std::vector<std::shared_ptr<const LoadedFile>> files)
    : m_files(std::move(files)) {
    for (const auto& pFile : m_files) {
        m_nNumbers += pFile->numbers.size();
    }
    m_entries.reserve(m_nNumbers);
    m_nextE164.assign(m_nNumbers, NONE);
    m_nextDigits.assign(m_nNumbers, NONE);
    m_byE164.reserve(m_nNumbers);
    m_byDigits.reserve(m_nNumbers);
    for (const auto& pFile : m_files) {
        for (const IndexedNumber& entry : pFile->numbers) {
            const auto nEntry = static_cast<std::uint32_t>(m_entries.size());
            // Points into a LoadedFile that m_files keeps alive, so m_files must not change after
            // this.
            m_entries.push_back(&entry);
            if (!entry.normalized.strE164.empty()) {
                Add(m_byE164, m_nextE164, entry.normalized.strE164, nEntry);
            }
            if (!entry.normalized.strDigits.empty()) {
                Add(m_byDigits, m_nextDigits, entry.normalized.strDigits, nEntry);
            }
        }
    }
}

void CContactIndex::Add(Map& map, std::vector<std::uint32_t>& next, std::string_view key,
                        std::uint32_t nEntry) {
    // If entries 0, 3 and 5 share a key, nFirst stays 0, next[0] becomes 3, next[3] becomes 5 and
    // nLast ends at 5. Keeping nLast saves walking the chain for each addition.
    Chain& chain = map[key];
    if (chain.nFirst == NONE) {
        chain.nFirst = nEntry;
    } else {
        next[chain.nLast] = nEntry;
    }
    chain.nLast = nEntry;
}

std::optional<ContactMatch> CContactIndex::Best(const Map& map,
                                                const std::vector<std::uint32_t>& next,
                                                std::string_view key,
                                                const std::string& strExtension,
                                                MatchKind eKind) const {
    const auto found = key.empty() ? map.end() : map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    const IndexedNumber* pBest = nullptr;
    int nBestRank = 0;
    for (std::uint32_t n = found->second.nFirst; n != NONE; n = next[n]) {
        const IndexedNumber* pEntry = m_entries[n];
        const int nRank = ExtensionRank(strExtension, pEntry->normalized.strExtension);
        // Strictly less, so among equal ranks the earliest entry wins, following the order of the
        // files given.
        if (pBest == nullptr || nRank < nBestRank) {
            pBest = pEntry;
            nBestRank = nRank;
        }
    }
    return ContactMatch{pBest, eKind};
}

std::optional<ContactMatch> CContactIndex::Find(const NormalizedNumber& caller) const {
    // A full-number match wins even when its extension differs; digits are tried only when no
    // entry has the number, and the result's kind tells the two apart.
    if (auto match =
            Best(m_byE164, m_nextE164, caller.strE164, caller.strExtension, MatchKind::Number)) {
        return match;
    }
    return Best(m_byDigits, m_nextDigits, caller.strDigits, caller.strExtension, MatchKind::Digits);
}

}  // namespace velmarik::contacts
