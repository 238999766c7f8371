#!/usr/bin/python3
"""Grid script that asks NASA CEA (Debian's rocketcea) for the whole grid in
one process: the baseline the default mode is compared against.

Same six arguments and output as run/runcp: ratio list (ten times O/F),
pressure list (psi), area ratio, fuel name, fuel number, oxidiser number.
Prints Isp (s), C* (m/s), Cf and exit pressure (atm) per point, frozen at the
chamber composition. Propellant formulas and enthalpies come from
cpropep/propellants.csv beside this script; a blend is given to CEA as its
components, each a card of its mass share."""
import os
import sys

from rocketcea.cea_obj import CEA_Obj, add_new_fuel, add_new_oxidizer
from rocketcea import py_cea


def read_rows(path):
    """Every row of the propellant list: number -> (formula text, enthalpy)."""
    rows = {}
    with open(path) as f:
        head = None
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cols = [c.strip() for c in line.split(",")]
            if head is None:
                head = cols
                continue
            rows[int(cols[0])] = (cols[2], cols[3])
    return rows


def components(rows, number, share=1.0, out=None):
    """The plain rows of a propellant with their mass shares: the row itself,
    or a blend's components ("blend 3 80% 10 20%"), nested blends resolved."""
    if out is None:
        out = []
    formula, h = rows[number]
    words = formula.split()
    if words[0].lower() == "blend":
        for k in range(1, len(words), 2):
            components(rows, int(words[k]), share * float(words[k + 1].rstrip("%")) / 100.0, out)
    else:
        out.append((formula, float(h), share))
    return out


def card(kind, name, parts):
    """A CEA reactant card: one line per component, its share as wt%."""
    return "\n".join("%s %s%d %s wt%%=%r\nh,kj/mol=%r t(k)=298.15" %
                     (kind, name, k, formula, 100.0 * share, h)
                     for k, (formula, h, share) in enumerate(parts))


def main():
    ratios, pressures, nzr, _fuel, fuel_no, ox_no = sys.argv[1:7]
    here = os.path.dirname(os.path.abspath(__file__))
    rows = read_rows(os.path.join(here, "cpropep", "propellants.csv"))
    add_new_oxidizer("BOX", card("oxid", "OX", components(rows, int(ox_no))))
    add_new_fuel("BFU", card("fuel", "FU", components(rows, int(fuel_no))))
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
