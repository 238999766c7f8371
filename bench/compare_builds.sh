#!/bin/sh
# Two builds of the project side by side (for example main's and a branch's,
# each with its own data files), in rounds, each round timing both builds
# one after the other in one hyperfine run:
#  1. the per-point sweep (perf_table -e, 425 calculator runs, each loading
#     thermo.dat afresh);
#  2. the grid mode on one core (taskset -c 0): the 425 points of nitrous
#     oxide with HTPB at area ratio 5 in one process, per point;
#  3. the load of thermo.dat in a fresh process (physics_bench ... start,
#     the two builds' starts alternated, 101 of each per round).
# On a shared machine the load changes from minute to minute, so each ratio
# is taken within one round; the summary gives the median over the rounds.
# Needs: two built trees (BUILD/run and BUILD/calculator/physics_bench; the
# data file is BUILD/run/cpropep/thermo.dat), hyperfine, taskset.
#
# usage: bench/compare_builds.sh BUILD_A BUILD_B [RUNS] [ROUNDS]
#   RUNS    hyperfine runs per command and round (default 10)
#   ROUNDS  rounds (default 3)
set -eu
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
runs=${3:-10}
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$a/run" "$work/a"
cp -R "$b/run" "$work/b"
ratios=" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000"
pressures=" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"

# Median of the first (or given) column of a file of numbers.
median() {
    sort -g -k"${2:-1},${2:-1}" "$1" | awk -v c="${2:-1}" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

# One hyperfine run of the command of both builds (%s stands for the build's
# copy of its run folder), A first in odd rounds and B first in even ones.
side_by_side() {
    name=$1 command=$2 json=$3
    ca=$(printf "$command" "$work/a") cb=$(printf "$command" "$work/b")
    if [ $((round % 2)) -eq 1 ]; then
        set -- -n "A: $name" "$ca" -n "B: $name" "$cb"
    else
        set -- -n "B: $name" "$cb" -n "A: $name" "$ca"
    fi
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" "$@" >/dev/null
}

round=1
: >"$work/summary"
while [ "$round" -le "$rounds" ]; do
    side_by_side "perf_table -e" "sh -c 'cd %s && ./perf_table -e t.tab 5 htpb'" "$work/sweep.json"
    side_by_side "grid mode, 425 points, one core" \
        "taskset -c 0 %s/cpropep/cpropep --grid '$ratios' '$pressures' 5 htpb 2 1" "$work/grid.json"
    : >"$work/load.a"
    : >"$work/load.b"
    i=0
    while [ $i -lt 101 ]; do
        "$a/calculator/physics_bench" "$work/a/cpropep/thermo.dat" start >>"$work/load.a"
        "$b/calculator/physics_bench" "$work/b/cpropep/thermo.dat" start >>"$work/load.b"
        i=$((i + 1))
    done
    python3 - "$work/sweep.json" "$work/grid.json" "$(median "$work/load.a")" \
        "$(median "$work/load.b")" "$round" >>"$work/summary" <<'PY'
import json, sys
def medians(path):
    return dict((r["command"][0], r["median"]) for r in json.load(open(path))["results"])
sweep, grid = medians(sys.argv[1]), medians(sys.argv[2])
print("%s %.2f %.2f %.3f %.3f %s %s" % (
    sys.argv[5], sweep["A"] * 1e3, sweep["B"] * 1e3, grid["A"] * 1e6 / 425,
    grid["B"] * 1e6 / 425, sys.argv[3], sys.argv[4]))
PY
    round=$((round + 1))
done
echo "A = $a"
echo "B = $b"
echo "round  -e sweep A, B (ms)   grid mode per point A, B (us)   load of thermo.dat A, B (us)"
awk '{ printf "%5d  %8.1f %8.1f      %8.2f %8.2f               %7.1f %7.1f\n", $1, $2, $3, $4, $5, $6, $7 }' "$work/summary"
awk '{ print $3 / $2, $5 / $4, $7 / $6 }' "$work/summary" >"$work/ratios"
echo "B / A, median over the rounds: -e sweep $(median "$work/ratios" 1)," \
     "grid mode per point $(median "$work/ratios" 2), load of thermo.dat $(median "$work/ratios" 3)"
