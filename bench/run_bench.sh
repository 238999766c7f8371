#!/bin/sh
# Whole-process benchmarks of the table tool against the floors it is
# measured by, side by side in one hyperfine run each, medians:
#  1. the default mode (perf_table, ./runcp, cpropep --grid) vs the same tool
#     whose grid script is a static program printing 425 fixed lines, no
#     physics (bench/fixed_grid.c); with rocketcea, also vs the same tool
#     whose grid script asks NASA CEA for the 425 points (bench/runcp_cea.py);
#  2. the per-point sweep (-e, 425 calculator runs) vs 425 fork+exec+wait of a
#     static empty program (bench/spawn_n.c, bench/trivial.c);
#  3. on one core (taskset -c 0), 4,250 frozen points (the grid ten times
#     over): our grid mode vs CEA in one process (runcp_cea.py), each less its
#     own one-point run, which leaves the cost of the points alone.
# Needs: a built tree (build/ by default), hyperfine, cc able to link
# statically, taskset, and rocketcea (Debian, /usr/bin/python3) for the CEA
# rows, which are left out without it.
#
# usage: bench/run_bench.sh [-p PARTS] [-r RUNCP] [-f FUEL,NUMBER] [BUILD_DIR] [RUNS] [ROUNDS]
#   PARTS     the comparisons to run, out of 123 (default: all three)
#   RUNS      hyperfine runs per command and round (default 10)
#   ROUNDS    rounds of the three comparisons, one after another (default 3):
#             on a shared machine the load changes from minute to minute, so
#             each ratio is taken within one round, and the summary gives the
#             median over the rounds and the value of every round
#   -r RUNCP  also time the default mode with RUNCP as the grid script, to
#             compare a grid script against the one in the run folder; and
#             both grid scripts with the fixed-output program in the place of
#             the calculator, which leaves the cost of the grid script alone
#   -f FUEL,NUMBER  the fuel of comparison 3 by its fuel.csv name and its
#             propellants.csv number (default htpb,2), for example alwax,312
#             (paraffin with 20% aluminium, which CEA is given as its two
#             components)
# The JSON files of hyperfine are kept when BENCH_KEEP names a folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
alt_runcp=
parts=123
fuel3=htpb
fuel3_number=2
while [ $# -ge 2 ]; do
    case $1 in
    -p) parts=$2 ;;
    -r) alt_runcp=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
    -f) fuel3=${2%,*} fuel3_number=${2#*,} ;;
    *) break ;;
    esac
    shift 2
done
part() { case $parts in *$1*) return 0 ;; esac; return 1; }
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have_cea=no
if /usr/bin/python3 -c 'import rocketcea' 2>/dev/null; then
    have_cea=yes
fi

for prog in spawn_n trivial fixed_grid; do
    cc -O2 -static -o "$work/$prog" "$root/bench/$prog.c"
done

# Our run folder, and copies of it with other grid scripts.
cp -R "$build/run" "$work/ours"
cp -R "$build/run" "$work/fixed"
cp "$work/fixed_grid" "$work/fixed/runcp"
if [ -n "$alt_runcp" ]; then
    cp -R "$build/run" "$work/alt"
    cp "$alt_runcp" "$work/alt/runcp"
    cp -R "$work/ours" "$work/ours_fixed"
    cp -R "$work/alt" "$work/alt_fixed"
    cp "$work/fixed_grid" "$work/ours_fixed/cpropep/cpropep"
    cp "$work/fixed_grid" "$work/alt_fixed/cpropep/cpropep"
fi
if [ "$have_cea" = yes ]; then
    cp -R "$build/run" "$work/cea"
    cp "$root/bench/runcp_cea.py" "$work/cea/runcp"
fi

# The 4,250 points of comparison 3: the grid ten times over.
ratios=
i=0
while [ $i -lt 10 ]; do
    ratios="$ratios 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000"
    i=$((i + 1))
done
pressures=" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"
[ "$(echo $ratios | wc -w)" -eq 250 ]
[ "$have_cea" = yes ] || echo "rocketcea not found (/usr/bin/python3): no CEA rows" >&2

round=1
while [ $round -le "$rounds" ]; do
    # 1. The default mode.
    set -- -n "default mode" "cd $work/ours && ./perf_table t.tab 5 htpb" \
           -n "default mode, grid script printing 425 fixed lines" "cd $work/fixed && ./perf_table t.tab 5 htpb"
    if [ -n "$alt_runcp" ]; then
        set -- "$@" -n "default mode, grid script $alt_runcp" "cd $work/alt && ./perf_table t.tab 5 htpb"
    fi
    if [ "$have_cea" = yes ]; then
        set -- "$@" -n "default mode, CEA grid script" "cd $work/cea && ./perf_table t.tab 5 htpb"
    fi
    if [ -n "$alt_runcp" ]; then
        set -- "$@" -n "fixed-output calculator, run folder's grid script" \
                       "cd $work/ours_fixed && ./perf_table t.tab 5 htpb" \
                    -n "fixed-output calculator, grid script $alt_runcp" \
                       "cd $work/alt_fixed && ./perf_table t.tab 5 htpb"
    fi
    if part 1; then
        hyperfine --warmup 3 --runs "$runs" --export-json "$work/$round-1.json" "$@"
    fi

    # 2. The per-point sweep.
    if part 2; then
        hyperfine --warmup 2 --runs "$runs" --export-json "$work/$round-2.json" \
          -n "per-point sweep -e (425 calculator runs)" "cd $work/ours && ./perf_table -e t.tab 5 htpb" \
          -n "425 fork+exec+wait of a static empty program" "$work/spawn_n 425 $work/trivial"
    fi

    # 3. One core, 4,250 points and one point, both calculators. The fuel is
    # HTPB (number 2) unless -f names another, the oxidiser nitrous oxide (1),
    # area ratio 5, as above.
    if [ "$have_cea" = yes ] && part 3; then
        hyperfine --warmup 1 --runs "$runs" --export-json "$work/$round-3.json" \
          -n "one core: grid mode, 4250 points" \
             "cd $work/ours && taskset -c 0 ./cpropep/cpropep --grid '$ratios' '$pressures' 5.000000 $fuel3 $fuel3_number 1" \
          -n "one core: grid mode, 1 point" \
             "cd $work/ours && taskset -c 0 ./cpropep/cpropep --grid ' 70' ' 300' 5.000000 $fuel3 $fuel3_number 1" \
          -n "one core: CEA, 4250 points" \
             "cd $work/cea && taskset -c 0 ./runcp '$ratios' '$pressures' 5.000000 $fuel3 $fuel3_number 1" \
          -n "one core: CEA, 1 point" \
             "cd $work/cea && taskset -c 0 ./runcp ' 70' ' 300' 5.000000 $fuel3 $fuel3_number 1"
    fi

    round=$((round + 1))
