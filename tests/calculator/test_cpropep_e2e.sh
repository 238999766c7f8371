#!/bin/sh
# End-to-end runs of the built calculator in a temporary run folder, the way
# the table tool runs it: "cpropep -f cpro.input" inside the folder cpropep/,
# and the grid mode as the grid script runs it.
# usage: test_cpropep_e2e.sh CPROPEP DATA_DIR (the folder holding thermo.dat and propellants.csv)
set -eu
exe=$1
data=$2
. "$(dirname "$0")/../build/lib.sh"
mkdir "$work/cpropep"
cp "$exe" "$work/cpropep/cpropep"
cp "$data/thermo.dat" "$data/propellants.csv" "$work/cpropep/"
cd "$work/cpropep"

# The deck the tool writes for one point: OF ratio*10 grams, psi, area ratio
# (and the problem section, FR unless given).
tool_deck() {
    printf 'Propellant\n+%d\t%d g\t#nitrous\n+%d\t10 g\t#%s\n\n%s\n+chamber_pressure %d psi\n+supersonic_area_ratio %f\n\n' \
        1 "$1" 2 htpb "${4:-FR}" "$2" "$3" >cpro.input
}

# The four values of a report as the tool reads them: the text after the
# last blank of the last line of each kind.
tool_values() {
    awk '
        index($0, "Isp/g") { isp = $0; sub(/.* /, "", isp); next }
        /^C\*/ { cs = $0; sub(/.* /, "", cs); next }
        /^Cf/ { cf = $0; sub(/.* /, "", cf); next }
        /^Pressure/ { ep = $0; sub(/.* /, "", ep) }
        END { print isp, cs, cf, ep }' "$1"
}

# --- a good deck -------------------------------------------------------------
tool_deck 25 300 5
if ./cpropep -f cpro.input >out 2>err; then
    [ -s err ] && fail "good deck: messages on standard error: $(cat err)"
    grep -q '^Propellant composition$' out || fail "good deck: no composition heading"
    names=$(awk '/Propellant composition/ { n = 3; next } n-- > 0' out |
        sed 's/^[^ ]*  *//; s/  .*//' | tr '\n' '|')
    [ "$names" = "Name|NITROUS OXIDE|HTPB|" ] || fail "good deck: composition names $names"
    set -- $(tool_values out)
    [ $# -eq 4 ] || fail "good deck: found $# of the 4 values"
    for v in "$@"; do
        awk -v v="$v" 'BEGIN { exit !(v + 0 > 0) }' || fail "good deck: value $v"
    done
    awk '/ $/ { exit 1 }' out || fail "good deck: a line ends in a blank"
else
    fail "good deck: exit status $? ($(cat err))"
fi

printf 'Propellant\n+1 70 g\n+3 10 g\n\nEQ\n+chamber_pressure 2 MPa\n+supersonic_area_ratio 40\n\nFR\n+chamber_pressure 20 bar\n+supersonic_area_ratio 40\n' >cpro.input
if ./cpropep -f cpro.input >out 2>err; then
    [ "$(grep -c '^Pressure' out)" -eq 2 ] || fail "two problems: expected two result blocks"
else
    fail "EQ and FR deck: exit status $? ($(cat err))"
fi

# A deck of several problems reports each one as a deck of that problem
# alone does, after the one composition block: the problems are solved one
# after the other in the same memory (each reuses the blocks that the one
# before gave back; these fuel-rich ones hold more than deck mode's region,
# and the rest of their blocks come from the C library), and the report is
# written after them all.
mixture='Propellant\n+1 10 g\n+2 10 g\n\n'
printf "$mixture" >all.input
: >expect
for problem in 'FR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n\n' \
    'EQ\n+chamber_pressure 30 psi\n+supersonic_area_ratio 40\n\n' \
    'FR\n+chamber_pressure 800 psi\n+supersonic_area_ratio 100\n\n' \
    'EQ\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n\n'; do
    printf "$problem" >>all.input
    printf "$mixture$problem" >one.input
    ./cpropep -f one.input >one 2>err || fail "one problem of four: exit status $? ($(cat err))"
    [ -s expect ] || head -n 4 one >expect  # the composition block
    tail -n +5 one >>expect
done
if ./cpropep -f all.input >out 2>err; then
    cmp -s out expect || fail "four problems: the report differs from the four reports alone"
else
    fail "four problems: exit status $? ($(cat err))"
fi

# A blend is one composition line under its own number and name, with the
# moles of its components (9.8 g of C32H66 and 0.2 g of carbon) and its
# formula text; the table tool takes that name for the fuel's.
printf 'Propellant\n+1 25 g\n+311 10 g\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n' >cpro.input
if ./cpropep -f cpro.input >out 2>err; then
    line=$(grep '^311 ' out || true)
    echo "$line" | grep -q '^311  *PARAFFIN WAX 98% + CARBON BLACK 2%  .*  10  *blend 3 98% 13 2%$' ||
        fail "blend: composition line \"$line\""
    echo "$line" | awk '{ m = 9.8 / (32 * 12.0107 + 66 * 1.00794) + 0.2 / 12.0107
                          if (($(NF - 6) - m) ^ 2 > (1e-9 * m) ^ 2) exit 1 }' ||
        fail "blend: moles in \"$line\""
    names=$(awk '/Propellant composition/ { n = 3; next } n-- > 0' out |
        sed 's/^[^ ]*  *//; s/  .*//' | tr '\n' '|')
    [ "$names" = "Name|NITROUS OXIDE|PARAFFIN WAX 98% + CARBON BLACK 2%|" ] ||
        fail "blend: composition names $names"
