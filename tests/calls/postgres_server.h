// A PostgreSQL server of Debian's, started by a test in a folder of its own on a free loopback
// port, under an unprivileged user (nobody when the tests run as root, which the server
// refuses), with TLS from a certificate made for it; stopped and started again at will.
#pragma once

#include <string>
#include <vector>

namespace velmarik::calls::test {

// The test's thread.
class CPostgresServer {
  public:
    CPostgresServer();
    ~CPostgresServer();
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;

    // initdb, the roles (writer: owns the database calls; reader: may only read it) and the
    // first start. False and Error() when something did not work (or no server is installed).
    // strExtraConf: lines for postgresql.conf (a benchmark's commit time stamps).
    bool Setup(const std::string& strExtraConf = {});
    bool Start();
    bool Stop();
    const std::string& Error() const { return m_strError; }

    int Port() const { return m_nPort; }
    // postgresql://localhost:PORT/calls with the certificate checked against the test's own CA.
    std::string Url() const;
    // SQL run by the administrator on the database calls through psql; its output, rows as
    // "a|b" lines, or nullopt-like "!error" text.
    std::string Psql(const std::string& strSql);
    const std::string& Folder() const { return m_strDir; }

    static constexpr const char* WRITER = "velmarik_writer";
    static constexpr const char* WRITER_PASSWORD = "w'ri\"ter pass";
    static constexpr const char* READER = "velmarik_reader";
    static constexpr const char* READER_PASSWORD = "reader-pass";

  private:
    // Runs a program (as the server's user when bAsServer) and gives its exit status; its
    // output goes to strOutput.
    int Run(const std::vector<std::string>& args, bool bAsServer, std::string* pOutput = nullptr,
            const std::string& strInput = {});

    std::string m_strBin;
    std::string m_strDir;
    std::string m_strError;
    int m_nPort = 0;
    bool m_bRunning = false;
    unsigned m_nUid = 0;
    unsigned m_nGid = 0;
};

}  // namespace velmarik::calls::test
