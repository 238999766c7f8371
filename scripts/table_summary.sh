#!/bin/sh
# Prints one line of what a table file holds: where it is, its points and
# area ratio, the range of Isp with the point of the best, and the range of
# C*. Reads the file's binary64 fields with od (the table is little-endian,
# as the machines it is made on).
# usage: scripts/table_summary.sh TABLE
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 TABLE" >&2
    exit 2
fi
table=$1
case $table in
/*) where=$table ;;
*) where=$(pwd)/$table ;;
esac
size=$(wc -c <"$table") || exit 1
if [ "$size" -ne 23800 ]; then
    echo "$0: $table is not a table: $size bytes, not 23800" >&2
    exit 1
fi
od -A n -v -t f8 "$table" | awk -v where="$where" '
    { for (i = 1; i <= NF; i++) v[n++] = $i + 0 }
    END {
        for (r = 0; r < n / 7; r++) {
            of = v[7 * r]; cp = v[7 * r + 1]; isp = v[7 * r + 3]; cs = v[7 * r + 4]
            if (r == 0 || isp > best) { best = isp; best_of = of; best_cp = cp }
            if (r == 0 || isp < low) low = isp
            if (r == 0 || cs > cs_high) cs_high = cs
            if (r == 0 || cs < cs_low) cs_low = cs
        }
        printf "%s: %d points at area ratio %g: Isp %.1f-%.1f s (best at O/F %g and %g psi), C* %.0f-%.0f ft/s\n",
            where, n / 7, v[2], low, best, best_of, best_cp, cs_low, cs_high
    }'
