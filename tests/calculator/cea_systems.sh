#!/bin/sh
# The built calculator against NASA CEA on the propellant systems of
# calculator/tools/cea_systems.py (aluminium, magnesium, boron, chlorine,
# fluorine, potassium, cryogenic and storable liquids, ions on), through
# calculator/tools/compare_cea.py:
#   committed  against the committed reference data/cea_systems.csv;
#   live       against a fresh sample from rocketcea (every 5th point);
#              exits 77 (skipped) when /usr/bin/python3 cannot import it.
# SYSTEMS is a comma-separated list of system names, or "all".
# usage: cea_systems.sh committed|live CPROPEP compare_cea.py SYSTEMS [REFERENCE_CSV]
set -eu
mode=$1
exe=$2
script=$3
systems=$4
if [ "$systems" = all ]; then
    only=""
else
    only="--systems $systems"
fi
case $mode in
committed)
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    # shellcheck disable=SC2086
    exec "$python" "$script" "$exe" $only --reference "$5"
    ;;
live)
    if ! /usr/bin/python3 -c "import rocketcea.cea_obj" >/dev/null 2>&1; then
        echo "rocketcea is not importable by /usr/bin/python3: skipped"
        exit 77
    fi
    # shellcheck disable=SC2086
    exec /usr/bin/python3 "$script" "$exe" $only --sample 5
    ;;
esac
echo "usage: cea_systems.sh committed|live CPROPEP compare_cea.py SYSTEMS [REFERENCE_CSV]" >&2
exit 2
