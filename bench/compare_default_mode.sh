#!/bin/sh
# Ratio (a) of two builds side by side: each build's default-mode table
# (perf_table, ./runcp, cpropep --grid) and the same tool with the static
# fixed-output grid script (bench/fixed_grid.c) in its run folder, all four
# commands in one hyperfine run per round (the builds' order alternated from
# round to round), and the grid run alone (cpropep --grid, 425 points) of
# each build, in a second hyperfine run of the round. On a shared machine
# the load changes from minute to minute, so each ratio is taken within one
# round; the summary gives the median over the rounds and every round's
# value, and the processor time (user + system) of each command.
# Needs: two built trees (BUILD/run), hyperfine, cc able to link statically.
#
# usage: bench/compare_default_mode.sh BUILD_A BUILD_B [RUNS] [ROUNDS]
#   RUNS    hyperfine runs per command and round (default 20)
#   ROUNDS  rounds (default 5)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
runs=${3:-20}
rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/fixed_grid" "$root/bench/fixed_grid.c"
for x in a b; do
    eval "build=\$$x"
    cp -R "$build/run" "$work/$x"
    cp -R "$build/run" "$work/$x-fixed"
    cp "$work/fixed_grid" "$work/$x-fixed/runcp"
done
ratios=" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000"
pressures=" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"

round=1
while [ "$round" -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then first=a second=b; else first=b second=a; fi
    set --
    for x in $first $second; do
        set -- "$@" -n "$x: default mode" "cd $work/$x && ./perf_table t.tab 5 htpb" \
                    -n "$x: fixed-output grid script" "cd $work/$x-fixed && ./perf_table t.tab 5 htpb"
    done
    hyperfine --warmup 3 --runs "$runs" --export-json "$work/$round-table.json" "$@" \
        > /dev/null 2>&1
    set --
    for x in $first $second; do
        set -- "$@" -n "$x: grid run alone" \
            "$work/$x/cpropep/cpropep --grid '$ratios' '$pressures' 5.000000 htpb 2 1"
    done
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/$round-grid.json" "$@" > /dev/null
    round=$((round + 1))
done

echo "A: $a"
echo "B: $b"
echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
     "$rounds rounds of $runs runs per command"
python3 - "$rounds" "$work" <<'PY'
import json, statistics, sys
rounds, work = int(sys.argv[1]), sys.argv[2]
med, cpu = [], []
for k in range(1, rounds + 1):
    m, u = {}, {}
    for part in ("table", "grid"):
        for r in json.load(open("%s/%d-%s.json" % (work, k, part)))["results"]:
            m[r["command"]] = r["median"] * 1e3
            u[r["command"]] = (r["user"] + r["system"]) * 1e3
    med.append(m)
    cpu.append(u)

def row(what, values, fmt="%.2f"):
    print("%-44s %8s  (rounds: %s)" % (what, fmt % statistics.median(values),
                                       " ".join(fmt % v for v in values)))

print("wall time, median (ms)")
for c in sorted(med[0]):
    row("  " + c, [m[c] for m in med])
print("processor time, user + system, mean (ms)")
for c in sorted(cpu[0]):
    row("  " + c, [u[c] for u in cpu])
for x in ("a", "b"):
    row("(a) %s: default mode / fixed-output" % x.upper(),
        [m[x + ": default mode"] / m[x + ": fixed-output grid script"] for m in med], "%.3f")
row("B / A: default mode", [m["b: default mode"] / m["a: default mode"] for m in med], "%.3f")
row("B / A: grid run alone", [m["b: grid run alone"] / m["a: grid run alone"] for m in med],
    "%.3f")
PY
