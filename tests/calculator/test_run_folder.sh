#!/bin/sh
# End-to-end run of the ready run folder: the table tool makes the HTPB table
# at area ratio 5 in its default mode (grid script, one calculator process)
# and with -e (one calculator run per point); the two tables must be
# byte-identical, and hold sound numbers. So must the table of every blend
# that the fuel table names, announced by the blend's own name. An
# installed copy makes the same table in a run folder made for it.
# The copy gets the shipped fuel table: the build keeps a user's edited
# fuel.csv in the run folder, which need not name the shipped blends.
# usage: test_run_folder.sh RUN_DIR CMAKE BUILD_DIR SHIPPED_FUEL_CSV
set -eu
run=$1
cmake=$2
build=$3
shipped_fuels=$4
. "$(dirname "$0")/../build/lib.sh"

# check_tables FOLDER: both modes, compared; the tables stay in FOLDER.
check_tables() {
    cd "$1"
    ./perf_table default.tab 5 htpb 2>default.err || fail "$1: default mode failed: $(cat default.err)"
    ./perf_table -e each.tab 5 htpb 2>each.err || fail "$1: -e mode failed: $(cat each.err)"
    [ "$(wc -c <default.tab)" -eq 23800 ] || fail "$1: default table is not 23800 bytes"
    cmp default.tab each.tab || fail "$1: the two modes give different tables"
    grep -q 'Using HTPB as the fuel' each.err || fail "$1: -e: no fuel announcement"
    # First record (O/F 1, 30 psi) and the one of O/F 7, 300 psi (index 213): Isp in
    # seconds, C* in ft/s, Cf and exit pressure in atm, all of sane size.
    for record in 0 213; do
        od -A n -t f8 -j $((record * 56)) -N 56 default.tab | tr -s ' \n' '  ' |
            awk -v r="$record" '{
                if (!($4 > 50 && $4 < 400 && $5 > 2000 && $5 < 7000 && $6 > 0.8 && $6 < 2.5 &&
                      $7 > 0 && $7 < 10)) { print "record " r ": " $0; exit 1 } }' ||
            fail "$1: implausible record $record"
    done
    cd - >/dev/null
}

# blend_fuels FOLDER: "fuel name,number,propellant name" of each fuel-table
# row whose propellant is a blend.
blend_fuels() {
    awk -F, '
        FNR == 1 { file++ }
        { sub(/#.*/, "") }
        !NF { next }
        file == 1 && $1 != "number" { formula[$1 + 0] = $3; name[$1 + 0] = $2 }
        file == 2 && $1 != "fuel" && tolower($1) != "nitrous" {
            n = $6 + 0
            if (formula[n] ~ /^ *blend /) print $1 "," n "," name[n]
        }' "$1/cpropep/propellants.csv" "$1/fuel.csv"
}

# check_blend FOLDER FUEL NAME: both modes of the blend's table, compared.
check_blend() {
    cd "$1"
    ./perf_table "$2.tab" 5 "$2" 2>"$2.err" || fail "$2: default mode failed: $(cat "$2.err")"
    ./perf_table -e "$2-each.tab" 5 "$2" 2>"$2-each.err" ||
        fail "$2: -e mode failed: $(cat "$2-each.err")"
    [ "$(wc -c <"$2.tab")" -eq 23800 ] || fail "$2: default table is not 23800 bytes"
    cmp "$2.tab" "$2-each.tab" || fail "$2: the two modes give different tables"
    grep -qxF "./perf_table: Using $3 as the fuel" "$2-each.err" ||
        fail "$2: -e: not announced as $3: $(cat "$2-each.err")"
    cd - >/dev/null
}

cp -R "$run" "$work/run"
cp "$shipped_fuels" "$work/run/fuel.csv"
check_tables "$work/run"
blends=$(blend_fuels "$work/run")
[ -n "$blends" ] || fail "the fuel table names no blend"
while IFS=, read -r fuel number name; do
    [ -n "$fuel" ] || continue
    check_blend "$work/run" "$fuel" "$name"
    echo "blend $fuel ($number, $name) checked"
done <<EOF
$blends
EOF

# Nitrous oxide as the fuel: its deck lists it twice, which the calculator
# sums, as the grid mode does; both modes give the same table.
cd "$work/run"
./perf_table n2o_default.tab 5 nitrous 2>n2o_default.err ||
    fail "nitrous as the fuel: default mode failed: $(cat n2o_default.err)"
./perf_table -e n2o_each.tab 5 nitrous 2>n2o_each.err ||
    fail "nitrous as the fuel: -e mode failed: $(cat n2o_each.err)"
cmp n2o_default.tab n2o_each.tab || fail "nitrous as the fuel: the two modes give different tables"
cd - >/dev/null

# An installed copy: a run folder made by its perf_table-run-folder, where the
# installed tool's default mode makes the same table.
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null || fail "install failed"
"$work/prefix/bin/perf_table-run-folder" "$work/installed" >/dev/null || fail "no installed run folder"
cd "$work/installed"
"$work/prefix/bin/perf_table" installed.tab 5 htpb 2>installed.err ||
    fail "installed: $(cat installed.err)"
cmp installed.tab "$work/run/default.tab" || fail "installed: a different table"

finish "run folder checks passed"