else
    fail "blend deck: exit status $? ($(cat err))"
fi

# --- bad decks and bad command lines: status 2, one message, no output ----------
# expect_error STATUS PATTERN COMMAND...: the message must match PATTERN.
expect_error() {
    want=$1 pattern=$2
    shift 2
    set +e
    "$@" >out 2>err
    got=$?
    set -e
    [ "$got" -eq "$want" ] || fail "$*: exit status $got, expected $want"
    [ -s out ] && fail "$*: printed on standard output"
    [ "$(wc -l <err)" -eq 1 ] || fail "$*: expected one message, got: $(cat err)"
    grep -q "$pattern" err || fail "$*: message $(cat err) does not match $pattern"
}

bad_deck() {
    printf "$1" >cpro.input
    expect_error 2 "^cpro.input:$2: " ./cpropep -f cpro.input
}
ok_tail='\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n'
bad_deck "Propellant\n+99\t25 g\n+2\t10 g\n$ok_tail" 2      # unknown propellant number
bad_deck "Propellant\n+1\t0 g\n+2\t10 g\n$ok_tail" 2        # mass of zero
bad_deck "Propellant\n+1\t25 g\n+2\t-10 g\n$ok_tail" 3      # negative mass
bad_deck "Propellant\n+1\t25 g\n\nFR\n+chamber_pressure 0 psi\n+supersonic_area_ratio 5\n" 5
bad_deck "Propellant\n+1\t25 g\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 0.5\n" 6
bad_deck "$ok_tail" 4                                        # no Propellant section
bad_deck "Propellant\n+1\t25 g\n\n" 3                        # no problem section
bad_deck "Propellant\n+1\t25 g\n\nFR\n+supersonic_area_ratio 5\n" 4
bad_deck "Propellant\n+1\t2x5 g\n$ok_tail" 2                # malformed number
bad_deck "Propellant\n+1\t25 g\tnitrous\n$ok_tail" 2        # trailing garbage
bad_deck "Propellant\n+1\t25 g\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n\nLOX\n" 8

rm -f cpro.input
expect_error 2 'cpro.input' ./cpropep -f cpro.input
head -c 1048577 /dev/zero >big.input
expect_error 2 'big.input is larger than 1 MiB' ./cpropep -f big.input
rm -f big.input
# A deck of exactly 1 MiB is read whole (a comment fills it up), and so is a
# file that reports no size, as the files of /proc do.
tool_deck 25 300 5
./cpropep -f cpro.input >want.out 2>&1 || fail "good deck for the size limit"
{ cat cpro.input; printf '#'; head -c $((1048576 - $(wc -c <cpro.input) - 2)) /dev/zero | tr '\0' x;
  echo; } >limit.input
