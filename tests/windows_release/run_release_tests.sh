#!/usr/bin/env bash
# Tests what ships for Windows: the samples of docs/windows.md against their files under
# examples/windows, the page's element ids in headless Chromium, and Velmarik.msi under Wine's
# msiexec in a prefix of its own: install, the registry then, the installed control under Wine's
# cscript and under the project's script host (the VBScript sample), a document saved with the
# control, repair, a major upgrade, a refused downgrade, a package of the same version rebuilt
# from a changed control, and uninstall, after which the registry and the prefix's files are as
# they were before and the document still shows the control's picture; then, in a 64-bit prefix,
# the package and regsvr32 with the commands that docs/windows.md gives for 64-bit Windows.
#
# Usage: run_release_tests.sh OUT_DIR BUILD_DIR
#   OUT_DIR    what scripts/build_windows.sh made (Velmarik.ocx, Velmarik.msi)
#   BUILD_DIR  the 32-bit Windows test build, built (its script host; the prefix goes there)
set -euo pipefail

OUT=$(cd "${1:?usage: run_release_tests.sh OUT_DIR BUILD_DIR}" && pwd)
BUILD=$(cd "${2:?usage: run_release_tests.sh OUT_DIR BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OCX=$OUT/Velmarik.ocx
MSI=$OUT/Velmarik.msi
SCRIPT_HOST=$BUILD/tests/wine_host/script_host.exe
DOCUMENT_HOST=$BUILD/tests/wine_host/document_host.exe
PYTHON=/usr/bin/python3  # Debian's, for which python3-selenium is installed
CLSID='{16D20FAA-2543-4DCD-9D59-345969732B46}'
UPGRADE_CODE=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$ROOT/server/win32/Velmarik.wxs")
# What the package's keys and values name; none may be left after uninstall.
OUR_WORDS=(Velmarik "$CLSID" '{495B22F6-BD68-49CB-9E37-03B06AEB3150}'
           '{E022F363-E1E1-41C4-8946-FB561C3A12E2}' '{4F1789E8-C5EA-4E01-B873-763805B287F7}'
           '{5748A23C-8098-4182-A4BE-AB53EA7FCED8}' "$UPGRADE_CODE")

SUITE=windows_release
source "$HERE/../wine_session.sh"

for file in "$OCX" "$MSI" "$SCRIPT_HOST" "$DOCUMENT_HOST"; do
    if [ ! -f "$file" ]; then
        echo "windows_release: $file is missing; run scripts/build_windows.sh and build the Windows tree first"
        exit 1
    fi
done

echo "== windows_release: the Windows samples of docs/windows.md"
"$PYTHON" "$HERE/samples_check.py" readme "$ROOT/docs/windows.md" "$ROOT/examples/windows" ||
    fail "docs/windows.md's samples differ from examples/windows"
if "$PYTHON" -c 'import selenium' 2>/dev/null && [ -x /usr/bin/chromium ] &&
    [ -x /usr/bin/chromedriver ]; then
    timeout 120 "$PYTHON" "$HERE/samples_check.py" page "$ROOT/examples/windows/phone.hta" ||
        fail "the ids of phone.hta"
elif [ "${CI:-}" = "true" ]; then
    fail "chromium, chromium-driver or python3-selenium is missing (scripts/setup.sh installs them)"
else
    echo "windows_release: no Chromium with selenium; the page's ids are not checked"
fi

WORK=$BUILD/windows_release_work
rm -rf "$WORK"
mkdir -p "$WORK"
# The next version's package, from the same control: a new ProductCode, the same UpgradeCode.
VERSION=$(sed -n 's/^project(Velmarik VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
NEXT_VERSION=${VERSION%.*}.$((${VERSION##*.} + 1))
bash "$ROOT/scripts/build_msi.sh" "$OCX" "$WORK/Velmarik-next.msi" "$NEXT_VERSION"
NEXT_MSI=$WORK/Velmarik-next.msi
# That version's package rebuilt from a control that differs (by bytes after its image, which the
# system's loader does not read): a ProductCode of its own, the same version.
mkdir -p "$WORK/rebuilt"
cp "$OCX" "$WORK/rebuilt/Velmarik.ocx"
printf 'rebuilt with a change' >>"$WORK/rebuilt/Velmarik.ocx"
REBUILT_OCX=$WORK/rebuilt/Velmarik.ocx
bash "$ROOT/scripts/build_msi.sh" "$REBUILT_OCX" "$WORK/Velmarik-rebuilt.msi" "$NEXT_VERSION"
REBUILT_MSI=$WORK/Velmarik-rebuilt.msi

wine_session "$BUILD/wineprefix-msi" "$BUILD"
cd "$WORK"

to_windows() {
    timeout 60 winepath -w "$1"
}
msi_path=$(to_windows "$MSI")
next_msi_path=$(to_windows "$NEXT_MSI")
rebuilt_msi_path=$(to_windows "$REBUILT_MSI")
# A 32-bit prefix has one Program Files folder, the 32-bit one.
INSTALL_DIR='C:\Program Files\Velmarik\'
INSTALLED_OCX="$WINEPREFIX/drive_c/Program Files/Velmarik/Velmarik.ocx"

export_registry() {  # name: WORK/name-HKLM.reg and WORK/name-HKCU.reg
    local hive
    for hive in HKLM HKCU; do
        wine_bounded reg export "$hive" "$(to_windows "$WORK/$1-$hive.reg")" /y >/dev/null
    done
}
list_files() {  # name: every file and folder of the prefix's drive C, in WORK/name-files.txt
    (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$WORK/$1-files.txt"
}
expect_installed() {  # what [ocx]: the registry holds the package's entries, the folder its control
    local ocx=${2:-$OCX}
    export_registry "$1"
    "$PYTHON" "$HERE/registry_check.py" installed "$HERE/installed_registry.txt" "$INSTALL_DIR" \
        "$WORK/before-HKLM.reg" "$WORK/$1-HKLM.reg" ||
        fail "$1: the registry differs from installed_registry.txt"
    "$PYTHON" "$HERE/registry_check.py" removed "$WORK/before-HKCU.reg" "$WORK/$1-HKCU.reg" ||
        fail "$1: the package wrote to HKEY_CURRENT_USER"
    cmp -s "$ocx" "$INSTALLED_OCX" || fail "$1: the installed Velmarik.ocx is not the built one"
}
# A GUID as Windows Installer's keys name it: each group's hex digits reversed, the last two
# groups byte by byte.
packed_guid() {
    "$PYTHON" -c 'import sys, uuid
hexa = uuid.UUID(sys.argv[1]).hex.upper()
print(hexa[7::-1] + hexa[11:7:-1] + hexa[15:11:-1] +
      "".join(hexa[i + 1] + hexa[i] for i in range(16, 32, 2)))' "$1"
}
# The product codes that Windows Installer has under the package's UpgradeCode, packed.
products_of_upgrade_code() {
    { wine_bounded reg query \
        "HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$(packed_guid "$UPGRADE_CODE")" 2>/dev/null ||
        true; } | tr -d '\r' | awk '$2 == "REG_SZ" { print $1 }' | sort | paste -sd' '
}
product_code() {  # msi: its ProductCode, packed
    packed_guid "$(msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')"
}
NEXT_PRODUCT=$(product_code "$NEXT_MSI")
REBUILT_PRODUCT=$(product_code "$REBUILT_MSI")
[ "$REBUILT_PRODUCT" != "$NEXT_PRODUCT" ] || fail "a changed control's package has the same ProductCode"

# Whatever an interrupted earlier run left installed.
wine_bounded msiexec /x "$rebuilt_msi_path" /qn >/dev/null 2>&1 || true
wine_bounded msiexec /x "$next_msi_path" /qn >/dev/null 2>&1 || true
wine_bounded msiexec /x "$msi_path" /qn >/dev/null 2>&1 || true
# Wine's cscript registers its own type library the first time it runs; that is not ours.
printf 'WScript.Quit 0\n' >"$WORK/nothing.vbs"
wine_bounded cscript //nologo "$(to_windows "$WORK/nothing.vbs")" >/dev/null 2>&1 || true
export_registry before
list_files before

echo "== windows_release: msiexec /i Velmarik.msi /qn"
expect_status 0 "msiexec /i" wine_bounded msiexec /i "$msi_path" /qn
expect_installed installed

echo "== windows_release: the installed control under Wine's cscript"
# cscript ends with 0 after a script error too: the script's exit code 7 says it ran through.
status=0
output=$(wine_bounded cscript //nologo "$(to_windows "$HERE/installed.vbs")" 2>&1 | tr -d '\r') ||
    status=$?
echo "$output"
[ "$status" -eq 7 ] || fail "cscript installed.vbs: exit status $status, expected 7"
[ "$output" = $'Init=-1 Long\nGetPhoneState=2 Integer' ] || fail "cscript installed.vbs: output above"

echo "== windows_release: a document saved with the installed control"
rm -f "$WORK/document.stg"
expect_status 0 "document_host save" wine_bounded "$DOCUMENT_HOST" save "$(to_windows "$WORK/document.stg")"

echo "== windows_release: phone.vbs of docs/windows.md under the script host"
# The sample waits for events for ever; the host ends it after two seconds (exit code 124).
status=0
output=$(wine_bounded "$SCRIPT_HOST" -timeout:2 "$(to_windows "$ROOT/examples/windows/phone.vbs")" |
    tr -d '\r') || status=$?
echo "$output"
[ "$status" -eq 124 ] || fail "phone.vbs: exit status $status, expected the host's time-out 124"
[ "$output" = $'no adapter yet; plug one in\nscript_host: time-out after 2 s' ] ||
    fail "phone.vbs: output above"

echo "== windows_release: repair"
rm -f "$INSTALLED_OCX"
wine_bounded reg delete "HKLM\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" /f >/dev/null
# What Add/Remove Programs' repair runs (Wine's msiexec has no /f for a package file).
expect_status 0 "msiexec repair" \
    wine_bounded msiexec /i "$msi_path" REINSTALL=ALL REINSTALLMODE=amus /qn
expect_installed repaired

echo "== windows_release: upgrade to $NEXT_VERSION"
expect_status 0 "msiexec /i the next version" wine_bounded msiexec /i "$next_msi_path" /qn
expect_installed upgraded
products=$(products_of_upgrade_code)
[ "$products" = "$NEXT_PRODUCT" ] ||
    fail "after the upgrade, the products of the UpgradeCode are [$products], not the new one alone"

echo "== windows_release: the older package refuses to install over the newer"
# 1603, of which the exit status keeps the low byte.
expect_status $((1603 & 255)) "msiexec /i the older version" wine_bounded msiexec /i "$msi_path" /qn
expect_installed downgrade-refused
products=$(products_of_upgrade_code)
[ "$products" = "$NEXT_PRODUCT" ] ||
    fail "after the refused downgrade, the products of the UpgradeCode are [$products]"

echo "== windows_release: the package of the same version rebuilt from a changed control"
# Installed over the one of that version, it replaces it: the old product goes, the new file is
# there, and the control runs.
expect_status 0 "msiexec /i the rebuilt package" wine_bounded msiexec /i "$rebuilt_msi_path" /qn
expect_installed rebuilt "$REBUILT_OCX"
products=$(products_of_upgrade_code)
[ "$products" = "$REBUILT_PRODUCT" ] ||
    fail "after the rebuilt package, the products of the UpgradeCode are [$products], not its own alone"
status=0
output=$(wine_bounded cscript //nologo "$(to_windows "$HERE/installed.vbs")" 2>&1 | tr -d '\r') ||
    status=$?
[ "$status" -eq 7 ] && [ "$output" = $'Init=-1 Long\nGetPhoneState=2 Integer' ] ||
    fail "the rebuilt control under cscript: exit status $status, output: $output"
# The same package once more is the installed product: nothing changes.
expect_status 0 "msiexec /i the rebuilt package again" \
    wine_bounded msiexec /i "$rebuilt_msi_path" /qn
expect_installed rebuilt-again "$REBUILT_OCX"

echo "== windows_release: msiexec /x /qn"
expect_status 0 "msiexec /x" wine_bounded msiexec /x "$rebuilt_msi_path" /qn
export_registry removed
list_files removed
for hive in HKLM HKCU; do
    "$PYTHON" "$HERE/registry_check.py" removed "$WORK/before-$hive.reg" "$WORK/removed-$hive.reg" \
        "${OUR_WORDS[@]}" || fail "uninstall left $hive other than it was"
done
if ! diff "$WORK/before-files.txt" "$WORK/removed-files.txt"; then
    fail "uninstall left the prefix's files other than they were"
fi
if grep -i velmarik "$WORK/removed-files.txt"; then
    fail "uninstall left the files above"
fi

echo "== windows_release: the document opened and drawn with the control removed"
expect_status 0 "document_host draw" wine_bounded "$DOCUMENT_HOST" draw \
    "$(to_windows "$WORK/document.stg")" "$(to_windows "$OCX")"

# The commands of docs/windows.md for 64-bit Windows, in a 64-bit prefix: the package installs
# into the 32-bit Program Files folder and the 32-bit registry view, and the 32-bit script host
# and regsvr32 in SysWOW64 reach the control. (Wine's 64-bit cscript creates the 32-bit control as well, so the
# failure that Windows gives there is not shown here.)
echo "== windows_release: a 64-bit prefix"
stop_wine
wine_session "$BUILD/wineprefix-msi64" "$BUILD" win64
INSTALLED_OCX64="$WINEPREFIX/drive_c/Program Files (x86)/Velmarik/Velmarik.ocx"
WOW_CLASS_KEY="HKLM\\Software\\Classes\\Wow6432Node\\CLSID\\$CLSID\\InprocServer32"
installed_vbs=$(to_windows "$HERE/installed.vbs")
ocx_path=$(to_windows "$OCX")
# The one a command prompt runs: %SystemRoot%\SysWOW64\cscript.exe, as docs/windows.md gives it;
# each word its own argument, so that a path with blanks reaches it quoted.
expect_wow_cscript() {  # what
    local status=0 output
    output=$(wine_bounded cmd /c "%SystemRoot%\\SysWOW64\\cscript.exe" //nologo "$installed_vbs" 2>&1 |
        tr -d '\r') || status=$?
    echo "$output"
    [ "$status" -eq 7 ] && [ "$output" = $'Init=-1 Long\nGetPhoneState=2 Integer' ] ||
        fail "$1: SysWOW64\\cscript.exe installed.vbs: exit status $status, output above"
}
wow_class_path() {
    { wine_bounded reg query "$WOW_CLASS_KEY" /ve 2>/dev/null || true; } | tr -d '\r' |
        sed -n 's/^ *(Default) *REG_SZ *//p'
}

# Whatever an interrupted earlier run left installed or registered.
wine_bounded msiexec /x "$msi_path" /qn >/dev/null 2>&1 || true
wine_bounded cmd /c "%SystemRoot%\\SysWOW64\\regsvr32.exe" /u /s "$ocx_path" >/dev/null 2>&1 || true

expect_status 0 "64-bit: msiexec /i" wine_bounded msiexec /i "$msi_path" /qn
cmp -s "$OCX" "$INSTALLED_OCX64" || fail "64-bit: Velmarik.ocx is not in Program Files (x86)"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Velmarik" ] || fail "64-bit: a folder in Program Files"
[ "$(wow_class_path)" = 'C:\Program Files (x86)\Velmarik\Velmarik.ocx' ] ||
    fail "64-bit: the 32-bit view's InprocServer32 is [$(wow_class_path)]"
expect_wow_cscript "64-bit, installed"
expect_status 0 "64-bit: msiexec /x" wine_bounded msiexec /x "$msi_path" /qn
[ ! -e "$INSTALLED_OCX64" ] || fail "64-bit: Velmarik.ocx stayed after uninstall"
[ -z "$(wow_class_path)" ] || fail "64-bit: the class stayed registered after uninstall"

expect_status 0 "64-bit: SysWOW64\\regsvr32" \
    wine_bounded cmd /c "%SystemRoot%\\SysWOW64\\regsvr32.exe" /s "$ocx_path"
[ "$(wow_class_path)" = "$ocx_path" ] ||
    fail "64-bit: after regsvr32, the 32-bit view's InprocServer32 is [$(wow_class_path)]"
expect_wow_cscript "64-bit, regsvr32"
expect_status 0 "64-bit: SysWOW64\\regsvr32 /u" \
    wine_bounded cmd /c "%SystemRoot%\\SysWOW64\\regsvr32.exe" /u /s "$ocx_path"
[ -z "$(wow_class_path)" ] || fail "64-bit: the class stayed registered after regsvr32 /u"

if [ "$failures" -ne 0 ]; then
    echo "windows_release: $failures failure(s)"
    exit 1
fi
echo "windows_release: all passed"
