#!/bin/sh
# Writes the list of the functions the calculator runs, one symbol a line, in
# the order the linker is to place them (calculator/CMakeLists.txt hands it
# to lld): a "cpropep -f" run first, the table tool's own deck at O/F 7 and
# 300 psi (the per-point sweep starts one such process a point), then what
# the grid script runcp (the same program) and its grid mode run beyond it. Placed together they lie in a few pages of
# the executable, where spread over all of it a run touched (and so took a
# page fault for) nearly every 64 KiB of its code.
#
# The C library picks its string functions by the processor (memchr's AVX2,
# EVEX or AVX-512 version); valgrind reports those of its own processor, so
# the list adds the EVEX and AVX-512 versions of every one it names, and the
# selectors that choose among them at start-up.
#
# usage: calculator/tools/hot_functions.sh BUILD_DIR > calculator/hot_functions.txt
#   BUILD_DIR  a plain (not sanitized) build, with BUILD_DIR/run made
# Needs: valgrind, nm.
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$build/run" "$work/run"
cd "$work/run/cpropep"
printf 'Propellant\n+1\t70 g\t#nitrous\n+2\t10 g\t#htpb\n\nFR\n+chamber_pressure 300 psi\n+supersonic_area_ratio 5.000000\n\n' \
    >point.input
functions() {  # the functions callgrind saw, in the order it first names them
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg" "$@" \
        >/dev/null 2>&1
    sed -n 's/^c\{0,1\}fn=([0-9]*) //p' "$work/cg" | sed "s/'[0-9]*\$//" \
        | grep -v '^0x\|^(below main)'
}
{
    echo _start
    echo __libc_start_main
    functions ./cpropep -f point.input
    ratios="$(seq -s ' ' 1 0.5 11) 12 15 20 100"
    pressures="30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"
    (cd .. && functions ./runcp "$ratios" "$pressures" 5.000000 htpb 2 1)
} | awk '!seen[$0]++' >"$work/seen"
bases=$(sed -n 's/^__\([a-z]*\)_\(avx\|avx2\|sse2\|sse42\|evex\|erms\).*/\1/p' "$work/seen" \
    | sort -u | tr '\n' ' ')
nm ./cpropep | awk '{ print $NF }' | sort -u >"$work/symbols"
{
    cat "$work/seen"
    for base in $bases memmove; do
        grep -E "^__${base}_.*(evex|avx512)" "$work/symbols" || true
    done
    grep '_ifunc$' "$work/symbols" || true
} | awk '!seen[$0]++'
