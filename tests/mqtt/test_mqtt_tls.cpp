// velmarik mqtt over TLS to mosquitto, with a CA, a broker certificate for localhost and a
// client certificate made by openssl for the test: the right name connects, a wrong name or an
// unknown CA does not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/mqtt_test_client.h"
#include "tests/mqtt/node_process.h"

namespace velmarik::test {
namespace {

const std::string STATUS = std::string("velmarik/") + NODE_NAME + "/status";

// A CA, and certificates it signed: localhost for the broker, node for the node.
class CTestCa {
  public:
    explicit CTestCa(const std::string& strDir) : m_strDir(strDir) {
        const std::string strCurve = "ec_paramgen_curve:prime256v1";
        EXPECT_EQ(RunProgram({"/usr/bin/openssl",
                              "req",
                              "-x509",
                              "-newkey",
                              "ec",
                              "-pkeyopt",
                              strCurve,
                              "-nodes",
                              "-keyout",
                              Path("ca.key"),
                              "-out",
                              Path("ca.pem"),
                              "-days",
                              "2",
                              "-subj",
                              "/CN=velmarik test CA",
                              "-addext",
                              "basicConstraints=critical,CA:TRUE",
                              "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"}),
                  0);
        Issue("server", "localhost", "subjectAltName=DNS:localhost\n");
        Issue("node", "node", "extendedKeyUsage=clientAuth\n");
    }

    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }

  private:
    void Issue(const std::string& strName, const std::string& strCommonName,
               const std::string& strExtensions) {
        std::ofstream(Path(strName + ".ext")) << strExtensions;
        EXPECT_EQ(
            RunProgram({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Path(strName + ".key"),
                        "-out", Path(strName + ".csr"), "-subj", "/CN=" + strCommonName}),
            0);
        EXPECT_EQ(
            RunProgram({"/usr/bin/openssl", "x509", "-req", "-in", Path(strName + ".csr"), "-CA",
                        Path("ca.pem"), "-CAkey", Path("ca.key"), "-CAcreateserial", "-out",
                        Path(strName + ".pem"), "-days", "2", "-extfile", Path(strName + ".ext")}),
            0);
    }

    std::string m_strDir;
};

class MqttTls : public ::testing::Test {
  protected:
    MqttTls() : m_ca(MakeDir()) {
        const BrokerTls tls{m_ca.Path("ca.pem"), m_ca.Path("server.pem"), m_ca.Path("server.key")};
        m_pBroker = std::make_unique<CMosquittoBroker>(false, &tls);
        MqttClientOptions options;
        options.nPort = m_pBroker->Port();
        options.strUser = READER_USER;
        options.strPassword = PasswordOf(READER_USER);
        m_pReader = std::make_unique<CMqttTestClient>(options);
        EXPECT_EQ(m_pReader->Subscribe(STATUS), 1);
    }
    ~MqttTls() override {
        m_pReader.reset();
        m_pBroker.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_strCaDir, ec);
    }

    NodeOptions Node(const std::string& strHost, bool bCaFile) const {
        NodeOptions options;
        options.strUrl = "mqtts://" + strHost + ":" + std::to_string(m_pBroker->TlsPort());
        options.args = {"--simulate=1", "--reconnect-max", "30"};
        if (bCaFile) {
            options.args.insert(options.args.end(), {"--cafile", m_ca.Path("ca.pem")});
        }
        options.args.insert(options.args.end(),
                            {"--cert", m_ca.Path("node.pem"), "--key", m_ca.Path("node.key")});
        return options;
    }

    std::string MakeDir() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "velmarik-ca-XXXXXX").string();
        EXPECT_NE(mkdtemp(strTemplate.data()), nullptr);
        chmod(strTemplate.c_str(), 0755);
        m_strCaDir = strTemplate;
        return strTemplate;
    }

    std::string m_strCaDir;
    CTestCa m_ca;
    std::unique_ptr<CMosquittoBroker> m_pBroker;
    std::unique_ptr<CMqttTestClient> m_pReader;
};

TEST_F(MqttTls, TheBrokersNameAndTheGivenCaConnect) {
    CNodeProcess node(*m_pBroker, Node("localhost", true));
    EXPECT_TRUE(m_pReader->WaitFor(
        [](const MqttMessage& message) { return message.strPayload == "online"; },
        PROCESS_DEADLINE))
        << node.Log() << m_pBroker->Log();
}

struct TlsRefusalRow {
    const char* szName;
    const char* szHost;
    bool bCaFile;
    const char* szReason;  // as the node reports it
};

void PrintTo(const TlsRefusalRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class MqttTlsRefusal : public MqttTls, public ::testing::WithParamInterface<TlsRefusalRow> {};

TEST_P(MqttTlsRefusal, IsReportedAndNothingIsPublished) {
    CNodeProcess node(*m_pBroker, Node(GetParam().szHost, GetParam().bCaFile));
    ASSERT_TRUE(node.WaitForLog("trying again in")) << node.Log();
    EXPECT_NE(node.Log().find(GetParam().szReason), std::string::npos) << node.Log();
    // Asking again soon would not change the broker's certificate.
    const std::string strLog = node.Log();
    EXPECT_GE(std::stod(strLog.substr(strLog.find("trying again in ") + 16)), 15.0);
    EXPECT_EQ(node.Log().find("connected to"), std::string::npos) << node.Log();
    for (const MqttMessage& message : m_pReader->Received()) {
        EXPECT_NE(message.strPayload, "online");
    }
}

const TlsRefusalRow TLS_REFUSALS[] = {
    // The certificate names localhost only.
    {"WrongHostName", "127.0.0.1", true, "host name verification failed"},
    // The test's CA is none of the system's.
    {"UnknownCa", "localhost", false, "certificate verify failed"},
};
INSTANTIATE_TEST_SUITE_P(Brokers, MqttTlsRefusal, ::testing::ValuesIn(TLS_REFUSALS),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
}  // namespace velmarik::test
