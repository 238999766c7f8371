#!/bin/sh
# Timing of the calculator's physics (see physics_bench.cpp).
# usage: bench/physics_bench.sh [BUILD_DIR]   (default: build)
# Prints the medians over 101 fresh processes of the time to load thermo.dat
# and to solve one cold point, then the per-point times over the 425-point grid.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/calculator/physics_bench
data=calculator/data/thermo.dat
i=0
: > /tmp/physics_bench.$$
while [ $i -lt 101 ]; do
    "$bench" "$data" start >> /tmp/physics_bench.$$
    i=$((i + 1))
done
sort -n -k1,1 /tmp/physics_bench.$$ | awk 'NR == 51 { printf "load thermo.dat (fresh process, median of 101): %s us\n", $1 }'
sort -n -k2,2 /tmp/physics_bench.$$ | awk 'NR == 51 { printf "one cold point after it (median of 101): %s us\n", $2 }'
rm -f /tmp/physics_bench.$$
"$bench" "$data" grid
