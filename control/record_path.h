// Where a recording goes: the host's file name against the record directory, with the path rules
// of Windows (a drive colon or a "\\" makes a full path) and of POSIX (a leading "/" does).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarik {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

// The longest full path a recording may have (MAX_PATH less its NUL); a longer one counts as a
// file that cannot be created, on every platform alike.
inline constexpr std::size_t MAX_RECORD_PATH = 259;

// The record directory under a current directory, nothing removed or added between the two: a
// current directory ending in a separator gives two in a row.
std::string MakeRecordDir(std::string_view strCurrentDir, PathStyle style = NATIVE_PATH_STYLE);

// A name that is a full path in itself, used unchanged rather than put under the directory.
bool IsFullRecordName(std::string_view strFileName, PathStyle style = NATIVE_PATH_STYLE);

// A full name is used unchanged; an empty one is the record directory's "sound.wav"; any other is
// taken as it stands under the record directory (no extension added). Empty when the name is not
// full and there is no record directory to put it under.
std::string MakeRecordPath(std::string_view strRecordDir, std::string_view strFileName,
                           PathStyle style = NATIVE_PATH_STYLE);

}  // namespace velmarik
