# The umockdev bed as a library and a runner for programs that use it, for the Linux tests here,
# the end-to-end tests and the benchmarks, whichever is configured first.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET GLOBAL umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)

add_library(velmarik_umockdev_bed STATIC ${CMAKE_CURRENT_LIST_DIR}/umockdev_bed.cpp)
target_include_directories(velmarik_umockdev_bed PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velmarik_umockdev_bed
    PUBLIC velmarik_base PRIVATE PkgConfig::UMOCKDEV velmarik_warnings)

# VELMARIK_UMOCKDEV_RUN runs a program on the bed. umockdev redirects /sys, /dev and netlink by
# preloading its library into the program, first in LD_PRELOAD, where AddressSanitizer wants to
# be; ASan's check of that order is turned off (the preload only wraps libc calls, which ASan
# intercepts all the same). ThreadSanitizer is told which reports belong to the bed's libraries,
# the path in quotes, since the sanitizers split their options at blanks.
set(VELMARIK_UMOCKDEV_RUN ${CMAKE_BINARY_DIR}/umockdev-run CACHE INTERNAL
    "Runs a program on the umockdev bed")
file(WRITE ${VELMARIK_UMOCKDEV_RUN}
    "#!/bin/sh\n"
    "ASAN_OPTIONS=\"verify_asan_link_order=0\${ASAN_OPTIONS:+:\$ASAN_OPTIONS}\" \\\n"
    "TSAN_OPTIONS=\"suppressions='${CMAKE_CURRENT_LIST_DIR}/tsan.supp'\${TSAN_OPTIONS:+:\$TSAN_OPTIONS}\" \\\n"
    "    exec ${UMOCKDEV_WRAPPER} \"$@\"\n")
file(CHMOD ${VELMARIK_UMOCKDEV_RUN}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                WORLD_EXECUTE)
