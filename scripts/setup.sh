#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quick when all are present.
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ clang clang-format pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
    g++-mingw-w64-i686
    libudev-dev umockdev libumockdev-dev libhidapi-dev
    libasound2-dev sox alsa-utils
    qemu-system-x86 seabios busybox-static cpio kmod udev
    libcli11-dev nlohmann-json3-dev libboost-dev
    libmosquitto-dev mosquitto mosquitto-clients openssl libcurl4-openssl-dev libssl-dev
    libphonenumber-dev
    chromium chromium-driver python3-selenium fonts-noto-cjk
    help2man zsh
    mingw-w64-tools libwine-dev wine wine64 wine32:i386
    wixl msitools faketime
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
# npm fetches axe-core for the console's accessibility check; any npm will do, and a Node.js from
# elsewhere may already bring one that Debian's package would clash with.
if ! command -v npm >/dev/null; then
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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
    "${APT[@]}" update
fi
if ! "${APT[@]}" install --no-install-recommends "${missing[@]}"; then
    "${APT[@]}" update
    "${APT[@]}" install --no-install-recommends "${missing[@]}"
fi
