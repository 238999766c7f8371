#!/bin/sh
# The audit of the calculator (calculator/tools/audit.py) with Debian's
# Python, which has rocketcea:
#   audit.sh sample AUDIT_PY SAMPLE CPROPEP   the committed sample: every
#       problem's findings as recorded (needs NASA's thermo.inp for the
#       phase intervals);
#   audit.sh live AUDIT_PY CPROPEP            a fresh seed for at most 120 s
#       against CEA itself, its seed printed; fails on a crash only.
# Exit 77 (skipped) where rocketcea is missing.
set -u
python=/usr/bin/python3
thermo=/usr/lib/python3/dist-packages/rocketcea/thermo.inp
if [ ! -x "$python" ] || [ ! -r "$thermo" ]; then
    echo "rocketcea (Debian's) is not installed: no audit"
    exit 77
fi
case "$1" in
    sample) exec "$python" "$2" check --jobs 6 "$3" "$4" ;;
    live) exec "$python" "$2" run --jobs 6 --count 30000 --seconds 120 --skip-without-cea "$3" ;;
esac
echo "usage: audit.sh sample|live ..." >&2
exit 2
