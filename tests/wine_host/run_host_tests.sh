#!/usr/bin/env bash
# Runs the hosting tests of the control under Wine: Velmarik.ocx, and its test build on simulated
# adapters, under the script host (without a display, where boxes return at once) and in the form
# container (with Wine's null display driver, which gives top-level windows and modal loops). The
# tests have a Wine prefix of their own, so that switching display modes never reaches the prefix
# of the other Wine suites.
#
# Usage: run_host_tests.sh BUILD_DIR   (the 32-bit Windows build tree, built)
set -euo pipefail

BUILD=$(cd "${1:?usage: run_host_tests.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SCRIPTS=$HERE/scripts
OCX=$BUILD/server/win32/Velmarik.ocx
TEST_OCX=$BUILD/tests/wine_host/VelmarikTest.ocx
SCRIPT_HOST=$BUILD/tests/wine_host/script_host.exe
CONTAINER=$BUILD/tests/wine_host/form_container.exe
PROGID=VELMARIK.VelmarikCtrl.1
TEST_PROGID=VELMARIK.VelmarikTestCtrl.1
BENCH_PROGID=VELMARIK.VelmarikTestBench.1

SUITE=wine_host
source "$HERE/../wine_session.sh"

to_windows() {
    timeout 60 winepath -w "$1"
}

for file in "$OCX" "$TEST_OCX" "$SCRIPT_HOST" "$CONTAINER"; do
    if [ ! -f "$file" ]; then
        echo "wine_host: $file is missing; build the Windows tree first"
        exit 1
    fi
done

wine_session "$BUILD/wineprefix-hosts" "$BUILD"

# Wine picks its display driver when its server starts, so the server goes after each switch,
# with the setting saved.
display_mode() {  # none | null
    if [ "$1" = null ]; then
        wine_bounded reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
    else
        wine_bounded reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
    fi
    timeout 60 wineserver -w || stop_wine
}

# The script's output, less carriage returns, must be its .expected file; its exit status as
# given. -clean makes the host check that the script left no thread and no window behind.
# SCRIPT_TIMEOUT (seconds) bounds the script within the host; SCRIPT_OPTIONS adds the host's own
# options (-debugout).
run_script() {  # expected-status, script, script arguments…
    local expected=$1 script=$2 status=0 output
    shift 2
    echo "== wine_host: script_host $script $*"
    output=$(wine_bounded "$SCRIPT_HOST" "-timeout:${SCRIPT_TIMEOUT:-90}" -clean ${SCRIPT_OPTIONS:-} \
        "$(to_windows "$SCRIPTS/$script")" "$@" | tr -d '\r') || status=$?
    echo "$output"
    if [ "$status" -ne "$expected" ]; then
        fail "$script: exit status $status, expected $expected"
    fi
    if [ "$output" != "$(cat "$SCRIPTS/$script.expected")" ]; then
        fail "$script: the output differs from $script.expected"
    fi
}

# The programs run in a directory of the build tree: the control's Init takes the current one.
mkdir -p "$BUILD/wine_host_work"
cd "$BUILD/wine_host_work"

ocx_path=$(to_windows "$OCX")
test_ocx_path=$(to_windows "$TEST_OCX")
# Whatever an interrupted earlier run left registered.
wine_bounded regsvr32 /u /s "$test_ocx_path" >/dev/null 2>&1 || true
wine_bounded regsvr32 /u /s "$ocx_path" >/dev/null 2>&1 || true

echo "== wine_host: the script host itself"
display_mode none
run_script 5 host_arguments.vbs one "two words"
SCRIPT_TIMEOUT=2 run_script 124 host_timeout.js
status=0
output=$(wine_bounded "$SCRIPT_HOST" -timeout:60 "$(to_windows "$SCRIPTS/host_error.vbs")" |
    tr -d '\r') || status=$?
# The error it reports is the test's expectation: shown only when it is not what was expected, so
# that a green run prints no error line.
if [ "$status" -ne 1 ] || ! grep -q '^script_host: script error at line 5: ' <<<"$output" ||
    [ "$(head -n 1 <<<"$output")" != before ]; then
    echo "$output"
    fail "host_error.vbs: status $status, output above"
else
    echo "ok: host_error.vbs ends with status 1 and its script error's line"
fi

# The type library is the same file in both modules and registers under one ID, so one module is
# registered at a time.
echo "== wine_host: Velmarik.ocx"
expect_status 0 "regsvr32 Velmarik.ocx" wine_bounded regsvr32 /s "$ocx_path"
run_script 0 shipped_calls.vbs "$PROGID"
run_script 0 shipped_calls.js "$PROGID"
display_mode null
echo "== wine_host: form_container Velmarik.ocx"
expect_status 0 "form_container Velmarik.ocx" wine_bounded "$CONTAINER" "$ocx_path" "$PROGID"
expect_status 0 "regsvr32 /u Velmarik.ocx" wine_bounded regsvr32 /u /s "$ocx_path"

echo "== wine_host: VelmarikTest.ocx (simulated adapters)"
expect_status 0 "regsvr32 VelmarikTest.ocx" wine_bounded regsvr32 /s "$test_ocx_path"
echo "== wine_host: form_container VelmarikTest.ocx"
expect_status 0 "form_container VelmarikTest.ocx" \
    wine_bounded "$CONTAINER" "$test_ocx_path" "$TEST_PROGID" "$BENCH_PROGID"
display_mode none
run_script 7 sim_events.vbs "$TEST_PROGID" "$BENCH_PROGID"
run_script 0 sim_events.js "$TEST_PROGID" "$BENCH_PROGID"
# Texts that code page 1252 (Wine's for the C locale) cannot hold; the host's debug output shows
# why each call did nothing.
LC_ALL=C.UTF-8 SCRIPT_OPTIONS=-debugout run_script 0 lossy_text.vbs "$TEST_PROGID" "$BENCH_PROGID"
expect_status 0 "regsvr32 /u VelmarikTest.ocx" wine_bounded regsvr32 /u /s "$test_ocx_path"

if [ "$failures" -ne 0 ]; then
    echo "wine_host: $failures failure(s)"
    exit 1
fi
echo "wine_host: all passed"