[ "$(wc -c <limit.input)" -eq 1048576 ] || fail "the 1 MiB deck is $(wc -c <limit.input) bytes"
./cpropep -f limit.input >limit.out 2>&1 || fail "1 MiB deck: exit status $? ($(cat limit.out))"
cmp -s want.out limit.out || fail "1 MiB deck: not the report of the deck"
rm -f limit.input limit.out want.out
expect_error 2 '^/proc/self/comm:1: unknown section "cpropep" ' ./cpropep -f /proc/self/comm
# Only a regular file is read as a deck: a device, or a pipe that no one
# writes (which would block the calculator for ever).
expect_error 2 '^cpropep: /dev/zero is not a regular file: give the name of a file$' ./cpropep -f /dev/zero
mkfifo fifo.in
expect_error 2 '^cpropep: fifo.in is not a regular file: give the name of a file$' timeout 10 ./cpropep -f fifo.in
rm -f fifo.in
expect_error 2 'usage' ./cpropep
expect_error 2 'usage' ./cpropep -x
expect_error 2 'ratio list' ./cpropep --grid " 10 x" " 30" 5.000000 htpb 2 1
expect_error 2 'propellant number 42' ./cpropep --grid " 10" " 30" 5.000000 htpb 42 1

# Data files are found beside the executable, whatever the working folder.
mkdir "$work/alone"
cp ./cpropep "$work/alone/"
tool_deck 25 300 5
expect_error 2 'thermo.dat' "$work/alone/cpropep" -f cpro.input
# A data file that is a pipe no one writes is refused, never waited on.
mkfifo "$work/alone/thermo.dat"
expect_error 2 'thermo.dat: cannot read thermodynamic data' timeout 10 "$work/alone/cpropep" -f cpro.input
rm -f "$work/alone/thermo.dat"
cp thermo.dat "$work/alone/"
expect_error 2 'propellants.csv' "$work/alone/cpropep" -f cpro.input
printf 'number,name,formula,dhf_kj_mol,density\n1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n2,QUUXIUM HYDRIDE,Q 1 H 3,0,1\n' \
    >"$work/alone/propellants.csv"
expect_error 2 'propellants.csv:3: unknown element Q' "$work/alone/cpropep" -f cpro.input
# The electron "E" is an element of the product data only, not of a reactant.
printf 'number,name,formula,dhf_kj_mol,density\n1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n2,CHARGED,E 1 H 3,0,1\n' \
    >"$work/alone/propellants.csv"
expect_error 2 'propellants.csv:3: unknown element E' "$work/alone/cpropep" -f cpro.input

# The propellant list is mapped when it can be and read otherwise: the same
# messages either way. Empty (no size: read), a folder, a pipe no one writes,
# over 1 MiB; a list of exactly 1 MiB (a comment fills it up) is read whole.
: >"$work/alone/propellants.csv"
expect_error 2 'propellants.csv:1: no heading row' "$work/alone/cpropep" -f cpro.input
rm -f "$work/alone/propellants.csv"
mkdir "$work/alone/propellants.csv"
expect_error 2 'propellants.csv is not a regular file: give the name of a file' \
    "$work/alone/cpropep" -f cpro.input
rmdir "$work/alone/propellants.csv"
mkfifo "$work/alone/propellants.csv"
expect_error 2 'propellants.csv is not a regular file' timeout 10 "$work/alone/cpropep" -f cpro.input
rm -f "$work/alone/propellants.csv"
{ cat propellants.csv; printf '#'; head -c 1048576 /dev/zero | tr '\0' x; } | head -c 1048577 \
    >"$work/alone/propellants.csv"
expect_error 2 'propellants.csv is larger than 1 MiB: not a deck or propellant list' \
    "$work/alone/cpropep" -f cpro.input
