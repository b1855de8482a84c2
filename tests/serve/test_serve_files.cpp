// The files that a page's calls make, against the real service: names beneath the record
// directory with no symbolic link followed, and a recording that its file ended (a full 64 KiB
// tmpfs) told to every client, while the local tool still follows the links its own user makes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/serve/serve_process.h"
#include "tests/tool/tool_process.h"

namespace velmarik::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::function<bool(const std::string&)> AnswerTo(const std::string& strId) {
    return [strId](const std::string& strText) {
        const auto json = nlohmann::json::parse(strText, nullptr, false);
        return json.is_object() && json.contains("id") && json["id"].dump() == strId;
    };
}

std::string StartRecordFile(CWsClient& client, int nId, const std::string& strName) {
    client.Send(
        nlohmann::json{{"id", nId}, {"call", "StartRecordFile"}, {"args", {0, strName, 1}}}
            .dump());
    return client.WaitFor(AnswerTo(std::to_string(nId))).value_or("(no answer)");
}

// A folder of the test's own beside the service's, where the links lead.
class ServeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        m_outside = fs::path(m_serve.WorkDir()) / "outside";
        m_record = fs::path(m_serve.WorkDir()) / "Record";
        fs::create_directories(m_outside);
        fs::create_directories(m_record);
    }

    CServeProcess m_serve;
    fs::path m_outside;
    fs::path m_record;
};

TEST_F(ServeFiles, ALinkToAFileOutsideIsNotFollowed) {
    std::ofstream(m_outside / "precious.txt") << "keep me";
    fs::create_symlink(m_outside / "precious.txt", m_record / "link.wav");
    auto pClient = m_serve.Connect();
    EXPECT_EQ(StartRecordFile(*pClient, 1, "link.wav"), R"({"id":1,"result":0})");
    EXPECT_EQ(ReadAll(m_outside / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(m_record / "link.wav"));
    EXPECT_TRUE(m_serve.WaitForLog("a symbolic link, which is not followed")) << m_serve.Log();
}

TEST_F(ServeFiles, ADanglingLinkCreatesNothingOutside) {
    fs::create_symlink(m_outside / "new.wav", m_record / "dangling.wav");
    auto pClient = m_serve.Connect();
    EXPECT_EQ(StartRecordFile(*pClient, 1, "dangling.wav"), R"({"id":1,"result":0})");
    EXPECT_FALSE(fs::exists(m_outside / "new.wav"));
    // A plain name still records, and the next start is not held up by the refused one.
    EXPECT_EQ(StartRecordFile(*pClient, 2, "plain.wav"), R"({"id":2,"result":1})");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_record / "plain.wav")));
}

TEST_F(ServeFiles, TheDefaultNameIsNoLinkEither) {
    std::ofstream(m_outside / "precious.txt") << "keep me";
    fs::create_symlink(m_outside / "precious.txt", m_record / "sound.wav");
    auto pClient = m_serve.Connect();
    EXPECT_EQ(StartRecordFile(*pClient, 1, ""), R"({"id":1,"result":0})");
    EXPECT_EQ(ReadAll(m_outside / "precious.txt"), "keep me");
}

// The record directory on a tmpfs of 64 KiB: the simulated input's 16000 bytes a second fill
// it in about four seconds, and the recording ends by its file.
TEST_F(ServeFiles, ARecordingEndedByAFullDiskIsToldToEveryClient) {
    if (geteuid() != 0 || mount("velmarik-test", m_record.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                "size=64k,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct CUnmount {
        fs::path path;
        ~CUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{m_record};
    auto pRecorder = m_serve.Connect();
    auto pWatcher = m_serve.Connect();
    EXPECT_EQ(StartRecordFile(*pRecorder, 1, "long.wav"), R"({"id":1,"result":1})");
    const auto IsEnded = [](const std::string& strText) {
        const auto json = nlohmann::json::parse(strText, nullptr, false);
        return json.is_object() && json.value("event", "") == "RecordingEnded";
    };
    for (CWsClient* pClient : {pRecorder.get(), pWatcher.get()}) {
        const std::optional<std::string> event = pClient->WaitFor(IsEnded);
        ASSERT_TRUE(event) << m_serve.Log();
        EXPECT_EQ(*event,
                  R"({"event":"RecordingEnded","lAudioDeviceID":0,"reason":"No space left on device"})");
    }
    // As after any recording that ended: 1, and a new one may start once the old one closed.
    pRecorder->Send(R"({"id":2,"call":"StopRecord","args":[0]})");
    EXPECT_EQ(pRecorder->WaitFor(AnswerTo("2")), R"({"id":2,"result":1})");
}

// The machine's own user may point a name where it likes.
TEST(ToolFiles, TheLocalToolStillFollowsItsUsersLinks) {
    std::string strTemplate = (fs::temp_directory_path() / "velmarik-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    const fs::path work = strTemplate;
    fs::create_directories(work / "Record");
    fs::create_symlink(work / "elsewhere.wav", work / "Record" / "link.wav");
    const ToolRun run = RunTool({"--simulate", "--json", "--linger", "0", "run"},
                                "StartRecordFile 0 link.wav 3\nsleep 300\nStopRecord 0\n",
                                work.string());
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    bool bStarted = false;
    for (const std::string& strLine : run.stdoutLines) {
        const auto json = nlohmann::json::parse(strLine, nullptr, false);
        if (json.is_object() && json.value("call", "") == "StartRecordFile") {
            EXPECT_EQ(json.value("result", -1), 1) << strLine;
            bStarted = true;
        }
    }
    EXPECT_TRUE(bStarted) << run.strStderr;
    EXPECT_TRUE(fs::is_regular_file(work / "elsewhere.wav"));
    fs::remove_all(work);
}

}  // namespace
}  // namespace velmarik::test
