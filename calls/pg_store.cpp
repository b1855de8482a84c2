// The PostgreSQL store: connection with TLS unless the server is this machine, the table made
// when missing, upserts on the call id.
#include "calls/pg_store.h"

#include <libpq-fe.h>

#include <array>
#include <cstring>

namespace velmarik::calls {

namespace {

// "end" is quoted because it is a reserved word in SQL. The primary key on uniqueid is what the
// upsert's ON CONFLICT relies on, and the indexes serve the queries and prunes by start. Only
// answer and end may be NULL.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE calls ("
    " uniqueid uuid PRIMARY KEY,"
    " node text NOT NULL,"
    " line integer NOT NULL,"
    " serial text NOT NULL DEFAULT '',"
    " direction text NOT NULL,"
    " src text NOT NULL DEFAULT '',"
    " dst text NOT NULL DEFAULT '',"
    " clid text NOT NULL DEFAULT '',"
    " caller_name text NOT NULL DEFAULT '',"
    " name_source text NOT NULL DEFAULT '',"
    " start timestamptz NOT NULL,"
    " answer timestamptz,"
    " \"end\" timestamptz,"
    " rings integer NOT NULL DEFAULT 0,"
    " duration integer NOT NULL DEFAULT 0,"
    " billsec integer NOT NULL DEFAULT 0,"
    " heldsec integer NOT NULL DEFAULT 0,"
    " disposition text NOT NULL DEFAULT '',"
    " recordingfile text NOT NULL DEFAULT '',"
    " recording_seconds double precision NOT NULL DEFAULT 0,"
    " recording_bytes bigint NOT NULL DEFAULT 0,"
    " recording_sha256 text NOT NULL DEFAULT '');"
    "CREATE INDEX calls_start ON calls (start);"
    "CREATE INDEX calls_node_start ON calls (node, start);";

// $1 to $22 are the elements 0 to 21 of RecordValues, in the same order. A new column must be
// added here twice (in the list and in the SET part), in the table, in RecordValues, in
// SELECT_COLUMNS and in Query. EXCLUDED is the row that could not be inserted, so the newest save
// wins in every column.
constexpr const char* UPSERT =
    "INSERT INTO calls (uniqueid, node, line, serial, direction, src, dst, clid, caller_name, "
    "name_source, start, answer, \"end\", rings, duration, billsec, heldsec, disposition, "
    "recordingfile, recording_seconds, recording_bytes, recording_sha256) VALUES ($1, $2, $3, "
    "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22) "
    "ON CONFLICT (uniqueid) DO UPDATE SET node = EXCLUDED.node, line = EXCLUDED.line, serial = "
    "EXCLUDED.serial, direction = EXCLUDED.direction, src = EXCLUDED.src, dst = EXCLUDED.dst, "
    "clid = EXCLUDED.clid, caller_name = EXCLUDED.caller_name, name_source = "
    "EXCLUDED.name_source, start = EXCLUDED.start, answer = EXCLUDED.answer, \"end\" = "
    "EXCLUDED.\"end\", rings = EXCLUDED.rings, duration = EXCLUDED.duration, billsec = "
    "EXCLUDED.billsec, heldsec = EXCLUDED.heldsec, disposition = EXCLUDED.disposition, "
    "recordingfile = EXCLUDED.recordingfile, recording_seconds = EXCLUDED.recording_seconds, "
    "recording_bytes = EXCLUDED.recording_bytes, recording_sha256 = EXCLUDED.recording_sha256";

// Writes a time in the form ParseTime reads, with three digits of milliseconds. AT TIME ZONE makes
// the text independent of the session's zone, and a NULL stays NULL. It is a macro so that its
// pieces join with the string literals around it.
#define PG_TIME(column) \
    "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// Query reads these by position and sorts by positions 11 (start) and 1 (uniqueid), so a change of
// order here must be made there too.
constexpr const char* SELECT_COLUMNS =
    "uniqueid::text, node, line, serial, direction, src, dst, clid, caller_name, name_source, " PG_TIME(
        "start") ", " PG_TIME("answer") ", " PG_TIME("\"end\"") ", rings, duration, billsec, "
                                                                "heldsec, disposition, "
                                                                "recordingfile, "
                                                                "recording_seconds, "
                                                                "recording_bytes, "
                                                                "recording_sha256";

// A result that clears itself.
class CResult {
  public:
    // Takes over the result. PQclear accepts null, so a call that returned nothing can be wrapped
    // as well.
    explicit CResult(PGresult* pResult) : m_pResult(pResult) {}
    ~CResult() { PQclear(m_pResult); }
    // A copy would clear the same result twice.
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;
    PGresult* Get() const { return m_pResult; }
    // libpq returns null when it runs out of memory or cannot send the command; that counts as
    // failure here.
    bool Is(ExecStatusType eStatus) const {
        return m_pResult != nullptr && PQresultStatus(m_pResult) == eStatus;
    }
    // NULL becomes an empty text, which ToInt turns into 0 and Query leaves as "not yet come" for
    // a time. Ask only after Is has confirmed rows.
    std::string Text(int nRow, int nColumn) const {
        return PQgetisnull(m_pResult, nRow, nColumn) != 0
                   ? std::string()
                   : std::string(PQgetvalue(m_pResult, nRow, nColumn),
                                 static_cast<std::size_t>(PQgetlength(m_pResult, nRow, nColumn)));
    }

