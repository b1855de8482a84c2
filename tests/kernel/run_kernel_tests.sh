#!/usr/bin/env bash
# The tool on a real kernel: Debian's own kernel booted under QEMU's software emulation (KVM is
# never needed), with a busybox initramfs that holds this build's velmarik tool, the scenarios and
# their uhid adapter emulator, the modules they need and the real systemd-udevd with our rule.
# The scenarios' log, their figures and the recording come back through a 9p share; the
# recording's tone is checked here with sox. What the lane carries lives under /opt/velmarik in
# the emulated machine, whatever the build's own path: the machine mounts its own /tmp and /run,
# and an installed tree finds its library from its own place.
#
#   bash tests/kernel/run_kernel_tests.sh BUILD_DIR [gtest arguments for the scenarios…]
set -euo pipefail

BUILD=$(cd "$1" && pwd)
shift
SRC=$(cd "$(dirname "$0")/../.." && pwd)
# The whole emulated run, boot to power-off; it takes about a minute on an idle machine.
RUN_BOUND=${VELMARIK_KERNEL_RUN_BOUND:-300}
MODULES=(virtio_pci 9pnet_virtio 9p uhid hid-generic snd-aloop)
started=$(date +%s)

TOOL=$BUILD/tools/velmarik
SCENARIOS=$BUILD/tests/kernel/kernel_scenarios
for binary in "$TOOL" "$SCENARIOS"; do
    if [ ! -x "$binary" ]; then
        echo "kernel lane: $binary is missing; build $BUILD first" >&2
        exit 1
    fi
done

# --- Debian's kernel, unpacked and never installed, cached between runs -------------------------
if [ -z "${VELMARIK_KERNEL_CACHE:-}" ]; then
    if mkdir -p /var/cache/velmarik-kernel 2>/dev/null && [ -w /var/cache/velmarik-kernel ]; then
        VELMARIK_KERNEL_CACHE=/var/cache/velmarik-kernel
    else
        VELMARIK_KERNEL_CACHE=$BUILD/kernel-cache
    fi
fi
CACHE=$VELMARIK_KERNEL_CACHE
mkdir -p "$CACHE"
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
          sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
if [ -z "$package" ]; then
    echo "kernel lane: apt-cache names no kernel package for linux-image-amd64" >&2
    exit 1
fi
kernel_root=$CACHE/$package
(
    # Several runs may share the cache; one unpacks while the others wait.
    flock 9
    if [ ! -e "$kernel_root/.complete" ]; then
        echo "kernel lane: fetching $package"
        rm -rf "$kernel_root" "$CACHE/download"
        mkdir -p "$CACHE/download"
        download() {
            (cd "$CACHE/download" && apt-get download -q "$package" 2>&1 |
                 grep -v '^W: Download is performed unsandboxed' >&2 || true)
            ls "$CACHE/download"/"$package"_*.deb 2>/dev/null | head -n 1
        }
        deb=$(download)
        if [ -z "$deb" ] && [ "$(id -u)" -eq 0 ]; then
            # Package lists older than the archive name a file it no longer has.
            apt-get update -q >/dev/null
            deb=$(download)
        fi
        if [ -z "$deb" ]; then
            echo "kernel lane: apt-get download $package failed" >&2
            exit 1
        fi
        mkdir -p "$kernel_root.part"
        dpkg-deb -x "$deb" "$kernel_root.part"
        version=$(ls "$kernel_root.part/lib/modules")
        # The package leaves modules.dep to depmod at installation.
        /sbin/depmod -b "$kernel_root.part" "$version"
        rm -rf "$CACHE/download"
        mv "$kernel_root.part" "$kernel_root"
        touch "$kernel_root/.complete"
        # One kernel is kept: the one linux-image-amd64 depends on now.
        find "$CACHE" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' \
            ! -name "$package" -exec rm -rf {} +
    fi
) 9>"$CACHE/.lock"
version=$(ls "$kernel_root/lib/modules")
vmlinuz=$kernel_root/boot/vmlinuz-$version
moddir=$kernel_root/lib/modules/$version

