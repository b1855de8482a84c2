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
if [ ${#missing[@]} -gt 0 ]; then
    echo "browser test: missing ${missing[*]} (scripts/setup.sh installs them)"
    if [ "${CI:-}" = "true" ]; then
        exit 1
    fi
    exit 77
fi

mkdir -p "$artifacts"
exec "$python" "$here/test_console.py" --tool "$tool" --artifacts "$artifacts"
