// One interface for the places calls are kept: the node's own SQLite file and a site's
// PostgreSQL server. Whoever writes or reads calls sees only this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_record.h"

namespace velmarik::calls {

// Which calls a query wants; every field left as it is matches every call.
struct CallFilter {
    std::int64_t nSince = 0;  // start at or after (Unix ms)
    std::int64_t nUntil = 0;  // start before
    std::optional<std::int32_t> line;
    std::string strNumber;     // found within src or dst
    bool bMissed = false;      // disposition missed only
    std::string strDirection;  // "inbound" or "outbound"
    std::string strNode;
    bool bEndedOnly = false;  // leave out the calls still open
    std::string strUniqueId;  // the one call with this id
    std::size_t nLimit = 0;   // the newest so many; 0: all
};

// One thread at a time per object. Every failure is told in LastError, naming the store.
class ICallStore {
  public:
    virtual ~ICallStore() = default;
    // Writes the record, replacing what the store held under its uniqueid: saving a call twice
    // leaves one row.
    virtual bool Save(const CallRecord& record) = 0;
    // The calls the filter matches, oldest first.
    virtual bool Query(const CallFilter& filter, std::vector<CallRecord>& records) = 0;
    // Removes the rows of calls that began before nBeforeMs; recordings stay where they are.
    virtual bool Prune(std::int64_t nBeforeMs, std::int64_t& nRemoved) = 0;
    virtual const std::string& LastError() const = 0;
};

}  // namespace velmarik::calls
