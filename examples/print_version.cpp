// Prints the version of the velmarik library the program runs with.
#include <cstdio>

#include "velmarik/velmarik.h"

int main() {
    std::printf("%s\n", velmarik::VelmarikVersion());
    return 0;
}
