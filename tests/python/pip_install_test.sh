#!/usr/bin/env bash
# pip_install_test.sh SOURCE PYTHON FIXTURE: pip builds and installs the
# package kel from a copy of the source tree, offline and without build
# isolation, with Debian's packages alone; the installed module reads
# FIXTURE, and mypy type-checks a use of it in strict mode through its stub
# and py.typed.
set -eu
source=$1
python=$2
fixture=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/src"
cp -r "$source"/CMakeLists.txt "$source"/cmake "$source"/model "$source"/python "$source"/tool \
  "$source"/pyproject.toml "$source"/setup.py "$scratch/src/"
(cd "$scratch/src" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} \
  "$python" -m pip install --no-build-isolation --no-index --no-deps --target "$scratch/site" . \
  >"$scratch/pip.log" 2>&1) || { cat "$scratch/pip.log"; exit 1; }
for file in __init__.py _types.py _convert.py __init__.pyi py.typed; do
  [ -f "$scratch/site/kel/$file" ] || { echo "missing from the installed package: kel/$file"; exit 1; }
done

cat >"$scratch/use.py" <<'PY'
import sys

import kel

model = kel.load(sys.argv[1])
assert kel.__file__.startswith(sys.argv[2]), kel.__file__
count: int = model.vertices.shape[0]
print(count, model.faces.shape[0])
PY
cd "$scratch"
env -u PYTHONPATH PYTHONPATH="$scratch/site" "$python" use.py "$fixture" "$scratch/site"
env -u PYTHONPATH PYTHONPATH="$scratch/site" "$python" -m mypy --strict --no-incremental use.py
