#!/bin/sh
# The per-point sweep (perf_table -e, 425 calculator runs) of two builds and
# its floor, 425 fork+exec+wait of a static empty program (bench/spawn_n.c,
# bench/trivial.c):
#  1. side by side in one hyperfine run per round (as bench/run_bench.sh
#     times ratio (b)), the two builds' order swapped every round: medians,
#     each round's value, and ratio (b), sweep / floor, of both builds;
#  2. the same three commands run in turn, one run of each after another
#     (bench/interleave.c), SWEEPS times: medians and ratio (b);
#  3. one calculator process of each build ("cpropep -f" of the deck the
#     tool writes for O/F 7, 300 psi, area ratio 5) and one static empty
#     program, in turn, PROCESSES times: the cost of one process from fork
#     to reaped, less that of the empty one.
# On a shared machine the load changes from second to second: only figures
# taken side by side are compared, and the runs in turn (2 and 3) are the
# steadier measure.
# Needs: two built trees (BUILD/run), hyperfine, cc able to link statically.
#
# usage: bench/compare_sweeps.sh BUILD_A BUILD_B [RUNS] [ROUNDS] [SWEEPS] [PROCESSES]
#   RUNS       hyperfine runs per command and round (default 10)
#   ROUNDS     hyperfine rounds (default 5)
#   SWEEPS     turns of the sweeps in turn (default 30)
#   PROCESSES  turns of the single processes in turn (default 3000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
runs=${3:-10}
rounds=${4:-5}
sweeps=${5:-30}
processes=${6:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for prog in spawn_n trivial interleave; do
    cc -O2 -static -o "$work/$prog" "$root/bench/$prog.c"
done
cp -R "$a/run" "$work/a"
cp -R "$b/run" "$work/b"
for side in a b; do
    printf 'Propellant\n+1\t70 g\t#nitrous\n+2\t10 g\t#htpb\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5.000000\n\n' \
        >"$work/$side/cpropep/point.input"
done

round=1
while [ $round -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then first=a second=b; else first=b second=a; fi
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$round-sweep.json" \
        -n "sweep $first" "sh -c 'cd $work/$first && exec ./perf_table -e t.tab 5 htpb'" \
        -n "sweep $second" "sh -c 'cd $work/$second && exec ./perf_table -e t.tab 5 htpb'" \
        -n floor "$work/spawn_n 425 $work/trivial" >/dev/null
    round=$((round + 1))
done
cmp "$work/a/t.tab" "$work/b/t.tab" || echo "the two builds' tables differ" >&2

echo "1. hyperfine, side by side:"
echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
     "$rounds rounds of $runs runs per command; A = $a, B = $b"
python3 - "$rounds" "$work" <<'PY'
import json, statistics, sys
rounds, work = int(sys.argv[1]), sys.argv[2]
med = []
for k in range(1, rounds + 1):
    m = {}
    for r in json.load(open("%s/%d-sweep.json" % (work, k)))["results"]:
        m[r["command"]] = r["median"] * 1e3
    med.append(m)

def show(what, values, unit):
    print("%-58s %9.3f %s (rounds: %s)" % (what, statistics.median(values), unit,
                                          " ".join("%.3f" % v for v in values)))

for c in ("sweep a", "sweep b", "floor"):
    show("%s (ms)" % c, [m[c] for m in med], "")
for s in "ab":
    show("(b) sweep %s / floor" % s, [m["sweep " + s] / m["floor"] for m in med], "")
for s in "ab":
    show("sweep %s less floor, per point (us)" % s,
         [(m["sweep " + s] - m["floor"]) / 425 * 1e3 for m in med], "")
PY

echo
echo "2. the sweeps in turn, $sweeps times (load average $(cut -d' ' -f1-3 /proc/loadavg) before):"
"$work/interleave" "$sweeps" "sweep a@$work/a:./perf_table -e t.tab 5 htpb" \
    "sweep b@$work/b:./perf_table -e t.tab 5 htpb" "floor@$work:$work/spawn_n 425 $work/trivial"
echo
echo "3. one process in turn, $processes times (load average $(cut -d' ' -f1-3 /proc/loadavg) before):"
"$work/interleave" "$processes" "process a@$work/a/cpropep:./cpropep -f point.input" \
    "process b@$work/b/cpropep:./cpropep -f point.input" "empty process@$work:$work/trivial"