head -c 1048576 "$work/alone/propellants.csv" >"$work/alone/limit.csv"
mv "$work/alone/limit.csv" "$work/alone/propellants.csv"
./cpropep -f cpro.input >want.out 2>&1 || fail "the shipped list: exit status $?"
"$work/alone/cpropep" -f cpro.input >limit.out 2>&1 || fail "1 MiB list: exit status $? ($(cat limit.out))"
cmp -s want.out limit.out || fail "1 MiB list: not the report of the shipped list"

# A problem without a solution (a propellant so cold that no product
# temperature balances it): status 3, one message, no output.
printf 'number,name,formula,dhf_kj_mol,density\n1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n2,COLD,C 1 H 4,-100000,1\n' \
    >"$work/alone/propellants.csv"
expect_error 3 '^cpro.input:5: no solution: ' "$work/alone/cpropep" -f cpro.input
expect_error 3 'no solution for 25 g of NITROUS OXIDE with 10 g of COLD at 300 psi' \
    "$work/alone/cpropep" --grid " 25 10" " 300 30" 5.000000 cold 2 1

# --- the propellant list's index -----------------------------------------------
# The build's index beside the list: a run reads only the rows it uses, and
# every report and message is that of the whole list. A list edited since
# (a byte changed, a bad row added) is read and checked whole; an index
# changed, cut short, empty or not a file at all is no index.
ix=$work/indexed
mkdir "$ix"
cp ./cpropep thermo.dat propellants.csv "$data/propellants.idx" "$ix/"
tool_deck 70 300 5
printf 'Propellant\n+1 70 g\n+314 10 g\n\nEQ\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n' \
    >blend.input
# runs OUT: the reports or messages and exit statuses of the calculator in
# $ix for a deck, a blend's deck and a grid of the blend, into OUT.
runs() {
    : >"$1"
    for deck in cpro.input blend.input; do
        status=0
        timeout 10 "$ix/cpropep" -f "$deck" >>"$1" 2>&1 || status=$?
        echo "status $status" >>"$1"
    done
    status=0
    timeout 10 "$ix/cpropep" --grid " 25 70" " 300 30" 5.000000 htpbal 314 1 >>"$1" 2>&1 ||
        status=$?
    echo "status $status" >>"$1"
}
# same_as_whole WHAT: the runs with the index in $ix as they are and with it
# taken away, the same; the first into with.out.
same_as_whole() {
    runs with.out
    mv "$ix/propellants.idx" "$work/idx.away"
    runs without.out
    mv "$work/idx.away" "$ix/propellants.idx"
    cmp -s with.out without.out ||
        fail "$1: not what the whole list gives: $(diff with.out without.out | head -n 6)"
}
same_as_whole "the built index"
grep -q 'status [^0]' with.out && fail "the built index: $(cat with.out)"
cp with.out shipped.out
sed 's/^2,HTPB,C 7.337 H 10.982 O 0.058,5.0208,/2,HTPB,C 7.337 H 10.982 O 0.058,5.0209,/' \
    propellants.csv >"$ix/propellants.csv"
cmp -s propellants.csv "$ix/propellants.csv" && fail "HTPB's row not found to edit"
same_as_whole "a byte of the list changed"
cmp -s with.out shipped.out && fail "a byte of the list changed: the same reports as before"
sed 's/^3,PARAFFIN WAX,/3,PARAFFIn WAX,/' propellants.csv >"$ix/propellants.csv"
same_as_whole "a row not used made bad, the list's size unchanged"
grep -q "propellants.csv:$(grep -n '^3,PARAFFIN WAX,' propellants.csv | cut -d: -f1): name \"PARAFFIn WAX\" is not upper case" \
    with.out || fail "a row not used made bad: $(head -n 2 with.out)"
{ cat propellants.csv; echo '990,bad,C 1,0,1'; } >"$ix/propellants.csv"
same_as_whole "a bad row added to the list"
grep -q "propellants.csv:$(($(wc -l <propellants.csv) + 1)): name \"bad\" is not upper case" \
    with.out || fail "a bad row added to the list: $(head -n 2 with.out)"
