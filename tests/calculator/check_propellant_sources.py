#!/usr/bin/python3
"""Checks the rows of propellants.csv that come from NASA's data against it.

- Every reactant of the reactant section of NASA Glenn's thermo.inp (after
  "END PRODUCTS", up to "END REACTANTS") has a row with its formula and its
  enthalpy as fed: the enthalpy given at its one temperature, or for a
  reactant with polynomials the heat of formation at 298.15 K, or where
  298.15 K lies outside its interval the enthalpy of its polynomials at the
  lowest temperature of the interval.
- The rows of nitrous oxide as a saturated liquid (201-207) hold the
  enthalpy that the derivation in their comment gives (thermo.inp's N2O gas
  with the saturation correlations of ESDU 91022 and a Tsonopoulos second
  virial coefficient at 200 K).

Usage: check_propellant_sources.py PROPELLANTS_CSV [THERMO_INP]
Exits 77 (skipped) when thermo.inp is not there.
"""
import math
import os
import sys

R = 8.314510  # J/(mol K), as the data


def read_rows(path):
    rows = {}
    with open(path) as f:
        lines = [l.split("#", 1)[0].strip() for l in f]
    heading = True
    for l in lines:
        if not l:
            continue
        if heading:
            heading = False
            continue
        number, name, formula, dhf, _density = [x.strip() for x in l.split(",")]
        words = formula.split()
        if words[:1] == ["blend"]:
            continue
        elements = {}
        for k in range(0, len(words), 2):
            elements[words[k].upper()] = float(words[k + 1])
        rows[int(number)] = (name, elements, float(dhf))
    return rows


def number(text):
    return float(text.replace("D", "E"))


def thermo_record(lines, i):
    """One record from line i: (name, elements, intervals or None, h, t, next i)."""
    head = lines[i + 1]
    count = int(head[0:2])
    elements = {}
    for k in range(5):
        symbol = head[10 + 8 * k:12 + 8 * k].strip()
        amount = float(head[12 + 8 * k:18 + 8 * k] or 0)
        if symbol and amount:
            elements[symbol.upper()] = amount
    h = float(head[65:80])
    if count == 0:
        return lines[i][:18].strip(), elements, None, h, float(lines[i + 2][0:11]), i + 3
    intervals = []
    for k in range(count):
        a, b, c = lines[i + 2 + 3 * k], lines[i + 3 + 3 * k], lines[i + 4 + 3 * k]
        coeffs = [number(b[16 * j:16 * j + 16]) for j in range(5)]
        coeffs += [number(c[0:16]), number(c[16:32])]
        intervals.append((float(a[0:11]), float(a[11:22]), coeffs, number(c[48:64])))
    return lines[i][:18].strip(), elements, intervals, h, None, i + 2 + 3 * count


def enthalpy(interval, t):
    _lo, _hi, a, b1 = interval
    return R * t * (-a[0] / t ** 2 + a[1] * math.log(t) / t + a[2] + a[3] * t / 2
                    + a[4] * t ** 2 / 3 + a[5] * t ** 3 / 4 + a[6] * t ** 4 / 5 + b1 / t)


def records(lines, start, end):
    i = [k for k, l in enumerate(lines) if l.startswith(start)][0] + 1
    while not lines[i].startswith(end):
        rec = thermo_record(lines, i)
        yield rec
        i = rec[-1]


def reactant_enthalpy(intervals, h):
    """Enthalpy as fed of a reactant with polynomials, J/mol, and its temperature."""
    lo, hi = intervals[0][0], intervals[-1][1]
    t = 298.15 if lo <= 298.15 <= hi else lo
    if t == 298.15:
        return h, t
    interval = [iv for iv in intervals if iv[0] <= t <= iv[1]][0]
    return enthalpy(interval, t), t


# ESDU 91022 saturation correlations of nitrous oxide.
TC, PC = 309.57, 7251.0e3


def esdu(t, b):
    x = 1.0 - t / TC
    return (b[0] + b[1] * x ** (1 / 3) + b[2] * x ** (2 / 3) + b[3] * x + b[4] * x ** (4 / 3)) * 1e3


def h_liquid(t):
    return esdu(t, (-200.0, 116.043, -917.225, 794.779, -589.587))  # J/kg


def h_vapour(t):
    return esdu(t, (-200.0, 440.055, -459.701, 434.081, -485.338))  # J/kg


def p_sat(t):
    tr = t / TC
    x = 1.0 - tr
    return PC * math.exp((-6.71893 * x + 1.35966 * x ** 1.5 - 1.3779 * x ** 2.5 - 4.051 * x ** 5) / tr)


def virial_b(t):  # Tsonopoulos, m^3/mol
    tr = t / TC
    f0 = 0.1445 - 0.330 / tr - 0.1385 / tr ** 2 - 0.0121 / tr ** 3 - 0.000607 / tr ** 8
    f1 = 0.0637 + 0.331 / tr ** 2 - 0.423 / tr ** 3 - 0.008 / tr ** 8
    return (f0 + 0.1613 * f1) * R * TC / PC


def saturated_n2o(n2o_gas, t):
    """Enthalpy of saturated liquid N2O at t, J/mol, on thermo.inp's scale."""
    _name, elements, intervals, hf, _t, _i = n2o_gas
    molar_mass = 44.0128e-3
    t0 = 200.0
    gas = [iv for iv in intervals if iv[0] <= t0 <= iv[1]][0]
    d = 1e-3
    db = (virial_b(t0 + d) - virial_b(t0 - d)) / (2 * d)
    residual = p_sat(t0) * (virial_b(t0) - t0 * db)
    h_ideal = hf + enthalpy(gas, t0) - enthalpy(gas, 298.15)
    h_liq0 = h_ideal + residual - (h_vapour(t0) - h_liquid(t0)) * molar_mass
    return h_liq0 + (h_liquid(t) - h_liquid(t0)) * molar_mass


def main():
    csv_path = sys.argv[1]
    inp = sys.argv[2] if len(sys.argv) > 2 else \
        "/usr/lib/python3/dist-packages/rocketcea/thermo.inp"
    if not os.path.exists(inp):
        print("%s is not there: skipped" % inp)
        return 77
    rows = read_rows(csv_path)
    lines = open(inp).read().split("\n")
    failures = 0
    count = 0
    for name, elements, intervals, h, t, _i in records(lines, "END PRODUCTS", "END REACTANTS"):
        count += 1
        if intervals:
            h, t = reactant_enthalpy(intervals, h)
        match = [n for n, (_nm, el, dhf) in rows.items()
                 if el == elements and abs(dhf - h / 1000.0) <= 5e-7 + 1e-9 * abs(h)]
        if not match:
            print("FAIL: thermo.inp reactant %s (%s, %.6f kJ/mol at %g K) has no row"
                  % (name, elements, h / 1000.0, t))
            failures += 1
    n2o = thermo_record(lines, [k for k, l in enumerate(lines) if l[:18].strip() == "N2O"][0])
    for number, celsius in zip(range(201, 208), (-20, -10, 0, 10, 20, 25, 30)):
        want = saturated_n2o(n2o, 273.15 + celsius) / 1000.0
        name, elements, dhf = rows[number]
        if name != "NITROUS OXIDE" or elements != {"N": 2.0, "O": 1.0} or abs(dhf - want) > 6e-4:
            print("FAIL: row %d (%s, %s, %g kJ/mol): saturated liquid at %d C is %.4f kJ/mol"
                  % (number, name, elements, dhf, celsius, want))
            failures += 1
    print("%d thermo.inp reactants and 7 nitrous oxide rows checked, %d failures"
          % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
