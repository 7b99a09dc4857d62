#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR OBJ_FILE: installs the library of
# each kind, static and shared, into a scratch prefix of its own: the kind
# BUILD_DIR holds from there, the other one built afresh from SOURCE_DIR as
# a user builds the library alone (no animation, tests or benchmarks, and no
# GLUT to be found). It checks the shared library's name, version and
# exports (exactly the functions kel.h declares), then builds a C and a C++
# consumer against each prefix, with CMake's find_package(kel) and with
# pkg-config (no --static), and runs them on OBJ_FILE, and checks that the
# header's version macros say the project's version, as the CMake package
# and pkg-config do. The scratch folder goes whatever happens.
set -eu
build=$1
source=$2
obj=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# logged LOG COMMAND...: runs COMMAND with its output in LOG, shown if it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$*"; }
}
want="8 vertices, 12 triangles"
# The project's version, as its top CMakeLists.txt names it.
project=$(sed -n 's/^project([A-Za-z_]* VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$project" ] || fail "no version in $source/CMakeLists.txt"

# ---- The two installations ------------------------------------------------
if grep -q '^BUILD_SHARED_LIBS:BOOL=ON' "$build/CMakeCache.txt"; then own=shared; else own=static; fi
for kind in static shared; do
  from=$build
  if [ "$kind" != "$own" ]; then
    from=$work/build-$kind
    shared=OFF
    [ "$kind" = shared ] && shared=ON
    logged "$work/configure-$kind.log" cmake -S "$source" -B "$from" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=$shared -DVELMARIS_BUILD_SCENE=OFF -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON
    logged "$work/build-$kind.log" cmake --build "$from" --target kel -j 4
  fi
  logged "$work/install-$kind.log" cmake --install "$from" --component kel --prefix "$work/$kind"
  for file in include/kel.h include/kel_version.h lib/cmake/kel/kelConfig.cmake lib/pkgconfig/kel.pc; do
    [ -f "$work/$kind/$file" ] || fail "$kind: not installed: $file"
  done
done
[ -f "$work/static/lib/libkel.a" ] || fail "static: no lib/libkel.a"
[ ! -e "$work/static/lib/libkel.so" ] || fail "static: a shared library was installed too"

# ---- The shared library: files, soname, exports ---------------------------
lib=$work/shared/lib
[ -f "$lib/libkel.so.1.0.0" ] && [ -L "$lib/libkel.so.1" ] && [ -L "$lib/libkel.so" ] \
  || fail "shared: expected libkel.so -> libkel.so.1 -> libkel.so.1.0.0, got: $(ls "$lib")"
[ ! -e "$lib/libkel.a" ] || fail "shared: a static library was installed too"
soname=$(readelf -d "$lib/libkel.so.1.0.0" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = "libkel.so.1" ] || fail "shared: soname is '$soname', not libkel.so.1"
# Every symbol the library defines for others (the version node aside)
# against every function the installed header declares, comments removed.
exported=$(nm -D --defined-only "$lib/libkel.so.1.0.0" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
declared=$(cc -E -P -x c "$work/shared/include/kel.h" | tr -s ' \n' '  ' \
  | grep -oE '\bkel[A-Z][A-Za-z0-9_]* *\(' | tr -d ' (' | sort -u)
[ -n "$declared" ] || fail "no function found in kel.h"
if [ "$exported" != "$declared" ]; then
  echo "declared in kel.h (<) against exported by libkel.so (>):"
  diff <(echo "$declared") <(echo "$exported") || true
  fail "the exports differ from the header; model/kel.map lists the exports"
fi
echo "shared: $soname exports the $(echo "$declared" | wc -l) functions of kel.h"

# ---- The consumers --------------------------------------------------------
mkdir "$work/consumer"
cat >"$work/consumer/main.c" <<'C'
#include <kel.h>
#include <stdio.h>
int main(int argc, char** argv)
{
    KelModel* model;
    if (argc != 2)
        return 2;
    model = kelReadOBJ(argv[1]);
    printf("%u vertices, %u triangles\n", model->vertexcount, model->trianglecount);
    kelDestroy(model);
    return 0;
}
C
cat >"$work/consumer/main.cpp" <<'CXX'
#include <kel.h>
#include <cstdio>
#include <memory>
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::unique_ptr<KelModel, void (*)(KelModel*)> model(kelReadOBJ(argv[1]), kelDestroy);
    std::printf("%u vertices, %u triangles\n", model->vertexcount, model->trianglecount);
    return 0;
}
CXX
# The header's version macros, printed as the packages write a version.
cat >"$work/consumer/version.c" <<'C'
#include <kel.h>
#include <stdio.h>
int main(void)
{
    printf("%d.%d.%d\n", KEL_VERSION_MAJOR, KEL_VERSION_MINOR, KEL_VERSION_PATCH);
    return 0;
}
C
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C CXX)
find_package(kel REQUIRED)
add_executable(consumer_c main.c)
target_link_libraries(consumer_c PRIVATE kel::kel)
add_executable(consumer_cxx main.cpp)
target_link_libraries(consumer_cxx PRIVATE kel::kel)
add_executable(consumer_version version.c)
target_link_libraries(consumer_version PRIVATE kel::kel)
file(WRITE ${CMAKE_BINARY_DIR}/kel_version.txt "${kel_VERSION}")
CM

