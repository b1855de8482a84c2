#!/bin/sh
# Builds a program against the installed library with pkg-config's flags alone, as docs/api.md
# shows. pkg-config writes a blank in a path as "\ ", for the shell to read once more: eval does,
# so that an installed tree whose path holds a blank builds too.
#
# Usage: build_with_pkg_config.sh CXX "EXTRA FLAGS" SOURCE OUTPUT
set -e
cxx=$1
extra=$2
source=$3
output=$4
flags=$(pkg-config --cflags --libs velmarik)
eval "set -- $flags"
# shellcheck disable=SC2086 # the extra flags are words of their own
exec "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $extra "$source" "$@" -o "$output"
