// velmarik_reference markdown|man [FILE]: the reference of every method and event, as
// docs/reference.md or as the man page's sections, on standard output or into FILE, for the build
// and the tests.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/core/reference.h"

int main(int argc, char** argv) {
    std::string strText;
    if (argc >= 2 && std::strcmp(argv[1], "markdown") == 0) {
        strText = velmarik::tool::ReferenceMarkdown();
    } else if (argc >= 2 && std::strcmp(argv[1], "man") == 0) {
        strText = velmarik::tool::ReferenceManSections();
    }
    if (strText.empty() || argc > 3) {
        std::fputs("usage: velmarik_reference markdown|man [FILE]\n", stderr);
        return 2;
    }
    if (argc == 2) {
        std::fputs(strText.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << strText;
    file.close();
    if (!file) {
        std::fprintf(stderr, "velmarik_reference: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