# check KIND HOW PROGRAM: runs PROGRAM on the model and checks what it
# prints and whether it loads libkel.so, as its kind says it must.
check() {
  local kind=$1 how=$2 program=$3 out
  out=$(LD_LIBRARY_PATH="$work/$kind/lib" "$program" "$obj") || fail "$kind $how: $program failed"
  [ "$out" = "$want" ] || fail "$kind $how: printed '$out'"
  if readelf -d "$program" | grep -q 'NEEDED.*libkel\.so\.1'; then
    [ "$kind" = shared ] || fail "$kind $how: needs libkel.so"
  else
    [ "$kind" = static ] || fail "$kind $how: does not need libkel.so"
  fi
  echo "$kind $how: $out"
}

for kind in static shared; do
  cbuild=$work/consumer-$kind
  logged "$work/consumer-$kind.log" cmake -S "$work/consumer" -B "$cbuild" -DCMAKE_PREFIX_PATH="$work/$kind"
  logged "$work/consumer-$kind-build.log" cmake --build "$cbuild"
  check "$kind" "find_package C" "$cbuild/consumer_c"
  check "$kind" "find_package C++" "$cbuild/consumer_cxx"

  # The header's version is the project's, the CMake package's and pkg-config's.
  export PKG_CONFIG_PATH="$work/$kind/lib/pkgconfig"
  header=$(LD_LIBRARY_PATH="$work/$kind/lib" "$cbuild/consumer_version") || fail "$kind: consumer_version failed"
  for other in "project $project" "find_package $(cat "$cbuild/kel_version.txt")" \
               "pkg-config $(pkg-config --modversion kel)"; do
    [ "$header" = "${other#* }" ] || fail "$kind: kel.h says version $header, ${other% *} says ${other#* }"
  done
  echo "$kind: kel.h, find_package and pkg-config all say version $header"

  flags=$(pkg-config --cflags --libs kel) || fail "$kind: pkg-config --cflags --libs kel"
  # shellcheck disable=SC2086 # the flags are words
  logged "$work/pc-$kind-c.log" cc -o "$work/pc-$kind-c" "$work/consumer/main.c" $flags
  check "$kind" "pkg-config C" "$work/pc-$kind-c"
  # shellcheck disable=SC2086
  logged "$work/pc-$kind-cxx.log" c++ -o "$work/pc-$kind-cxx" "$work/consumer/main.cpp" $flags
  check "$kind" "pkg-config C++" "$work/pc-$kind-cxx"
done
