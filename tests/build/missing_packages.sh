#!/bin/sh
# scripts/install_deps.sh against stand-ins for dpkg, apt-get, sudo and id
# (tests/build/fake_debian.sh): run twice, the first installs exactly what
# dpkg says is missing, after an apt-get update, and says so; the second
# installs nothing and says that nothing is missing. Not root: through sudo,
# and without sudo a message and no apt-get at all. A bad option: usage.
# usage: missing_packages.sh SOURCE_DIR
set -eu
source=$1
script=$source/scripts/install_deps.sh
. "$(dirname "$0")/lib.sh"
. "$source/tests/build/fake_debian.sh"

# case_run NAME UID MISSING ARGS...: a fresh state with MISSING packages,
# the script run with ARGS as user UID; its output in $work/NAME.out.
case_run() {
    name=$1
    uid=$2
    state=$work/$name
    fake_debian "$work/$name.bin" "$state"
    printf '%s\n' $3 >"$state/missing"
    shift 3
    status=0
    PATH="$work/$name.bin:$PATH" FAKE_UID=$uid sh "$script" "$@" >"$work/$name.out" 2>&1 || status=$?
}

# As root, twice: the missing packages of the build, then none.
case_run root 0 "cmake pkgconf rocketcea"
[ "$status" -eq 0 ] || fail "root: exit status $status: $(cat "$work/root.out")"
# rocketcea is a test package: not installed without --tests.
[ "$(cat "$work/root/apt.log")" = "update
install -y --no-install-recommends cmake pkgconf" ] || fail "root: apt-get calls: $(cat "$work/root/apt.log")"
grep -qx 'install_deps: installing cmake pkgconf' "$work/root.out" ||
    fail "root: did not say what it installs: $(cat "$work/root.out")"
[ -e "$work/root/sudo.log" ] && fail "root: sudo used"
PATH="$work/root.bin:$PATH" sh "$script" >"$work/again.out" 2>&1 || fail "root, again: failed"
[ "$(cat "$work/again.out")" = "install_deps: nothing is missing" ] ||
    fail "root, again: $(cat "$work/again.out")"
[ "$(wc -l <"$work/root/apt.log")" -eq 2 ] || fail "root, again: apt-get called: $(cat "$work/root/apt.log")"
# With --tests, what is left: the test packages.
PATH="$work/root.bin:$PATH" sh "$script" --tests >"$work/tests.out" 2>&1 || fail "root, --tests: failed"
[ "$(sed -n 3,4p "$work/root/apt.log")" = "update
install -y --no-install-recommends rocketcea" ] || fail "root, --tests: apt-get calls: $(cat "$work/root/apt.log")"
[ -s "$work/root/missing" ] && fail "root, --tests: still missing: $(cat "$work/root/missing")"

# Not root: through sudo, update first.
case_run user 1000 "g++ libgtest-dev" --tests
[ "$status" -eq 0 ] || fail "user: exit status $status: $(cat "$work/user.out")"
[ "$(cat "$work/user/sudo.log")" = "apt-get update
apt-get install -y --no-install-recommends g++ libgtest-dev" ] ||
    fail "user: sudo calls: $(cat "$work/user/sudo.log" 2>/dev/null)"

# Not root and no sudo (a PATH of the stand-ins and grep alone): a message,
# nothing run.
fake_debian "$work/nosudo.bin" "$work/nosudo"
rm "$work/nosudo.bin/sudo"
ln -s "$(command -v grep)" "$work/nosudo.bin/grep"
echo cmake >"$work/nosudo/missing"
status=0
PATH="$work/nosudo.bin" FAKE_UID=1000 /bin/sh "$script" >"$work/nosudo.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "no sudo: exit status $status"
grep -q 'missing: cmake; not root and no sudo' "$work/nosudo.out" ||
    fail "no sudo: $(cat "$work/nosudo.out")"
[ -e "$work/nosudo/apt.log" ] && fail "no sudo: apt-get ran"

# Nothing missing at all, and a bad option.
case_run none 0 ""
[ "$status" -eq 0 ] && [ "$(cat "$work/none.out")" = "install_deps: nothing is missing" ] ||
    fail "none missing: $status, $(cat "$work/none.out")"
[ -e "$work/none/apt.log" ] && fail "none missing: apt-get ran"
case_run bad 0 "cmake" --test
[ "$status" -eq 2 ] || fail "bad option: exit status $status"
[ -e "$work/bad/apt.log" ] && fail "bad option: apt-get ran"

finish "install_deps checks passed"
