#!/bin/sh
# The build's check of the propellant list: the shipped list passes; a list
# with one bad row fails with the reader's message and that row's line
# (a name one character over the limit, a blend of a row the list lacks),
# and an unreadable list fails too.
# usage: check_propellants.sh CHECK_PROPELLANTS SHIPPED_LIST
set -eu
check=$1
shipped=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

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

status=0
"$check" "$work/absent.csv" 2>"$work/out" || status=$?
[ "$status" -eq 1 ] && grep -q "absent.csv: cannot read" "$work/out" ||
    fail "an absent list: status $status, $(cat "$work/out")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "propellant list checks passed"
