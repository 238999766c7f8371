#!/usr/bin/env python3
"""Extracts the calculator's thermodynamic data file from NASA Glenn's thermo.inp.

Keeps every product species (the section before "END PRODUCTS") made only of
the elements below, gases and condensed phases, and leaves out ions (species
with the electron "E" in their formula). Each species keeps all its
temperature intervals of 9-coefficient polynomials.

Usage: extract_thermo.py [THERMO_INP] [OUTPUT]
  defaults: /usr/lib/python3/dist-packages/rocketcea/thermo.inp and
            calculator/data/thermo.dat beside this script's folder.

Output format (plain text, one record per line, blanks between fields):
  "#" lines            comments
  elements K           then K lines: symbol atomic_weight
  species M            then M species, each:
    name phase molar_mass ne sym1 count1 ... symne countne ni
                       phase "g" (gas) or "c" (condensed), ni intervals
    ni lines: t_low t_high a1 a2 a3 a4 a5 a6 a7 b1 b2
"""
import os
import sys

# Atomic weights, g/mol, consistent with the molar masses in thermo.inp
# (for example N2O: 2 x 14.0067 + 15.9994 = 44.0128).
ELEMENTS = [("C", 12.0107), ("H", 1.00794), ("O", 15.9994), ("N", 14.0067)]
STANDARD_EXPONENTS = [-2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 0.0]


def fortran_float(text):
    return float(text.strip().replace("D", "E").replace("d", "e"))


def read_products(path):
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f]
    i = 0
    while not lines[i].startswith("thermo"):
        i += 1
    i += 2  # "thermo" and the line of common temperature ranges
    species = []
    while i < len(lines):
        line = lines[i]
        if line.startswith("END PRODUCTS"):
            break
        if line.startswith("!") or not line.strip():
            i += 1
            continue
        name = line[:24].split()[0]
        head = lines[i + 1]
        n_intervals = int(head[0:2])
        formula = []
        for k in range(5):
            field = head[10 + 8 * k: 18 + 8 * k]
            symbol = field[:2].strip()
            count = float(field[2:8])
            if symbol and count != 0.0:
                formula.append((symbol.capitalize(), count))
        phase = int(head[50:52])
        molar_mass = float(head[52:65])
        intervals = []
        for k in range(n_intervals):
            r3, r4, r5 = lines[i + 2 + 3 * k: i + 5 + 3 * k]
            t_low, t_high = float(r3[1:11]), float(r3[11:21])
            n_coef = int(r3[22])
            exponents = [float(r3[23 + 5 * m: 28 + 5 * m]) for m in range(8)]
            if n_coef != 7 or exponents != STANDARD_EXPONENTS:
                raise SystemExit("%s: non-standard polynomial form" % name)
            a = [fortran_float(r4[16 * m: 16 * m + 16]) for m in range(5)]
            a += [fortran_float(r5[0:16]), fortran_float(r5[16:32])]
            b1, b2 = fortran_float(r5[48:64]), fortran_float(r5[64:80])
            intervals.append((t_low, t_high, a + [b1, b2]))
        # Reactant-only entries carry no intervals; they are not products.
        if n_intervals > 0:
            species.append((name, phase, molar_mass, formula, intervals))
        i += 2 + 3 * n_intervals
    return species


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = sys.argv[1] if len(sys.argv) > 1 else \
        "/usr/lib/python3/dist-packages/rocketcea/thermo.inp"
    target = sys.argv[2] if len(sys.argv) > 2 else \
        os.path.join(here, "..", "data", "thermo.dat")
    weights = dict(ELEMENTS)
    kept = [s for s in read_products(source)
            if all(sym in weights for sym, _ in s[3])]
    # Gases first, then condensed phases, each in the order of thermo.inp.
    kept = [s for s in kept if s[1] == 0] + [s for s in kept if s[1] != 0]
    worst = 0.0
    for name, _, molar_mass, formula, _ in kept:
        m = sum(weights[sym] * n for sym, n in formula)
        worst = max(worst, abs(m - molar_mass) / molar_mass)
    if worst > 1e-6:
        raise SystemExit("atomic weights disagree with the data by %g" % worst)
    out = ["# Thermodynamic data of the calculator's product species: NASA Glenn",
           "# 9-coefficient polynomials (public NASA data, thermo.inp), made by",
           "# calculator/tools/extract_thermo.py; do not edit by hand.",
           "elements %d" % len(ELEMENTS)]
    out += ["%s %r" % e for e in ELEMENTS]
    out.append("species %d" % len(kept))
    for name, phase, molar_mass, formula, intervals in kept:
        fields = [name, "c" if phase else "g", repr(molar_mass), str(len(formula))]
        for sym, n in formula:
            fields += [sym, repr(n)]
        fields.append(str(len(intervals)))
        out.append(" ".join(fields))
        for t_low, t_high, coefs in intervals:
            out.append(" ".join(repr(x) for x in [t_low, t_high] + coefs))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")
    print("%d species (%d condensed) written to %s" % (
        len(kept), sum(1 for s in kept if s[1]), target))


if __name__ == "__main__":
    main()
