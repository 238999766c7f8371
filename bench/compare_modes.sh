#!/bin/sh
# Checks that the table tool's two modes give byte-identical tables: the
# default mode (grid script, one calculator process) and -e (one calculator
# run per point), for every fuel of a run folder's fuel.csv (blends
# included) at area ratios 1, 1.5, 5, 40, 100, 150, 300 and 1000, for each model (frozen and
# shifting; --model), and each oxidiser row asked for (--oxidiser, nitrous
# alone by default); with --all, the files of every result too (their
# facts' lines apart, which name the table and the time). The run folder's
# own tests compare the two at area ratio 5; a change to the solver must
# pass this. The oxidiser rows are left out of the fuels.
#
# usage: bench/compare_modes.sh [RUN_FOLDER] [MODELS] [OXIDISERS] [AREA_RATIOS]
#   e.g. bench/compare_modes.sh build/run frozen,shifting nitrous,lox 5,40
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
run=$(cd "${1:-$root/build/run}" && pwd)
models=$(echo "${2:-frozen,shifting}" | tr , ' ')
oxidisers=$(echo "${3:-nitrous}" | tr , ' ')
ratios=$(echo "${4:-1,1.5,5,40,100,150,300,1000}" | tr , ' ')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$run" "$work/run"
cd "$work/run"
fuels=$(grep -v '^#' fuel.csv | tail -n +2 | cut -d, -f1 | grep -v -x -i -e nitrous -e lox -e h2o2_90 -e n2o4)
tables=0 differ=0
for oxidiser in $oxidisers; do
    for model in $models; do
        for fuel in $fuels; do
            for eps in $ratios; do
                status_d=0 status_e=0
                set -- --model="$model" --oxidiser="$oxidiser"
                ./perf_table "$@" --all=d.csv d.tab "$eps" "$fuel" 2>d.err || status_d=$?
                ./perf_table -e "$@" --all=e.csv e.tab "$eps" "$fuel" 2>e.err || status_e=$?
                tables=$((tables + 1))
                what="$fuel with $oxidiser, $model, area ratio $eps"
                if [ "$status_d" -ne 0 ] || [ "$status_e" -ne 0 ]; then
                    echo "failed: $what (exit $status_d and $status_e): $(cat d.err e.err)"
                    differ=$((differ + 1))
                elif ! cmp -s d.tab e.tab; then
                    echo "differs: $what"
                    differ=$((differ + 1))
                elif [ "$(grep -v "^#" d.csv)" != "$(grep -v "^#" e.csv)" ]; then
                    echo "every-result files differ: $what"
                    differ=$((differ + 1))
                fi
                rm -f d.tab e.tab d.tab.json e.tab.json d.csv e.csv
            done
        done
    done
done
echo "$tables pairs of tables compared, $differ differ or failed"
[ "$differ" -eq 0 ]
