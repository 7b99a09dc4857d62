#!/usr/bin/env bash
# install_test.sh BUILD_DIR OBJ_FILE: installs the component kel from
# BUILD_DIR into a scratch prefix and runs the installed kel on OBJ_FILE:
# its version, info and an offscreen screenshot. The scratch directory goes
# whatever happens.
set -eu
build=$1
obj=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --component kel --prefix "$work/prefix" >"$work/install.log"
for file in bin/kel include/kel.h lib/libkel.a; do
  [ -f "$work/prefix/$file" ] || { echo "not installed: $file"; cat "$work/install.log"; exit 1; }
done
kel=$work/prefix/bin/kel
"$kel" --version | grep -Eq '^kel [0-9]+\.[0-9]+\.[0-9]+$'
"$kel" info --json "$obj" | grep -q '"triangles":12'
env -u DISPLAY "$kel" view "$obj" --screenshot "$work/shot.png" --size 64x48
[ "$(identify -format '%wx%h' "$work/shot.png")" = 64x48 ]
echo "installed kel runs: $("$kel" --version)"
