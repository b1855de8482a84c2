// Starting and stopping the node.
#include "tests/mqtt/node_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace velmarik::test {

// Returns once the tool is started, without waiting for it to reach the broker; a test that needs
// that uses WaitForLog.
CNodeProcess::CNodeProcess(const CMosquittoBroker& broker, const NodeOptions& options) {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-node-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("no temporary directory");
    }
    m_strWorkDir = strTemplate;
    const std::string strPassword =
        options.strPassword.empty() ? PasswordOf(options.strUser) : options.strPassword;
    std::vector<std::string> argv{
        ToolPath(), "mqtt",     "--json",
        "-v",       "--broker", options.strUrl.empty() ? broker.Url() : options.strUrl,
        "--node",   NODE_NAME};
    if (!options.strUser.empty() && !options.bCredentialsInEnvironment) {
        argv.push_back("--credentials");
        argv.push_back(WriteCredentials(m_strWorkDir, options.strUser, strPassword));
    }
    // Added last, after the fixed arguments; replacing options.args also drops its defaults.
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // The tool is started with the test's environment.
    if (options.bCredentialsInEnvironment) {
        setenv("VELMARIK_MQTT_USERNAME", options.strUser.c_str(), 1);
        setenv("VELMARIK_MQTT_PASSWORD", strPassword.c_str(), 1);
    }
    m_pProcess = std::make_unique<CToolProcess>(argv, m_strWorkDir);
    // Removed once the tool has been started, so that later processes of the same test do not
    // inherit the login.
    unsetenv("VELMARIK_MQTT_USERNAME");
    unsetenv("VELMARIK_MQTT_PASSWORD");
}

CNodeProcess::~CNodeProcess() {
    if (!m_bEnded) {
        m_pProcess->Signal(SIGTERM);
        // A missing exit code fails this too, since an empty optional does not equal 0.
        EXPECT_EQ(m_pProcess->WaitExit(), 0) << m_pProcess->Stderr();
    }
    // The process object goes before the directory it ran in.
    m_pProcess.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_strWorkDir, ec);
}

// Each pass counts from the start of the log, so text already there counts: to await a second
// occurrence, ask for 2, not 1 again. The log is read before the deadline is checked, so even a
// zero time-out looks once.
bool CNodeProcess::WaitForLog(const std::string& strText, int nCount, Millis timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string strLog = m_pProcess->Stderr();
        int nFound = 0;
        // Searching on from n + 1 counts overlapping matches: "aa" is found twice in "aaa".
        for (std::size_t n = strLog.find(strText); n != std::string::npos;
             n = strLog.find(strText, n + 1)) {
            ++nFound;
        }
        if (nFound >= nCount) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(Millis(10));
    }
}

}  // namespace velmarik::test
