#!/bin/sh
# The cost of one rocket problem beyond one exit in a deck, for two builds
# side by side: a deck of N + 1 equal problems less a deck of one, on one
# core. LOX/LH2 at O/F 6 (propellants 158 and 136) and N2O/HTPB at O/F 4
# (1 and 2), 300 psi, area ratio 10; the kinds:
#   one   shifting, one exit (the problem of one exit)
#   cr    shifting, contraction ratio 3
#   tr    shifting, +transport
#   both  shifting, contraction ratio 3 and +transport
#   frcr, frtr  frozen with each;  thcr, thtr  frozen at the throat with each
# Instructions by callgrind (11 problems less 1, under env -i), times by
# hyperfine (401 problems less 1, medians of RUNS runs, ROUNDS rounds of
# the two builds in turn). NASA CEA's side: bench/rocket_cea.py.
#
# usage: bench/rocket_problems.sh OLD_RUN_FOLDER NEW_RUN_FOLDER [KIND...]
#   (KIND as lox_cr, n2o_tr; all sixteen without one)
#   RUNS (default 12), ROUNDS (default 3); TIMES=0 for instructions alone
set -eu
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
kinds=${*:-"lox_one lox_cr lox_tr lox_both n2o_one n2o_cr n2o_tr n2o_both
  lox_frcr n2o_frcr lox_frtr n2o_frtr lox_thcr n2o_thcr lox_thtr n2o_thtr"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# deck KIND N: the deck of N problems of a kind.
deck() {
    sys=${1%%_*} kind=${1#*_}
    case $sys in
    lox) printf 'Propellant\n+158 6 g\n+136 1 g\n' ;;
    *) printf 'Propellant\n+1 4 g\n+2 1 g\n' ;;
    esac
    case $kind in
    one | cr | tr | both) mode=EQ ;;
    *) mode=FR ;;
    esac
    i=0
    while [ $i -lt "$2" ]; do
        printf '\n%s\n+chamber_pressure 300 psi\n' $mode
        case $kind in *cr | both) printf '+contraction_ratio 3\n' ;; esac
        case $kind in th*) printf '+freeze_at throat\n' ;; esac
        case $kind in *tr | both) printf '+transport\n' ;; esac
        printf '+supersonic_area_ratio 10\n'
        i=$((i + 1))
    done
}

# instructions FOLDER DECK: callgrind's count of a run in the calculator's folder.
instructions() {
    (cd "$1/cpropep" && env -i taskset -c 0 valgrind --tool=callgrind \
        --callgrind-out-file="$work/cg" ./cpropep -f "$2" > /dev/null 2>&1)
    sed -n 's/^summary: //p' "$work/cg"
}

for k in $kinds; do
    for n in 1 11 401; do deck "$k" $n > "$work/${k}_$n"; done
    line="$k instructions"
    for f in "$old" "$new"; do
        one=$(instructions "$f" "$work/${k}_1")
        eleven=$(instructions "$f" "$work/${k}_11")
        line="$line $(((eleven - one) / 10))"
    done
    echo "$line"
done
[ "${TIMES:-1}" = 0 ] && exit 0
for k in $kinds; do
    r=0
    while [ $r -lt "${ROUNDS:-3}" ]; do
        line="$k µs"
        for f in "$old" "$new"; do
            (cd "$f/cpropep" && taskset -c 0 hyperfine -N -w 3 -r "${RUNS:-12}" \
                --export-json "$work/hf.json" "./cpropep -f $work/${k}_401" \
                "./cpropep -f $work/${k}_1" > /dev/null 2>&1)
            line="$line $(/usr/bin/python3 -c "import json
r = json.load(open('$work/hf.json'))['results']
print('%.1f' % ((r[0]['median'] - r[1]['median']) / 400 * 1e6))")"
        done
        echo "$line"
        r=$((r + 1))
    done
done