cp propellants.csv "$ix/"
head -c 100 "$data/propellants.idx" >"$ix/propellants.idx"
same_as_whole "the index cut short"
cp "$data/propellants.idx" "$ix/"
printf 'X' | dd of="$ix/propellants.idx" bs=1 seek=500 conv=notrunc 2>/dev/null
cmp -s "$data/propellants.idx" "$ix/propellants.idx" && fail "the index not changed"
same_as_whole "a byte of the index changed"
: >"$ix/propellants.idx"
same_as_whole "an empty index"
rm -f "$ix/propellants.idx"
mkdir "$ix/propellants.idx"
same_as_whole "a folder for an index"
rmdir "$ix/propellants.idx"
mkfifo "$ix/propellants.idx"
same_as_whole "a pipe no one writes for an index"
rm -f "$ix/propellants.idx"

# --- grid mode ----------------------------------------------------------------
ratios=" 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100 105 110 120 150 200 1000"
pressures=" 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"
if ./cpropep --grid "$ratios" "$pressures" 5.000000 htpb 2 1 >grid 2>err; then
    [ -s err ] && fail "grid: messages on standard error: $(cat err)"
    awk 'NF != 4 { exit 1 } END { exit NR != 425 }' grid || fail "grid: not 425 lines of 4 numbers"
    # Sample points (ratio index, pressure index): the per-point report gives
    # the same texts.
    for point in "0 0" "3 9" "12 5" "21 16" "24 16"; do
        set -- $point
        ratio=$(echo "$ratios" | awk -v i="$1" '{ print $(i + 1) }')
        psi=$(echo "$pressures" | awk -v j="$2" '{ print $(j + 1) }')
        tool_deck "$ratio" "$psi" 5
        if ./cpropep -f cpro.input >out 2>err; then
            want=$(sed -n "$(($1 * 17 + $2 + 1))p" grid)
            got=$(tool_values out)
            [ "$got" = "$want" ] || fail "grid point $ratio g, $psi psi: report $got, grid $want"
        else
            fail "deck of grid point $ratio g, $psi psi: exit status $? ($(cat err))"
        fi
    done
else
    fail "grid: exit status $? ($(cat err))"
fi

# Grid mode's options: the model, and every result of each point. Each line
# of --all holds the report's own texts of its rows (the four results, then
# temperature, molar mass, Cp, gamma, sound speed and condensed fraction at
# chamber, throat and exit, the exit's Mach number and vacuum Isp), for
# frozen and shifting expansion alike; --model=frozen is the default.
all_values() {
    awk '
        function three(label,   n, f) { n = split(substr($0, 23), f, / +/); return f[n - 2] " " f[n - 1] " " f[n] }
        function last(   n, f) { n = split($0, f, / +/); return f[n] }
        index($0, "Isp/g") { isp = last(); next }
        /^C\*/ { cs = last(); next }
        /^Cf/ { cf = last(); next }
        /^Pressure/ { ep = last(); next }
        /^Temperature/ { t = three() }
        /^Molar mass/ { m = three() }
        /^Cp / { cp = three() }
        /^Gamma  / { g = three() }
        /^Sound speed/ { a = three() }
        /^Condensed/ { c = three() }
        /^Mach number/ { mach = last() }
        /^Vacuum Isp/ { vac = last() }
        END { print isp, cs, cf, ep, t, m, cp, g, a, c, mach, vac }' "$1"
}
for model in FR EQ TH; do
    option=--model=frozen
    [ "$model" = EQ ] && option=--model=shifting
    [ "$model" = TH ] && option=--model=throat
    if ./cpropep --grid $option --all " 10 70 150" " 30 300 800" 40.000000 htpb 2 1 >grid 2>err; then
        awk 'NF != 24 { exit 1 } END { exit NR != 9 }' grid || fail "grid $option --all: not 9 lines of 24 numbers"
        ./cpropep --grid $option " 10 70 150" " 30 300 800" 40.000000 htpb 2 1 >four
        cut -d' ' -f1-4 grid | cmp -s - four || fail "grid $option --all: its first four values are not those without --all"
        for point in "10 30 1" "70 300 5" "150 800 9"; do
            set -- $point
            section=$model
            [ "$model" = TH ] && section=$(printf 'FR\n+freeze_at throat')
            tool_deck "$1" "$2" 40 "$section"
            ./cpropep -f cpro.input >out 2>err || fail "deck $model $1 g, $2 psi: $(cat err)"
            want=$(sed -n "${3}p" grid)
            got=$(all_values out)
            [ "$got" = "$want" ] || fail "grid $option --all at $1 g, $2 psi: report $got, grid $want"
        done
    else
        fail "grid $option --all: exit status $? ($(cat err))"
    fi
