#!/bin/sh
# The installed reader, used as an outside program would: `cmake --install`
# into a fresh prefix, the installed tool makes a table in a run folder
# made for it, and a small CMake project that knows only the prefix
# (find_package(PerfTable CONFIG)) builds a C++ check of the look-ups and the README's C example, then runs
# them on that table. The README example is also built through pkg-config
# (perf_table.pc) when pkg-config is there.
# usage: installed_reader.sh CMAKE BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER [FLAGS]
set -eu
cmake=$1
build=$2
source=$3
cc=$4
cxx=$5
flags=${6:-}
. "$(dirname "$0")/../build/lib.sh"

prefix=$work/prefix
install_into "$prefix"
for f in include/perf_table/reader.h include/perf_table/units.h; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix"/lib*/cmake/PerfTable/PerfTableConfig.cmake >/dev/null 2>&1 || fail "no CMake package"
pc_dir=$(dirname "$(ls "$prefix"/lib*/pkgconfig/perf_table.pc)") || fail "no perf_table.pc"

# A table made by the installed tool in a run folder of the installed
# command's making.
"$prefix/bin/perf_table-run-folder" "$work/run" >/dev/null || fail "no run folder made"
(cd "$work/run" && "$prefix/bin/perf_table" htpb.tab 5 htpb) || fail "the installed tool failed"
table=$work/run/htpb.tab

# The README's C example: the first ```c block.
awk '/^```c$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$source/README.md" \
    >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || fail "no C example in README.md"

"$cmake" -S "$source/tests/reader/consumer" -B "$work/consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DREADME_EXAMPLE="$work/readme_example.c" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
"$cmake" --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

out=$("$work/consumer/lookup_check" "$table") || fail "lookup_check: $out"
[ "$out" = ok ] || fail "lookup_check printed: $out"

# The example prints the look-up at O/F 6.2 and 410 psi; perf_view --at
# gives the same record through the same reader.
example=$("$work/consumer/readme_example" "$table") || fail "README example failed"
echo "README example: $example"
echo "$example" | grep -Eq '^Isp [0-9.]+ s, C\* [0-9]+ ft/s, Cf [0-9.]+, exit [0-9.]+ atm$' ||
    fail "README example printed: $example"
if [ -x "$prefix/bin/perf_view" ]; then
    want=$("$prefix/bin/perf_view" --at 6.2,410 "$table" |
        awk -F, '{ printf "Isp %.1f s, C* %.0f ft/s, Cf %.4f, exit %.4f atm\n", $4, $5, $6, $7 }')
    [ "$example" = "$want" ] || fail "README example: $example; perf_view --at: $want"
fi
"$work/consumer/readme_example" "$work/absent.tab" 2>"$work/err" && fail "README example: absent file accepted"
grep -q "absent.tab: cannot open: No such file or directory" "$work/err" ||
    fail "README example: message $(cat "$work/err")"

# The same example through pkg-config.
if command -v pkg-config >/dev/null 2>&1; then
    # shellcheck disable=SC2046,SC2086
    "$cc" $flags -o "$work/readme_pc" "$work/readme_example.c" \
        $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs perf_table) ||
        fail "build through pkg-config"
    [ "$("$work/readme_pc" "$table")" = "$example" ] || fail "pkg-config build differs"
else
    echo "pkg-config not installed: perf_table.pc not tried"
fi

finish "installed reader checks passed"
