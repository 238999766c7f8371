#!/bin/sh
# Checks that the table tool's two modes give byte-identical tables: the
# default mode (grid script, one calculator process) and -e (one calculator
# run per point), for every fuel of a run folder's fuel.csv (blends
# included) at area ratios 1, 1.5, 5, 40, 100, 150, 300 and 1000. The run folder's own tests
# compare the two at area ratio 5; a change to the solver must pass this.
#
# usage: bench/compare_modes.sh [RUN_FOLDER]   (default: build/run)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
run=$(cd "${1:-$root/build/run}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$run" "$work/run"
cd "$work/run"
fuels=$(grep -v '^#' fuel.csv | tail -n +2 | cut -d, -f1)
tables=0 differ=0
for fuel in $fuels; do
    for eps in 1 1.5 5 40 100 150 300 1000; do
        status_d=0 status_e=0
        ./perf_table d.tab "$eps" "$fuel" 2>d.err || status_d=$?
        ./perf_table -e e.tab "$eps" "$fuel" 2>e.err || status_e=$?
        tables=$((tables + 1))
        if [ "$status_d" -ne 0 ] || [ "$status_e" -ne 0 ]; then
            echo "failed: $fuel at area ratio $eps (exit $status_d and $status_e): $(cat d.err e.err)"
            differ=$((differ + 1))
        elif ! cmp -s d.tab e.tab; then
            echo "differs: $fuel at area ratio $eps"
            differ=$((differ + 1))
        fi
        rm -f d.tab e.tab
    done
done
echo "$tables pairs of tables compared, $differ differ or failed"
[ "$differ" -eq 0 ]
