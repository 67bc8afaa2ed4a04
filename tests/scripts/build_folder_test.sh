#!/usr/bin/env bash
# scripts/build in a copied checkout: the copy's build folder still names the original folder, and
# building it must build the copy, not write into the original. A probe project stands in for the
# program (configured in well under a second): its one target marks the folder it was built from.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

first="$tmp/first"
mkdir -p "$first/scripts/node"
cp "$root/scripts/build" "$first/scripts/"
cp "$root/scripts/node/env.sh" "$first/scripts/node/"
cat >"$first/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe NONE)
add_custom_target(probe ALL COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_SOURCE_DIR}/built-here")
EOF
cat >"$first/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [{ "name": "local", "binaryDir": "${sourceDir}/build/local" }],
  "buildPresets": [{ "name": "local", "configurePreset": "local" }]
}
EOF
"$first/scripts/build" local >/dev/null
expect "the first checkout built" "yes" "$([[ -f $first/built-here ]] && echo yes || echo no)"

copy="$tmp/copy"
cp -a "$first" "$copy"
rm "$first/built-here" "$copy/built-here"
said=$("$copy/scripts/build" local)
expect "what the copy's build said" \
  "build: build/local was configured for $first, not this checkout; configuring it afresh" "$said"
expect "the copy built" "yes" "$([[ -f $copy/built-here ]] && echo yes || echo no)"
expect "the first checkout left alone" "no" "$([[ -f $first/built-here ]] && echo yes || echo no)"
expect "the copy's cache" "CMAKE_HOME_DIRECTORY:INTERNAL=$copy" "$(grep '^CMAKE_HOME_DIRECTORY:' "$copy/build/local/CMakeCache.txt")"

# Built again, the copy's folder is its own: nothing more is said.
expect "the copy built again" "" "$("$copy/scripts/build" local)"
exit $status
