#!/bin/sh
# The shipped thermodynamic data file is what extract_thermo.py makes from
# NASA's thermo.inp (so an edit of the script or the file cannot leave the
# other behind), and its --dump reads the file back whole. Exits 77
# (skipped) where thermo.inp is not installed.
# usage: extract_thermo.sh extract_thermo.py thermo.dat
set -eu
script=$1
shipped=$2
inp=/usr/lib/python3/dist-packages/rocketcea/thermo.inp
. "$(dirname "$0")/extraction.sh"
# One line per species of thermo.inp's products, each followed by its intervals.
species=$(grep -c '^[^ ]' "$dir/dump")
if [ "$species" -ne $((1 + 57 + 1 + 1 + 2024)) ]; then
    echo "FAIL: --dump printed $species header, element, check sum and species lines"
    exit 1
fi
grep -qx 'check sums good' "$dir/dump" || { echo "FAIL: --dump finds wrong check sums"; exit 1; }
grep -q '^NO+ g 30.0055514' "$dir/dump" || { echo "FAIL: --dump has no NO+"; exit 1; }
echo "ok"
