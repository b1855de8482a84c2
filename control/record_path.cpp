// The recording path rules of both platforms.
#include "control/record_path.h"

namespace velmarik {

namespace {
char Separator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

}  // namespace

bool IsFullRecordName(std::string_view strFileName, PathStyle style) {
    if (style == PathStyle::Windows) {
        // Anywhere in the name, not only at its start: the rule that the hosts have relied on.
        return strFileName.find(':') != std::string_view::npos ||
               strFileName.find("\\\\") != std::string_view::npos;
    }
    return strFileName.starts_with('/');
}

std::string MakeRecordDir(std::string_view strCurrentDir, PathStyle style) {
    std::string strDir(strCurrentDir);
    strDir += Separator(style);
    strDir += "Record";
    return strDir;
}

std::string MakeRecordPath(std::string_view strRecordDir, std::string_view strFileName,
                           PathStyle style) {
    if (IsFullRecordName(strFileName, style)) {
        return std::string(strFileName);
    }
    if (strRecordDir.empty()) {
        return {};
    }
    std::string strPath(strRecordDir);
    strPath += Separator(style);
    strPath += strFileName.empty() ? std::string_view("sound.wav") : strFileName;
    return strPath;
}

}  // namespace velmarik
