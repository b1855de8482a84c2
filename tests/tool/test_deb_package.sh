#!/usr/bin/env bash
# cpack -G DEB, then the packages as Debian's tools see them: lintian finds no error; every
# binary is stripped, with its debug information in a -dbgsym package under its build ID, and
# built hardened; every package has its copyright and changelog. Then the packages installed by
# the scratch-root lines of docs/packaging.md, as they stand (so that this machine's own system
# stays as it is), the installed tool run, the packages removed by those lines, and nothing of
# them left behind; and the maintainer scripts for each of dpkg's actions.
# Usage: test_deb_package.sh SOURCE_DIR BUILD_DIR VERSION HARDENING…
# HARDENING: what every binary must show, of pie relro now stack-protector fortify.
set -euo pipefail
source_dir=$1
build=$2
version=$3
shift 3
hardening=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

(cd "$build" && timeout 300 cpack --config CPackConfig.cmake -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
out=$work/out
packages=(libvelmarik1 libvelmarik-dev velmarik python3-velmarik)
debug_packages=(libvelmarik1-dbgsym velmarik-dbgsym python3-velmarik-dbgsym)
made=$(cd "$out" && ls -1 ./*.deb ./*.ddeb | sed 's|^\./||' | sort | tr '\n' ' ')
expected=$(for p in "${packages[@]}"; do echo "${p}_${version}_$arch.deb"; done
    for p in "${debug_packages[@]}"; do echo "${p}_${version}_$arch.ddeb"; done)
expected=$(sort <<<"$expected" | tr '\n' ' ')
if [ "$made" != "$expected" ]; then
    echo "FAIL cpack made: $made"
    echo "     instead of: $expected"
    exit 1
fi
echo "ok   $made"

# lintian: errors fail the test; warnings are shown.
if ! said=$(cd "$out" && timeout 300 lintian --fail-on error --tag-display-limit 0 ./*.deb ./*.ddeb 2>&1); then
    echo "FAIL lintian:"
    echo "$said"
    status=1
else
    echo "ok   lintian: no error"
    grep -E '^[WE]: ' <<<"$said" | sed 's/^/     /' || true
fi

# Each package unpacked on its own.
mkdir "$work/tree"
for deb in "$out"/*.deb "$out"/*.ddeb; do
    name=$(dpkg-deb --field "$deb" Package)
    dpkg-deb -x "$deb" "$work/tree/$name"
done

for name in "${packages[@]}"; do
    doc=$work/tree/$name/usr/share/doc/$name
    if ! grep -q '^License: Expat' "$doc/copyright" 2>/dev/null ||
        ! grep -q 'MIT License' "$doc/copyright"; then
        echo "FAIL $name: no copyright naming the MIT (Expat) licence in /usr/share/doc/$name"
        status=1
    elif ! head -1 <(gzip -dc "$doc/changelog.gz" 2>&1) | grep -qF "velmarik ($version) "; then
        echo "FAIL $name: /usr/share/doc/$name/changelog.gz does not start with velmarik ($version)"
        status=1
    else
        echo "ok   $name: copyright and changelog.gz"
    fi
done
for name in "${debug_packages[@]}"; do
    if [ "$(readlink "$work/tree/$name/usr/share/doc/$name")" != "${name%-dbgsym}" ]; then
        echo "FAIL $name: /usr/share/doc/$name is no link to ${name%-dbgsym}"
        status=1
    fi
done

# The multiarch folder, and the compressed man page.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in libvelmarik1:/usr/lib/$multiarch/libvelmarik.so.1 \
    libvelmarik-dev:/usr/lib/$multiarch/libvelmarik.so \
    libvelmarik-dev:/usr/lib/$multiarch/pkgconfig/velmarik.pc \
    libvelmarik-dev:/usr/lib/$multiarch/cmake/velmarik/velmarikConfig.cmake \
    libvelmarik-dev:/usr/include/velmarik/velmarik.h \
    velmarik:/usr/share/man/man1/velmarik.1.gz \
    python3-velmarik:/usr/lib/python3/dist-packages/velmarik/__init__.py \
    python3-velmarik:/usr/lib/python3/dist-packages/velmarik/__init__.pyi; do
    if [ ! -e "$work/tree/${path%%:*}/${path#*:}" ] && [ ! -L "$work/tree/${path%%:*}/${path#*:}" ]; then
        echo "FAIL ${path%%:*} does not hold ${path#*:}"
        status=1
    fi
done

# Every ELF file: stripped, its debug information in a -dbgsym package under its build ID, and
# hardened as asked, read from its headers as hardening-check reads them.
elf_count=0
while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'^\x7fELF' || continue
    elf_count=$((elf_count + 1))
    shown=${file#"$work/tree/"}
    if readelf -SW "$file" | grep -qE ' \.(debug_[a-z]+|symtab) '; then
        echo "FAIL $shown is not stripped"
        status=1
    fi
    build_id=$(readelf -nW "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    package=${shown%%/*}
    debug=$work/tree/$package-dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    if [ -z "$build_id" ] || ! readelf -SW "$debug" 2>/dev/null | grep -q ' \.debug_info '; then
        echo "FAIL $shown: no debug information for build ID '$build_id' in $package-dbgsym"
        status=1
    fi
    headers=$(readelf -hlW "$file")
    dynamic=$(readelf -dW "$file")
    symbols=$(readelf -W --dyn-syms "$file")
    missing=()
    for property in "${hardening[@]}"; do
        case $property in
        pie) grep -q 'Type: *DYN' <<<"$headers" &&
            { [[ $shown != */bin/* ]] || grep -q 'FLAGS_1.*PIE' <<<"$dynamic"; } || missing+=(pie) ;;
        relro) grep -q 'GNU_RELRO' <<<"$headers" || missing+=(relro) ;;
        now) grep -qE 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || missing+=(now) ;;
        stack-protector) grep -q '__stack_chk_fail' <<<"$symbols" || missing+=(stack-protector) ;;
        fortify) grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || missing+=(fortify) ;;
        *) echo "FAIL unknown hardening property $property"; exit 2 ;;
        esac
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "FAIL $shown is built without: ${missing[*]}"
        status=1
    else
        echo "ok   $shown: stripped, debug information in $package-dbgsym, ${hardening[*]}"
    fi
done < <(find "$work/tree/libvelmarik1" "$work/tree/velmarik" "$work/tree/python3-velmarik" -type f -print0)
[ "$elf_count" -ge 3 ] || { echo "FAIL only $elf_count ELF files in the packages"; status=1; }

# The maintainer scripts on a running system, with systemd, udev and sysusers stood in for by
# commands that only note their arguments (and the marker directories that say whether systemd
# and udev run moved into the scratch directory): what each of dpkg's actions asks of them.
control=$work/control
dpkg-deb -e "$out/velmarik_${version}_$arch.deb" "$control"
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
installed="systemd-sysusers /usr/lib/sysusers.d/velmarik.conf
udevadm control --reload-rules
udevadm trigger --subsystem-match=hidraw --action=change
systemctl daemon-reload"
# Twice each: dpkg may run a script again after a failure elsewhere.
for round in 1 2; do
    maintainer "$installed" postinst configure "" || status=1
    maintainer "$installed
systemctl try-restart velmarik-serve.service velmarik-mqtt.service" postinst configure 0.9.0 || status=1
    maintainer "" prerm upgrade 1.0.0 || status=1
    maintainer "systemctl stop velmarik-serve.service velmarik-mqtt.service" prerm remove || status=1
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

# The scratch root, by docs/packaging.md's own lines: those of its block marked "scratch root",
# but the first, which makes the folder, run in the packages' folder with root set here.
doc=$source_dir/docs/packaging.md
lines=$(awk '/<!-- scratch root/ { found = 1; next } found && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit } inside { print }' "$doc")
[ "$(head -1 <<<"$lines")" = 'root=$(mktemp -d)' ] ||
    { echo "FAIL $doc has no scratch-root block starting root=\$(mktemp -d)"; exit 1; }
install_lines=$(sed -n '2,/--version$/p' <<<"$lines")
remove_lines=$(sed -n '/--version$/,$p' <<<"$lines" | tail -n +2)
root=$work/root
mkdir "$root"
# What the packages install, as dpkg says, to check against what is left.
run_doc() {  # lines, log
    (cd "$out" && root=$root && eval "$1") >"$2" 2>&1
}
if ! run_doc "$install_lines" "$work/install.log"; then
    echo "FAIL the scratch-root install of docs/packaging.md:"
    cat "$work/install.log"
    exit 1
fi
said=$(tail -1 "$work/install.log")
if [ "$said" != "velmarik $version" ]; then
    echo "FAIL the installed velmarik --version says: $said"
    status=1
else
    echo "ok   installed by docs/packaging.md's lines: $said"
fi
for path in /usr/bin/velmarik /usr/lib/$multiarch/libvelmarik.so.1 /usr/include/velmarik/velmarik.h \
    /usr/lib/$multiarch/pkgconfig/velmarik.pc /usr/lib/$multiarch/cmake/velmarik/velmarikConfig.cmake \
    /usr/lib/udev/rules.d/70-velmarik.rules /usr/share/man/man1/velmarik.1.gz \
    /usr/share/bash-completion/completions/velmarik /usr/share/zsh/vendor-completions/_velmarik \
    /usr/lib/systemd/user/velmarik-serve.service /usr/lib/systemd/system/velmarik-serve.service \
    /usr/lib/systemd/system/velmarik-mqtt.service /usr/lib/sysusers.d/velmarik.conf \
    /usr/share/doc/velmarik/copyright /usr/share/doc/libvelmarik1/changelog.gz \
    /usr/lib/python3/dist-packages/velmarik/__init__.py /usr/share/doc/python3-velmarik/copyright; do
    if ! dpkg --root="$root" -S "$path" >/dev/null 2>&1 || [ ! -e "$root$path" ]; then
        echo "FAIL the packages do not install $path"
        status=1
    fi
done
if [ -n "${VELMARIK_SANITIZED:-}" ]; then
    # A module built with the sanitizers cannot load into the system's interpreter.
    echo "ok   python3-velmarik import skipped: the build has the sanitizers"
elif said=$(cd "$work" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import velmarik; c = velmarik.Control(simulate=1); assert c.Init() == 0; c.close(); print(velmarik.__file__)' 2>&1) &&
    [ "$said" = "$root/usr/lib/python3/dist-packages/velmarik/__init__.py" ]; then
    echo "ok   python3-velmarik imports from the scratch root"
else
    echo "FAIL python3-velmarik from the scratch root: $said"
    status=1
fi
for unit in velmarik-serve velmarik-mqtt; do
    grep -q "^ExecStart=/usr/bin/velmarik ${unit#velmarik-} " "$root/usr/lib/systemd/system/$unit.service" ||
        { echo "FAIL $unit.service does not run /usr/bin/velmarik"; status=1; }
done

if ! run_doc "$remove_lines" "$work/remove.log"; then
    echo "FAIL the removal of docs/packaging.md:"
    cat "$work/remove.log"
    exit 1
fi
for name in "${packages[@]}"; do
    if dpkg --root="$root" -s "$name" 2>/dev/null | grep -q '^Status: install'; then
        echo "FAIL $name still installed after the removal"
        status=1
    fi
done
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
    ! -path './var/lib/dpkg/*')
if [ -n "$left" ]; then
    echo "FAIL left after the removal: $left"
    status=1
else
    echo "ok   removed by docs/packaging.md's lines, nothing left"
fi
exit $status
