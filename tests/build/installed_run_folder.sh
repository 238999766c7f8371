#!/bin/sh
# The installed programs as a user of a system-wide install has them: the
# install's layout (bin/, libexec/perf_table/, share/perf_table/, relative
# links between them), a run folder made by perf_table-run-folder in a new
# folder of the user's, and tables made there by the installed tool from
# PATH, in both modes, the same bytes as the build's run folder gives. The
# command keeps the user's files: an edited fuel.csv, a file in a link's
# place (refused before anything changes), a propellant list of their own
# (--own-propellants, whose row makes a table). A staged install (DESTDIR)
# works where it lies.
# usage: installed_run_folder.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
. "$(dirname "$0")/lib.sh"

prefix=$work/prefix
install_into "$prefix"

# The layout: programs in bin/, the calculator with its data beside it
# through links into share/, nothing at the prefix's top.
for f in bin/perf_table bin/perf_table-run-folder bin/cpropep libexec/perf_table/cpropep \
    libexec/perf_table/runcp; do
    [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "not installed as a program: $f"
done
for f in thermo.dat trans.dat propellants.csv propellants.idx fuel.csv; do
    [ -f "$prefix/share/perf_table/$f" ] && [ ! -L "$prefix/share/perf_table/$f" ] ||
        fail "not installed: share/perf_table/$f"
done
for f in bin/cpropep libexec/perf_table/thermo.dat libexec/perf_table/trans.dat \
    libexec/perf_table/propellants.csv libexec/perf_table/propellants.idx; do
    [ -L "$prefix/$f" ] || fail "$f is not a link"
    case $(ls -l "$prefix/$f") in *" -> /"*) fail "$f is an absolute link" ;; esac
done
[ -f "$build/run/perf_view" ] && { [ -x "$prefix/bin/perf_view" ] || fail "perf_view not installed"; }
for f in perf_table fuel.csv runcp cpropep; do
    [ -e "$prefix/$f" ] && fail "$f installed at the prefix's top"
done

PATH=$prefix/bin:$PATH
export PATH

# Help, and a usage error.
perf_table-run-folder --help >"$work/help" || fail "--help failed"
grep -q '^Usage: perf_table-run-folder' "$work/help" || fail "--help: $(cat "$work/help")"
status=0
perf_table-run-folder 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "no folder: exit status $status, not 2"
grep -q '^Usage: ' "$work/err" || fail "no folder: no usage on standard error"

# A run folder in a new folder (a blank in its name), and tables there.
mine="$work/my runs/n2o"
perf_table-run-folder "$mine" >"$work/made" || fail "no run folder made: $(cat "$work/made")"
grep -q "made the run folder $mine" "$work/made" || fail "did not say what it made: $(cat "$work/made")"
cmp -s "$mine/fuel.csv" "$prefix/share/perf_table/fuel.csv" || fail "fuel.csv is not the shipped table"
[ -L "$mine/fuel.csv" ] && fail "fuel.csv is a link, not a copy to edit"
for f in runcp cpropep/cpropep cpropep/thermo.dat cpropep/trans.dat cpropep/propellants.csv \
    cpropep/propellants.idx; do
    [ -L "$mine/$f" ] && [ -e "$mine/$f" ] || fail "$f is not a working link"
done
cmp -s "$prefix/share/perf_table/propellants.idx" "$build/run/cpropep/propellants.idx" ||
    fail "the installed index is not the build's"
(cd "$build/run" && ./perf_table "$work/build.tab" 5 htpb) || fail "the build's run folder failed"
cd "$mine"
perf_table t.tab 5 htpb 2>"$work/err" || fail "default mode: $(cat "$work/err")"
[ "$(wc -c <t.tab)" -eq 23800 ] || fail "the table is not 23800 bytes"
cmp t.tab "$work/build.tab" || fail "default mode: not the build's table"
perf_table -e e.tab 5 htpb 2>"$work/err" || fail "-e: $(cat "$work/err")"
cmp e.tab "$work/build.tab" || fail "-e: not the build's table"

# The calculator from PATH, anywhere: it finds its data through the link.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
printf 'Propellant\n+1\t60 g\n+2\t10 g\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5\n' \
    >deck