done
./cpropep --grid " 70" " 300" 5.000000 htpb 2 1 >four
./cpropep --grid --model=frozen " 70" " 300" 5.000000 htpb 2 1 | cmp -s - four ||
    fail "grid --model=frozen differs from the default"
./cpropep --grid --model=shifting " 70" " 300" 5.000000 htpb 2 1 | cmp -s - four &&
    fail "grid --model=shifting gives the frozen values"
expect_error 2 '^cpropep: unknown model "equilibrium" (models: frozen, throat, shifting)$' \
    ./cpropep --grid --model=equilibrium " 70" " 300" 5.000000 htpb 2 1
expect_error 2 '^cpropep: unknown grid option "--every" ' \
    ./cpropep --grid --every " 70" " 300" 5.000000 htpb 2 1
# A program that knows only the six arguments takes an option for its ratio
# list: the options come first so that it refuses them.
expect_error 2 'got 7$' ./cpropep --grid " 70" " 300" 5.000000 htpb 2 1 --all

# A data file that cannot be used: the reason, and what mends it.
mkdir "$work/nodata"
cp "$exe" "$work/nodata/cpropep"
cp propellants.csv "$work/nodata/"
expect_error 2 '^cpropep: .*/nodata/thermo.dat: cannot read thermodynamic data (No such file or directory); the calculator reads thermo.dat from its own folder: build the project again' \
    "$work/nodata/cpropep" --grid " 70" " 300" 5.000000 htpb 2 1
head -c 1000 thermo.dat >"$work/nodata/thermo.dat"
expect_error 2 '^cpropep: .*/nodata/thermo.dat: truncated species index (byte 1000): the file is damaged or made for another version of the calculator; .*calculator/data/thermo.dat' \
    "$work/nodata/cpropep" --grid " 70" " 300" 5.000000 htpb 2 1

# --- help, version and the description of propellants ------------------------
./cpropep --help >out 2>err || fail "--help: exit status $?"
[ -s err ] && fail "--help wrote on standard error"
for word in -f --grid --model=frozen --model=shifting --all --describe --version --help; do
    grep -q -- "$word" out || fail "--help does not name $word"
done
./cpropep --version >out 2>err || fail "--version: exit status $?"
head -n 1 out | grep -q '^cpropep [0-9][0-9.]*$' || fail "--version: first line $(head -n 1 out)"
crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' thermo.dat 2>/dev/null || true)
if [ -n "$crc" ]; then
    grep -q "thermo.dat: $(wc -c <thermo.dat | tr -d ' ') bytes, CRC-32 $crc\$" out ||
        fail "--version: no CRC-32 $crc of thermo.dat in: $(cat out)"
fi
if ./cpropep --describe 312 1 >out 2>err; then
    [ "$(wc -l <out)" -eq 3 ] || fail "--describe 312 1: not three lines: $(cat out)"
    if python3 -c 'import json' 2>/dev/null; then
        python3 - out "$crc" <<'PY' || fail "--describe 312 1: $(cat out)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
calc, blend, n2o = lines
assert calc["calculator"] == "cpropep", calc
assert [d["file"] for d in calc["data"]] == ["thermo.dat", "propellants.csv"], calc
assert not sys.argv[2] or calc["data"][0]["crc32"] == sys.argv[2], calc
assert blend["number"] == 312 and blend["formula"] == "blend 3 80% 10 20%", blend
assert blend["enthalpy_kj_mol"] is None, blend
parts = [(c["number"], c["mass_fraction"]) for c in blend["components"]]
assert parts == [(3, 0.8), (10, 0.2)], parts
# The enthalpy per kilogram of the blend from its components'.
want = sum(c["mass_fraction"] * c["enthalpy_kj_mol"] / c["molar_mass_g_mol"] * 1000
           for c in blend["components"])
