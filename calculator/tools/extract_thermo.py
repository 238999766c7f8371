#!/usr/bin/env python3
"""Extracts the calculator's thermodynamic data file from NASA Glenn's thermo.inp.

Keeps every product species (the section before "END PRODUCTS") made only of
the elements below, gases and condensed phases, and leaves out ions (species
with the electron "E" in their formula). Each species keeps all its
temperature intervals of 9-coefficient polynomials.

Usage: extract_thermo.py [THERMO_INP] [OUTPUT]
  defaults: /usr/lib/python3/dist-packages/rocketcea/thermo.inp and
            calculator/data/thermo.dat beside this script's folder.

Output format: binary, little-endian, read by the calculator at every start
(a text file took several times longer to read than a whole one-point run):
  header   8 bytes "CPTHERMO", u32 version (1), u32 element count K,
           u32 species count M, u32 zero, f64 1.5 (a check of the layout)
  K times  char symbol[8] (NUL-padded), f64 atomic weight (g/mol)
  M times  char name[32] (NUL-padded), u32 phase (0 gas, 1 condensed),
           u32 interval count N, f64 molar mass (g/mol), f64 atoms[K],
           N times f64 t_low, t_high, a1..a7, b1, b2
"extract_thermo.py --dump FILE" prints such a file as text.
"""
import os
import struct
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


def dump(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, (version, k, m, _, check) = data[:8], struct.unpack_from("<IIIId", data, 8)
    print("%s version %d, %d elements, %d species, check %r" % (magic.decode(), version, k, m, check))
    at = 32
    symbols = []
    for _ in range(k):
        symbol, weight = struct.unpack_from("<8sd", data, at)
        at += 16
        symbols.append(symbol.rstrip(b"\0").decode())
        print("element %s %r" % (symbols[-1], weight))
    for _ in range(m):
        name, phase, n, molar_mass = struct.unpack_from("<32sIId", data, at)
        at += 48
        atoms = struct.unpack_from("<%dd" % k, data, at)
        at += 8 * k
        formula = " ".join("%s %g" % (s, a) for s, a in zip(symbols, atoms) if a)
        print("%s %s %r %s" % (name.rstrip(b"\0").decode(), "c" if phase else "g", molar_mass, formula))
        for _ in range(n):
            print("  " + " ".join(repr(x) for x in struct.unpack_from("<11d", data, at)))
            at += 88


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--dump":
        dump(sys.argv[2])
        return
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
    out = [b"CPTHERMO", struct.pack("<IIIId", 1, len(ELEMENTS), len(kept), 0, 1.5)]
    for symbol, weight in ELEMENTS:
        out.append(struct.pack("<8sd", symbol.encode(), weight))
    index = dict((sym, k) for k, (sym, _) in enumerate(ELEMENTS))
    for name, phase, molar_mass, formula, intervals in kept:
        atoms = [0.0] * len(ELEMENTS)
        for sym, n in formula:
            atoms[index[sym]] += n
        out.append(struct.pack("<32sIId", name.encode(), 1 if phase else 0,
                               len(intervals), molar_mass))
        out.append(struct.pack("<%dd" % len(atoms), *atoms))
        for t_low, t_high, coefs in intervals:
            out.append(struct.pack("<11d", t_low, t_high, *coefs))
    with open(target, "wb") as f:
        f.write(b"".join(out))
    print("%d species (%d condensed) written to %s" % (
        len(kept), sum(1 for s in kept if s[1]), target))


if __name__ == "__main__":
    main()
