// The recorder's files on Windows: created or replaced, written in order with sizes written back,
// held against every other opener, and the record directory looked for and made.
#include "control/win32/win32_record_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/win32/scoped_handle.h"
#include "tests/wine/temp_dir.h"

namespace velmarik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Another program's open of the file, sharing everything it can.
CScopedHandle OpenElsewhere(const std::string& strPath, DWORD dwAccess) {
    // OPEN_EXISTING creates nothing, and with full sharing on this side a refusal comes from how
    // the other opener holds the file.
    return CScopedHandle(::CreateFileA(strPath.c_str(), dwAccess,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
}

// The directory is removed when the fixture is destroyed. A test's file objects are locals and are
// gone by then, so no open file stands in the way.
class Win32RecordFilesTest : public ::testing::Test {
  protected:
    test::CTempDir m_dir;
    CWin32RecordFiles m_files;
};

TEST_F(Win32RecordFilesTest, AppendsInOrderAndOverwritesWhatWasWritten) {
    const std::string strPath = m_dir.Under("call.wav");
    auto pFile = m_files.CreateRecordFile(strPath);
    ASSERT_TRUE(pFile);
    // Twelve bytes, with zeros at offsets 4 to 7 where the size is written back later.
    const Bytes head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const Bytes samples = {0x80, 0x81, 0x7F};
    const Bytes size = {0x0F, 0x00, 0x00, 0x00};

    EXPECT_EQ(pFile->Write(head.data(), head.size()), head.size());
    // Replaces bytes 4 to 7 only. The next write has to go on at offset 12 and not at 8, where
    // this one ended.
    EXPECT_TRUE(pFile->WriteAt(4, size.data(), size.size()));
    // An overwrite leaves the end where it was.
    EXPECT_EQ(pFile->Write(samples.data(), samples.size()), samples.size());
    EXPECT_TRUE(pFile->Close());

    // 12 bytes of head and 3 samples make 15 in all; the overwrite added none.
    EXPECT_EQ(test::ReadFileBytes(strPath),
              (Bytes{'R', 'I', 'F', 'F', 0x0F, 0, 0, 0, 'W', 'A', 'V', 'E', 0x80, 0x81, 0x7F}));
}

TEST_F(Win32RecordFilesTest, AnExistingFileIsReplaced) {
    const std::string strPath = m_dir.Under("call.wav");
    // Longer than what is written next, so old contents left behind would show as 97 extra bytes.
    test::WriteFileBytes(strPath, Bytes(100, 0x55));
    auto pFile = m_files.CreateRecordFile(strPath);
    ASSERT_TRUE(pFile);
    const Bytes bytes = {1, 2, 3};
    EXPECT_EQ(pFile->Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_TRUE(pFile->Close());

    EXPECT_EQ(test::ReadFileBytes(strPath), bytes);
}

TEST_F(Win32RecordFilesTest, AFileOpenElsewhereCannotBeCreatedAndKeepsItsContents) {
    const std::string strPath = m_dir.Under("call.wav");
    const Bytes contents(64, 0x55);
    test::WriteFileBytes(strPath, contents);
    {
        const CScopedHandle hReader = OpenElsewhere(strPath, GENERIC_READ);
        ASSERT_TRUE(hReader.IsValid());
        // The reader shares everything, so the refusal comes from the recorder's own demand for
        // the file to itself. It has to come before the file is emptied, which the contents read
        // below prove.
        EXPECT_FALSE(m_files.CreateRecordFile(strPath));
    }
    EXPECT_EQ(test::ReadFileBytes(strPath), contents);
}

TEST_F(Win32RecordFilesTest, TheRecordersFileIsHeldAgainstEveryOtherReaderAndWriter) {
    const std::string strPath = m_dir.Under("call.wav");
    auto pFile = m_files.CreateRecordFile(strPath);
    ASSERT_TRUE(pFile);

    EXPECT_FALSE(OpenElsewhere(strPath, GENERIC_READ).IsValid());
    // Tells a file held by another from one that is missing. It is read directly after the failed
    // open, since a later Windows call could replace the value.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(OpenElsewhere(strPath, GENERIC_WRITE).IsValid());
    // The hold also counts against a second recording to the same path.
    EXPECT_FALSE(m_files.CreateRecordFile(strPath));

    EXPECT_TRUE(pFile->Close());
    // The close ends the hold, even though the file object still exists.
    EXPECT_TRUE(OpenElsewhere(strPath, GENERIC_READ).IsValid());
}

TEST_F(Win32RecordFilesTest, AFileInADirectoryThatIsMissingCannotBeCreated) {
    EXPECT_FALSE(m_files.CreateRecordFile(m_dir.Under("missing\\call.wav")));
    // The failed attempt has not made the parent directory on the way.
    EXPECT_FALSE(m_files.PathExists(m_dir.Under("missing")));
}

TEST_F(Win32RecordFilesTest, TheRecordDirectoryIsMadeOneLevelAtATime) {
    const std::string strRecord = m_dir.Under("Record");
    EXPECT_FALSE(m_files.PathExists(strRecord));
    // The parent does not exist yet, and it is not made along with the child.
    EXPECT_FALSE(m_files.CreateDirectory(strRecord + "\\Today"));

    EXPECT_TRUE(m_files.CreateDirectory(strRecord));
    EXPECT_TRUE(m_files.PathExists(strRecord));
    // A directory that is already there also gives false, so this result alone does not mean that
    // the directory is missing; PathExists tells the two apart.
    EXPECT_FALSE(m_files.CreateDirectory(strRecord));
    EXPECT_TRUE(m_files.CreateDirectory(strRecord + "\\Today"));
    EXPECT_TRUE(m_files.PathExists(strRecord + "\\Today"));
}

TEST_F(Win32RecordFilesTest, AFileOfThatNameCountsAsPresent) {
    // The recorder then creates no directory, and its files fail to be created under it.
    const std::string strRecord = m_dir.Under("Record");
    test::WriteFileBytes(strRecord, Bytes{1});
    EXPECT_TRUE(m_files.PathExists(strRecord));
    EXPECT_FALSE(m_files.CreateRecordFile(strRecord + "\\sound.wav"));
}

// Refused at once, whatever is at the other end; the reason goes to the recorder's diagnostic.
TEST_F(Win32RecordFilesTest, OnlyAFileOnADiskIsRecordedInto) {
    // The process id keeps runs at the same time from meeting on one pipe name.
    const std::string strPipe =
        "\\\\.\\pipe\\velmarik-record-" + std::to_string(::GetCurrentProcessId());
    // The pipe really exists and waits for a writer, so the refusal rests on the kind of thing
    // opened and not on a missing name.
    const CScopedHandle hPipe(::CreateNamedPipeA(strPipe.c_str(), PIPE_ACCESS_INBOUND,
                                                 PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(hPipe.IsValid());
    EXPECT_FALSE(m_files.CreateRecordFile(strPipe));
    EXPECT_EQ(m_files.LastError(), "not a regular file");
    // NUL can be opened for writing like a file, so it too has to be turned down by its kind.
    EXPECT_FALSE(m_files.CreateRecordFile("NUL"));
    EXPECT_EQ(m_files.LastError(), "not a regular file");
    ASSERT_TRUE(m_files.CreateDirectory(m_dir.Under("folder.wav")));
    EXPECT_FALSE(m_files.CreateRecordFile(m_dir.Under("folder.wav")));
    // For a directory only some reason is required, not the wording used for the pipe and NUL.
    EXPECT_FALSE(m_files.LastError().empty());
}

TEST_F(Win32RecordFilesTest, ARemovedFileIsGone) {
    const std::string strPath = m_dir.Under("call.wav");
    test::WriteFileBytes(strPath, Bytes(100, 0x55));
    auto pFile = m_files.CreateRecordFile(strPath);
    ASSERT_TRUE(pFile);
    EXPECT_FALSE(pFile->IsRemoved());
    // Removed while still open, with no Close before it. The path has to be gone at once, although
    // the file object lives on to the end of the test.
    EXPECT_TRUE(pFile->Remove());
    EXPECT_FALSE(m_files.PathExists(strPath));
}

TEST_F(Win32RecordFilesTest, ANameInTheAnsiCodePageKeepsItsCharacters) {
    // The byte 0xE9 stands for é in code page 1252 and may be another character elsewhere.
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "the name below is written for code page 1252, this prefix has "
                     << ::GetACP();
    }
    auto pFile = m_files.CreateRecordFile(m_dir.Under("caf\xE9.wav"));
    ASSERT_TRUE(pFile);
    EXPECT_TRUE(pFile->Close());

    // The path is widened one character at a time, which suits plain ASCII. The accented name is
    // added as a wide literal, so the lookup does not depend on the code page being tested.
    std::wstring strWide(m_dir.Path().begin(), m_dir.Path().end());
    strWide += L"\\caf\u00E9.wav";
    EXPECT_NE(::GetFileAttributesW(strWide.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velmarik
