#!/usr/bin/env bash
# Builds and runs every test: a plain build, its tool on Debian's kernel under QEMU,
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# shared logic cross-built for 32-bit Windows, the release control and its installer (built
# twice to compare, and installed under Wine), and a bounded fuzzing run of the status-report
# decoder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then
    WERROR=ON
fi
FUZZ_SECONDS=${VELMARIK_FUZZ_SECONDS:-20}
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

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DVELMARIK_SANITIZE=address,undefined
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan

echo "== ThreadSanitizer (threaded tests)"
configure build/tsan -DVELMARIK_SANITIZE=thread
cmake --build build/tsan -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan -L threaded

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

echo "== fuzzing the status-report decoder for ${FUZZ_SECONDS} s"
CC=clang CXX=clang++ configure build/fuzz -DVELMARIK_FUZZ=ON
cmake --build build/fuzz -j "$JOBS" --target fuzz_status_report
mkdir -p build/fuzz/corpus
if ! build/fuzz/tests/fuzz/fuzz_status_report -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    build/fuzz/corpus tests/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
    cat build/fuzz/fuzz.log
    exit 1
fi
grep -E '^stat::number_of_executed_units' build/fuzz/fuzz.log || true
echo "fuzzing: no crash"

echo "ctest: ${TOTAL_PASSED} passed, 0 failed"
