#!/usr/bin/env bash
# The main job: builds the control and runs the velmarik tool on the adapters that are plugged
# in (it lists them, then prints their events until Ctrl-C), or the demo on a simulated adapter
# where there are none. Arguments, when given, are the tool's own and replace that choice.
# It installs only the Debian packages that building and running need (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

tool=build/release/tools/velmarik
if [ ! -x "$tool" ]; then
    echo "built so far:"
    find build/release -maxdepth 3 \( -name '*.a' -o -type f -perm -u+x \) ! -name '*.sh' | sort
    exit 1
fi
if [ $# -gt 0 ]; then
    exec "$tool" "$@"
fi

# An adapter is a hidraw node whose HID parent is 1267:5aa5 (any bus), as the tool itself sees it.
adapters=()
for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
    [ -r "$uevent" ] || continue
    if grep -qi '^HID_ID=[0-9a-f]*:0*1267:0*5aa5$' "$uevent"; then
        node=${uevent%/device/uevent}
        adapters+=("/dev/${node##*/}")
    fi
done

if [ ${#adapters[@]} -gt 0 ]; then
    echo "run.sh: ${#adapters[@]} adapter(s) plugged in (${adapters[*]}): velmarik list, then velmarik monitor until Ctrl-C"
    # -v says which node could not be opened and which udev rule grants access.
    "$tool" -v list || true
    exec "$tool" monitor
fi
echo "run.sh: no adapter plugged in: velmarik demo on a simulated adapter"
exec "$tool" demo
