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

SUITE=wine
source "$(dirname "$0")/../wine_session.sh"
wine_session "$BUILD_DIR/wineprefix" "$BUILD_DIR"

timeout 300 wine "$TEST_EXE" "$@"
