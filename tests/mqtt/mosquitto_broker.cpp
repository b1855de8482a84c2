// Writing the broker's files and running it.
#include "tests/mqtt/mosquitto_broker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace velmarik::test {

namespace {

std::string MakeDir() {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "velmarik-mqtt-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the template has to be a writable string and
    // is itself the path returned.
    if (mkdtemp(strTemplate.data()) == nullptr) {
        throw std::runtime_error("no temporary directory");
    }
    // The broker drops to its own user when started as root; it must still read its files.
    chmod(strTemplate.c_str(), 0755);
    return strTemplate;
}

void WriteFile(const std::string& strPath, const std::string& strText) {
    std::ofstream file(strPath);
    file << strText;
}

// One connection attempt, closed at once without any MQTT. It shows that a listener is up, not
// that a login would succeed.
bool Accepts(int nPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bConnected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bConnected;
}

// Tries fixed directories because an ordinary user's PATH may lack the sbin ones. With no match
// the bare name comes back rather than an error.
std::string FindProgram(const std::string& strName) {
    for (const char* szDir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const std::string strPath = std::string(szDir) + "/" + strName;
        if (access(strPath.c_str(), X_OK) == 0) {
            return strPath;
        }
    }
    return strName;
}

}  // namespace

// Derived from the name alone, so the password file written here and a client logging in agree
// without passing the password between them.
std::string PasswordOf(const std::string& strUser) {
    return "pw-" + strUser + "-7Qx";
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    // sin_port is still zero from the initialisation; getsockname then reads back the port that
    // bind was given.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    // Must be closed before the broker can bind the same port.
    close(fd);
    return ntohs(address.sin_port);
}

int RunProgram(const std::vector<std::string>& argv, const std::string& strWorkDir) {
    CToolProcess process(argv, strWorkDir);
    // A program that reads its input sees the end of it instead of waiting.
    process.CloseStdin();
    // -1 when there is no exit code; a real exit status is 0 to 255, so a check against 0 fails as
    // it should.
    return process.WaitExit().value_or(-1);
}

std::string WriteCredentials(const std::string& strDir, const std::string& strUser,
                             const std::string& strPassword) {
    // The user is part of the name, so several accounts can share a directory; a second call for
    // the same user overwrites the first file.
    const std::string strPath = strDir + "/credentials-" + strUser;
    WriteFile(strPath, strUser + "\n" + strPassword + "\n");
    chmod(strPath.c_str(), 0600);
    return strPath;
}

// The files must be complete before Start, since the broker reads them as it launches. m_nTlsPort
// stays 0 without pTls, which Start takes as no TLS listener.
CMosquittoBroker::CMosquittoBroker(bool bPersistent, const BrokerTls* pTls,
                                   const std::string& strExtraConfig)
    : m_strDir(MakeDir()), m_nPort(FreeLoopbackPort()) {
    // Hashed by mosquitto_passwd from a plain file, so that no password is on a command line.
    const std::string strPasswords = m_strDir + "/passwords";
    WriteFile(strPasswords, std::string(NODE_USER) + ":" + PasswordOf(NODE_USER) + "\n" +
                                READER_USER + ":" + PasswordOf(READER_USER) + "\n" + CALLER_USER +
                                ":" + PasswordOf(CALLER_USER) + "\n");
    // -U replaces the plain passwords in the file with hashes, so it has to run before the broker
    // opens the file.
    EXPECT_EQ(RunProgram({FindProgram("mosquitto_passwd"), "-U", strPasswords}), 0);
    chmod(strPasswords.c_str(), 0644);
    // Topic lines belong to the user line above them. + stands for one level and # for all the
    // rest: caller may write velmarik/pc17/call, but not velmarik/pc17/line/1.
    WriteFile(m_strDir + "/acl",
              "user node\n"
              "topic readwrite velmarik/#\n"
              "topic write replies/#\n"
              "topic readwrite homeassistant/#\n"
              "topic readwrite ha/#\n"
              "\n"
              "user reader\n"
              "topic read velmarik/#\n"
              "topic read $SYS/#\n"
              "topic read replies/#\n"
              "topic read homeassistant/#\n"
              "topic read ha/#\n"
              "\n"
              "user caller\n"
              "topic read velmarik/#\n"
              "topic write velmarik/+/call\n"
              "topic write velmarik/+/line/+/set/+\n"
              "topic read replies/#\n"
              "topic read homeassistant/#\n"
              "topic write homeassistant/status\n"
              "topic read ha/#\n"
              "topic write ha/status\n");
    // With per_listener_settings false, one password file and one access list cover both
    // listeners. The log goes to standard error, where Log picks it up.
    std::string strConfig =
        "per_listener_settings false\n"
        "allow_anonymous false\n"
        "password_file " +
        strPasswords + "\nacl_file " + m_strDir +
        "/acl\n"
        "log_dest stderr\n"
        "log_type error\nlog_type warning\nlog_type notice\n"
        "log_type information\n"
        "connection_messages true\n"
        "sys_interval 1\n";
    // The directory is writable by its owner only, so a broker started as root has to stay root to
    // save its database there.
    if (geteuid() == 0) {
        strConfig += "user root\n";
    }
    if (bPersistent) {
        strConfig += "persistence true\npersistence_location " + m_strDir + "/\n";
    } else {
        strConfig += "persistence false\n";
    }
    // Goes ahead of the listeners because options after a listener line can apply to that listener
    // alone.
    strConfig += strExtraConfig;
    strConfig += "listener " + std::to_string(m_nPort) + " 127.0.0.1\n";
    if (pTls != nullptr) {
        m_nTlsPort = FreeLoopbackPort();
        // The certificate options follow this listener line and so leave the plain listener as it
        // is. Clients here must present a certificate of their own.
        strConfig += "listener " + std::to_string(m_nTlsPort) + " 127.0.0.1\ncafile " +
                     pTls->strCaFile + "\ncertfile " + pTls->strCertFile + "\nkeyfile " +
                     pTls->strKeyFile + "\nrequire_certificate true\n";
    }
    WriteFile(m_strDir + "/mosquitto.conf", strConfig);
    Start();
}

CMosquittoBroker::~CMosquittoBroker() {
    // The broker has to be gone before its directory is, as a persistent one writes its database
    // on exit.
    Stop();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_strDir, ec);
}

void CMosquittoBroker::Start() {
    // Uses the same configuration and ports each time, so clients find a restarted broker at the
    // same address.
    m_pProcess = std::make_unique<CToolProcess>(
        std::vector<std::string>{FindProgram("mosquitto"), "-c", m_strDir + "/mosquitto.conf"},
        m_strDir);
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_DEADLINE;
    // Polls until every configured listener accepts. Running out of time records a test failure
    // and returns without throwing.
    while (!Accepts(m_nPort) || (m_nTlsPort != 0 && !Accepts(m_nTlsPort))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "mosquitto does not listen; its log:\n" << m_pProcess->Stderr();
            return;
        }
        std::this_thread::sleep_for(Millis(20));
    }
}

void CMosquittoBroker::Stop() {
    // Makes a repeated Stop harmless, such as the destructor's after a test's own.
    if (!m_pProcess) {
        return;
    }
    m_pProcess->Signal(SIGTERM);
    m_pProcess->WaitExit();
    // Read after the exit to include the last lines, and saved before the reset because the next
    // Start has a new process with its own output.
    m_strLogSoFar += m_pProcess->Stderr();
    m_pProcess.reset();
}

std::string CMosquittoBroker::Log() const {
    return m_strLogSoFar + (m_pProcess ? m_pProcess->Stderr() : std::string());
}

}  // namespace velmarik::test
