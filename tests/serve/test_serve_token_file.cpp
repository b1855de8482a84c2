// velmarik serve --token-file: the token created once with mode 0600 and kept from one start to
// the next, never printed; a file that others could read, a link or a file without a token is
// refused and left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/serve/serve_process.h"

namespace velmarik::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own and removes it with all its contents, so a token file
// from one test cannot be met by another.
class CTempDir {
  public:
    CTempDir() {
        // The template needs a buffer that can be written to, because mkdtemp replaces the six X
        // characters in place.
        std::string strTemplate = (fs::temp_directory_path() / "velmarik-token-XXXXXX").string();
        m_path = mkdtemp(strTemplate.data());
    }
    ~CTempDir() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    // Unlike stat, lstat does not follow a symbolic link, so for a link this gives the mode of the
    // link itself. The mask then drops the file type and keeps the permission bits.
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::string Contents(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Neither "state" nor "velmarik" exists yet, so the service has to create the directories as well
// as the file. The inner block ends the first process before the second starts on the same file.
TEST(ServeTokenFile, IsCreatedPrivateOnceAndKeptAcrossStarts) {
    const CTempDir dir;
    const fs::path file = dir.Path() / "state" / "velmarik" / "serve.token";
    std::string strFirst;
    {
        CServeProcess serve({"--simulate=1", "--token-file", file.string()});
        ASSERT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
        strFirst = serve.Token();
        ASSERT_EQ(strFirst.size(), 32u);
        EXPECT_EQ(Contents(file), strFirst + "\n");
        EXPECT_EQ(HttpRequest(serve.Port(), "GET", "/?token=" + strFirst).nStatus, 200);
        // The token is in the file alone: neither output nor log carries it.
        for (const std::string& strLine : serve.Process().StdoutLines()) {
            EXPECT_EQ(strLine.find(strFirst), std::string::npos) << strLine;
        }
        EXPECT_EQ(serve.Log().find(strFirst), std::string::npos) << serve.Log();
        EXPECT_TRUE(serve.WaitForLog("token file created: " + file.string())) << serve.Log();
    }
    CServeProcess again({"--simulate=1", "--token-file", file.string()});
    // The same token after a restart means that links already handed out keep working, as the
    // request below confirms.
    EXPECT_EQ(again.Token(), strFirst);
    EXPECT_EQ(HttpRequest(again.Port(), "GET", "/?token=" + strFirst).nStatus, 200);
    EXPECT_TRUE(again.WaitForLog("token file read: " + file.string())) << again.Log();
    EXPECT_EQ(ModeOf(file), 0600u);
}

struct RefusedRow {
    const char* szName;
    // A plain function pointer is enough because the preparing lambdas capture nothing.
    void (*pPrepare)(const fs::path& file);
    const char* szWhy;
};

void PrintTo(const RefusedRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

void WriteFile(const fs::path& file, const std::string& strText, unsigned nMode) {
    // The stream is a temporary, closed at the end of this statement, so the text is written
    // before the mode changes. Setting the mode explicitly makes it independent of the umask.
    std::ofstream(file) << strText;
    chmod(file.c_str(), nMode);
}

// Each row is meant to fail for its own reason only. The files with a wrong mode hold 32
// characters, as a real token does, and "NotAToken" also has the right length, 31 + 1, so that
// only its slash is at fault.
const RefusedRow REFUSED[] = {
    {"ReadableByOthers",
     [](const fs::path& file) { WriteFile(file, std::string(32, 'a') + "\n", 0644); },
     "others may read or write it (mode 0644)"},
    {"WritableByTheGroup",
     [](const fs::path& file) { WriteFile(file, std::string(32, 'a') + "\n", 0620); },
     "others may read or write it (mode 0620)"},
    {"ASymbolicLink",
     [](const fs::path& file) {
         // The file behind the link has a private mode and 32 characters, so the link itself must
         // be the reason for the refusal.
         WriteFile(file.string() + ".real", std::string(32, 'a'), 0600);
         fs::create_symlink(file.string() + ".real", file);
     },
     "is a symbolic link"},
    {"TooShortAToken", [](const fs::path& file) { WriteFile(file, "abc\n", 0600); },
     "holds no token"},
    {"NotAToken", [](const fs::path& file) { WriteFile(file, std::string(31, 'a') + "/\n", 0600); },
     "holds no token"},
    {"ADirectory", [](const fs::path& file) { fs::create_directory(file); }, "not a regular file"},
    // Opened for reading, a FIFO would wait for a writer that never comes.
    {"AFifo", [](const fs::path& file) { mkfifo(file.c_str(), 0600); }, "not a regular file"},
};

class ServeTokenFileRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(ServeTokenFileRefused, ServesNothingAndLeavesTheFileAlone) {
    const CTempDir dir;
    const fs::path file = dir.Path() / "serve.token";
    GetParam().pPrepare(file);
    // Taken after the preparation and compared after the run: a service that repaired the
    // permissions or replaced the file with one of another mode would be noticed.
    const unsigned nMode = ModeOf(file);
    const ToolRun run =
        RunTool({"serve", "--simulate=1", "--port", "0", "--token-file", file.string()});
    EXPECT_EQ(run.nExit, 1) << run.strStderr;
    EXPECT_NE(run.strStderr.find(GetParam().szWhy), std::string::npos) << run.strStderr;
    EXPECT_EQ(ModeOf(file), nMode);
}

INSTANTIATE_TEST_SUITE_P(Files, ServeTokenFileRefused, ::testing::ValuesIn(REFUSED),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
}  // namespace velmarik::test
