#!/usr/bin/python3
"""Writes NASA CEA's results for the rocket problems of cea_rocket.py
(finite-area combustor, frozen at the throat, pressure-ratio, subsonic and
supersonic stations, transport properties), for the calculator's test.

Usage: make_cea_rocket.py [OUTPUT_CSV] [--sample N]
  default: tests/calculator/data/cea_rocket.csv of this repository;
  --sample N keeps every N-th problem only (the live comparison).

One row per station of each problem (columns in the order of our report):
  system,mixture,mode,cr,pc_psi,column,kind,param,p_atm,t_k,mach,area_ratio,
  isp_s,cstar_m_s,visc_upas,cond_fr,pr_fr,cond_eq,pr_eq
isp_s is the station's velocity over g0; viscosity in micropascal seconds,
conductivities in W/(m K) (frozen, and with the reactions in shifting
flow). Empty values: CEA gives none there (no solution, or frozen flow
with a finite-area combustor, where CEA's results are not usable).
"""
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cea_rocket as cr  # noqa: E402
import cea_run  # noqa: E402
import cea_systems as cs  # noqa: E402


def main(argv):
    args, sample, root = cea_run.reference_args(argv)
    out = args[0] if args else os.path.join(root, "tests", "calculator", "data", "cea_rocket.csv")
    cea = cr.Cea()
    rows = []
    for pb in cr.problems()[::sample]:
        res, cstar = cea.run_problem(pb) if pb.cea_usable() else (None, None)
        rows += cr.reference_rows(pb, res, cstar)
    with open(out, "w", newline="") as f:
        f.write("# NASA CEA (rocketcea) results for the problems of calculator/tools/cea_rocket.py,\n"
                "# made by calculator/tools/make_cea_rocket.py; empty values: none from CEA.\n")
        for s in cr.SYSTEMS:
            f.write("# definition %s %s\n" % (s.name, cs.fingerprint(s)))
        w = csv.writer(f, lineterminator="\n")
        w.writerow(cr.HEADING)
        w.writerows(rows)
    print("%s: %d stations" % (out, len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
