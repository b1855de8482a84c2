#!/usr/bin/env bash
# cpack -G DEB, then the package installed with dpkg into a scratch root of its own (so that this
# machine's own system stays as it is), the installed tool run, the package removed, and nothing
# of it left behind. Usage: test_deb_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && timeout 300 cpack --config CPackConfig.cmake -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; exit 1; }
deb=("$work"/out/velmarik_"$version"_*.deb)
[ -f "${deb[0]}" ] || { echo "FAIL no velmarik_${version}_*.deb"; ls "$work/out"; exit 1; }
echo "ok   $(basename "${deb[0]}")"

# The maintainer scripts on a running system, with systemd, udev and sysusers stood in for by
# commands that only note their arguments (and the marker directories that say whether systemd
# and udev run moved into the scratch directory): what each of dpkg's actions asks of them.
control=$work/control
dpkg-deb -e "${deb[0]}" "$control"
stubs=$work/stubs
mkdir -p "$stubs" "$work/run/systemd/system" "$work/run/udev"
for command in systemctl udevadm systemd-sysusers; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$work/calls" >"$stubs/$command"
    chmod +x "$stubs/$command"
done
for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || { echo "FAIL the package has no executable $script"; exit 1; }
    sed "s|/run/systemd/system|$work/run/systemd/system|g; s|/run/udev|$work/run/udev|g" \
        "$control/$script" >"$work/$script"
done
maintainer() {  # expected calls (one per line, in order), script, dpkg's arguments…
    local expected=$1 script=$2
    shift 2
    : >"$work/calls"
    # The stand-ins alone on PATH: a command the scripts call that has none fails the test
    # rather than reaching this machine.
    if ! (unset DPKG_ROOT; PATH="$stubs" /bin/sh "$work/$script" "$@"); then
        echo "FAIL $script $* failed"
        return 1
    fi
    if [ "$(cat "$work/calls")" != "$expected" ]; then
        printf 'FAIL %s %s called\n%s\ninstead of\n%s\n' "$script" "$*" "$(cat "$work/calls")" "$expected"
        return 1
    fi
    echo "ok   $script $*"
}
status=0
installed="systemd-sysusers /usr/lib/sysusers.d/velmarik.conf
udevadm control --reload-rules
udevadm trigger --subsystem-match=hidraw --action=change
systemctl daemon-reload"
# Twice each: dpkg may run a script again after a failure elsewhere.
for round in 1 2; do
    maintainer "$installed" postinst configure "" || status=1
    maintainer "$installed
systemctl try-restart velmarik-serve.service" postinst configure 0.9.0 || status=1
    maintainer "" prerm upgrade 1.0.0 || status=1
    maintainer "systemctl stop velmarik-serve.service" prerm remove || status=1
    maintainer "" postrm upgrade 1.0.0 || status=1
    maintainer "udevadm control --reload-rules
systemctl daemon-reload" postrm remove || status=1
    maintainer "" postrm purge || status=1
done
# Without systemd or udev running (a container, a chroot) they ask nothing of either.
rmdir "$work/run/systemd/system" "$work/run/udev"
maintainer "systemd-sysusers /usr/lib/sysusers.d/velmarik.conf" postinst configure 0.9.0 || status=1
maintainer "" prerm remove || status=1
maintainer "" postrm remove || status=1

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The maintainer scripts run outside the root with DPKG_ROOT set, and leave such an install
# alone; the libraries the package depends on are those of this machine.
dpkg_root=(timeout 120 dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)

"${dpkg_root[@]}" -i "${deb[0]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for path in /usr/bin/velmarik /usr/include/velmarik/velmarik.h /usr/lib/pkgconfig/velmarik.pc \
    /usr/lib/cmake/velmarik/velmarikConfig.cmake /usr/lib/udev/rules.d/70-velmarik.rules \
    /usr/share/man/man1/velmarik.1 /usr/share/bash-completion/completions/velmarik \
    /usr/share/zsh/vendor-completions/_velmarik /usr/lib/systemd/user/velmarik-serve.service \
    /usr/lib/systemd/system/velmarik-serve.service /usr/lib/sysusers.d/velmarik.conf; do
    if ! "${dpkg_root[@]}" -S "$path" >/dev/null 2>&1 || [ ! -e "$root$path" ]; then
        echo "FAIL the package does not install $path"
        status=1
    fi
done
grep -q "^ExecStart=/usr/bin/velmarik serve " "$root/usr/lib/systemd/system/velmarik-serve.service" ||
    { echo "FAIL the system unit does not run /usr/bin/velmarik"; status=1; }
said=$(timeout 60 "$root/usr/bin/velmarik" --version)
if [ "$said" != "velmarik $version" ]; then
    echo "FAIL the installed velmarik --version says: $said"
    status=1
else
    echo "ok   installed: $said"
fi

"${dpkg_root[@]}" -r velmarik >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
if "${dpkg_root[@]}" -s velmarik 2>/dev/null | grep -q '^Status: install'; then
    echo "FAIL still installed after dpkg -r"
    status=1
fi
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
    ! -path './var/lib/dpkg/*')
if [ -n "$left" ]; then
    echo "FAIL left after dpkg -r: $left"
    status=1
else
    echo "ok   removed, nothing left"
fi
exit $status
