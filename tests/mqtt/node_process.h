// velmarik mqtt as the tests run it: the installed tool as a separate process over simulated
// adapters, logged in to the test's broker with a credentials file, standard input as the far end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {

inline constexpr const char* NODE_NAME = "pc17";

struct NodeOptions {
    std::vector<std::string> args{"--simulate=2", "--allow-calls"};
    std::string strUrl;               // empty: the broker's plain listener
    std::string strUser = NODE_USER;  // empty: no credentials at all
    std::string strPassword;          // empty: the user's
    // In VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD rather than a file.
    bool bCredentialsInEnvironment = false;
};

// The test's thread.
class CNodeProcess {
  public:
    CNodeProcess(const CMosquittoBroker& broker, const NodeOptions& options = {});
    // SIGTERM, as systemd or Ctrl-C would send, and the exit status 0 expected.
    ~CNodeProcess();
    CNodeProcess(const CNodeProcess&) = delete;
    CNodeProcess& operator=(const CNodeProcess&) = delete;

    CToolProcess& Process() { return *m_pProcess; }
    void Write(const std::string& strLines) { m_pProcess->Write(strLines); }
    std::string Log() const { return m_pProcess->Stderr(); }
    // Where it runs, and its recordings go (under Record).
    const std::string& WorkDir() const { return m_strWorkDir; }
    // Blocks until standard error holds the text nCount times.
    bool WaitForLog(const std::string& strText, int nCount = 1,
                    Millis timeout = PROCESS_DEADLINE) const;
    // For a test that ends the process itself.
    void Forget() { m_bEnded = true; }

  private:
    std::string m_strWorkDir;
    std::unique_ptr<CToolProcess> m_pProcess;
    bool m_bEnded = false;
};

}  // namespace velmarik::test
