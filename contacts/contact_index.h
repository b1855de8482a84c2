// The numbers of every address book, indexed by their normalised form for a lookup per ring.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/contact_entry.h"
#include "contacts/phone_number.h"

namespace velmarik::contacts {

struct IndexedNumber {
    ContactNumber contact;
    NormalizedNumber normalized;
};

// One file as read and normalised; shared by the indexes built while it stays unchanged.
struct LoadedFile {
    std::string strPath;
    std::vector<IndexedNumber> numbers;
    std::vector<FileDiagnostic> diagnostics;
};

enum class MatchKind {
    Number,  // the same E.164 number
    Digits,  // the same digits, where one side fits no numbering plan
};

struct ContactMatch {
    const IndexedNumber* pEntry = nullptr;
    MatchKind eKind = MatchKind::Number;
};

// Immutable once built, so any thread may read it while a newer one is being built.
class CContactIndex {
  public:
    explicit CContactIndex(std::vector<std::shared_ptr<const LoadedFile>> files);

    // The most specific entry: the same number before the same digits; the same extension (or
    // none on both sides) before an entry with another; then the first in file and line order.
    std::optional<ContactMatch> Find(const NormalizedNumber& caller) const;

    const std::vector<std::shared_ptr<const LoadedFile>>& Files() const { return m_files; }
    std::size_t NumberCount() const { return m_nNumbers; }

  private:
    // The entries that share a key, in file and line order: the first, and each one's next.
    // Keys point into the entries' own strings, which the files keep alive.
    static constexpr std::uint32_t NONE = UINT32_MAX;
    struct Chain {
        std::uint32_t nFirst = NONE;
        std::uint32_t nLast = NONE;
    };
    using Map = std::unordered_map<std::string_view, Chain>;
    void Add(Map& map, std::vector<std::uint32_t>& next, std::string_view key,
             std::uint32_t nEntry);
    std::optional<ContactMatch> Best(const Map& map, const std::vector<std::uint32_t>& next,
                                     std::string_view key, const std::string& strExtension,
                                     MatchKind eKind) const;

    std::vector<std::shared_ptr<const LoadedFile>> m_files;
    std::vector<const IndexedNumber*> m_entries;
    Map m_byE164;
    std::vector<std::uint32_t> m_nextE164;
    Map m_byDigits;
    std::vector<std::uint32_t> m_nextDigits;
    std::size_t m_nNumbers = 0;
};

}  // namespace velmarik::contacts
