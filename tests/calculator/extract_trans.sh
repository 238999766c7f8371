#!/bin/sh
# The shipped transport data file is what extract_trans.py makes from NASA's
# trans.inp, and its --dump reads the file back whole. Exits 77 (skipped)
# where trans.inp is not installed.
# usage: extract_trans.sh extract_trans.py trans.dat
set -eu
script=$1
shipped=$2
inp=/usr/lib/python3/dist-packages/rocketcea/trans.inp
. "$(dirname "$0")/extraction.sh"
# One line per record of trans.inp (its heading and "end" line aside).
records=$(grep -c '^[^ ]' "$dir/dump")
expected=$(($(grep -c '^[^ ]' "$inp") - 2))
if [ "$records" -ne "$expected" ]; then
    echo "FAIL: --dump printed $records records, trans.inp has $expected"
    exit 1
fi
grep -q '^CO2 H2O V3 C0$' "$dir/dump" || { echo "FAIL: --dump has no CO2-H2O pair"; exit 1; }
echo "ok"