  private:
    PGresult* m_pResult;
};

// The 22 values of a record, as texts the server converts.
std::array<std::string, 22> RecordValues(const CallRecord& record) {
    // The order is that of UPSERT's parameters, and SaveAll knows answer and end by their places,
    // 11 and 12. FormatTime gives an empty text for a time of 0. std::to_string writes six
    // decimals, so 12.3456789 seconds are stored as 12.345679.
    return {record.uniqueid,
            record.node,
            std::to_string(record.line),
            record.serial,
            record.direction,
            record.src,
            record.dst,
            record.clid,
            record.caller_name,
            record.name_source,
            FormatTime(record.start),
            FormatTime(record.answer),
            FormatTime(record.end),
            std::to_string(record.rings),
            std::to_string(record.duration),
            std::to_string(record.billsec),
            std::to_string(record.heldsec),
            record.disposition,
            record.recordingfile,
            std::to_string(record.recording_seconds),
            std::to_string(record.recording_bytes),
            record.recording_sha256};
}

std::int64_t ToInt(const std::string& strText) {
    return strText.empty() ? 0 : std::strtoll(strText.c_str(), nullptr, 10);
}

bool IsLocalHost(const std::string& strHost) {
    // No host, a socket folder, or the loopback: the connection never leaves the machine.
    return strHost.empty() || strHost.front() == '/' || strHost == "localhost" ||
           strHost.starts_with("127.") || strHost == "::1" || strHost == "[::1]";
}

}  // namespace

// Builds the text for messages from the parsed options instead of cutting up the URL, so a
// password does not get into it, wherever the URL holds one. Only user, host, port and database
// are copied; with no user or port, their "@" and ":" go too.
std::string DescribePgUrl(const std::string& strUrl) {
    char* szError = nullptr;
    PQconninfoOption* pOptions = PQconninfoParse(strUrl.c_str(), &szError);
    if (pOptions == nullptr) {
        PQfreemem(szError);
        return "postgresql://(an address libpq cannot read)";
    }
    std::string strHost, strPort, strDb, strUser;
    for (PQconninfoOption* p = pOptions; p->keyword != nullptr; ++p) {
        // libpq lists every option it knows; those the URL does not set have a null value.
        if (p->val == nullptr) {
            continue;
        }
        const std::string_view keyword(p->keyword);
        if (keyword == "host") {
            strHost = p->val;
        } else if (keyword == "port") {
            strPort = p->val;
        } else if (keyword == "dbname") {
            strDb = p->val;
        } else if (keyword == "user") {
            strUser = p->val;
        }
    }
    PQconninfoFree(pOptions);
    return "postgresql://" + (strUser.empty() ? "" : strUser + "@") + strHost +
           (strPort.empty() ? "" : ":" + strPort) + "/" + strDb;
}

// Opens no connection; the first Save, SaveAll, Query or Prune does that through Connect.
CPgCallStore::CPgCallStore(std::string strUrl, PgCredentials credentials)
    : m_strUrl(std::move(strUrl)), m_credentials(std::move(credentials)) {}

CPgCallStore::~CPgCallStore() {
    Disconnect();
}

// Checks the URL without touching the network, so an unusable one is told at once and a server
// that is away does not matter yet. Null, with strError set, on failure.
std::unique_ptr<CPgCallStore> CPgCallStore::Make(const std::string& strUrl,
                                                 PgCredentials credentials, std::string& strError) {
    // Tested first because PQconninfoParse also accepts the "host=... dbname=..." form, which is
    // not taken here.
    if (!strUrl.starts_with("postgresql://") && !strUrl.starts_with("postgres://")) {
        strError = "--calls takes a file or a postgresql:// URL";
        return nullptr;
    }
    char* szError = nullptr;
    PQconninfoOption* pOptions = PQconninfoParse(strUrl.c_str(), &szError);
    if (pOptions == nullptr) {
        // The error text itself can be null when libpq runs out of memory.
        strError = "the PostgreSQL URL cannot be read: " +
                   std::string(szError != nullptr ? szError : "out of memory");
        PQfreemem(szError);
        return nullptr;
    }
    bool bPassword = false;
    for (PQconninfoOption* p = pOptions; p->keyword != nullptr; ++p) {
        // libpq reports the password under this keyword whether it stands before the host or as a
        // parameter at the end. An empty one is let pass.
        if (p->val != nullptr && std::string_view(p->keyword) == "password" && *p->val) {
            bPassword = true;
        }
    }
    PQconninfoFree(pOptions);
    if (bPassword) {
        strError =
            "the PostgreSQL URL holds a password, which any user can read on a command line; "
            "give it with --calls-credentials FILE or VELMARIK_CALLS_PASSWORD instead";
        return nullptr;
    }
    return std::unique_ptr<CPgCallStore>(new CPgCallStore(strUrl, std::move(credentials)));
}

// Returns false so that callers can return its result. It must run before Disconnect, which frees
// the connection and the reason with it.
bool CPgCallStore::Fail(const std::string& strWhat) {
    std::string strReason = m_pConn != nullptr ? PQerrorMessage(m_pConn) : "not connected";
    // libpq ends its messages with a newline, which would break the one-line diagnostics.
    while (!strReason.empty() && (strReason.back() == '\n' || strReason.back() == ' ')) {
        strReason.pop_back();
    }
    m_strError = DescribePgUrl(m_strUrl) + ": " + strWhat + ": " + strReason;
    return false;
}

bool CPgCallStore::Connect() {
    // PQstatus tells what libpq last saw and does not ask the server. A connection lost while idle
    // passes here and fails at the next command.
    if (m_pConn != nullptr && PQstatus(m_pConn) == CONNECTION_OK) {
        return true;
    }
    Disconnect();
    m_bRefused = false;
    // The URL's own settings first; what follows overrides them.
    std::vector<const char*> keywords{"dbname", "connect_timeout", "application_name",
                                      "keepalives_idle"};
    // Each value belongs to the keyword at the same index. libpq gets bare pointers, so the texts
    // must live until the connect call; the URL and the credentials are members for that reason as
    // well.
    std::vector<const char*> values{m_strUrl.c_str(), "10", "velmarik", "30"};
    char* szError = nullptr;
    PQconninfoOption* pOptions = PQconninfoParse(m_strUrl.c_str(), &szError);
    PQfreemem(szError);
    std::string strHost;
    bool bSslModeGiven = false;
    // A failed parse gives a null list, which the loop passes over; the connect call then reports
    // the trouble.
    for (PQconninfoOption* p = pOptions; p != nullptr && p->keyword != nullptr; ++p) {
        const std::string_view keyword(p->keyword);
        if (keyword == "host" && p->val != nullptr) {
            strHost = p->val;
        } else if (keyword == "sslmode" && p->val != nullptr) {
            bSslModeGiven = true;
        }
    }
    PQconninfoFree(pOptions);
    // libpq takes PGSSLMODE as its default, but a keyword passed explicitly would override it. A
    // mode set in the environment therefore counts as given.
    if (const char* szEnvMode = std::getenv("PGSSLMODE"); szEnvMode != nullptr && *szEnvMode) {
        bSslModeGiven = true;
    }
    // Calls leave the machine only over TLS with the server's certificate checked, unless the
    // URL says otherwise (sslmode=...).
    if (!bSslModeGiven && !IsLocalHost(strHost)) {
        // verify-full checks the certificate's chain and that its name matches the host, so it
        // needs a root certificate libpq can find. Without one the connection fails and does not
        // fall back to plain text.
        keywords.push_back("sslmode");
        values.push_back("verify-full");
    }
    // Pushed after dbname, so a user from the credentials wins over one in the URL.
    if (!m_credentials.strUsername.empty()) {
        keywords.push_back("user");
        values.push_back(m_credentials.strUsername.c_str());
    }
    if (!m_credentials.strPassword.empty()) {
        keywords.push_back("password");
        values.push_back(m_credentials.strPassword.c_str());
    }
    // The null keyword marks the end of the list for libpq.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument, 1, lets dbname hold a whole connection URL; with 0 the URL would be taken
    // for the name of a database.
    m_pConn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (m_pConn == nullptr || PQstatus(m_pConn) != CONNECTION_OK) {
        const std::string strMessage = m_pConn != nullptr ? PQerrorMessage(m_pConn) : "";
        // A failed connection leaves no result to ask for an SQLSTATE, so the message text has to
        // tell a refused login from a server that is away. The forwarder passes a refusal on to
        // its backoff.
        m_bRefused = strMessage.find("authentication failed") != std::string::npos ||
                     strMessage.find("password") != std::string::npos ||
                     strMessage.find("no pg_hba.conf entry") != std::string::npos;
        Fail("cannot connect");
        Disconnect();
        return false;
    }
    // A setting of the session, so each new connection has to make it again.
    CResult timezone(PQexec(m_pConn, "SET TIME ZONE 'UTC'"));
    if (!timezone.Is(PGRES_COMMAND_OK)) {
        Fail("cannot set the time zone");
        Disconnect();
        return false;
    }
    return true;
}

// May be called twice: the pointer is cleared after the first. m_bTableChecked is kept, so a
// reconnect does not look for the table again.
void CPgCallStore::Disconnect() {
    if (m_pConn != nullptr) {
        PQfinish(m_pConn);
        m_pConn = nullptr;
    }
}

// Makes the table on the first save through this object and remembers that it is there. Needs an
// open connection. Query and Prune do not come here, so they fail on a server where no call has
// been saved yet.
bool CPgCallStore::EnsureTable() {
    if (m_bTableChecked) {
        return true;
    }
    // to_regclass gives NULL for a missing table where naming it directly would raise an error.
    // The name is looked up along the session's search path.
    CResult exists(PQexec(m_pConn, "SELECT to_regclass('calls') IS NOT NULL"));
    if (!exists.Is(PGRES_TUPLES_OK) || PQntuples(exists.Get()) != 1) {
        return Fail("cannot look for the table calls");
    }
    if (exists.Text(0, 0) != "t") {
        // PQexec runs the whole string and returns the last command's result, or that of the first
        // failure. The transaction keeps table and indexes together: all of them are made, or
        // none.
        CResult create(PQexec(m_pConn, (std::string("BEGIN;") + CREATE_TABLE + "COMMIT;").c_str()));
        if (!create.Is(PGRES_COMMAND_OK)) {
            Fail("cannot make the table calls");
            // The failure left the transaction open and aborted, and the server refuses every
            // other command until it is rolled back, the second look included.
            CResult rollback(PQexec(m_pConn, "ROLLBACK"));
            // Another node made it meanwhile: the table is there all the same.
            CResult again(PQexec(m_pConn, "SELECT to_regclass('calls') IS NOT NULL"));
            if (!again.Is(PGRES_TUPLES_OK) || again.Text(0, 0) != "t") {
                return false;
            }
        }
    }
    m_bTableChecked = true;
    return true;
}

// A batch of one, so single calls get the same table check, transaction and upsert.
bool CPgCallStore::Save(const CallRecord& record) {
    return SaveAll({record});
}

// All or nothing: the records share one transaction, and a failure at the third of five leaves the
// first two unsaved too. The forwarder relies on this, as it drops a batch from the spool only
// after true.
bool CPgCallStore::SaveAll(const std::vector<CallRecord>& records) {
    if (!Connect() || !EnsureTable()) {
        return false;
    }
    CResult begin(PQexec(m_pConn, "BEGIN"));
    if (!begin.Is(PGRES_COMMAND_OK)) {
        Fail("cannot begin");
        Disconnect();
        return false;
    }
    for (const CallRecord& record : records) {
        const std::array<std::string, 22> values = RecordValues(record);
        std::array<const char*, 22> params{};
        // params points into values, which must therefore outlive the PQexecParams call. start has
        // no NULL to fall back on: a record with start 0 sends an empty text, which the server
        // refuses as a time.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The times not yet come are NULL, not an empty text.
            const bool bNullTime = (i == 11 || i == 12) && values[i].empty();
            params[i] = bNullTime ? nullptr : values[i].c_str();
        }
        // With no types given, the server takes them from the columns and converts the texts
        // itself.
        CResult upsert(PQexecParams(m_pConn, UPSERT, static_cast<int>(params.size()), nullptr,
                                    params.data(), nullptr, nullptr, 0));
        if (!upsert.Is(PGRES_COMMAND_OK)) {
            // Null when the failure came from libpq, as with a lost connection; that is not a
            // refusal, and the forwarder retries it as an absence.
            const char* szState = PQresultErrorField(upsert.Get(), PG_DIAG_SQLSTATE);
            // 42501: no right to write; 28xxx: no right to log in.
            m_bRefused = szState != nullptr && (std::strcmp(szState, "42501") == 0 ||
                                                std::strncmp(szState, "28", 2) == 0);
            Fail("cannot save the call " + record.uniqueid);
            const std::string strError = m_strError;
            CResult rollback(PQexec(m_pConn, "ROLLBACK"));
            // After an error in the data or the rights the connection is still good and is kept;
            // only a broken one is closed, for Connect to open anew.
            if (PQstatus(m_pConn) != CONNECTION_OK) {
                Disconnect();
            }
            m_strError = strError;
            return false;
        }
    }
    // When this fails the server may still have committed, with just the answer lost. Saving the
    // same records again settles it, because the upsert finds its rows by uniqueid.
    CResult commit(PQexec(m_pConn, "COMMIT"));
    if (!commit.Is(PGRES_COMMAND_OK)) {
        Fail("cannot commit");
        Disconnect();
        return false;
    }
    return true;
}