# --- the initramfs ----------------------------------------------------------------------------
LANE=$BUILD/tests/kernel/lane
rm -rf "$LANE"
IR=$LANE/initramfs
SHARE=$LANE/results
mkdir -p "$IR"/{bin,sbin,etc/udev/rules.d,proc,sys,dev,run,tmp,results} "$SHARE"

copy_file() {  # a host path, to the same path in the initramfs
    mkdir -p "$IR$(dirname "$1")"
    cp -L "$1" "$IR$1"
}
copy_libraries() {  # every shared library of the system that ldd lists for the binaries
    local binary library
    for binary in "$@"; do
        # "name => /path (0x…)" and "/path (0x…)"; a path may hold blanks.
        ldd "$binary" | sed -n -e 's/^.* => \(\/.*\) (0x[0-9a-f]*)$/\1/p' \
            -e 's/^[[:space:]]*\(\/.*\) (0x[0-9a-f]*)$/\1/p' |
            while read -r library; do
                case "$library" in "$PREFIX"/*) continue ;; esac
                [ -e "$IR$library" ] || copy_file "$library"
            done
    done
}
carry() {  # one of our own files, to a folder under /opt/velmarik in the initramfs
    mkdir -p "$IR$GUEST/$2"
    cp -L "$1" "$IR$GUEST/$2/"
    # Our own debug builds are mostly debug information, which the emulated machine never reads.
    objcopy --strip-debug "$IR$GUEST/$2/$(basename "$1")"
}

# The tool as cmake --install lays it out: its run path ($ORIGIN/../lib) then holds in the
# emulated machine too, where the build tree does not exist.
PREFIX=$LANE/prefix
if ! cmake --install "$BUILD" --prefix "$PREFIX" >"$LANE/install.log" 2>&1; then
    echo "kernel lane: cmake --install $BUILD failed:" >&2
    cat "$LANE/install.log" >&2
    exit 1
fi
GUEST=/opt/velmarik
cp /bin/busybox "$IR/bin/busybox"
for applet in $(/bin/busybox --list); do
    [ -e "$IR/bin/$applet" ] || ln -s busybox "$IR/bin/$applet"
done

udevd=$(readlink -f /lib/systemd/systemd-udevd)
copy_file "$udevd"
copy_libraries "$PREFIX/bin/velmarik" "$SCENARIOS" "$udevd"
carry "$PREFIX/bin/velmarik" bin
carry "$SCENARIOS" bin
# Where the install put the library (lib/, or the multiarch folder beneath it), so that the
# tool's run path, relative to its own folder, finds it there in the machine too.
while read -r library; do
    carry "$PREFIX/$library" "${library%/*}"
done < <(cd "$PREFIX" && find . -name 'libvelmarik.so.*' | sed 's|^\./||')
mkdir -p "$IR/lib/systemd"
ln -sf "$udevd" "$IR/lib/systemd/systemd-udevd"
cp "$SRC/tools/70-velmarik.rules" "$IR/etc/udev/rules.d/"
# The group the rule names, as systemd-sysusers makes it on a system, for udevd to resolve.
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$IR/etc/passwd"
printf 'root:x:0:\nvelmarik:x:990:\n' >"$IR/etc/group"
printf 'passwd: files\ngroup: files\n' >"$IR/etc/nsswitch.conf"
mkdir -p "$IR/usr/share"
cp -r /usr/share/alsa "$IR/usr/share/alsa"

# The modules and, from modules.dep, everything they need.
declare -A wanted=()
resolve_module() {
    local name=$1 line path dependency
    line=$(grep -E "/${name//[-_]/[-_]}\.ko(\.[a-z]+)?:" "$moddir/modules.dep" || true)
    if [ -z "$line" ]; then
        grep -qE "/${name//[-_]/[-_]}\.ko" "$moddir/modules.builtin" && return 0
        echo "kernel lane: no module $name in $version" >&2
        exit 1
    fi
    path=${line%%:*}
    [ -n "${wanted[$path]:-}" ] && return 0
    wanted[$path]=1
    for dependency in ${line#*:}; do
        dependency=$(basename "$dependency")
        resolve_module "${dependency%%.ko*}"
    done
}
for module in "${MODULES[@]}"; do
    resolve_module "$module"
done
for path in "${!wanted[@]}"; do
    mkdir -p "$IR/lib/modules/$version/$(dirname "$path")"
    cp "$moddir/$path" "$IR/lib/modules/$version/$path"
done
cp "$moddir"/modules.dep "$moddir"/modules.builtin "$moddir"/modules.order "$IR/lib/modules/$version/"
echo "${MODULES[*]}" >"$IR/etc/bed-modules"

cp "$SRC/tests/kernel/init.sh" "$IR/init"
chmod +x "$IR/init"
{
    echo "export VELMARIK_KERNEL_BED=1"
    echo "export VELMARIK_TOOL=$GUEST/bin/velmarik"
    echo "export VELMARIK_SCENARIOS=$GUEST/bin/kernel_scenarios"
    echo "export VELMARIK_RESULTS=/results"
    echo "export VELMARIK_UDEVD=/lib/systemd/systemd-udevd"
    printf "VELMARIK_SCENARIO_ARGS='%s'\n" "$*"
} >"$IR/etc/bed.env"
(cd "$IR" && find . | cpio -o -H newc --quiet) >"$LANE/initramfs.cpio"
echo "kernel lane: $package ($version), initramfs $(du -m "$LANE/initramfs.cpio" | cut -f1) MB," \
     "${#wanted[@]} modules"

# --- the emulated machine ---------------------------------------------------------------------
qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nographic -no-reboot -nic none \
    -kernel "$vmlinuz" -initrd "$LANE/initramfs.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1" \
    -virtfs "local,path=${SHARE//,/,,},mount_tag=results,security_model=none" \
    </dev/null >"$LANE/console.log" 2>&1 &
qemu_pid=$!
# An interrupted or failed run leaves no emulated machine behind.
trap 'kill "$qemu_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
deadline=$((SECONDS + RUN_BOUND))
while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.5
done
if kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid"
    wait "$qemu_pid" || true
    echo "kernel lane: the emulated machine did not finish within ${RUN_BOUND} s" >&2
    tail -n 40 "$LANE/console.log" >&2
    [ -f "$SHARE/scenarios.log" ] && cat "$SHARE/scenarios.log" >&2
    exit 1
fi
wait "$qemu_pid" || true

if [ ! -f "$SHARE/exit-status" ]; then
    echo "kernel lane: the scenarios did not run" >&2
    tr -d '\r' <"$LANE/console.log" | grep -v '^\s*$' | tail -n 40 >&2
    exit 1
fi
tr -d '\r' <"$LANE/console.log" | grep -o 'bed: .*'
cat "$SHARE/scenarios.log"
status=$(cat "$SHARE/exit-status")

# --- the recording: the tone played into the loopback, by sox -----------------------------------
wav=$SHARE/loopback.wav
if [ -f "$wav" ]; then
    # The tone alone, without the silence the recording began and ended with.
    sox "$wav" "$LANE/tone.wav" silence 1 0.01 2% reverse silence 1 0.01 2% reverse
    length=$(soxi -D "$LANE/tone.wav")
    frequency=$(sox "$LANE/tone.wav" -n stat 2>&1 | sed -n 's/^Rough *frequency: *\([0-9]*\).*/\1/p')
    echo "recording: $(soxi -D "$wav") s in all, tone ${length} s at ${frequency} Hz (played: 1.000 s at 1000 Hz)"
    if ! awk -v l="$length" -v f="$frequency" 'BEGIN { exit !(l > 0.9 && l < 1.1 && f > 950 && f < 1050) }'; then
        echo "kernel lane: the recording does not hold the tone" >&2
        status=1
    fi
else
    echo "recording: none came back"
fi
cat "$SHARE/figures.txt" 2>/dev/null || true
echo "kernel lane: $(( $(date +%s) - started )) s"
if [ "$status" -ne 0 ]; then
    case "$status" in
        126|127) why="the emulated machine could not start $GUEST/bin/kernel_scenarios (exit $status)" ;;
        *) why="the scenarios failed (exit $status)" ;;
    esac
    echo "kernel lane: $why; the scenarios' log is above, the machine's console in $LANE/console.log" >&2
fi
exit "$status"