cpropep -f deck >report 2>"$work/err" || fail "cpropep from PATH: $(cat "$work/err")"
grep -q 'Isp/g' report || fail "cpropep from PATH: no Isp in its report"
# Transport properties, whose data file is read only when a deck asks.
printf '+transport\n' >>deck
cpropep -f deck >report 2>"$work/err" || fail "cpropep from PATH, transport: $(cat "$work/err")"
grep -q '^Viscosity' report || fail "cpropep from PATH: no transport rows"
(cd "$mine" && ./cpropep/cpropep -f "$work/elsewhere/deck" >/dev/null 2>"$work/err") ||
    fail "run folder's calculator, transport: $(cat "$work/err")"

# Made again: the user's fuel.csv is kept, and said to be.
printf 'mine,0.5,0.1,0,930,2\n' >>"$mine/fuel.csv"
cp "$mine/fuel.csv" "$work/fuel.mine"
perf_table-run-folder "$mine" >"$work/made" || fail "made again: failed"
cmp -s "$mine/fuel.csv" "$work/fuel.mine" || fail "made again: fuel.csv written over"
grep -q 'fuel.csv: yours, kept' "$work/made" || fail "made again: $(cat "$work/made")"

# A file of the user's where a link belongs: refused, nothing made.
mkdir "$work/taken"
echo 'my own script' >"$work/taken/runcp"
status=0
perf_table-run-folder "$work/taken" 2>"$work/err" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "runcp in the way: exit status $status, not 1"
grep -q "taken/runcp is in the way" "$work/err" || fail "runcp in the way: $(cat "$work/err")"
[ "$(ls "$work/taken")" = runcp ] || fail "runcp in the way: the folder was changed"
[ "$(cat "$work/taken/runcp")" = 'my own script' ] || fail "runcp in the way: written over"

# A propellant list of one's own: a row added to the copy makes a table
# (the row is HTPB's, so the table is HTPB's).
perf_table-run-folder --own-propellants "$mine" >"$work/made" || fail "--own-propellants failed"
for f in propellants.csv propellants.idx; do
    [ -f "$mine/cpropep/$f" ] && [ ! -L "$mine/cpropep/$f" ] &&
        cmp -s "$mine/cpropep/$f" "$prefix/share/perf_table/$f" ||
        fail "--own-propellants: $f is not a copy"
done
# (The row added below makes the copied index stale: the list is read whole.)
grep '^2,HTPB,' "$mine/cpropep/propellants.csv" | sed 's/^2,HTPB,/990,MY HTPB,/' \
    >>"$mine/cpropep/propellants.csv"
printf 'myhtpb,0,0,0,930,990\n' >>"$mine/fuel.csv"
cd "$mine"
perf_table own.tab 5 myhtpb 2>"$work/err" || fail "own propellant: $(cat "$work/err")"
cmp own.tab "$work/build.tab" || fail "own propellant: not HTPB's table"
perf_table -e own-e.tab 5 myhtpb 2>"$work/err" || fail "own propellant, -e: $(cat "$work/err")"
grep -q 'Using MY HTPB as the fuel' "$work/err" || fail "own propellant, -e: $(cat "$work/err")"
cmp own-e.tab "$work/build.tab" || fail "own propellant, -e: not HTPB's table"
# Made again with the option, the list is kept; without it, refused.
cp "$mine/cpropep/propellants.csv" "$work/list.mine"
perf_table-run-folder --own-propellants "$mine" >/dev/null || fail "--own-propellants again failed"
cmp -s "$mine/cpropep/propellants.csv" "$work/list.mine" || fail "--own-propellants again: list written over"
status=0
perf_table-run-folder "$mine" >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 1 ] && grep -q 'give --own-propellants' "$work/err" ||
    fail "own list without the option: status $status, $(cat "$work/err")"
cmp -s "$mine/cpropep/propellants.csv" "$work/list.mine" || fail "own list without the option: changed"

# A staged install works where it lies: its links are relative.
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /opt/pt >"$work/stage.log" ||
    { cat "$work/stage.log" >&2; exit 1; }
"$work/stage/opt/pt/bin/perf_table-run-folder" "$work/staged" >/dev/null || fail "staged: no run folder"
cd "$work/staged"
"$work/stage/opt/pt/bin/perf_table" staged.tab 5 htpb 2>"$work/err" || fail "staged: $(cat "$work/err")"
cmp staged.tab "$work/build.tab" || fail "staged: not the build's table"
cd "$work"

finish "installed run folder checks passed"
