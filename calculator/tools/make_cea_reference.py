#!/usr/bin/python3
"""Writes NASA CEA's rocket performance for the calculator's accuracy tests.

Runs NASA CEA through Debian's rocketcea (importable by /usr/bin/python3 only)
for the reference fuels of propellants.csv (rows 2 to 8, burnt with
nitrous oxide, row 1), the whole grid of 25 O/F ratios by 17 chamber pressures,
area ratios 5 and 40, frozen at the chamber composition and in shifting
equilibrium, with the reactant formulas and heats of formation of
propellants.csv at 298.15 K.

Usage: make_cea_reference.py [PROPELLANTS_CSV] [OUTPUT_DIR] [--sample N]
  defaults: calculator/data/propellants.csv and tests/calculator/data/ of this
  repository. --sample N keeps every N-th point only (for quick checks).

Writes OUTPUT_DIR/cea_<number>.csv for each fuel, one row per point:
  fuel,mode,eps,of,pc_psi,isp_s,cstar_m_s,cf,pe_atm,tc_k,tt_k,te_k
mode is "frozen" or "shifting"; isp_s is the exit velocity over g0 (not the
vacuum value). Where CEA finds no solution the result fields are empty; where
it reaches the throat but not the exit (frozen flow falling more than 50 K
below the temperature interval of a condensed species), only cstar_m_s,
tc_k and tt_k are given.
"""
import csv
import os
import sys

import cea_run

OF_RATIOS = [1.0 + 0.5 * k for k in range(21)] + [12.0, 15.0, 20.0, 100.0]
PRESSURES_PSI = [30, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400,
                 450, 500, 600, 700, 800]
AREA_RATIOS = [5.0, 40.0]
G0 = 9.80665
OXIDISER = "NITROUS OXIDE"
OXIDISER_NUMBER = 1
REFERENCE_FUELS = range(2, 9)


def read_propellants(path):
    rows = []
    with open(path) as f:
        lines = [line for line in f if line.strip() and not line.startswith("#")]
    for row in csv.DictReader(lines):
        if row["formula"].split()[:1] == ["blend"]:
            continue
        rows.append({"number": int(row["number"]), "name": row["name"],
                     "formula": row["formula"].strip(),
                     "dhf": float(row["dhf_kj_mol"])})
    return rows


def card(kind, name, formula, dhf):
    return "%s %s %s wt%%=100.0\nh,kj/mol=%r t(k)=298.15" % (kind, name, formula, dhf)


def point(cea, py_cea, of, pc, eps, frozen):
    r, p = py_cea.rockt, py_cea.prtout
    # A point where CEA stops early (for example when the frozen expansion
    # falls more than 50 K below the temperature interval of a condensed
    # species) leaves some results at the previous point's values: clear
    # them first, so that such a point shows as zeros.
    r.spim[:] = 0.0
    r.app[:] = 0.0
    p.ppp[:] = 0.0
    p.ttt[:] = 0.0
    r.cstr = 0.0
    cea.setupCards(Pc=float(pc), MR=of, eps=eps, frozen=frozen, frozenAtThroat=0)
    if r.cstr <= 0.0 or p.ttt[1] <= 0.0:
        return None
    cstar = float(r.cstr) * 0.3048
    chamber_throat = [float(p.ttt[0]), float(p.ttt[1])]
    if r.app[2] <= 0.0 or r.spim[2] <= 0.0 or p.ppp[2] <= 0.0:
        # The throat was reached, the exit not: C* alone is CEA's.
        return [None, cstar, None, None] + chamber_throat + [None]
    isp = float(r.spim[2])
    return [isp, cstar, isp * G0 / cstar, float(p.ppp[2]) / 1.01325] + \
        chamber_throat + [float(p.ttt[2])]

def main():
    args, sample, root = cea_run.reference_args(sys.argv[1:])
    csv_path = args[0] if len(args) > 0 else os.path.join(root, "calculator", "data", "propellants.csv")
    out_dir = args[1] if len(args) > 1 else os.path.join(root, "tests", "calculator", "data")

    from rocketcea.cea_obj import CEA_Obj, add_new_fuel, add_new_oxidizer
    from rocketcea import py_cea

    propellants = read_propellants(csv_path)
    ox = [p for p in propellants if p["number"] == OXIDISER_NUMBER][0]
    add_new_oxidizer("PT_OX", card("oxid", "PT_OX", ox["formula"], ox["dhf"]))
    os.makedirs(out_dir, exist_ok=True)
    count = 0
    for fuel in propellants:
        if fuel["number"] not in REFERENCE_FUELS:
            continue
        name = "PT_FU%d" % fuel["number"]
        add_new_fuel(name, card("fuel", name, fuel["formula"], fuel["dhf"]))
        cea = CEA_Obj(oxName="PT_OX", fuelName=name)
        rows = []
        for mode, frozen in (("frozen", 1), ("shifting", 0)):
            for eps in AREA_RATIOS:
                for of in OF_RATIOS:
                    for pc in PRESSURES_PSI:
                        count += 1
                        if (count - 1) % sample:
                            continue
                        res = point(cea, py_cea, of, pc, eps, frozen)
                        vals = ["" if v is None else "%.10g" % v
                                for v in res] if res else [""] * 7
                        rows.append([fuel["number"], mode, "%g" % eps, "%g" % of,
                                     str(pc)] + vals)
        path = os.path.join(out_dir, "cea_%d.csv" % fuel["number"])
        with open(path, "w", newline="") as f:
            f.write("# NASA CEA (rocketcea) results for %s with %s, made by\n"
                    "# calculator/tools/make_cea_reference.py; empty results: no CEA solution.\n"
                    % (fuel["name"], OXIDISER))
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["fuel", "mode", "eps", "of", "pc_psi", "isp_s", "cstar_m_s",
                        "cf", "pe_atm", "tc_k", "tt_k", "te_k"])
            w.writerows(rows)
        print("%s: %d points" % (path, len(rows)))


if __name__ == "__main__":
    main()
