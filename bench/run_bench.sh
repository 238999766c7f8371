#!/bin/sh
# Whole-process benchmarks of the table tool, side by side in one run:
#  1. default mode with our grid script vs the same tool with a grid script
#     that asks NASA CEA (rocketcea) for the same 425 points in one process;
#  2. the per-point sweep (-e, 425 calculator runs) vs 425 bare starts of a
#     trivial program.
# Needs: a built tree (build/ by default), hyperfine, and rocketcea for 1.
# usage: bench/run_bench.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/spawn_n" "$root/bench/spawn_n.c"
cc -O2 -o "$work/trivial" "$root/bench/trivial.c"

# Our run folder, and a copy of it whose grid script is the CEA one.
cp -R "$build/run" "$work/ours"
cp -R "$build/run" "$work/cea"
cp "$root/bench/runcp_cea.py" "$work/cea/runcp"

hyperfine --warmup 2 --runs "$runs" --export-markdown "$work/default.md" \
  -n "ours: perf_table (default mode)" "cd $work/ours && ./perf_table t.tab 5 htpb" \
  -n "CEA grid script: perf_table (default mode)" "cd $work/cea && ./perf_table t.tab 5 htpb"
hyperfine --warmup 2 --runs "$runs" --export-markdown "$work/exec.md" \
  -n "ours: perf_table -e (425 calculator runs)" "cd $work/ours && ./perf_table -e t.tab 5 htpb" \
  -n "425 bare starts of a trivial program" "$work/spawn_n 425 $work/trivial" \
  -n "425 bare starts of /bin/true" "$work/spawn_n 425 /bin/true"
cat "$work/default.md" "$work/exec.md"
