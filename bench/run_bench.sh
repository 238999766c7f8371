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

hyperfine --warmup 2 --runs "$runs" --export-json "$work/default.json" \
  -n "ours: perf_table (default mode)" "cd $work/ours && ./perf_table t.tab 5 htpb" \
  -n "CEA grid script: perf_table (default mode)" "cd $work/cea && ./perf_table t.tab 5 htpb"
hyperfine --warmup 2 --runs "$runs" --export-json "$work/exec.json" \
  -n "ours: perf_table -e (425 calculator runs)" "cd $work/ours && ./perf_table -e t.tab 5 htpb" \
  -n "425 bare starts of a trivial program" "$work/spawn_n 425 $work/trivial" \
  -n "425 bare starts of /bin/true" "$work/spawn_n 425 /bin/true"
# Medians side by side, and the two ratios the project's targets are about.
python3 - "$work/default.json" "$work/exec.json" <<'PY'
import json, sys
res = []
for path in sys.argv[1:]:
    res += json.load(open(path))["results"]
med = {r["command"]: r["median"] for r in res}
for r in res:
    print("%-48s median %9.1f ms  (min %.1f, max %.1f, %d runs)" % (
        r["command"], r["median"] * 1e3, r["min"] * 1e3, r["max"] * 1e3, len(r["times"])))
names = [r["command"] for r in res]
print("default mode / CEA grid script: %.3f (target <= 0.2)" % (med[names[0]] / med[names[1]]))
print("-e sweep / 425 trivial starts:  %.3f (target <= 2.5)" % (med[names[2]] / med[names[3]]))
print("-e sweep / 425 /bin/true:       %.3f" % (med[names[2]] / med[names[4]]))
PY
