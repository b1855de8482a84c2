// Python's http.server as the lookup server of a test, on a free port of 127.0.0.1, over TLS when
// asked; ended with the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

extern char** environ;

namespace velmarik::contacts::test {

inline pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& strArg : args) {
        argv.push_back(const_cast<char*>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

inline int RunToEnd(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid) {
        return -1;
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// The server for one test: its base URL, and the paths it was asked for.
class CLookupServer {
  public:
    explicit CLookupServer(const CTempFolder& folder, bool bTls = false) : m_folder(folder) {
        const std::string strPortFile = (folder.Path() / "port").string();
        std::vector<std::string> args{VELMARIK_PYTHON, VELMARIK_LOOKUP_SERVER, strPortFile,
                                      LogPath()};
        if (bTls) {
            m_strCert = (folder.Path() / "cert.pem").string();
            const std::string strKey = (folder.Path() / "key.pem").string();
            EXPECT_EQ(RunToEnd({VELMARIK_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", strKey, "-out",
                                m_strCert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                "subjectAltName=IP:127.0.0.1"}),
                      0);
            args.push_back(m_strCert);
            args.push_back(strKey);
        }
        m_pid = Spawn(args);
        EXPECT_GT(m_pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(strPortFile) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream(strPortFile) >> m_nPort;
        EXPECT_GT(m_nPort, 0) << "the lookup server did not start";
    }
    ~CLookupServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Base() const {
        return std::string(m_strCert.empty() ? "http" : "https") +
               "://127.0.0.1:" + std::to_string(m_nPort);
    }
    const std::string& Cert() const { return m_strCert; }
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream log(LogPath());
        for (std::string strLine; std::getline(log, strLine);) {
            lines.push_back(strLine);
        }
        return lines;
    }

  private:
    std::string LogPath() const { return (m_folder.Path() / "requests.log").string(); }

    const CTempFolder& m_folder;
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string m_strCert;
};

}  // namespace velmarik::contacts::test
