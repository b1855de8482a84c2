// The recorder's POSIX files beneath the record directory, both ways the kernel allows: openat2
// with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and component by component with O_NOFOLLOW for
// kernels before 5.6. Planted links, a link on the way, "..", a FIFO: refused at once, nothing
// outside touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "control/linux/posix_record_files.h"

namespace velmarik {
namespace {

namespace fs = std::filesystem;

// Tries to create a record file under several names in a scratch tree that is planted with links
// and a FIFO. Each row runs twice, once with each value of the flag given to CPosixRecordFiles,
// and both runs must give the same result and the same error text. SetUp builds the tree anew for
// each run, the test body opens one name and writes to it if that succeeded, and the checks at the
// end look at the neighbouring directory for traces of a followed link.
struct BeneathRow {
    const char* szName;
    std::string strName;  // beneath Record
    bool bCreated;
    const char* szWhy;  // the error when refused
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name for a
// failed row.
void PrintTo(const BeneathRow& row, std::ostream* pStream) {
    *pStream << row.szName;
}

class PosixRecordFilesBeneath : public ::testing::TestWithParam<std::tuple<BeneathRow, bool>> {
  protected:
    void SetUp() override {
        std::string strTemplate = (fs::temp_directory_path() / "velmarik-beneath-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the path is taken from the string only
        // after the call.
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_root = strTemplate;
        fs::create_directories(m_root / "Record" / "sub");
        fs::create_directories(m_root / "outside");
        std::ofstream(m_root / "outside" / "precious.txt") << "keep me";
        fs::create_symlink(m_root / "outside" / "precious.txt", m_root / "Record" / "link.wav");
        // The target does not exist, so an open that followed the link with O_CREAT would make
        // new.wav outside; the end of the test looks for it.
        fs::create_symlink(m_root / "outside" / "new.wav", m_root / "Record" / "dangling.wav");
        fs::create_directory_symlink(m_root / "outside", m_root / "Record" / "away");
        // Nobody reads this FIFO, so a plain blocking open for writing would hang the test.
        ASSERT_EQ(mkfifo((m_root / "Record" / "fifo.wav").c_str(), 0600), 0);
    }
    // remove_all deletes the links themselves and does not follow them.
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
};

TEST_P(PosixRecordFilesBeneath, OpensOnlyWhatLiesBeneathTheDirectory) {
    const auto& [row, bOpenat2] = GetParam();
    CPosixRecordFiles files(bOpenat2);
    const fs::path dir = m_root / "Record";
    std::unique_ptr<IRecordFile> pFile =
        files.CreateRecordFileBeneath(dir.string(), row.strName, (dir / row.strName).string());
    EXPECT_EQ(pFile != nullptr, row.bCreated) << files.LastError();
    if (!row.bCreated) {
        EXPECT_EQ(files.LastError(), row.szWhy);
    } else {
        ASSERT_TRUE(pFile);
        EXPECT_EQ(pFile->Write("RIFF", 4), 4u);
        EXPECT_TRUE(pFile->Close());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / row.strName)));
    }
    // Nothing outside the directory was made or changed.
    std::ifstream precious(m_root / "outside" / "precious.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "keep me");
    EXPECT_FALSE(fs::exists(m_root / "outside" / "new.wav"));
    EXPECT_FALSE(fs::exists(m_root / "outside" / "x.wav"));
}

constexpr const char* LINK = "a symbolic link, which is not followed for this name";

const BeneathRow BENEATH_ROWS[] = {
    {"PlainName", "call.wav", true, ""},
    {"InASubdirectory", "sub/call.wav", true, ""},
    {"ALinkToAFileOutside", "link.wav", false, LINK},
    {"ADanglingLink", "dangling.wav", false, LINK},
    {"ALinkOnTheWay", "away/x.wav", false, LINK},
    {"UpAndOut", "../outside/x.wav", false, "outside the record directory"},
    {"AFifo", "fifo.wav", false, "not a regular file"},
};

// Seven rows combined with two flag values make fourteen tests; the suffix keeps the two runs of a
// row apart by name.
INSTANTIATE_TEST_SUITE_P(
    Names, PosixRecordFilesBeneath,
    ::testing::Combine(::testing::ValuesIn(BENEATH_ROWS), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).szName) +
               (std::get<1>(info.param) ? "_Openat2" : "_ComponentByComponent");
    });

}  // namespace
}  // namespace velmarik
