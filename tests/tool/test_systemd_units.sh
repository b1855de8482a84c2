#!/usr/bin/env bash
# The installed systemd units as systemd itself reads them: systemd-analyze verify finds nothing
# to say of either (an unknown key, a wrong value, a missing program or man page all count), and
# systemd-sysusers takes the user's file. Usage: test_systemd_units.sh PREFIX
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
status=0
for manager in user system; do
    # The unit names the program under the prefix it was installed into, in quotes where the
    # path holds a blank.
    exec=$prefix/bin/velmarik
    [[ $exec == *" "* ]] && exec="\"$exec\""
    grep -qF "ExecStart=$exec serve " "$prefix/lib/systemd/$manager/velmarik-serve.service" ||
        { echo "FAIL $manager unit: ExecStart is not $exec"; status=1; }
    cp "$prefix/lib/systemd/$manager/velmarik-serve.service" "$work/velmarik-serve.service"
    flags=()
    [ "$manager" = user ] && flags=(--user)
    if ! said=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$prefix/share/man" \
        timeout 60 systemd-analyze "${flags[@]}" verify "$work/velmarik-serve.service" 2>&1) ||
        [ -n "$said" ]; then
        echo "FAIL $manager unit: $said"
        status=1
    else
        echo "ok   $manager unit"
    fi
done
if ! said=$(timeout 60 systemd-sysusers --dry-run --root="$work/root" "$prefix/lib/sysusers.d/velmarik.conf" 2>&1) ||
    ! grep -q "velmarik" <<<"$said"; then
    echo "FAIL sysusers: $said"
    status=1
else
    echo "ok   sysusers"
fi
exit $status
