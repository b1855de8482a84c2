# Shared by the Wine test scripts (sourced, not run): a private 32-bit prefix in the build tree,
# made on the first run and reused after, no display, sound input from ALSA null devices, bounded
# Wine calls, and the counting of failures. Set SUITE (the name in messages) before sourcing.

# Every Wine call is bounded, so that a hang fails the run instead of stopping it.
wine_bounded() {
    timeout "${VELMARIK_WINE_TIMEOUT:-120}" wine "$@"
}

# The wineserver of the prefix outlives the programs it served; it goes with the run.
stop_wine() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
}

failures=0
fail() {
    echo "$SUITE: FAIL: $*"
    failures=$((failures + 1))
}
expect_status() {  # expected-status, what, command…
    local expected=$1 what=$2 status=0
    shift 2
    "$@" || status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$what: exit status $status, expected $expected"
    fi
}

# A 32-bit prefix unless win64 is asked for: a 64-bit Windows with its 32-bit side (SysWOW64,
# Program Files (x86), the 32-bit registry view), where 32-bit programs run as they do there.
wine_session() {  # prefix-dir, build-dir[, win32 | win64]
    export WINEPREFIX=$1 WINEARCH=${3:-win32} WINEDEBUG=-all
    # No .NET or Gecko installer dialogs while the prefix is made.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Without a display, message boxes return at once and no top-level window can be created.
    unset DISPLAY WAYLAND_DISPLAY

    # Every capture device is an ALSA null device: waveIn opens and delivers silence, faster
    # than real time, whatever sound hardware the machine has or lacks.
    # ALSA splits its configuration path at blanks: a build tree whose path holds one has the
    # file in a temporary folder instead.
    local alsa_conf="$2/wine-$SUITE-alsa-null.conf"
    WINE_ALSA_FOLDER=
    if [[ $alsa_conf == *[[:space:]]* ]]; then
        WINE_ALSA_FOLDER=$(mktemp -d /tmp/velmarik-wine-alsa.XXXXXX)
        alsa_conf=$WINE_ALSA_FOLDER/alsa-null.conf
    fi
    printf 'pcm.!default {\n    type null\n}\n' >"$alsa_conf"
    export ALSA_CONFIG_PATH=$alsa_conf

    trap 'stop_wine; [ -z "$WINE_ALSA_FOLDER" ] || rm -rf "$WINE_ALSA_FOLDER"' EXIT

    # Suites that share a prefix make it the same way: whichever runs first makes it, and the
    # marker says it is complete.
    local ready="$WINEPREFIX/.velmarik-ready"
    if [ ! -f "$ready" ]; then
        echo "== $SUITE: creating the Wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        timeout 180 wineboot -i >/dev/null 2>&1
        # A crash ends the program with its exit code instead of waiting on winedbg's dialog.
        wine_bounded reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 \
            /f >/dev/null
        timeout 60 wineserver -w
        touch "$ready"
    fi
}
