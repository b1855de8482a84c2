// velmarik serve as the tests run it: the installed tool as a separate process on a free port,
// in a working directory of its own (where its recordings go), with standard input as the far
// end of its simulated adapters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/serve/ws_test_client.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {

// The test's thread.
class CServeProcess {
  public:
    // serve --json -v --port 0 and the arguments given; blocks until the address is printed.
    explicit CServeProcess(const std::vector<std::string>& args = {"--simulate=2"});
    // Stopped with SIGTERM, as a user's Ctrl-C would; the working directory is removed.
    ~CServeProcess();
    CServeProcess(const CServeProcess&) = delete;
    CServeProcess& operator=(const CServeProcess&) = delete;

    int Port() const { return m_nPort; }
    const std::string& Token() const { return m_strToken; }
    const std::string& WorkDir() const { return m_strWorkDir; }
    CToolProcess& Process() { return *m_pProcess; }
    // The service's own page, as a browser on it sends it.
    std::string OwnOrigin() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

    // A client of /control with the token in the address and the service's own origin.
    WsTarget ControlTarget() const;
    // Such a client, connected; the test fails when it is not.
    std::unique_ptr<CWsClient> Connect();

    // Standard error until now; the verbose log.
    std::string Log() const { return m_pProcess->Stderr(); }
    // Blocks until standard error holds the text.
    bool WaitForLog(const std::string& strText, Millis timeout = ANSWER_DEADLINE) const;

  private:
    std::string m_strWorkDir;
    std::unique_ptr<CToolProcess> m_pProcess;
    int m_nPort = 0;
    std::string m_strToken;
};

}  // namespace velmarik::test
