#!/bin/sh
# The README's first code block, run as written in a stand-in for a fresh
# clone on a bare Debian machine: the commands must work one after the
# other, in one shell. The clone holds the real scripts/install_deps.sh and
# scripts/table_summary.sh; dpkg, apt-get, sudo and id are stand-ins
# (tests/build/fake_debian.sh) on which a few packages of the build and of
# the tests are missing; `cmake` is a stand-in that lays out build/run/ with
# a perf_table that writes a real table, and scripts/check.sh one that
# records that it ran. The first command must install the build's missing
# packages before it builds, make the table and say where it is and what it
# holds; the second the tests' missing packages, then run the tests. The
# real build and tests are what the rest of the suite checks.
# usage: readme_first_commands.sh README SOURCE_DIR RUN_FOLDER
set -eu
readme=$1
source=$2
run=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/build/fake_debian.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$readme" >"$work/commands.sh"
grep -q 'scripts/check.sh' "$work/commands.sh" || fail "the README's first block does not run scripts/check.sh"

(cd "$run" && ./perf_table "$work/real.tab" 5 htpb) || fail "no table from $run"
state=$work/state
fake_debian "$work/bin" "$state"
printf '%s\n' cmake pkgconf libgtest-dev hyperfine >"$state/missing"
mkdir -p "$work/clone/scripts"
cp "$source/scripts/install_deps.sh" "$source/scripts/table_summary.sh" "$work/clone/scripts/"
cat >"$work/clone/scripts/check.sh" <<'END'
#!/bin/sh
pwd >"$(dirname "$0")/../check.ran"
END
cat >"$work/bin/cmake" <<END
#!/bin/sh
# Stand-in: "cmake -S . -B build" makes build/; "cmake --build build" lays
# out build/run/perf_table, which copies a real table to its output.
echo "cmake \$*" >>"$state/apt.log"
case "\$1" in
-S) mkdir -p build ;;
--build)
    mkdir -p "\$2/run"
    printf '#!/bin/sh\necho "perf_table \$*" >>"$state/apt.log"\ncp "$work/real.tab" "\$1"\n' \
        >"\$2/run/perf_table"
    chmod +x "\$2/run/perf_table" ;;
*) exit 2 ;;
esac
END
chmod +x "$work/clone/scripts/check.sh" "$work/bin/cmake"

cd "$work/clone"
PATH="$work/bin:$PATH" sh -e "$work/commands.sh" >"$work/out" 2>&1 ||
    { cat "$work/out" >&2; fail "the commands failed"; }
cat "$work/out"
jobs=$(nproc)
[ "$(cat "$state/apt.log")" = "update
install -y --no-install-recommends cmake pkgconf
cmake -S . -B build
cmake --build build -j $jobs
perf_table htpb.tab 5 htpb
update
install -y --no-install-recommends libgtest-dev hyperfine" ] ||
    fail "not the order of a bare machine's first commands: $(cat "$state/apt.log")"
[ -s "$state/missing" ] && fail "still missing: $(cat "$state/missing")"
grep -q "^$work/clone/build/run/htpb.tab: 425 points at area ratio 5: Isp [0-9.]*-[0-9.]* s" "$work/out" ||
    fail "no line of where the table is and what it holds"
[ -f build/run/htpb.tab ] || fail "no table made in build/run"
[ -f check.ran ] || fail "scripts/check.sh did not run"
[ "$(cat check.ran)" = "$work/clone" ] || fail "scripts/check.sh ran in $(cat check.ran), not the clone's top"
echo "the README's first commands run one after the other"
