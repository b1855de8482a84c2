// The test's PostgreSQL server: initdb, pg_ctl and psql of Debian's postgresql package.
#include "tests/calls/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmarik::calls::test {

namespace {

// Builds a throwaway PostgreSQL installation and controls it through external programs. Setup
// finds the binaries, makes a temporary folder with certificates, lets initdb fill the data
// directory, starts the server and creates the roles and database. Each program goes through Run,
// which forks, feeds standard input, collects the output and leaves a message in m_strError on a
// non-zero exit. Start and Stop keep m_bRunning, by which the destructor decides whether to stop
// the server before it deletes the folder.
std::string FindPostgresBin() {
    std::string strBest;
    std::error_code error;
    // With the error_code overload a missing directory gives an empty loop instead of an
    // exception, and the result stays empty.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string strBin = (entry.path() / "bin").string();
        // Paths are compared as text, so with 15 and 16 installed ".../16/bin" wins. A folder
        // without initdb, such as a client-only install, is passed over.
        if (std::filesystem::exists(strBin + "/initdb") && strBin > strBest) {
            strBest = strBin;
        }
    }
    return strBest;
}

// The address keeps port 0, which asks the kernel to choose a free port; getsockname then reads
// the choice back. The result is 0 when either call fails.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) {
        nPort = ntohs(address.sin_port);
    }
    close(fd);
    return nPort;
}

}  // namespace

CPostgresServer::CPostgresServer() {
    m_nUid = geteuid();
    m_nGid = getegid();
    if (m_nUid == 0) {
        // The server will not run as root.
        if (const passwd* pUser = getpwnam("nobody")) {
            m_nUid = pUser->pw_uid;
            m_nGid = pUser->pw_gid;
        }
    }
}

// The server is stopped first because it works in the folder that is then removed. The error_code
// overload keeps a failed removal from throwing out of the destructor.
CPostgresServer::~CPostgresServer() {
    if (m_bRunning) {
        Stop();
    }
    if (!m_strDir.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
    }
}

