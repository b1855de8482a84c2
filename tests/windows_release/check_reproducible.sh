#!/usr/bin/env bash
# Builds what ships for Windows a second time, from a copy of the sources in another directory
# into another build tree, and checks that Velmarik.ocx and Velmarik.msi come out byte for byte
# as scripts/build_windows.sh made them in OUT_DIR.
#
# Usage: check_reproducible.sh OUT_DIR WORK_DIR   (WORK_DIR is emptied and used for the copy)
set -euo pipefail

OUT=$(cd "${1:?usage: check_reproducible.sh OUT_DIR WORK_DIR}" && pwd)
WORK=${2:?usage: check_reproducible.sh OUT_DIR WORK_DIR}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$WORK"
mkdir -p "$WORK/elsewhere/source"
WORK=$(cd "$WORK" && pwd)
# The tracked files and the new ones not ignored: what the first build saw.
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$WORK/elsewhere/source")
# The copy has no history to take the time from: it gets the original's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}
VELMARIK_BUILD_DIR="$WORK/build" bash "$WORK/elsewhere/source/scripts/build_windows.sh" \
    "$WORK/out" >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; exit 1; }

status=0
for file in Velmarik.ocx Velmarik.msi; do
    first=$(sha256sum <"$OUT/$file" | cut -d' ' -f1)
    second=$(sha256sum <"$WORK/out/$file" | cut -d' ' -f1)
    if [ "$first" = "$second" ]; then
        echo "reproducible: $file $first"
    else
        echo "reproducible: FAIL: $file is $first from $ROOT but $second from the copy"
        status=1
    fi
done
exit $status
