#!/usr/bin/env bash
# Builds what ships for Windows: the release Velmarik.ocx (optimized, stripped, every runtime
# library linked in, the same bytes from the same sources) and Velmarik.msi, which installs it.
#
# Usage: build_windows.sh [OUT_DIR]   (default out/windows; the build tree is build/windows-release)
#   VELMARIK_BUILD_DIR   another build tree
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=${1:-out/windows}
BUILD=${VELMARIK_BUILD_DIR:-build/windows-release}
WERROR=OFF
if [ "${CI:-}" = "true" ]; then
    WERROR=ON
fi

# No date, locale or time zone of the build machine reaches the products.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export LC_ALL=C TZ=UTC

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DVELMARIK_TESTS=OFF \
    -DVELMARIK_REPRODUCIBLE=ON -DVELMARIK_WERROR="$WERROR" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target velmarik_ocx

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
cp "$BUILD/server/win32/Velmarik.ocx" "$OUT/Velmarik.ocx"

bash scripts/build_msi.sh "$OUT/Velmarik.ocx" "$OUT/Velmarik.msi"

echo "built for Windows:"
(cd "$OUT" && for file in Velmarik.ocx Velmarik.msi; do
    echo "  $OUT/$file  $(stat -c %s "$file") bytes  sha256 $(sha256sum "$file" | cut -d' ' -f1)"
done)
