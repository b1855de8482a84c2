#!/usr/bin/env bash
# Runs the COM tests of Velmarik.ocx under Wine, in a private prefix in the build tree: the
# module's imports, registration with regsvr32, the COM host com_client, a VBScript smoke test
# with Wine's cscript, the in-process site test, and unregistration.
#
# Usage: run_com_tests.sh BUILD_DIR   (the 32-bit Windows build tree, built)
set -euo pipefail

BUILD=$(cd "${1:?usage: run_com_tests.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
OCX=$BUILD/server/win32/Velmarik.ocx
CLIENT=$BUILD/tests/wine_com/com_client.exe
SITE_TEST=$BUILD/tests/wine_com/site_test.exe
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
CLSID='{16D20FAA-2543-4DCD-9D59-345969732B46}'
PAGE_CLSID='{495B22F6-BD68-49CB-9E37-03B06AEB3150}'
LIBID='{E022F363-E1E1-41C4-8946-FB561C3A12E2}'
DISPATCH_IID='{4F1789E8-C5EA-4E01-B873-763805B287F7}'
EVENTS_IID='{5748A23C-8098-4182-A4BE-AB53EA7FCED8}'
PROGID='VELMARIK.VelmarikCtrl.1'

SUITE=wine_com
source "$HERE/../wine_session.sh"

for file in "$OCX" "$CLIENT" "$SITE_TEST"; do
    if [ ! -f "$file" ]; then
        echo "wine_com: $file is missing; build the Windows tree first"
        exit 1
    fi
done

# The prefix is shared with the platforms' Wine tests.
wine_session "$BUILD/wineprefix" "$BUILD"

echo "== wine_com: imports and exports of Velmarik.ocx"
headers=$("$OBJDUMP" -p "$OCX")
allowed=" kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll winmm.dll setupapi.dll hid.dll msvcrt.dll "
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
for dll in $imports; do
    case "$allowed" in
        *" $dll "*) ;;
        *) fail "Velmarik.ocx imports $dll" ;;
    esac
done
echo "imports: $(echo $imports)"
if ! grep -Eq '^Name[[:space:]]+[0-9a-f]+[[:space:]]+VELMARIK\.OCX$' <<<"$headers"; then
    fail "the export table does not name the module VELMARIK.OCX"
fi

# The programs run in a directory of the build tree: the recorder makes its "Record" directory
# in the current one.
mkdir -p "$BUILD/wine_com_work"
cd "$BUILD/wine_com_work"

ocx_path=$(timeout 60 winepath -w "$OCX")
smoke_path=$(timeout 60 winepath -w "$HERE/smoke.vbs")
# Whatever an interrupted earlier run left registered.
wine_bounded regsvr32 /u /s "$ocx_path" >/dev/null 2>&1 || true

echo "== wine_com: regsvr32"
expect_status 0 "regsvr32" wine_bounded regsvr32 /s "$ocx_path"
misc_status=$(wine_bounded reg query "HKCR\\CLSID\\$CLSID\\MiscStatus\\1" /ve | tr -d '\r' || true)
if ! grep -Eq 'REG_SZ[[:space:]]+131473$' <<<"$misc_status"; then
    fail "reg query of MiscStatus\\1 gave: $misc_status"
fi

echo "== wine_com: com_client registered"
expect_status 0 "com_client registered" wine_bounded "$CLIENT" registered "$ocx_path"

echo "== wine_com: com_client cycles"
# The module as COM alone loads it: released from a worker thread, and 1,000 loads and unloads.
expect_status 0 "com_client cycles" wine_bounded "$CLIENT" cycles "$ocx_path"

echo "== wine_com: cscript smoke.vbs"
# cscript ends with 0 after a script error too: the script's own exit code 7 and its output
# tell that it ran through.
status=0
output=$(wine_bounded cscript //nologo "$smoke_path" 2>&1 | tr -d '\r') || status=$?
if [ "$status" -ne 7 ]; then
    fail "cscript: exit status $status, expected the script's 7"
fi
expected_output='Init=-1 Long
GetPhoneState=2 Integer
Dial=0
GetSerialNo=0 [] String
SetOutcode=0
getphonestate=2'
echo "$output"
if [ "$output" != "$expected_output" ]; then
    fail "cscript's output differs from the expected lines"
fi

echo "== wine_com: site_test"
expect_status 0 "site_test" wine_bounded "$SITE_TEST"

echo "== wine_com: regsvr32 /u"
expect_status 0 "regsvr32 /u" wine_bounded regsvr32 /u /s "$ocx_path"
for key in "HKCR\\CLSID\\$CLSID" "HKCR\\$PROGID"; do
    if wine_bounded reg query "$key" >/dev/null 2>&1; then
        fail "$key is still registered"
    fi
done
expect_status 0 "com_client unregistered" wine_bounded "$CLIENT" unregistered "$ocx_path"
# Nothing left to unregister: the type library step fails first (SELFREG_E_TYPELIB).
if wine_bounded regsvr32 /u /s "$ocx_path" >/dev/null 2>&1; then
    fail "a second regsvr32 /u succeeded"
fi

echo "== wine_com: regsvr32 /u after the type library's key was deleted by hand"
# Unregistration goes on past the step that fails: the classes and the interfaces go all the
# same, and the failure is reported at the end.
expect_status 0 "regsvr32" wine_bounded regsvr32 /s "$ocx_path"
wine_bounded reg delete "HKCR\\TypeLib\\$LIBID" /f >/dev/null
status=0
wine_bounded regsvr32 /u /s "$ocx_path" >/dev/null 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    fail "regsvr32 /u without the type library's key reported success"
fi
for key in "HKCR\\CLSID\\$CLSID" "HKCR\\$PROGID" "HKCR\\CLSID\\$PAGE_CLSID" \
    "HKCR\\Interface\\$DISPATCH_IID" "HKCR\\Interface\\$EVENTS_IID"; do
    if wine_bounded reg query "$key" >/dev/null 2>&1; then
        fail "$key is left after regsvr32 /u without the type library's key"
    fi
done
expect_status 0 "com_client unregistered, the type library's key gone first" \
    wine_bounded "$CLIENT" unregistered "$ocx_path"

echo "== wine_com: regsvr32 over a damaged registration"
# Registering again repairs what is missing: here the server path and the ProgID's class.
expect_status 0 "regsvr32" wine_bounded regsvr32 /s "$ocx_path"
wine_bounded reg delete "HKCR\\CLSID\\$CLSID\\InprocServer32" /f >/dev/null
wine_bounded reg delete "HKCR\\$PROGID\\CLSID" /f >/dev/null
wine_bounded reg delete "HKCR\\Interface\\$EVENTS_IID" /f >/dev/null
expect_status 0 "regsvr32 over the damage" wine_bounded regsvr32 /s "$ocx_path"
expect_status 0 "com_client after the repair" wine_bounded "$CLIENT" registered "$ocx_path"
expect_status 0 "regsvr32 /u after the repair" wine_bounded regsvr32 /u /s "$ocx_path"

if [ "$failures" -ne 0 ]; then
    echo "wine_com: $failures failure(s)"
    exit 1
fi
echo "wine_com: all passed"