// Returns the program's exit status, 128 when it did not exit normally, or -1 when no pipe could
// be made. In the child, 126 stands for a failed change of user and 127 for a failed exec.
int CPostgresServer::Run(const std::vector<std::string>& args, bool bAsServer, std::string* pOutput,
                         const std::string& strInput) {
    int aOut[2];
    int aIn[2];
    // Close-on-exec drops the raw pipe ends at exec, while the dup2 copies on 0, 1 and 2 stay
    // open. Otherwise the program would hold the write end of its own input and never see its end.
    if (pipe2(aOut, O_CLOEXEC) != 0 || pipe2(aIn, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(aIn[0], STDIN_FILENO);
        dup2(aOut[1], STDOUT_FILENO);
        dup2(aOut[1], STDERR_FILENO);
        if (bAsServer && geteuid() != m_nUid) {
            // Groups go first and the user last: once setuid has given up root, the process may no
            // longer change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(m_nGid) != 0 || setuid(m_nUid) != 0) {
                _exit(126);
            }
        }
        std::vector<char*> argv;
        for (const std::string& strArg : args) {
            argv.push_back(const_cast<char*>(strArg.c_str()));
        }
        argv.push_back(nullptr);
        // Nothing of the user's own PostgreSQL settings may reach the test's server.
        unsetenv("PGHOST");
        unsetenv("PGPORT");
        unsetenv("PGUSER");
        unsetenv("PGPASSWORD");
        unsetenv("PGDATABASE");
        setenv("LC_ALL", "C", 1);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    close(aIn[0]);
    // The read loop below ends only when no write end is left open, so the parent must close its
    // own.
    close(aOut[1]);
    if (!strInput.empty()) {
        (void)!write(aIn[1], strInput.data(), strInput.size());
    }
    close(aIn[1]);
    std::string strOutput;
    char szBuffer[4096];
    ssize_t nRead = 0;
    while ((nRead = read(aOut[0], szBuffer, sizeof szBuffer)) > 0) {
        strOutput.append(szBuffer, static_cast<std::size_t>(nRead));
    }
    close(aOut[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (pOutput != nullptr) {
        *pOutput = strOutput;
    }
    const int nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128;
    if (nExit != 0) {
        m_strError = args[0] + " failed (" + std::to_string(nExit) + "): " + strOutput;
    }
    return nExit;
}

// The order matters: certificates are made as the test's user, then handed over, and only then
// does initdb run as the server's user. On failure the folder stays until the destructor removes
// it.
bool CPostgresServer::Setup(const std::string& strExtraConf) {
    m_strBin = FindPostgresBin();
    if (m_strBin.empty()) {
        m_strError =
            "no PostgreSQL server under /usr/lib/postgresql (scripts/setup.sh installs it)";
        return false;
    }
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char szDir[] = "/tmp/velmarik-pg-XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        m_strError = "mkdtemp failed";
        return false;
    }
    m_strDir = szDir;
    m_nPort = FreePort();
    // The server's certificate, signed by a CA of the test's own, for localhost.
    const std::string strSsl = m_strDir + "/ssl";
    std::filesystem::create_directories(strSsl);
    const std::string strOpenssl = "/usr/bin/openssl";
    // -nodes leaves the keys without a passphrase, which nobody could type when the server starts.
    if (Run({strOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-days", "2", "-subj", "/CN=velmarik test CA", "-keyout", strSsl + "/ca.key",
             "-out", strSsl + "/ca.crt"},
            false) != 0 ||
        Run({strOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-subj", "/CN=localhost", "-keyout", strSsl + "/server.key", "-out",
             strSsl + "/server.csr"},
            false) != 0) {
        return false;
    }
    {
        // The inner scope closes the file, so its text is on disk before openssl reads it.
        std::ofstream extensions(strSsl + "/san.ext");
        extensions << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    }
    if (Run({strOpenssl, "x509", "-req", "-in", strSsl + "/server.csr", "-CA", strSsl + "/ca.crt",
             "-CAkey", strSsl + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
             strSsl + "/san.ext", "-out", strSsl + "/server.crt"},
            false) != 0) {
        return false;
    }
    // Everything the server reads is its user's; the key only its user's.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_strDir)) {
        (void)!chown(entry.path().c_str(), m_nUid, m_nGid);
    }
    (void)!chown(m_strDir.c_str(), m_nUid, m_nGid);
    chmod(m_strDir.c_str(), 0755);
    // PostgreSQL refuses a private key of its own user that group or others can access.
    chmod((strSsl + "/server.key").c_str(), 0600);
    chmod((strSsl).c_str(), 0755);
    chmod((strSsl + "/ca.crt").c_str(), 0644);

    // Local socket connections need no password, which the administrator's psql calls rely on; TCP
    // connections must authenticate with SCRAM.
    if (Run({m_strBin + "/initdb", "-D", m_strDir + "/data", "-U", "velmarik_admin",
             "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync"},
            true) != 0) {
        return false;
    }
    {
        // Appended because the last setting of a name wins in postgresql.conf; strExtraConf comes
        // at the very end and can override these lines too.
        std::ofstream conf(m_strDir + "/data/postgresql.conf", std::ios::app);
        conf << "listen_addresses = '127.0.0.1'\nport = " << m_nPort
             << "\nunix_socket_directories = '" << m_strDir << "'\nssl = on\nssl_cert_file = '"
             << strSsl << "/server.crt'\nssl_key_file = '" << strSsl
             << "/server.key'\nfsync = off\nmax_connections = 200\n"
             << strExtraConf;
    }
    if (!Start()) {
        return false;
    }
    std::string strOut;
    // The doubled apostrophe is SQL's escape, so the stored password equals WRITER_PASSWORD;
    // change both together. The text goes through standard input, where psql sends each statement
    // separately, as CREATE DATABASE cannot run inside a transaction block.
    const std::string strSetup = std::string("CREATE ROLE ") + WRITER +
                                 " LOGIN PASSWORD 'w''ri\"ter pass';" + "CREATE ROLE " + READER +
                                 " LOGIN PASSWORD '" + READER_PASSWORD + "';" +
                                 "CREATE DATABASE calls OWNER " + WRITER + ";";
    if (Run({m_strBin + "/psql", "-X", "-v", "ON_ERROR_STOP=1", "-h", m_strDir, "-p",
             std::to_string(m_nPort), "-U", "velmarik_admin", "-d", "postgres", "-q"},
            true, &strOut, strSetup) != 0) {
        return false;
    }
    return true;
}

bool CPostgresServer::Start() {
    // -w waits until the server is ready, at most 60 seconds. -l sends the server's output to a
    // file; if the server kept Run's pipe open, the read loop would not end.
    if (Run({m_strBin + "/pg_ctl", "-D", m_strDir + "/data", "-l", m_strDir + "/server.log", "-w",
             "-t", "60", "start"},
            true) != 0) {
        std::ifstream log(m_strDir + "/server.log");
        m_strError += std::string(std::istreambuf_iterator<char>(log), {});
        return false;
    }
    m_bRunning = true;
    return true;
}

bool CPostgresServer::Stop() {
    m_bRunning = false;
    // Fast mode disconnects clients instead of waiting for them to leave.
    return Run({m_strBin + "/pg_ctl", "-D", m_strDir + "/data", "-w", "-t", "60", "-m", "fast",
                "stop"},
               true) == 0;
}

std::string CPostgresServer::Url() const {
    // verify-full compares the host name with the certificate, so "localhost" must stay among its
    // names.
    return "postgresql://localhost:" + std::to_string(m_nPort) +
           "/calls?sslmode=verify-full&sslrootcert=" + m_strDir + "/ssl/ca.crt";
}

std::string CPostgresServer::Psql(const std::string& strSql) {
    std::string strOut;
    if (Run({m_strBin + "/psql", "-X", "-v", "ON_ERROR_STOP=1", "-h", m_strDir, "-p",
             std::to_string(m_nPort), "-U", "velmarik_admin", "-d", "calls", "-q", "-A", "-t"},
            true, &strOut, strSql) != 0) {
        // The leading "!" marks a failure, so a test that compares rows shows the error text in
        // its mismatch.
        return "!" + m_strError;
    }
    return strOut;
}

}  // namespace velmarik::calls::test
