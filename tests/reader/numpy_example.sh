#!/bin/sh
# The README's NumPy example, run on a table the tool makes in a copy of the
# run folder; it must print the grid fields and the Isp of O/F 6 at 300 psi
# exactly as they are in the file. Skipped (exit 77) without NumPy.
# usage: numpy_example.sh RUN_DIR README PYTHON...
set -eu
run=$1
readme=$2
shift 2
python=
for p in "$@"; do
    if [ -n "$p" ] && "$p" -c 'import numpy' >/dev/null 2>&1; then
        python=$p
        break
    fi
done
if [ -z "$python" ]; then
    echo "NumPy is not installed (tried: $*): skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '/^```python$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$readme" >"$work/example.py"
[ -s "$work/example.py" ] || { echo "FAIL: no Python example in README.md" >&2; exit 1; }
cp -R "$run" "$work/run"
cd "$work/run"
./perf_table htpb.tab 5 htpb
got=$("$python" "$work/example.py")
# The same record read field by field with the standard library alone.
want=$("$python" -c '
import struct
with open("htpb.tab", "rb") as f:
    data = f.read()
of, cp, nzr, isp = struct.unpack_from("<4d", data, (10 * 17 + 9) * 56)
print(of, cp, isp)')
echo "example printed: $got"
if [ "$got" != "$want" ]; then
    echo "FAIL: the NumPy example printed '$got', the file holds '$want'" >&2
    exit 1
fi
