#!/bin/sh
# The README's first code block, run as written in a stand-in for a fresh
# clone: the commands must work one after the other, in one shell. `cmake`
# is a stand-in that lays out build/run/ with a perf_table that writes its
# table, and scripts/check.sh one that records that it ran; the real build and
# tests are what the rest of the suite checks.
# usage: readme_first_commands.sh README
set -eu
readme=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$readme" >"$work/commands.sh"
grep -q 'scripts/check.sh' "$work/commands.sh" ||
    { echo "FAIL: the README's first block does not run scripts/check.sh" >&2; exit 1; }

mkdir -p "$work/clone/scripts" "$work/bin"
cat >"$work/clone/scripts/check.sh" <<'END'
#!/bin/sh
pwd >"$(dirname "$0")/../check.ran"
END
cat >"$work/bin/cmake" <<'END'
#!/bin/sh
# Stand-in: "cmake -S . -B build" makes build/; "cmake --build build" lays
# out build/run/perf_table.
case "$1" in
-S) mkdir -p build ;;
--build)
    mkdir -p "$2/run"
    printf '#!/bin/sh\necho table >"$1"\n' >"$2/run/perf_table"
    chmod +x "$2/run/perf_table" ;;
*) exit 2 ;;
esac
END
chmod +x "$work/clone/scripts/check.sh" "$work/bin/cmake"

cd "$work/clone"
PATH="$work/bin:$PATH" sh -e "$work/commands.sh"
[ -f build/run/htpb.tab ] || { echo "FAIL: no table made in build/run" >&2; exit 1; }
[ -f check.ran ] || { echo "FAIL: scripts/check.sh did not run" >&2; exit 1; }
[ "$(cat check.ran)" = "$work/clone" ] ||
    { echo "FAIL: scripts/check.sh ran in $(cat check.ran), not the clone's top" >&2; exit 1; }
echo "the README's first commands run one after the other"
