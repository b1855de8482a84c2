// The process's current directory as 8-bit text: the system code page on Windows, the bytes of
// the file system on POSIX.
#pragma once

#include <string>

namespace velmarik {

// Empty when the directory cannot be read (removed while in use, unreadable, too long).
std::string CurrentDirectory();

}  // namespace velmarik
