#!/usr/bin/env bash
# library_symbols_test.sh CC KEL_H LIBRARY OBJECT...: fails on every global
# name the library defines that kel.h does not declare. A user's program
# links the library beside its own code; a private function at file level
# (kelDirName rather than kelcore::kelDirName) would look public in the
# static library and could collide with a name of the user's.
#
# A shared LIBRARY is checked by its dynamic exports. A static one is
# checked by its members, the OBJECTs it was archived from: the archive
# names its members by file name alone, and two of them share one
# (polygons.cpp.o of the model and of the reader).
#
# Allowed beside kel.h's functions: names in a namespace of the library's
# own (kelcore, kelwrite, kelread, ...); the C++ runtime's and the
# libraries' whose templates and inline functions the objects hold (std,
# __gnu_cxx, simdjson, draco, meshopt); the compiler's own names ("__...",
# "DW.ref..."); and the small helpers that keep their documented names at
# file level (vector.h's, and the readers' passes).
#
set -eu
cc=$1
header=$2
library=$3
shift 3

# kel_version.h, which kel.h includes, is made beside the library.
declared=$("$cc" -E -P -x c -I "$(dirname "$library")" "$header" | tr -s ' \n' '  ' | grep -oE '\bkel[A-Z][A-Za-z0-9_]* *\(' | tr -d ' (' | sort -u)
[ -n "$declared" ] || { echo "FAIL: no function found in $header"; exit 1; }
helpers="kelAbs kelMax kelCross kelNormalize kelDot kelNearlyEqual kelDirName kelFirstPass kelSecondPass kelReadMTL kelWriteMTL"
allowed=$(printf '%s\n' $declared $helpers | sort -u)

# strays FILE NM_OPTION...: the global names FILE defines that are not
# allowed, one "FILE: name" a line. A mangled name counts by its outermost
# scope, read from the mangling: _ZN8kelwrite10JsonWriter3keyEPKc is
# kelwrite's; _Z11kelDirNamePKc, a function at file level, is nobody's;
# typeinfo, vtables, guard variables and local statics count by what they
# belong to.
strays() {
  local file=$1
  shift
  nm --defined-only -g "$@" "$file" | awk -v allowed="$allowed" '
    BEGIN {
      n = split(allowed, list, "\n")
      for (i = 1; i <= n; i++) ok[list[i]] = 1
      split("std __gnu_cxx __cxxabiv1 simdjson draco meshopt", spaces, " ")
      for (i in spaces) outside[spaces[i]] = 1
    }
    function stray(symbol) { print symbol }
    NF >= 3 && $2 !~ /^[UAw]$/ {
      symbol = $3
      sub(/@.*/, "", symbol)
      if (symbol ~ /^(__|DW\.ref\.|\.)/)
        next
      if (symbol !~ /^_Z/) {
        if (!(symbol in ok)) stray(symbol)
        next
      }
      s = substr(symbol, 3)
      sub(/^(T[VISTC]|GV|Th[^_]*_|Tv[^_]*_[^_]*_)/, "", s)
      while (s ~ /^L?Z/) { sub(/^L?Z/, "", s) }
      sub(/^L/, "", s)
      nested = s ~ /^N/
      if (nested) sub(/^N[rVKRO]*/, "", s)
      if (s ~ /^S[tabsiod]/)
        next
      if (!match(s, /^[0-9]+/)) { stray(symbol); next }
      name = substr(s, RLENGTH + 1, substr(s, 1, RLENGTH) + 0)
      if (nested ? (name ~ /^kel[a-z]+$/ || (name in outside)) : (name in ok))
        next
      stray(symbol)
    }' | c++filt | sed "s|^|$file: |"
}

found=""
case "$library" in
*.so | *.so.*)
  found=$(strays "$library" -D)
  ;;
*)
  for object in "$@"; do
    found+=$(strays "$object")$'\n'
  done
  ;;
esac
found=$(printf '%s' "$found" | sed '/^$/d')
if [ -n "$found" ]; then
  echo "FAIL: global names that kel.h does not declare (put them in a namespace of the library's):"
  echo "$found"
  exit 1
fi
echo "every global name of $(basename "$library") is kel.h's or allowed"
