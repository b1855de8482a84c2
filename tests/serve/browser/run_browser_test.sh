#!/usr/bin/env bash
# Runs the console's browser test: velmarik serve --simulate against headless Chromium through
# chromedriver, from Debian's chromium, chromium-driver and python3-selenium.
# Usage: run_browser_test.sh INSTALLED-TOOL ARTIFACT-DIR. Exit 77 (skipped) when the browser is
# missing, except in CI, where scripts/setup.sh has installed it and its absence is a failure.
set -euo pipefail

tool=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

# Debian's Python, whatever else is first on PATH: python3-selenium is installed for it.
python=/usr/bin/python3
missing=()
[ -x /usr/bin/chromium ] || missing+=(chromium)
[ -x /usr/bin/chromedriver ] || missing+=(chromium-driver)
if ! [ -x "$python" ] || ! "$python" -c 'import selenium' 2>/dev/null; then
    missing+=(python3-selenium)
fi
# The control's Chinese texts must show as users see them, not as empty boxes.
if ! fc-list :lang=zh-cn family 2>/dev/null | grep -q .; then
    missing+=(fonts-noto-cjk)
fi
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "browser test: missing ${missing[*]} (scripts/setup.sh installs them)"
    if [ "${CI:-}" = "true" ]; then
        exit 1
    fi
    exit 77
fi

mkdir -p "$artifacts"
# axe-core from the npm registry, once per build tree, at the version the check was written for.
AXE_VERSION=4.14.1
npm_dir=$(dirname "$artifacts")/npm
axe=$npm_dir/node_modules/axe-core/axe.min.js
if ! grep -qs "\"version\": \"$AXE_VERSION\"" "$npm_dir/node_modules/axe-core/package.json"; then
    mkdir -p "$npm_dir"
    if ! timeout 180 npm install --prefix "$npm_dir" --no-audit --no-fund --loglevel=error \
        "axe-core@$AXE_VERSION" >"$artifacts/npm.log" 2>&1; then
        cat "$artifacts/npm.log"
        echo "browser test: npm could not install axe-core@$AXE_VERSION"
        exit 1
    fi
fi
exec "$python" "$here/test_console.py" --tool "$tool" --artifacts "$artifacts" --axe "$axe"
