#!/bin/sh
# Speed of the table reader's look-up, for the authors of motor simulations:
# hyperfine times a program that reads a table and makes N look-ups against
# the same program making none, side by side in one run; the difference of
# the medians over N is the time of one look-up.
# Needs: a built tree (build/ by default) and hyperfine.
# usage: bench/reader_bench.sh [BUILD_DIR] [RUNS] [N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
n=${3:-10000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lib=$(find "$build/reader" -maxdepth 1 -name 'libperf_table_reader.*' | head -n 1)
cc -O2 -I"$root/reader/include" -o "$work/lookups" "$root/bench/reader_lookups.c" "$lib" \
    -Wl,-rpath,"$build/reader"
cp -R "$build/run" "$work/run"
(cd "$work/run" && ./perf_table htpb.tab 5 htpb)

hyperfine --warmup 2 --runs "$runs" --export-json "$work/lookups.json" \
  -n "read the table, $n look-ups" "$work/lookups $work/run/htpb.tab $n" \
  -n "read the table, no look-up" "$work/lookups $work/run/htpb.tab 0"
python3 - "$work/lookups.json" "$n" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
n = int(sys.argv[2])
for r in res:
    print("%-40s median %9.2f ms  (min %.2f, max %.2f, %d runs)" % (
        r["command"], r["median"] * 1e3, r["min"] * 1e3, r["max"] * 1e3, len(r["times"])))
print("one look-up: %.1f ns (difference of the medians over %d)" % (
    (res[0]["median"] - res[1]["median"]) / n * 1e9, n))
PY
