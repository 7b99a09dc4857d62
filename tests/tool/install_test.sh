#!/usr/bin/env bash
# install_test.sh BUILD_DIR OBJ_FILE: installs the component kel from
# BUILD_DIR into a scratch prefix and runs the installed kel on OBJ_FILE:
# its version, info and an offscreen screenshot; then the tests of what
# the command must never do to files (write over its inputs, leave a cut
# or temporary file, lose a write error) against the installed program.
# The scratch directory goes whatever happens.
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
here=$(dirname "$0")
export KEL=$kel KEL_TEST_DATA=$(cd "$here/../data" && pwd)
python3 "$here/test_convert.py" NamesTest RefusalTest LimitTest 2>"$work/tests.log" &&
  python3 "$here/test_view.py" FileTest 2>>"$work/tests.log" &&
  python3 "$here/test_info.py" EscapeTest StreamTest 2>>"$work/tests.log" ||
  { cat "$work/tests.log"; exit 1; }
echo "installed kel runs: $("$kel" --version)"
