#!/usr/bin/env bash
# The main job: builds the control and runs the velmarik tool on the adapters that are plugged
# in, or on simulated adapters where there are none.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

if [ -x build/release/tools/velmarik ]; then
    exec build/release/tools/velmarik "${@:-demo}"
fi
echo "built so far:"
find build/release -maxdepth 3 \( -name '*.a' -o -type f -perm -u+x \) ! -name '*.sh' | sort
