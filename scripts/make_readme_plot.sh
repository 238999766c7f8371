#!/bin/sh
# Regenerates the README's plot, docs/htpb_isp.png and docs/htpb_isp.svg:
# builds the project, makes the table of nitrous oxide with HTPB at area
# ratio 5 in the ready run folder, and plots its specific impulse against
# O/F at the viewer's default pressures.
#
# Usage: scripts/make_readme_plot.sh [BUILD_DIR]    (default: build)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p docs
cd "$build/run"
./perf_table htpb.tab 5 htpb
./perf_view --quiet --plot "$root/docs/htpb_isp" \
  --title "Nitrous oxide and HTPB: specific impulse against O/F" htpb.tab
echo "wrote docs/htpb_isp.png and docs/htpb_isp.svg"
