#!/bin/sh
# Checks that two builds of the calculator print the same bytes: for every
# propellant of a run folder's fuel.csv (blends included), with nitrous
# oxide (propellant 1),
#  - the grid mode (the table tool's 25 ratios and 17 pressures) at area
#    ratios 1.5, 5, 40 and 100;
#  - the full report of a deck (-f) at oxidiser masses 10, 20, 40, 70 and
#    120 g to 10 g of fuel, 30, 300 and 800 psi, area ratio 40, frozen and
#    shifting;
# output and exit status of each compared with cmp. A change meant to make
# the calculator faster must pass it against the build before.
#
# usage: bench/compare_outputs.sh OLD_RUN_FOLDER NEW_RUN_FOLDER
#   (a run folder: build/run, or a copy of one kept from an older build)
set -eu
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ratios=' 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000'
pressures=' 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800'
fuels=$(grep -v '^#' "$new/fuel.csv" | tail -n +2 | cut -d, -f1,6)

# run FOLDER OUT COMMAND...: output and exit status of a command run in the
# calculator's folder of a run folder.
run() {
    folder=$1 out=$2
    shift 2
    status=0
    (cd "$folder/cpropep" && "$@") > "$out" 2>&1 || status=$?
    echo "exit status $status" >> "$out"
}

grids=0 decks=0 differ=0
for row in $fuels; do
    name=${row%,*} number=${row#*,}
    for eps in 1.500000 5.000000 40.000000 100.000000; do
        run "$old" "$work/old" ./cpropep --grid "$ratios" "$pressures" $eps "$name" $number 1
        run "$new" "$work/new" ./cpropep --grid "$ratios" "$pressures" $eps "$name" $number 1
        grids=$((grids + 1))
        cmp -s "$work/old" "$work/new" || { echo "differs: grid of $name at area ratio $eps"; differ=$((differ + 1)); }
    done
    for grams in 10 20 40 70 120; do
        for psi in 30 300 800; do
            for mode in FR EQ; do
                printf 'Propellant\n+1 %s g\n+%s 10 g\n\n%s\n+chamber_pressure %s psi\n+supersonic_area_ratio 40\n' \
                    $grams $number $mode $psi > "$work/cpro.input"
                run "$old" "$work/old" ./cpropep -f "$work/cpro.input"
                run "$new" "$work/new" ./cpropep -f "$work/cpro.input"
                decks=$((decks + 1))
                cmp -s "$work/old" "$work/new" || { echo "differs: $name, $grams g, $psi psi, $mode"; differ=$((differ + 1)); }
            done
        done
    done
done
echo "$grids grids and $decks decks compared, $differ differ"
[ "$differ" -eq 0 ]
