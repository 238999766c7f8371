#!/bin/sh
# Installs the Debian packages that the build needs (with --tests, also
# those of the tests, the format check, the fuzz targets and the benchmarks:
# everything CI uses), only those that are missing: each is checked with
# dpkg -s, and apt-get installs the missing ones after an apt-get update,
# through sudo when not run as root. Says what it installs, or that nothing
# is missing. The one list of the project's packages: .ci/run uses it too.
# usage: scripts/install_deps.sh [--tests]
set -eu

# The build, a table and the Python package: CMake with make and pkg-config
# (only recommended by cmake's package, so named here), the C and C++
# compilers, PLplot with its cairo driver and a font for the viewer's plots,
# Python's headers, pybind11 and NumPy for the package.
build="cmake make pkgconf gcc g++ libplplot-dev plplot-driver-cairo fonts-dejavu-core
python3 python3-dev pybind11-dev python3-numpy"
# The tests (GoogleTest, clang-format, pytest with venv and pip for the
# package's install tests, matplotlib for its trade study, NASA CEA as
# rocketcea for the reference comparison), clang and its runtime for the
# fuzz targets, hyperfine for the benchmarks.
tests="libgtest-dev libgmock-dev clang-format clang libclang-rt-dev rocketcea hyperfine
python3-pytest python3-venv python3-pip python3-setuptools python3-wheel python3-matplotlib"

case ${1-} in
"") packages=$build ;;
--tests) packages="$build $tests" ;;
-h | --help)
    echo "usage: $0 [--tests]"
    echo "Installs the missing Debian packages of the build (with --tests, of the tests too)."
    exit 0
    ;;
*)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

missing=""
for p in $packages; do
    dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed$' || missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "install_deps: nothing is missing"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
else
    echo "install_deps: missing:$missing; not root and no sudo: install them as root" >&2
    exit 1
fi
echo "install_deps: installing$missing"
$as_root apt-get update
# shellcheck disable=SC2086
$as_root apt-get install -y --no-install-recommends $missing
