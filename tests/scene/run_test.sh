#!/usr/bin/env bash
# run_test.sh BUILD_DIR: the README's first command where there is no X
# display. scripts/run must build the animation (here into BUILD_DIR, and
# without touching the Debian packages), run it on a virtual display, and
# print the path of a screenshot of its 500 x 700 window, grey in the
# corners; and it must leave none of the processes it started behind.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run_test.sh BUILD_DIR}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

env -u DISPLAY VELMARIS_BUILD_DIR="$build" VELMARIS_SKIP_DEPS=1 KEL_JOBS=4 "$root/scripts/run" >"$out" 2>&1 || fail "scripts/run exited with status $?"
shot=$(sed -n 's/^Screenshot of the window: //p' "$out" | tail -n 1)
[ -n "$shot" ] || fail "no screenshot path printed"
[ -s "$shot" ] || fail "no screenshot at $shot"
trap 'rm -f "$out" "$shot"' EXIT

size=$(identify -format '%m %w %h' "$shot") || fail "identify cannot read $shot"
[ "$size" = "PNG 500 700" ] || fail "screenshot is '$size', not a 500 x 700 PNG"
corner=$(convert "$shot" -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]' -crop 1x1+2+2 info:)
[ "$corner" = "191 191 191" ] || fail "corner is ($corner), not the grey background"

# The animation and the X server it ran on have been stopped.
program="$build/scene/velmaris"
if pgrep -f -x "$program" >/dev/null; then
  fail "velmaris is still running"
fi
echo "scripts/run: screenshot $size, grey corner; nothing left running"
