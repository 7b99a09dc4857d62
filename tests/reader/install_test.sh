#!/usr/bin/env bash
# install_test.sh BUILD_DIR OBJ_FILE: installs the library from BUILD_DIR
# into a scratch prefix, then builds two consumers against the installed
# copy, one with CMake's find_package(kel) and one with pkg-config, and runs
# both on OBJ_FILE. The scratch directory goes whatever happens.
set -eu
build=$1
obj=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --component kel --prefix "$work/prefix" >"$work/install.log"
for file in include/kel.h lib/libkel.a lib/cmake/kel/kelConfig.cmake lib/pkgconfig/kel.pc; do
  [ -f "$work/prefix/$file" ] || { echo "not installed: $file"; cat "$work/install.log"; exit 1; }
done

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
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kel REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE kel::kel)
CM

cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/consumer/build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
out=$("$work/consumer/build/consumer" "$obj")
echo "find_package consumer: $out"
[ "$out" = "8 vertices, 12 triangles" ]

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cc -o "$work/pc-consumer" "$work/consumer/main.c" $(pkg-config --cflags kel) $(pkg-config --libs --static kel)
out=$("$work/pc-consumer" "$obj")
echo "pkg-config consumer: $out"
[ "$out" = "8 vertices, 12 triangles" ]
