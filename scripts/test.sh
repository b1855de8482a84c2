#!/usr/bin/env bash
# Builds and runs every test: a plain build, its tool on Debian's kernel under QEMU,
# AddressSanitizer + UndefinedBehaviorSanitizer built with Clang, the threaded tests under
# ThreadSanitizer, the shared logic cross-built for 32-bit Windows, the release control and its
# installer (built twice to compare, and installed under Wine), and bounded fuzzing runs of the
# status-report decoder, the line grammar and the bridges' request reader.
set -euo pipefail
cd "$(dirname "$0")/.."
# A stage that fails is named, after whatever it printed itself: set -e skips every later one.
trap 'status=$?; echo "scripts/test.sh: stopped at line $LINENO (exit $status): $BASH_COMMAND" >&2' ERR

bash scripts/setup.sh --tests

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then
    WERROR=ON
fi
FUZZ_SECONDS=${VELMARIK_FUZZ_SECONDS:-15}
TOTAL_PASSED=0

configure() {  # build-dir, extra cmake arguments…
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMARIK_WERROR="$WERROR" "$@" >/dev/null
}

run_ctest() {  # build-dir, ctest arguments…
    local dir=$1
    shift
    local log
    log=$(mktemp)
    if ! ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 "$@" >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 1
    fi
    # The summary, so the reader sees what ran.
    sed -n '/tests passed/,$p' "$log"
    TOTAL_PASSED=$((TOTAL_PASSED + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
    rm -f "$log"
}

echo "== plain build"
configure build/plain -DVELMARIK_BENCH=ON
cmake --build build/plain -j "$JOBS"
run_ctest build/plain

echo "== the Linux suite on a real kernel under QEMU"
bash tests/kernel/run_kernel_tests.sh build/plain

# Built with Clang, so that the whole tree is compiled (warnings as errors under CI) by both
# Debian compilers: GCC in the plain and ThreadSanitizer builds, Clang here.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer, built with Clang"
CC=clang CXX=clang++ configure build/asan-clang -DVELMARIK_SANITIZE=address,undefined
cmake --build build/asan-clang -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan-clang

echo "== ThreadSanitizer (threaded tests)"
configure build/tsan -DVELMARIK_SANITIZE=thread
cmake --build build/tsan -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan -L threaded

# The packages as docs/packaging.md makes them: from an optimised build, which alone has the
# fortified libc calls (and is compiled here with warnings as errors under CI too), checked as
# the plain suite checks its own, with every hardening flag.
echo "== the Debian packages of an optimised build"
configure build/deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIK_TESTS=OFF
cmake --build build/deb -j "$JOBS"
deb_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/deb/CMakeCache.txt)
if ! bash tests/tool/test_deb_package.sh "$PWD" build/deb "$deb_version" \
    pie relro now stack-protector fortify >build/deb/package_test.log 2>&1; then
    cat build/deb/package_test.log
    exit 1
fi
grep -E '^ok   (lintian|.*/bin/velmarik:|removed)' build/deb/package_test.log

echo "== 32-bit Windows cross build of the shared logic"
configure build/mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DVELMARIK_TESTS=OFF
cmake --build build/mingw32 -j "$JOBS"
echo "== the Windows platforms under Wine"
bash tests/wine/run_wine_tests.sh build/mingw32 --gtest_brief=1
echo "== the COM server under Wine"
bash tests/wine_com/run_com_tests.sh build/mingw32
echo "== the control in a form container and under a script host, under Wine"
bash tests/wine_host/run_host_tests.sh build/mingw32
echo "== the release build for Windows, its package, and the package under Wine"
release_start=$SECONDS
bash scripts/build_windows.sh out/windows
bash tests/windows_release/check_reproducible.sh out/windows build/windows-reproducible
bash tests/windows_release/run_release_tests.sh out/windows build/mingw32
echo "release build and package tests: $((SECONDS - release_start)) s"
echo "built for Windows: $(cd build/mingw32 && find . -path './wineprefix*' -prune -o \( -name '*.ocx' -o -name 'libvelmarik*.a' \) -print | sort | tr '\n' ' ')"

# Every parser that outside input reaches, each for a bounded time: the status-report decoder
# (adapters), the line grammar (scripts, standard input, the command line), the bridges'
# request reader with the recording-name rule (web pages, broker clients) and the address-book
# readers (whatever files --contacts names). Optimized, so that the
# seconds go to inputs rather than to -O0.
echo "== fuzzing the decoder, the line grammar, the bridges' requests and the address books, ${FUZZ_SECONDS} s each"
CC=clang CXX=clang++ configure build/fuzz -DVELMARIK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$JOBS" --target fuzz_status_report fuzz_script_line fuzz_bridge_message \
    fuzz_contact_files
for strTarget in status_report script_line bridge_message contact_files; do
    # The decoder's corpus keeps the directories it has always had.
    strSeeds=tests/fuzz/corpus_$strTarget
    strCorpus=build/fuzz/corpus_$strTarget
    if [ "$strTarget" = status_report ]; then
        strSeeds=tests/fuzz/corpus
        strCorpus=build/fuzz/corpus
    fi
    mkdir -p "$strCorpus"
    if ! build/fuzz/tests/fuzz/fuzz_$strTarget -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
        "$strCorpus" "$strSeeds" >"build/fuzz/fuzz_$strTarget.log" 2>&1; then
        cat "build/fuzz/fuzz_$strTarget.log"
        exit 1
    fi
    echo "fuzz_$strTarget: $(grep -E '^stat::number_of_executed_units' "build/fuzz/fuzz_$strTarget.log" || true)"
done
echo "fuzzing: no crash"

echo "ctest: ${TOTAL_PASSED} passed, 0 failed"
