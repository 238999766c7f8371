#!/usr/bin/python3
"""Writes NASA CEA's rocket performance for the propellant systems of
cea_systems.py, for the calculator's accuracy test on them.

Runs NASA CEA through Debian's rocketcea (importable by /usr/bin/python3
only) at every point of every system: each mixture at chamber pressures 100,
250, 500 and 1,000 psi and area ratios 3, 8, 20 and 40, frozen at the
chamber composition and in shifting equilibrium, without ions and, for the
systems that say so, with CEA's "ions" option as well.

Usage: make_cea_systems.py [OUTPUT_CSV] [--sample N]
  default: tests/calculator/data/cea_systems.csv of this repository.
  --sample N keeps every N-th point only (the live comparison).

One row per point:
  system,mixture,ions,mode,eps,pc_psi,isp_s,cstar_m_s,cf,pe_atm,tc_k,tt_k,te_k,throat
isp_s is the exit velocity over g0 (not the vacuum value). Where CEA finds
no solution the result fields are empty; where it reaches the throat but
not the exit (frozen flow falling more than 50 K below the temperature
interval of a condensed species), only cstar_m_s, tc_k and tt_k are given.
throat is "sonic" where CEA's own throat is not the sonic point (its Mach
number off 1 by more than 1e-4, or not given, as near a phase change): the
results are then CEA's states at the pressure ratio of most mass flux and
at the area ratio over that throat (cea_systems.Cea.refined).
"""
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cea_run  # noqa: E402
import cea_systems as cs  # noqa: E402
from compare_cea import REFERENCE_HEADING, reference_row  # noqa: E402


def main(argv):
    args, sample, root = cea_run.reference_args(argv)
    out = args[0] if args else os.path.join(root, "tests", "calculator", "data",
                                            "cea_systems.csv")
    cea = cs.Cea()
    pts = []
    for s in cs.SYSTEMS:
        pts += cs.points(s)
    pts = pts[::sample]
    rows = [reference_row(p, cea.run(p)) for p in pts]
    d = os.path.dirname(os.path.abspath(out))
    os.makedirs(d, exist_ok=True)
    with open(out, "w", newline="") as f:
        f.write("# NASA CEA (rocketcea) results for the systems of calculator/tools/cea_systems.py,\n"
                "# made by calculator/tools/make_cea_systems.py; empty results: no CEA solution;\n"
                "# only cstar_m_s, tc_k and tt_k: CEA reaches the throat, not the exit;\n"
                "# throat \"sonic\": CEA's states with the throat moved to the sonic point.\n")
        for s in cs.SYSTEMS:
            f.write("# definition %s %s\n" % (s.name, cs.fingerprint(s)))
        w = csv.writer(f, lineterminator="\n")
        w.writerow(REFERENCE_HEADING)
        w.writerows(rows)
    print("%s: %d points" % (out, len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
