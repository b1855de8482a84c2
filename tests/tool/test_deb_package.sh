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

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The maintainer scripts run outside the root with DPKG_ROOT set, and leave such an install
# alone; the libraries the package depends on are those of this machine.
dpkg_root=(timeout 120 dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)

"${dpkg_root[@]}" -i "${deb[0]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
status=0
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
