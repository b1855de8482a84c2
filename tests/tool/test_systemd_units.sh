#!/usr/bin/env bash
# The installed systemd units as systemd itself reads them: systemd-analyze verify finds nothing
# to say of any (an unknown key, a wrong value, a missing program or man page all count), the
# system units rate 3.0 at most in systemd-analyze security, every unit keeps what the service
# writes to its user (UMask=0077, the state folder 0700; the installed tool, run under that
# mask, makes a recording 0600 in a Record folder 0700), and systemd-sysusers takes the user's
# file. Usage: test_systemd_units.sh PREFIX
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
status=0
max_exposure=3.0
for unit in user/velmarik-serve system/velmarik-serve system/velmarik-mqtt; do
    manager=${unit%%/*}
    name=${unit#*/}.service
    file=$prefix/lib/systemd/$unit.service
    # The unit names the program under the prefix it was installed into, in quotes where the
    # path holds a blank.
    command=${name#velmarik-}
    command=${command%.service}
    exec=$prefix/bin/velmarik
    [[ $exec == *" "* ]] && exec="\"$exec\""
    grep -qF "ExecStart=$exec $command " "$file" ||
        { echo "FAIL $unit: ExecStart is not $exec $command"; status=1; }
    cp "$file" "$work/$name"
    flags=()
    [ "$manager" = user ] && flags=(--user)
    if ! said=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$prefix/share/man" \
        timeout 60 systemd-analyze "${flags[@]}" verify "$work/$name" 2>&1) ||
        [ -n "$said" ]; then
        echo "FAIL $unit: $said"
        status=1
    else
        echo "ok   $unit verified"
    fi
    for setting in UMask=0077 StateDirectoryMode=0700; do
        grep -qx "$setting" "$file" || { echo "FAIL $unit: no $setting"; status=1; }
    done
    if [ "$manager" = system ]; then
        said=$(timeout 60 systemd-analyze security --offline=yes "$work/$name" 2>&1) || true
        exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$said")
        if [ -z "$exposure" ]; then
            echo "FAIL $unit: systemd-analyze security said: $said"
            status=1
        elif awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
            echo "FAIL $unit: exposure $exposure, above $max_exposure:"
            grep '✗' <<<"$said" || true
            status=1
        else
            echo "ok   $unit: exposure $exposure"
        fi
    fi
done

# What the units' mask makes of a recording: the tool creates the folder and the file with the
# modes the mask leaves (0777 and 0666 before it).
mask=$(sed -n 's/^UMask=//p' "$prefix/lib/systemd/system/velmarik-serve.service")
mkdir "$work/state"
if ! said=$(cd "$work/state" && umask "$mask" &&
    printf 'StartRecordFile 0 a.wav 1\nsleep 500\nStopRecord 0\n' |
    timeout 60 "$prefix/bin/velmarik" --simulate run - 2>&1); then
    echo "FAIL recording under UMask=$mask: $said"
    status=1
else
    modes="$(stat -c %a "$work/state/Record") $(stat -c %a "$work/state/Record/a.wav" 2>&1)"
    if [ "$modes" != "700 600" ]; then
        echo "FAIL recording under UMask=$mask: Record and a.wav have the modes $modes, not 700 600"
        status=1
    else
        echo "ok   recording under UMask=$mask: Record 700, a.wav 600"
    fi
fi

if ! said=$(timeout 60 systemd-sysusers --dry-run --root="$work/root" "$prefix/lib/sysusers.d/velmarik.conf" 2>&1) ||
    ! grep -q "velmarik" <<<"$said"; then
    echo "FAIL sysusers: $said"
    status=1
else
    echo "ok   sysusers"
fi
exit $status
