#!/bin/sh
# Builds the libFuzzer targets of the input readers with clang (in
# build-fuzz/, or the folder given as the second argument) and runs each for
# the given number of seconds (default 60), starting from the seed corpora
# in fuzz/corpus/<target>/ with the words of fuzz/dict/<target>.dict. Fails on any crash, hang, leak or sanitizer
# report; the input that caused it is left in <build>/artifacts/.
#
#   scripts/fuzz.sh [seconds per target] [build folder]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=${2:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
targets="fuel_table report deck propellants table"
# The fuel_table target rewrites its fuel.csv for every input: a folder in
# memory makes that several times faster than one on disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPT_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

status=0
for t in $targets; do
  # The fuzzer adds what it finds to a working corpus in the build folder;
  # the committed seeds are only read. Paths are absolute because the
  # fuel_table target changes into a folder of its own.
  work=$build/fuzz/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$work" "$artifacts"
  log=$build/fuzz/$t.log
  dict=
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=-dict=$root/fuzz/dict/$t.dict
  echo "== fuzz_$t: ${seconds}s"
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" $dict \
       "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::number_of_executed_units)' "$log" || true
  else
    status=1
    echo "fuzz_$t FAILED; log $log, inputs in $artifacts:"
    tail -n 60 "$log"
  fi
done
exit $status
