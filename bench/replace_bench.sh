#!/bin/sh
# The cost of writing the table through a temporary file (write, fsync,
# rename) against writing it in place, side by side in one run, on the file
# system of the build folder:
#  1. a whole default-mode run with the real grid script and calculator;
#  2. the same with a grid script that only prints 1,700 stored numbers, so
#     that the write is most of what is timed.
# The in-place tool is built from the sources before the safe replace (the
# parent of the commit that added src/out_file.cpp), or from BASE_REV.
# Needs: a built tree (build/ by default), hyperfine, git and g++.
# usage: bench/replace_bench.sh [BUILD_DIR] [RUNS] [BASE_REV]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-30}
base=${3:-$(git -C "$root" log --diff-filter=A --format=%H -- src/out_file.cpp | tail -n 1)^}
work=$(mktemp -d "$build/replace_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
git -C "$root" archive "$base" src | tar -x -C "$work"
g++ -std=c++17 -O2 -I "$work/src" -o "$work/perf_table_in_place" "$work/src"/*.cpp

# Run folders: the shipped one, and one whose grid script prints stored numbers.
cp -R "$build/run" "$work/real"
cp "$work/perf_table_in_place" "$work/real/"
cp -R "$build/run" "$work/fast"
cp "$work/perf_table_in_place" "$work/fast/"
(cd "$work/real" && ./runcp \
    " 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000" \
    " 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800" 5.000000 htpb 2 1) \
    >"$work/fast/numbers"
printf '#!/bin/sh\nexec cat numbers\n' >"$work/fast/runcp"

hyperfine --warmup 3 --runs "$runs" --export-json "$work/real.json" \
  -n "whole run, safe replace" "cd $work/real && ./perf_table t.tab 5 htpb" \
  -n "whole run, in place" "cd $work/real && ./perf_table_in_place t.tab 5 htpb"
hyperfine --warmup 3 --runs "$runs" --export-json "$work/fast.json" \
  -n "stored numbers, safe replace" "cd $work/fast && ./perf_table t.tab 5 htpb" \
  -n "stored numbers, in place" "cd $work/fast && ./perf_table_in_place t.tab 5 htpb"
cmp "$work/real/t.tab" "$work/fast/t.tab" || echo "note: the two folders' tables differ"

python3 - "$work/real.json" "$work/fast.json" <<'PY'
import json, statistics, sys
for path in sys.argv[1:]:
    res = json.load(open(path))["results"]
    for r in res:
        t = r["times"]
        q = statistics.quantiles(t, n=4)
        print("%-32s median %8.2f ms  (interquartile %.2f to %.2f, %d runs)" % (
            r["command"], r["median"] * 1e3, q[0] * 1e3, q[2] * 1e3, len(t)))
    safe, in_place = res[0], res[1]
    spread = statistics.quantiles(in_place["times"], n=4)
    print("  safe replace costs %+.2f ms (%+.1f %%); in-place interquartile range %.2f ms" % (
        (safe["median"] - in_place["median"]) * 1e3,
        100 * (safe["median"] / in_place["median"] - 1), (spread[2] - spread[0]) * 1e3))
PY
