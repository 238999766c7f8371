#!/bin/sh
# Grid mode, with every result of each point (--all), against NASA CEA for
# the frozen and the shifting model: the committed reference values, or a
# fresh sample from rocketcea.
# usage: grid_cea.sh committed CPROPEP GRID_CEA_PY REFERENCE_DIR
#        grid_cea.sh live CPROPEP GRID_CEA_PY
set -eu
mode=$1 cpropep=$2 script=$3
if [ "$mode" = committed ]; then
    python3 "$script" "$cpropep" --fuel 2 --models frozen,throat,shifting \
        --reference "$4/grid_cea_n2o_htpb.csv"
    python3 "$script" "$cpropep" --fuel 2 --oxidiser 158 --area-ratios 5 \
        --reference "$4/grid_cea_lox_htpb.csv"
else
    /usr/bin/python3 -c 'import rocketcea' 2>/dev/null || {
        echo "rocketcea is not installed: no live comparison"
        exit 77
    }
    # Every 7th grid point of HTPB and of paraffin, and liquid oxygen with HTPB.
    /usr/bin/python3 "$script" "$cpropep" --fuel 2 --models frozen,throat,shifting --sample 7
    /usr/bin/python3 "$script" "$cpropep" --fuel 3 --sample 7
    /usr/bin/python3 "$script" "$cpropep" --fuel 2 --oxidiser 158 --area-ratios 5 --sample 7
fi
