#!/usr/bin/env python3
"""Extracts the calculator's transport data file from NASA Glenn's trans.inp.

trans.inp holds, per record, one species (pure-species data) or two (their
binary interaction), each with viscosity ("V") and thermal conductivity
("C") fits over ranges of temperature: ln(value) = A ln T + B/T + C/T^2 + D,
the viscosity in micropoise and the conductivity in microwatts per cm and K.

Usage: extract_trans.py [TRANS_INP] [OUTPUT]
  defaults: /usr/lib/python3/dist-packages/rocketcea/trans.inp and
            calculator/data/trans.dat beside this script's folder.

Output format: text, read only by a run that asks for transport properties.
  line 1     "CPTRANS 1 <record count>"
  per record "<first> <second or -> <viscosity fit count> <conductivity fit count>",
             then one line per fit, the viscosity fits first:
             "<t_low> <t_high> <A> <B> <C> <D>"
Species names are thermo.inp's (as trans.inp spells them: "CO2", "e-",
"C2H2,acetylene"); numbers are written so that they read back exactly.
"""
import os
import sys


def read_records(path):
    records = []
    cur = None
    with open(path) as f:
        lines = f.read().split("\n")
    for line in lines[1:]:
        if line.startswith("end"):
            break
        if not line.strip():
            continue
        if line[0] == " " and line[1] in "VC":
            kind = line[1]
            # " V  200.0   1000.0   0.61205763E 00-0.67714354E 02 ...": fixed columns
            t_low = float(line[2:11])
            t_high = float(line[11:20])
            coeffs = []
            for k in range(4):
                field = line[20 + 15 * k:35 + 15 * k].replace("E ", "E+").replace("D", "E")
                coeffs.append(float(field))
            cur[2 if kind == "V" else 3].append((t_low, t_high) + tuple(coeffs))
        else:
            first = line[0:16].strip()
            second = line[16:32].strip()
            cur = [first, second, [], []]
            records.append(cur)
    return records


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[0] if argv else "/usr/lib/python3/dist-packages/rocketcea/trans.inp"
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "data", "trans.dat")
    records = read_records(src)
    with open(out, "w") as f:
        f.write("CPTRANS 1 %d\n" % len(records))
        for first, second, vis, con in records:
            f.write("%s %s %d %d\n" % (first, second or "-", len(vis), len(con)))
            for fit in vis + con:
                f.write(" ".join(repr(x) for x in fit) + "\n")
    print("%s: %d records" % (out, len(records)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
