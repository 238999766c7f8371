#!/bin/sh
# Live comparison with NASA CEA: asks rocketcea afresh for a sample of the
# grid (every 29th point of every shipped fuel, both modes, both area
# ratios) and runs the reference test against it. Exits 77 (skipped) when
# /usr/bin/python3 cannot import rocketcea.
# usage: live_cea.sh TEST_BINARY make_cea_reference.py propellants.csv
set -eu
test_binary=$1
script=$2
propellants=$3
if ! /usr/bin/python3 -c "import rocketcea.cea_obj" >/dev/null 2>&1; then
    echo "rocketcea is not importable by /usr/bin/python3: skipped"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
/usr/bin/python3 "$script" "$propellants" "$dir" --sample 29
CEA_REFERENCE_DIR=$dir "$test_binary" --gtest_filter='*CeaReference*'
