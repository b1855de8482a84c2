#!/usr/bin/env bash
# Runs the Wine tests of a 32-bit Windows build tree in a Wine prefix of that tree's own, made on
# the first run and reused after, with sound input from ALSA null devices and no display.
# Usage: run_wine_tests.sh <build-dir> [test arguments…]
set -euo pipefail

BUILD_DIR=$(cd "${1:?usage: run_wine_tests.sh <build-dir> [test arguments...]}" && pwd)
shift
TEST_EXE="$BUILD_DIR/tests/wine/velmarik_wine_tests.exe"
if [ ! -f "$TEST_EXE" ]; then
    echo "run_wine_tests: $TEST_EXE is not built" >&2
    exit 1
fi

export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No .NET or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Every capture device is an ALSA null device: waveIn opens and delivers silence, faster than
# real time, whatever sound hardware the machine has or lacks.
ALSA_CONF="$BUILD_DIR/wine-alsa-null.conf"
cat >"$ALSA_CONF" <<'CONF'
pcm.!default {
    type null
}
CONF
export ALSA_CONFIG_PATH="$ALSA_CONF"

# The wineserver of this prefix outlives the programs it served; it goes with the run.
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT

READY="$WINEPREFIX/.velmarik-ready"
if [ ! -f "$READY" ]; then
    rm -rf "$WINEPREFIX"
    timeout 180 wineboot -i
    # A crash ends the program with its exit code instead of waiting for a click on a dialog.
    timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null
    timeout 60 wineserver -w
    touch "$READY"
fi

timeout 300 wine "$TEST_EXE" "$@"