// Adds the matches to records without clearing it first, so the caller decides whether to begin
// with an empty vector.
bool CPgCallStore::Query(const CallFilter& filter, std::vector<CallRecord>& records) {
    if (!Connect()) {
        return false;
    }
    // One fixed statement serves every filter: each condition is true when its parameter is NULL,
    // empty or false. The values travel as parameters and not as SQL text. strpos looks for plain
    // text, so % and _ have no special meaning. The id is compared as text, so a malformed one
    // matches nothing and raises no cast error.
    std::string strSql = std::string("SELECT ") + SELECT_COLUMNS +
                         " FROM calls WHERE ($1::timestamptz IS NULL OR start >= $1) AND "
                         "($2::timestamptz IS NULL OR start < $2) AND ($3::integer IS NULL OR "
                         "line = $3) AND ($4 = '' OR strpos(src, $4) > 0 OR strpos(dst, $4) > "
                         "0) AND (NOT $5::boolean OR disposition = 'missed') AND ($6 = '' OR "
                         "direction = $6) AND ($7 = '' OR node = $7) AND (NOT $8::boolean OR "
                         "disposition <> '') AND ($9 = '' OR uniqueid::text = $9)";
    // The limit has to cut from the newest end while the answer runs oldest first, hence the two
    // sorts. Of calls 1 to 5 with a limit of 2, the inner query picks 5 and 4, and the outer order
    // returns 4, 5.
    if (filter.nLimit > 0) {
        strSql += " ORDER BY start DESC, uniqueid DESC LIMIT $10";
        strSql = "SELECT * FROM (" + strSql + ") AS newest";
    }
    // By position, because the three formatted times share one column name. The text of start
    // sorts as time does, since its fields have fixed widths and run from year to millisecond;
    // uniqueid settles ties.
    strSql += " ORDER BY 11, 1";
    const std::string strSince = FormatTime(filter.nSince);
    const std::string strUntil = FormatTime(filter.nUntil);
    const std::string strLine = filter.line ? std::to_string(*filter.line) : std::string();
    const std::string strLimit = std::to_string(filter.nLimit);
    // The pointers lead into the strings above and into filter, which have to stay unchanged until
    // the query has run. A bound of 0 formats as an empty text and becomes NULL, that is, no
    // bound.
    std::vector<const char*> params{strSince.empty() ? nullptr : strSince.c_str(),
                                    strUntil.empty() ? nullptr : strUntil.c_str(),
                                    filter.line ? strLine.c_str() : nullptr,
                                    filter.strNumber.c_str(),
                                    filter.bMissed ? "true" : "false",
                                    filter.strDirection.c_str(),
                                    filter.strNode.c_str(),
                                    filter.bEndedOnly ? "true" : "false",
                                    filter.strUniqueId.c_str()};
    // $10 stands in the statement only when there is a limit, and the server rejects a count of
    // parameters that does not match.
    if (filter.nLimit > 0) {
        params.push_back(strLimit.c_str());
    }
    CResult select(PQexecParams(m_pConn, strSql.c_str(), static_cast<int>(params.size()), nullptr,
                                params.data(), nullptr, nullptr, 0));
    if (!select.Is(PGRES_TUPLES_OK)) {
        return Fail("cannot read the calls");
    }
    const int nRows = PQntuples(select.Get());
    for (int nRow = 0; nRow < nRows; ++nRow) {
        CallRecord record;
        // Walks the columns in the order of SELECT_COLUMNS; a read left out or swapped would shift
        // all the fields after it.
        int n = 0;
        record.uniqueid = select.Text(nRow, n++);
        record.node = select.Text(nRow, n++);
        record.line = static_cast<std::int32_t>(ToInt(select.Text(nRow, n++)));
        record.serial = select.Text(nRow, n++);
        record.direction = select.Text(nRow, n++);
        record.src = select.Text(nRow, n++);
        record.dst = select.Text(nRow, n++);
        record.clid = select.Text(nRow, n++);
        record.caller_name = select.Text(nRow, n++);
        record.name_source = select.Text(nRow, n++);
        // The three times follow name_source in this order. A NULL one leaves the field at 0,
        // which is how the record says that the moment has not come.
        for (std::int64_t* pTime : {&record.start, &record.answer, &record.end}) {
            const std::string strTime = select.Text(nRow, n++);
            if (!strTime.empty()) {
                ParseTime(strTime, *pTime);
            }
        }
        record.rings = static_cast<std::int32_t>(ToInt(select.Text(nRow, n++)));
        record.duration = ToInt(select.Text(nRow, n++));
        record.billsec = ToInt(select.Text(nRow, n++));
        record.heldsec = ToInt(select.Text(nRow, n++));
        record.disposition = select.Text(nRow, n++);
        record.recordingfile = select.Text(nRow, n++);
        record.recording_seconds = std::strtod(select.Text(nRow, n++).c_str(), nullptr);
        record.recording_bytes = ToInt(select.Text(nRow, n++));
        record.recording_sha256 = select.Text(nRow, n++);
        records.push_back(std::move(record));
    }
    return true;
}

// Strictly before: a call that began exactly at nBeforeMs stays. nBeforeMs must not be 0, as
// FormatTime makes that an empty text and the server refuses it. nRemoved is set only on success.
bool CPgCallStore::Prune(std::int64_t nBeforeMs, std::int64_t& nRemoved) {
    if (!Connect()) {
        return false;
    }
    const std::string strBefore = FormatTime(nBeforeMs);
    const char* params[] = {strBefore.c_str()};
    CResult prune(PQexecParams(m_pConn, "DELETE FROM calls WHERE start < $1", 1, nullptr, params,
                               nullptr, nullptr, 0));
    if (!prune.Is(PGRES_COMMAND_OK)) {
        return Fail("cannot prune");
    }
    // libpq gives the number of deleted rows as text.
    nRemoved = ToInt(PQcmdTuples(prune.Get()));
    return true;
}

}  // namespace velmarik::calls
