#!/bin/sh
# Checks the sources' format (scripts/check_format.sh), then builds the
# project twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer)
# with warnings as errors and runs every test in both builds. The builds go to
# folders of their own, build-check/ and build-check-san/, so that the cache of
# a user's own build/ is never changed. A format difference does not stop the
# builds and tests; it fails the check at the end.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

format=0
./scripts/check_format.sh || format=$?

cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Release -DPT_WERROR=ON
cmake --build build-check -j "$jobs"
ctest --test-dir build-check --output-on-failure -j "$jobs"

cmake -S . -B build-check-san -DCMAKE_BUILD_TYPE=Debug -DPT_SANITIZE=ON -DPT_WERROR=ON
cmake --build build-check-san -j "$jobs"
ctest --test-dir build-check-san --output-on-failure -j "$jobs"

if [ "$format" -ne 0 ]; then
  echo "check: the builds and tests passed, but the format check failed (see its list above)" >&2
  exit "$format"
fi
