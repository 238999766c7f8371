# Sourced by the shell tests, once their arguments are read: a scratch
# folder $work, removed at the exit; fail MESSAGE, which reports a failure
# and counts it; finish MESSAGE, which ends the test, failed with the count
# after any failure and with MESSAGE otherwise; install_into PREFIX, which
# installs the build $build with $cmake into PREFIX, or ends the test with
# the install's log.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures" >&2
        exit 1
    fi
    echo "$1"
}

install_into() {
    "$cmake" --install "$build" --prefix "$1" >"$work/install.log" ||
        { cat "$work/install.log" >&2; exit 1; }
}
