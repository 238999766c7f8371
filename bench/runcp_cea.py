#!/usr/bin/python3
"""Grid script that asks NASA CEA (Debian's rocketcea) for the whole grid in
one process: the baseline the default mode is compared against.

Same six arguments and output as run/runcp: ratio list (ten times O/F),
pressure list (psi), area ratio, fuel name, fuel number, oxidiser number.
Prints Isp (s), C* (m/s), Cf and exit pressure (atm) per point, frozen at the
chamber composition. Propellant formulas and enthalpies come from
cpropep/propellants.csv beside this script."""
import os
import sys

from rocketcea.cea_obj import CEA_Obj, add_new_fuel, add_new_oxidizer
from rocketcea import py_cea


def propellants(path, wanted):
    """Formula and enthalpy of the rows numbered in wanted (a blend, which
    has no formula of its own, is not one CEA can be given here)."""
    rows = {}
    with open(path) as f:
        head = None
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cols = line.split(",")
            if head is None:
                head = cols
                continue
            number = int(cols[0])
            if number in wanted:
                if cols[2].split()[0].lower() == "blend":
                    sys.exit("runcp_cea.py: propellant %d is a blend" % number)
                rows[number] = (cols[2], float(cols[3]))
    return rows


def main():
    ratios, pressures, nzr, _fuel, fuel_no, ox_no = sys.argv[1:7]
    here = os.path.dirname(os.path.abspath(__file__))
    props = propellants(os.path.join(here, "cpropep", "propellants.csv"),
                        {int(ox_no), int(fuel_no)})
    ox_formula, ox_h = props[int(ox_no)]
    fu_formula, fu_h = props[int(fuel_no)]
    add_new_oxidizer("BOX", "oxid BOX %s wt%%=100.0\nh,kj/mol=%r t(k)=298.15" % (ox_formula, ox_h))
    add_new_fuel("BFU", "fuel BFU %s wt%%=100.0\nh,kj/mol=%r t(k)=298.15" % (fu_formula, fu_h))
    cea = CEA_Obj(oxName="BOX", fuelName="BFU")
    eps = float(nzr)
    out = []
    for r in ratios.split():
        mr = int(r) / 10.0
        for p in pressures.split():
            cea.setupCards(Pc=float(p), MR=mr, eps=eps, frozen=1, frozenAtThroat=0)
            rk, pr = py_cea.rockt, py_cea.prtout
            isp = rk.spim[2]
            cstar = rk.cstr * 0.3048
            cf = isp * 9.80665 / cstar if cstar > 0 else 0.0
            out.append("%.10g %.10g %.10g %.10g" % (isp, cstar, cf, pr.ppp[2] / 1.01325))
    sys.stdout.write("\n".join(out) + "\n")


main()
