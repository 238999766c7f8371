#!/bin/sh
# A user's build: a fresh build folder configured with -DBUILD_TESTING=OFF on
# what looks like a machine without GoogleTest, then built; the run folder
# must work. Then the user's edit of the run folder's fuel.csv must survive
# the next build.
# usage: build_without_tests.sh CMAKE SOURCE_DIR C_COMPILER CXX_COMPILER PT_VIEWER
set -eu
cmake=$1
source=$2
cc=$3
cxx=$4
viewer=$5
. "$(dirname "$0")/lib.sh"

b=$work/build
"$cmake" -S "$source" -B "$b" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPT_VIEWER="$viewer" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
"$cmake" --build "$b" -j 4 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
grep -q 'gtest' "$work/build.log" && fail "the build compiled tests"
[ -e "$b/tests" ] && fail "a tests folder was configured"

(cd "$b/run" && ./perf_table htpb.tab 5 htpb) || fail "the run folder does not make a table"
[ "$(wc -c <"$b/run/htpb.tab")" -eq 23800 ] || fail "the table is not 23800 bytes"

# The user's fuel table is kept by the next build.
printf 'mine,0.5,0.1,0,930,2\n' >>"$b/run/fuel.csv"
cp "$b/run/fuel.csv" "$work/fuel.mine"
"$cmake" --build "$b" -j 4 >"$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log" >&2; exit 1; }
cmp -s "$b/run/fuel.csv" "$work/fuel.mine" || fail "the build wrote over the user's fuel.csv"
grep -q "fuel.csv differs from the shipped" "$work/rebuild.log" ||
    fail "the build did not say that the shipped fuel.csv differs"
(cd "$b/run" && ./perf_table mine.tab 5 mine) || fail "the user's fuel cannot be used"
# A deleted one comes back from the shipped table.
rm "$b/run/fuel.csv"
"$cmake" --build "$b" -j 4 >"$work/rebuild2.log" 2>&1 || { cat "$work/rebuild2.log" >&2; exit 1; }
cmp -s "$b/run/fuel.csv" "$source/run/fuel.csv" || fail "a deleted fuel.csv is not laid out again"

finish "build without tests passed"