assert abs(blend["enthalpy_kj_kg"] - want) < 1e-6 * abs(want), (blend, want)
assert n2o["name"] == "NITROUS OXIDE" and n2o["enthalpy_kj_mol"] == 81.6, n2o
assert abs(n2o["molar_mass_g_mol"] - 44.0128) < 1e-9, n2o
PY
    fi
else
    fail "--describe 312 1: exit status $? ($(cat err))"
fi
expect_error 2 '^cpropep: propellant number 9999 is not in propellants.csv$' ./cpropep --describe 2 9999
expect_error 2 '^cpropep: --describe takes one or more propellant numbers$' ./cpropep --describe
expect_error 2 '^cpropep: --version takes no arguments' ./cpropep --version x
# --- a rocket problem beyond one exit -----------------------------------------
# One column per station in the order of their kinds (each kind in deck
# order), the last line of each kind the tool reads holding the last
# station's value; the mixture ratios under the composition; transport rows
# only where asked, the equilibrium ones in a shifting block only. Transport
# data are read only for a deck that asks for them: without trans.dat beside
# the calculator such a deck is refused and any other runs.
printf 'Propellant\n+1 70 g\n+2 10 g\n\nEQ\n+chamber_pressure 300 psia\n+contraction_ratio 2\n+supersonic_area_ratio 8\n+subsonic_area_ratio 1.5\n+pressure_ratio 20\n+supersonic_area_ratio 4\n+transport\n\nFR\n+chamber_pressure 300 psi\n+freeze_at throat\n+pressure_ratio 40\n+transport\n' >rocket.input
if ./cpropep -f rocket.input >out 2>err; then
    fail "a transport deck without trans.dat: exit status 0"
else
    status=$?
    [ "$status" -eq 2 ] || fail "a transport deck without trans.dat: exit status $status"
    grep -q 'cannot read .*trans.dat' err || fail "a transport deck without trans.dat: $(cat err)"
fi
tool_deck 25 300 5
./cpropep -f cpro.input >out 2>err || fail "a plain deck without trans.dat: $(cat err)"
cp "$data/trans.dat" .
if ./cpropep -f rocket.input >out 2>err; then
    heading=$(grep -m1 'Injector' out | tr -s ' ' | sed 's/^ //')
    [ "$heading" = "Injector Combustor end Throat Exit Subsonic Exit Exit" ] ||
        fail "rocket deck: column heading \"$heading\""
    grep -q '^O/F  *7$' out || fail "rocket deck: no O/F line"
    grep -q '^Percent fuel  *12.5$' out || fail "rocket deck: no percent fuel line"
    grep -q '^Equivalence ratio  ' out || fail "rocket deck: no equivalence ratio line"
    [ "$(grep -c '^Viscosity (uPa s)' out)" -eq 2 ] || fail "rocket deck: viscosity rows"
    [ "$(grep -c '^Conductivity, equilibrium' out)" -eq 1 ] || fail "rocket deck: equilibrium rows"
    ratio=$(awk '/^Area ratio/ && ++n == 1 { print $NF }' out)
    [ "$ratio" = 4 ] || fail "rocket deck: last area ratio $ratio, not 4"
    set -- $(tool_values out)
    [ $# -eq 4 ] || fail "rocket deck: found $# of the 4 values"
else
    fail "rocket deck: exit status $? ($(cat err))"
fi

# --- every row of the shipped list is usable with the shipped data ----------
# Ten grams of each with 10 g of nitrous oxide: never refused for its row
# (exit status 2); a mixture without a solution (exit status 3) may be.
for number in $(sed 's/#.*//' propellants.csv | awk -F, 'NF == 5 && $1 != "number" { print $1 + 0 }'); do
    printf 'Propellant\n+1 10 g\n+%d 10 g\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n' \
        "$number" >row.input
    status=0
    ./cpropep -f row.input >out 2>err || status=$?
    [ "$status" -ne 2 ] || fail "row $number is refused: $(cat err)"
done

finish "all calculator end-to-end checks passed"
