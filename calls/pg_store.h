// A site's calls in PostgreSQL: many nodes write into one table keyed by the call id, so that a
// call written twice is still one row. Through libpq, every value a bound parameter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calls/call_store.h"

struct pg_conn;

namespace velmarik::calls {

// Who logs in. Empty fields are left to libpq (PGUSER, PGPASSWORD, ~/.pgpass, the URL's user).
struct PgCredentials {
    std::string strUsername;
    std::string strPassword;
};

// The URL with what must not be shown left out (a password, were one in it), for messages.
std::string DescribePgUrl(const std::string& strUrl);

// One thread at a time. Every call may block on the network (connect_timeout 10 s).
class CPgCallStore final : public ICallStore {
  public:
    // Checks the URL (postgresql:// or postgres://, no password in it: passwords come from a
    // file or the environment, never a command line). Connects at the first use.
    static std::unique_ptr<CPgCallStore> Make(const std::string& strUrl, PgCredentials credentials,
                                              std::string& strError);
    ~CPgCallStore() override;
    CPgCallStore(const CPgCallStore&) = delete;
    CPgCallStore& operator=(const CPgCallStore&) = delete;

    bool Save(const CallRecord& record) override;
    bool Query(const CallFilter& filter, std::vector<CallRecord>& records) override;
    bool Prune(std::int64_t nBeforeMs, std::int64_t& nRemoved) override;
    const std::string& LastError() const override { return m_strError; }

    // Every record in one transaction: all are in the table afterwards, or none is new.
    bool SaveAll(const std::vector<CallRecord>& records);
    // The server refused us (credentials, rights) rather than being away.
    bool WasRefused() const { return m_bRefused; }
    // Connects (and makes the table when missing) unless connected.
    bool Connect();
    void Disconnect();

  private:
    CPgCallStore(std::string strUrl, PgCredentials credentials);
    bool Fail(const std::string& strWhat);
    bool EnsureTable();

    std::string m_strUrl;
    PgCredentials m_credentials;
    pg_conn* m_pConn = nullptr;
    std::string m_strError;
    bool m_bRefused = false;
    bool m_bTableChecked = false;
};

}  // namespace velmarik::calls
