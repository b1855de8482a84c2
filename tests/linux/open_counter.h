// Counts the open() calls the test program makes, per path, by standing in for libc's open()
// and handing each call on: the device link's own opens and those of the libraries it uses.
#pragma once

#include <string>

namespace velmarik::test {

// Any thread. Calls so far that named the path exactly as given, failed ones included.
int OpenCalls(const std::string& strPath);

}  // namespace velmarik::test
