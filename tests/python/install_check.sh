#!/usr/bin/env bash
# The module as users install it: pip install . from the source tree into a fresh venv with no
# index to reach (nothing may be downloaded), and cmake --install of the python component into a
# scratch root, each imported and run on a simulated adapter from outside both trees.
set -euo pipefail
strPython=$1 strSource=$2 strBuild=$3
strWork=$strBuild/python-install-check
rm -rf "$strWork"
mkdir -p "$strWork"

strScript='
import velmarik
with velmarik.Control(simulate=1) as control:
    assert control.Init() == 0
    assert control.GetSerialNo(0) == (1, "SIM0000")
print("ok", velmarik.__version__, velmarik.__file__)
'

"$strPython" -m venv --system-site-packages "$strWork/venv"
VELMARIK_CMAKE_BUILD_DIR=$strBuild "$strWork/venv/bin/pip" install --no-index --quiet "$strSource"
(cd "$strWork" && "$strWork/venv/bin/python" -c "$strScript") | tee "$strWork/venv.out"
grep -q "^ok .* $strWork/venv/lib/python3[^/]*/site-packages/velmarik/__init__.py$" "$strWork/venv.out"

DESTDIR=$strWork/root cmake --install "$strBuild" --component python --prefix /usr >/dev/null
(cd "$strWork" && PYTHONPATH=$strWork/root/usr/lib/python3/dist-packages "$strPython" -c "$strScript") \
    | tee "$strWork/root.out"
grep -q "^ok .* $strWork/root/usr/lib/python3/dist-packages/velmarik/__init__.py$" "$strWork/root.out"
rm -rf "$strWork"
