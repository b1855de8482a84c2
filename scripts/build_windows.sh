#!/usr/bin/env bash
# Builds what ships for Windows: the release Velmarik.ocx (optimized, stripped, every runtime
# library linked in, the same bytes from the same sources) and Velmarik.msi, which installs it.
#
# Usage: build_windows.sh [OUT_DIR]   (default out/windows; the build tree is build/windows-release)
#   VELMARIK_BUILD_DIR   another build tree
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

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

# The package's codes come from what it holds, so that the same sources give the same package:
# the ProductCode from the version alone (a new one for each version, which a major upgrade
# needs), the PackageCode from the version and the bytes of the control and the package source.
WXS=server/win32/Velmarik.wxs
VERSION=$(sed -n 's/^project(Velmarik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
UPGRADE_CODE=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$WXS")
read -r PRODUCT_CODE PACKAGE_CODE < <(python3 - "$UPGRADE_CODE" "$VERSION" "$WXS" "$OUT/Velmarik.ocx" <<'PY'
import hashlib, sys, uuid
upgrade, version, *files = sys.argv[1:]
space = uuid.UUID(upgrade)
content = hashlib.sha256(version.encode())
for name in files:
    content.update(open(name, "rb").read())
print(str(uuid.uuid5(space, "product " + version)).upper(),
      str(uuid.uuid5(space, "package " + content.hexdigest())).upper())
PY
)
# The file version that Windows Installer compares on repair, from the control's own version
# block (VS_FIXEDFILEINFO), which wixl does not read.
FILE_VERSION=$(python3 - "$OUT/Velmarik.ocx" <<'PY'
import struct, sys
image = open(sys.argv[1], "rb").read()
at = image.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("Velmarik.ocx has no version block")
ms, ls = struct.unpack_from("<II", image, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
)
# The package's summary carries the time it was made: that of SOURCE_DATE_EPOCH.
STAMP=(faketime "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
rm -f "$OUT/Velmarik.msi"
# wixl looks for the files of the package relative to the current directory.
(cd "$OUT" && "${STAMP[@]}" wixl --arch x86 -o Velmarik.msi -D OcxPath=Velmarik.ocx \
    -D ProductVersion="$VERSION" -D ProductCode="{$PRODUCT_CODE}" "$ROOT/$WXS")
# A versioned file has a version and a language in the File table and no hash; and the package
# code, which wixl makes up anew on every run, is the one derived above.
"${STAMP[@]}" msibuild "$OUT/Velmarik.msi" \
    -q "UPDATE File SET Version = '$FILE_VERSION', Language = '1033' WHERE File = 'VelmarikOcx'" \
    -q "DELETE FROM MsiFileHash WHERE File_ = 'VelmarikOcx'" \
    -s "Velmarik ActiveX Control Module" "Velmarik Project" "Intel;1033" "{$PACKAGE_CODE}"

echo "built for Windows:"
(cd "$OUT" && for file in Velmarik.ocx Velmarik.msi; do
    echo "  $OUT/$file  $(stat -c %s "$file") bytes  sha256 $(sha256sum "$file" | cut -d' ' -f1)"
done)
