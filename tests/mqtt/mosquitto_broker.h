// Debian's mosquitto as the tests run it: a process of its own on a free loopback port, with a
// password file and an access list written for the test, and a TLS listener when asked for.
#pragma once

#include <memory>
#include <string>

#include "tests/tool/tool_process.h"

namespace velmarik::test {

// The accounts of every broker a test starts. node may publish the node topics and answer on
// replies/#; reader may only read; caller may read and publish calls.
inline constexpr const char* NODE_USER = "node";
inline constexpr const char* READER_USER = "reader";
inline constexpr const char* CALLER_USER = "caller";
// Throwaway passwords of a broker that lives as long as one test.
std::string PasswordOf(const std::string& strUser);

// A free TCP port on 127.0.0.1, as the kernel hands one out to a socket bound to port 0.
int FreeLoopbackPort();

struct BrokerTls {
    std::string strCaFile;
    std::string strCertFile;
    std::string strKeyFile;
};

// The test's thread.
class CMosquittoBroker {
  public:
    // Keeps its directory (configuration, password file, access list, its database) until
    // destroyed. bPersistent: sessions and retained messages outlive a restart.
    // strExtraConfig: lines of mosquitto.conf added before the listeners.
    explicit CMosquittoBroker(bool bPersistent = false, const BrokerTls* pTls = nullptr,
                              const std::string& strExtraConfig = {});
    // Stops the broker by its process id.
    ~CMosquittoBroker();
    CMosquittoBroker(const CMosquittoBroker&) = delete;
    CMosquittoBroker& operator=(const CMosquittoBroker&) = delete;

    int Port() const { return m_nPort; }
    int TlsPort() const { return m_nTlsPort; }
    const std::string& Dir() const { return m_strDir; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(m_nPort); }
    // For a test that stops the broker in its tracks (SIGSTOP) and lets it go on.
    pid_t Pid() const { return m_pProcess->Pid(); }

    // Blocks until the broker accepts connections again.
    void Start();
    // SIGTERM, and waits for the exit.
    void Stop();
    std::string Log() const;

  private:
    std::string m_strDir;
    int m_nPort = 0;
    int m_nTlsPort = 0;
    std::unique_ptr<CToolProcess> m_pProcess;
    std::string m_strLogSoFar;
};

// A file of the test's directory with the node's credentials, mode 0600.
std::string WriteCredentials(const std::string& strDir, const std::string& strUser,
                             const std::string& strPassword);

// Runs a program to its end; its exit code.
int RunProgram(const std::vector<std::string>& argv, const std::string& strWorkDir = {});

}  // namespace velmarik::test
