#!/usr/bin/env bash
# Builds Velmarik.msi around a release Velmarik.ocx with wixl, from server/win32/Velmarik.wxs:
# the same package from the same control, sources and SOURCE_DATE_EPOCH. build_windows.sh runs
# it; the upgrade tests run it with a version of their own.
#
# Usage: build_msi.sh OCX MSI [PRODUCT_VERSION]   (default: the project's version in CMakeLists.txt)
set -euo pipefail
OCX=$(cd "$(dirname "${1:?usage: build_msi.sh OCX MSI [PRODUCT_VERSION]}")" && pwd)/$(basename "$1")
MSI=${2:?usage: build_msi.sh OCX MSI [PRODUCT_VERSION]}
mkdir -p "$(dirname "$MSI")"
MSI=$(cd "$(dirname "$MSI")" && pwd)/$(basename "$MSI")
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export LC_ALL=C TZ=UTC

# The package's codes come from what it holds, so that the same sources give the same package
# and a package that holds anything else has codes of its own: the ProductCode and the PackageCode
# both from the version and the bytes of the control and the package source. A new ProductCode is
# what a major upgrade replaces the installed product for, so a control rebuilt with a change
# replaces the installed one even at the same version (the upgrade's version range takes the
# package's own version in, below).
WXS=server/win32/Velmarik.wxs
VERSION=${3:-$(sed -n 's/^project(Velmarik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
UPGRADE_CODE=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$WXS")
read -r PRODUCT_CODE PACKAGE_CODE < <(python3 - "$UPGRADE_CODE" "$VERSION" "$WXS" "$OCX" <<'PY'
import hashlib, sys, uuid
upgrade, version, *files = sys.argv[1:]
space = uuid.UUID(upgrade)
content = hashlib.sha256(version.encode())
for name in files:
    content.update(open(name, "rb").read())
print(str(uuid.uuid5(space, "product " + content.hexdigest())).upper(),
      str(uuid.uuid5(space, "package " + content.hexdigest())).upper())
PY
)
# The file version that Windows Installer compares on repair, from the control's own version
# block (VS_FIXEDFILEINFO), which wixl does not read.
FILE_VERSION=$(python3 - "$OCX" <<'PY'
import struct, sys
image = open(sys.argv[1], "rb").read()
at = image.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("Velmarik.ocx has no version block")
ms, ls = struct.unpack_from("<II", image, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
)
# The package's summary carries the time it was made: that of SOURCE_DATE_EPOCH, a clock that
# stands still (-f).
STAMP=(faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# wixl looks for the files of the package relative to the current directory.
# The cabinet records the file's modification time.
cp "$OCX" "$WORK/Velmarik.ocx"
touch -d "@$SOURCE_DATE_EPOCH" "$WORK/Velmarik.ocx"
(cd "$WORK" && "${STAMP[@]}" wixl --arch x86 -o Velmarik.msi -D OcxPath=Velmarik.ocx \
    -D ProductVersion="$VERSION" -D ProductCode="{$PRODUCT_CODE}" "$ROOT/$WXS")
# A versioned file has a version and a language in the File table and no hash; the upgrade finds
# installed products up to and including this version (msidbUpgradeAttributesMigrateFeatures
# and VersionMaxInclusive; the attributes are part of the row's key, so the row is made anew),
# wixl's MajorUpgrade having no AllowSameVersionUpgrades; and the
# package code, which wixl makes up anew on every run, is the one derived above.
"${STAMP[@]}" msibuild "$WORK/Velmarik.msi" \
    -q "UPDATE File SET Version = '$FILE_VERSION', Language = '1033' WHERE File = 'VelmarikOcx'" \
    -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
    -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{$UPGRADE_CODE}', '$VERSION', 513, 'WIX_UPGRADE_DETECTED')" \
    -q "DELETE FROM MsiFileHash WHERE File_ = 'VelmarikOcx'" \
    -s "Velmarik ActiveX Control Module" "Velmarik Project" "Intel;1033" "{$PACKAGE_CODE}"
mv "$WORK/Velmarik.msi" "$MSI"
