// The recording path rules of both platforms, as tables.
#include <gtest/gtest.h>

#include "control/record_path.h"

namespace velmarik {
namespace {

// Checks as plain string tables how a recording's path is put together; no file is touched, and
// since the style is an argument, both platforms' rules run on either one. An empty name becomes
// sound.wav in the record directory, a full path is returned unchanged, and anything else is
// appended to the directory after one separator. A full path starts with a slash in the Posix
// style, and contains a colon or a double backslash in the Windows style. Without a record
// directory, a name that is no full path gives an empty result.
struct PathCase {
    const char* name;
    PathStyle style;
    const char* recordDir;
    const char* fileName;
    const char* expected;
};

class RecordPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordPath, IsBuiltFromTheNameAndTheRecordDirectory) {
    EXPECT_EQ(MakeRecordPath(GetParam().recordDir, GetParam().fileName, GetParam().style),
              GetParam().expected);
}

constexpr PathStyle W = PathStyle::Windows;
constexpr PathStyle P = PathStyle::Posix;

// Nothing is normalized. For "\a.wav" the directory, the separator and the name are simply joined,
// so the result has two backslashes before a.wav, and ".." stays in the path as given.
const PathCase PATHS[] = {
    {"PosixEmptyName", P, "/home/u/Record", "", "/home/u/Record/sound.wav"},
    {"PosixPlainNameGetsNoExtension", P, "/home/u/Record", "call1", "/home/u/Record/call1"},
    {"PosixNameWithExtension", P, "/home/u/Record", "call1.wav", "/home/u/Record/call1.wav"},
    {"PosixRelativeSubdirectory", P, "/home/u/Record", "2024/a.wav", "/home/u/Record/2024/a.wav"},
    {"PosixFullPathUnchanged", P, "/home/u/Record", "/var/rec/a.wav", "/var/rec/a.wav"},
    {"PosixColonIsAName", P, "/home/u/Record", "d:a.wav", "/home/u/Record/d:a.wav"},
    {"PosixBackslashesAreAName", P, "/r", "\\\\srv\\a", "/r/\\\\srv\\a"},
    {"PosixDotDotStaysRelative", P, "/r", "../a.wav", "/r/../a.wav"},
    {"PosixNoRecordDirRelative", P, "", "a.wav", ""},
    {"PosixNoRecordDirEmptyName", P, "", "", ""},
    {"PosixNoRecordDirFullPath", P, "", "/tmp/a.wav", "/tmp/a.wav"},
    {"WindowsEmptyName", W, "C:\\app\\Record", "", "C:\\app\\Record\\sound.wav"},
    {"WindowsPlainNameGetsNoExtension", W, "C:\\app\\Record", "call1", "C:\\app\\Record\\call1"},
    {"WindowsRelativeSubdirectory", W, "C:\\app\\Record", "d\\a.wav", "C:\\app\\Record\\d\\a.wav"},
    {"WindowsDriveColon", W, "C:\\app\\Record", "D:\\rec\\a.wav", "D:\\rec\\a.wav"},
    {"WindowsColonAnywhere", W, "C:\\app\\Record", "a:b.wav", "a:b.wav"},
    {"WindowsNetworkName", W, "C:\\app\\Record", "\\\\srv\\share\\a.wav", "\\\\srv\\share\\a.wav"},
    {"WindowsDoubleBackslashInside", W, "C:\\app\\Record", "a\\\\b.wav", "a\\\\b.wav"},
    {"WindowsOneLeadingBackslashIsRelative", W, "C:\\app\\Record", "\\a.wav",
     "C:\\app\\Record\\\\a.wav"},
    {"WindowsSlashIsRelative", W, "C:\\app\\Record", "/a.wav", "C:\\app\\Record\\/a.wav"},
    {"WindowsNoRecordDirRelative", W, "", "a.wav", ""},
    {"WindowsNoRecordDirFullPath", W, "", "D:\\a.wav", "D:\\a.wav"},
};

INSTANTIATE_TEST_SUITE_P(Rules, RecordPath, ::testing::ValuesIn(PATHS),
                         [](const auto& info) { return std::string(info.param.name); });

// The separator is added even when the directory already ends in one: "/" + "/" + "Record" gives
// "//Record".
struct DirCase {
    const char* name;
    PathStyle style;
    const char* currentDir;
    const char* expected;
};

class RecordDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(RecordDir, IsTheCurrentDirectoryPlusRecord) {
    EXPECT_EQ(MakeRecordDir(GetParam().currentDir, GetParam().style), GetParam().expected);
}

const DirCase DIRS[] = {
    {"Posix", P, "/home/u", "/home/u/Record"},
    {"PosixRootGivesTwoSlashes", P, "/", "//Record"},
    {"Windows", W, "C:\\app", "C:\\app\\Record"},
    {"WindowsDriveRootGivesTwoBackslashes", W, "C:\\", "C:\\\\Record"},
};

INSTANTIATE_TEST_SUITE_P(Rules, RecordDir, ::testing::ValuesIn(DIRS),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties the constant to the platform of the build, which the tables above leave open because they
// pass the style themselves.
TEST(RecordPathNative, FollowsTheBuildsPlatform) {
#ifdef _WIN32
    EXPECT_EQ(NATIVE_PATH_STYLE, PathStyle::Windows);
#else
    EXPECT_EQ(NATIVE_PATH_STYLE, PathStyle::Posix);
#endif
}

}  // namespace
}  // namespace velmarik
