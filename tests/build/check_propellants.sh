#!/bin/sh
# The build's check of the propellant list: the shipped list passes; a list
# with one bad row fails with the reader's message and that row's line
# (a name one character over the limit, a blend of a row the list lacks),
# and an unreadable list fails too. Given an index file, the check writes
# the good list's index there, the build's own for the shipped list; for a
# bad list it writes none (an earlier one stays, the index of the list the
# build laid out before), and where it cannot write it fails.
# usage: check_propellants.sh CHECK_PROPELLANTS SHIPPED_LIST BUILT_INDEX
set -eu
check=$1
shipped=$2
built_index=$3
. "$(dirname "$0")/lib.sh"

"$check" "$shipped" >"$work/out" 2>&1 || fail "the shipped list: $(cat "$work/out")"
[ -s "$work/out" ] && fail "the shipped list: printed $(cat "$work/out")"
lines=$(wc -l <"$shipped")
bad_line=$((lines + 1))

# expect_refused ROW MESSAGE: the shipped list with ROW appended.
expect_refused() {
    { cat "$shipped"; echo "$1"; } >"$work/list.csv"
    status=0
    "$check" "$work/list.csv" >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "$1: exit status $status, not 1"
    [ "$(cat "$work/out")" = "$work/list.csv:$bad_line: $2" ] || fail "$1: printed $(cat "$work/out")"
}
expect_refused "990,ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHI,C 1 H 4,-74.6,0.42" \
    "name is longer than 48 characters"
expect_refused "991,MY BLEND,blend 2 50% 9999 50%,,1" "blend names row 9999, which is not in the list"
# 48 characters are allowed.
{ cat "$shipped"; echo "992,ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGH,C 1 H 4,-74.6,0.42"; } \
    >"$work/list.csv"
"$check" "$work/list.csv" >"$work/out" 2>&1 || fail "a 48-character name: $(cat "$work/out")"

# The index: written for a good list, the same bytes as the build's; not
# written for a bad list.
"$check" "$shipped" "$work/list.idx" >"$work/out" 2>&1 || fail "the index: $(cat "$work/out")"
cmp -s "$work/list.idx" "$built_index" || fail "the index is not the build's"
{ cat "$shipped"; echo "993,bad,C 1,0,1"; } >"$work/list.csv"
status=0
"$check" "$work/list.csv" "$work/list.idx" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$work/out")" = "$work/list.csv:$bad_line: name \"bad\" is not upper case" ] ||
    fail "the index of a bad list: status $status, $(cat "$work/out")"
[ -e "$work/list.idx" ] && cmp -s "$work/list.idx" "$built_index" ||
    fail "the index of a bad list: the earlier index not left as it was"
status=0
"$check" "$shipped" "$work/no/such/folder/list.idx" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "folder/list.idx: cannot write the index" "$work/out" ||
    fail "an index that cannot be written: status $status, $(cat "$work/out")"
[ -e "$work/no" ] && fail "an index that cannot be written: something made"
status=0
"$check" "$shipped" "$work/list.idx" extra >"$work/out" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q "^usage: check_propellants LIST \[INDEX\]" "$work/out" ||
    fail "three arguments: status $status, $(cat "$work/out")"

status=0
"$check" "$work/absent.csv" 2>"$work/out" || status=$?
[ "$status" -eq 1 ] && grep -q "absent.csv: cannot read" "$work/out" ||
    fail "an absent list: status $status, $(cat "$work/out")"

finish "propellant list checks passed"