done

if [ -n "${BENCH_KEEP:-}" ]; then
    cp "$work"/*.json "$BENCH_KEEP"/
fi

# Medians side by side, and the ratios.
echo
echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
     "$rounds rounds of $runs runs per command"
python3 - "$rounds" "$work" <<'PY'
import json, statistics, sys
rounds, work = int(sys.argv[1]), sys.argv[2]
med = []      # per round: command -> median (s)
cpu = []      # per round: command -> mean user + system time (s)
order = []
for k in range(1, rounds + 1):
    m, u = {}, {}
    for part in (1, 2, 3):
        try:
            results = json.load(open("%s/%d-%d.json" % (work, k, part)))["results"]
        except FileNotFoundError:
            continue
        for r in results:
            m[r["command"]] = r["median"]
            u[r["command"]] = r["user"] + r["system"]
            if r["command"] not in order:
                order.append(r["command"])
    med.append(m)
    cpu.append(u)

def summary(values):
    return "%8.3f  (rounds: %s)" % (statistics.median(values),
                                    " ".join("%.3f" % v for v in values))

print("%-64s %8s  per round (ms)" % ("command", "median"))
for c in order:
    v = [m[c] * 1e3 for m in med]
    print("%-64s %8.2f  (%s)" % (c, statistics.median(v), " ".join("%.2f" % x for x in v)))
print()
print("%-64s %8s  per round (ms)" % ("processor time, user + system (hyperfine's means)", "median"))
for c in order:
    v = [m[c] * 1e3 for m in cpu]
    print("%-64s %8.2f  (%s)" % (c, statistics.median(v), " ".join("%.2f" % x for x in v)))
print()

def ratio(what, num, den, goal=None):
    if num in med[0] and den in med[0]:
        v = [m[num] / m[den] for m in med]
        print("%-64s %s%s" % (what, summary(v), "  goal <= %s" % goal if goal else ""))

ratio("(a) default mode / the same, fixed-output static grid script",
      "default mode", "default mode, grid script printing 425 fixed lines", "1.6")
for c in order:
    if c.startswith("default mode, grid script /"):
        ratio("    the same, other grid script / default mode", c, "default mode")
        ratio("    the same, other grid script / fixed-output one", c,
              "default mode, grid script printing 425 fixed lines")
fo = "fixed-output calculator, "
for c in order:
    if c.startswith(fo + "grid script /"):
        d = [(m[c] - m[fo + "run folder's grid script"]) * 1e3 for m in med]
        print("%-64s %s" % ("    fixed-output calculator: other grid script less ours (ms)",
                            summary(d)))
        d = [(u[c] - u[fo + "run folder's grid script"]) * 1e3 for u in cpu]
        print("%-64s %s" % ("      the same in processor time (ms)", summary(d)))
        d = [(m[fo + "run folder's grid script"] -
              m["default mode, grid script printing 425 fixed lines"]) * 1e3 for m in med]
        print("%-64s %s" % ("    fixed-output calculator: cost of our grid script (ms)", summary(d)))
        d = [(m[c] - m["default mode, grid script printing 425 fixed lines"]) * 1e3 for m in med]
        print("%-64s %s" % ("    fixed-output calculator: cost of the other one (ms)", summary(d)))
ratio("    default mode / the same, CEA grid script",
      "default mode", "default mode, CEA grid script")
ratio("(b) -e sweep / 425 fork+exec+wait of a static empty program",
      "per-point sweep -e (425 calculator runs)",
      "425 fork+exec+wait of a static empty program", "1.3")
g, c = "one core: grid mode, ", "one core: CEA, "
if g + "4250 points" in med[0]:
    ours = [m[g + "4250 points"] - m[g + "1 point"] for m in med]
    cea = [m[c + "4250 points"] - m[c + "1 point"] for m in med]
    print("%-64s %s  goal <= 0.12" % ("(c) one core, 4,250 points less 1: grid mode / CEA",
                                      summary([o / e for o, e in zip(ours, cea)])))
    print("    per point (us): grid mode %s" % summary([o / 4249 * 1e6 for o in ours]))
    print("    per point (us): CEA       %s" % summary([e / 4249 * 1e6 for e in cea]))
PY
