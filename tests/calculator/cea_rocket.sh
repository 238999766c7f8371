#!/bin/sh
# The built calculator against NASA CEA on the rocket problems of
# calculator/tools/cea_rocket.py (finite-area combustor, frozen at the
# throat, pressure-ratio, subsonic and supersonic stations, transport
# properties), through calculator/tools/compare_cea_rocket.py:
#   committed  against the committed reference data/cea_rocket.csv;
#   live       against a fresh sample from rocketcea (every 4th problem);
#              exits 77 (skipped) when /usr/bin/python3 cannot import it.
# usage: cea_rocket.sh committed|live CPROPEP compare_cea_rocket.py [REFERENCE_CSV]
set -eu
mode=$1
exe=$2
script=$3
case $mode in
committed)
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    exec "$python" "$script" "$exe" --reference "$4"
    ;;
live)
    if ! /usr/bin/python3 -c "import rocketcea.cea_obj" >/dev/null 2>&1; then
        echo "rocketcea is not importable by /usr/bin/python3: skipped"
        exit 77
    fi
    exec /usr/bin/python3 "$script" "$exe" --sample 4
    ;;
esac
echo "usage: cea_rocket.sh committed|live CPROPEP compare_cea_rocket.py [REFERENCE_CSV]" >&2
exit 2
