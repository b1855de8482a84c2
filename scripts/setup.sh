#!/usr/bin/env bash
# Installs the Debian packages the project needs; quick when all are present.
#   setup.sh          what building the control and the tool, and running them, need
#                     (scripts/run.sh asks for this alone)
#   setup.sh --tests  that, and what every test lane needs besides (scripts/test.sh)
set -euo pipefail

# Building (cmake -DVELMARIK_TESTS=OFF) and running the tool, serve and mqtt; the libraries'
# runtime packages come with their -dev packages. help2man makes the man page.
BUILD_AND_RUN=(
    cmake ninja-build g++ pkg-config
    libudev-dev libasound2-dev
    libcli11-dev nlohmann-json3-dev libboost-dev libmosquitto-dev
    libcurl4-openssl-dev libssl-dev libphonenumber-dev libsqlite3-dev libpq-dev
    pybind11-dev python3-dev
    help2man
)

# The test lanes: the suites and benchmarks, Clang for the sanitizers and fuzzers, the
# emulated adapters (umockdev), the real-kernel lane (QEMU), the servers and browser the
# bridges are tried against, the shells the completions are, the Debian packages' own tools
# (cpack's dpkg-shlibdeps and file, lintian, systemd-analyze), and the Windows build and its
# run under Wine.
TEST_LANES=(
    clang clang-format python3
    libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
    umockdev libumockdev-dev libhidapi-dev
    sox alsa-utils
    qemu-system-x86 seabios busybox-static cpio kmod udev
    mosquitto mosquitto-clients openssl sqlite3 postgresql
    chromium chromium-driver python3-selenium fonts-noto-cjk
    zsh
    python3-pytest python3-pytest-asyncio python3-setuptools python3-venv
    dpkg-dev file lintian systemd
    g++-mingw-w64-i686 mingw-w64-tools libwine-dev wine wine64 wine32:i386
    wixl msitools faketime
)

PACKAGES=("${BUILD_AND_RUN[@]}")
with_tests=false
case "${1:-}" in
"") ;;
--tests)
    with_tests=true
    PACKAGES+=("${TEST_LANES[@]}")
    ;;
*)
    echo "usage: setup.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
# npm fetches axe-core for the console's accessibility check; any npm will do, and a Node.js from
# elsewhere may already bring one that Debian's package would clash with.
if $with_tests && ! command -v npm >/dev/null; then
    missing+=(npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    SUDO=(sudo)
fi
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q
     -o DPkg::Lock::Timeout=900 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

echo "setup: installing ${missing[*]}"
# The 32-bit Wine that runs the Windows control needs the i386 architecture.
if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
    "${APT[@]}" update
fi
if ! "${APT[@]}" install --no-install-recommends "${missing[@]}"; then
    "${APT[@]}" update
    "${APT[@]}" install --no-install-recommends "${missing[@]}"
fi
