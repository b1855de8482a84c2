// Starting the service and reading its address from its first JSON lines.
#include "tests/serve/serve_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace velmarik::test {

namespace {

std::string MakeWorkDir() {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-serve-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so the template then holds the
    // real path. A failure throws before a process is started.
    if (mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("no temporary directory");
    }
    return strTemplate;
}

}  // namespace

// Port 0 lets the system choose a free port, so the real one has to be read from the output. The
// caller's arguments follow the fixed ones.
CServeProcess::CServeProcess(const std::vector<std::string>& args) : m_strWorkDir(MakeWorkDir()) {
    std::vector<std::string> argv{ToolPath(), "serve", "--json", "-v", "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pProcess = std::make_unique<CToolProcess>(argv, m_strWorkDir);
    nlohmann::json address;
    const bool bServing = m_pProcess->WaitForStdout([&](const std::vector<std::string>& lines) {
        for (const std::string& strLine : lines) {
            // With exceptions off, a line that isn't JSON yields a discarded value, which is no
            // object and is skipped.
            const auto json = nlohmann::json::parse(strLine, nullptr, false);
            if (json.is_object() && json.contains("url")) {
                address = json;
                return true;
            }
        }
        return false;
    });
    if (!bServing) {
        // ADD_FAILURE doesn't throw, so the object still gets built, with port 0 and an empty
        // token.
        ADD_FAILURE() << "velmarik serve printed no address; its standard error:\n"
                      << m_pProcess->Stderr();
        return;
    }
    m_nPort = address["port"].get<int>();
    // The token is either in the line itself or the first line of a named file; with neither it
    // stays empty.
    if (address.contains("token")) {
        m_strToken = address["token"].get<std::string>();
    } else if (address.contains("tokenFile")) {
        std::ifstream file(address["tokenFile"].get<std::string>());
        std::getline(file, m_strToken);
    }
}

// Standard error is read before the process object is released, and the directory goes last. An
// empty exit status also differs from 0 and fails the test. The error_code overload keeps a failed
// removal from throwing out of the destructor.
CServeProcess::~CServeProcess() {
    m_pProcess->Signal(SIGTERM);
    const std::optional<int> nExit = m_pProcess->WaitExit();
    EXPECT_EQ(nExit, 0) << m_pProcess->Stderr();
    m_pProcess.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_strWorkDir, ec);
}

WsTarget CServeProcess::ControlTarget() const {
    WsTarget target;
    target.nPort = m_nPort;
    target.strTarget = "/control?token=" + m_strToken;
    target.origin = OwnOrigin();
    return target;
}

std::unique_ptr<CWsClient> CServeProcess::Connect() {
    auto pClient = std::make_unique<CWsClient>();
    const HandshakeResult result = pClient->Connect(ControlTarget());
    // A failed handshake is recorded but doesn't stop the test, and the caller still gets the
    // client.
    EXPECT_TRUE(result.bOpen) << result.nStatus << " " << result.strError;
    return pClient;
}

bool CServeProcess::WaitForLog(const std::string& strText, Millis timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole log is searched on each pass, so text printed before the call counts too.
    // Searching comes before the deadline check, so even a zero timeout looks once.
    while (m_pProcess->Stderr().find(strText) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(Millis(10));
    }
    return true;
}

}  // namespace velmarik::test
