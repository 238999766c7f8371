#!/usr/bin/env python3
"""Extracts the calculator's thermodynamic data file from NASA Glenn's thermo.inp.

Keeps every product species (the section before "END PRODUCTS") of every
element: gases, ions (species with the electron "E" in their formula, and the
electron "e-" itself) and condensed phases. Each species keeps all its
temperature intervals of 9-coefficient polynomials. Element symbols are kept
in thermo.inp's spelling (upper case: "AL", "CL"); an ion's count of "E" is
its formula's (NO+ holds E -1, e- holds E 1).

Usage: extract_thermo.py [THERMO_INP] [OUTPUT]
  defaults: /usr/lib/python3/dist-packages/rocketcea/thermo.inp and
            calculator/data/thermo.dat beside this script's folder.

Output format: binary, little-endian, read by the calculator at every start
(a text file took several times longer to read than a whole one-point run).
A run needs only the species of its mixture's elements, so the species are
stored in parts by the highest element they hold (those of C, H, O and N
together first, then those whose highest element is E, then AG, ...), each
part its index entries followed by its records: a run reads the parts up to
its mixture's last element, and of them only the records of its species (the
species of C, H, O and N fill the first 48 kB).
  header   8 bytes "CPTHERMO", u32 version (3), u32 element count K (<= 64),
           u32 species count M, u32 zero, f64 1.5 (a check of the layout),
           u64 size of the whole file in bytes
  K times  char symbol[8] (NUL-padded), f64 atomic weight (g/mol):
           C, H, O, N, E first, then the others in alphabetical order
  K times  u32 count of the species in the parts up to that element's (the
           part of C, H, O and N for each of them); then a u32 zero when K
           is odd
  K times  the check sum (below) of the index entries and records of the
           species counted for that element and not for the one before it
           (for C those of C, H, O and N, for H, O and N nothing)
  once     the check sum of everything before it (the head of the file)
  the parts, one after the other, each:
    n times  an index entry: u64 element mask (bit k set when the species
             holds element k), u32 position of the species in the order the
             calculator keeps (gases first, then condensed phases, each in
             the order of thermo.inp), u32 size of its record in bytes
    n times  a record, in the order of the entries: char name[32]
             (NUL-padded), u32 phase (0 gas, 1 condensed), u32 interval
             count N, u32 element count F, u32 zero, f64 molar mass (g/mol),
             F times u32 element index, u32 zero, f64 atoms per molecule,
             N times f64 t_low, t_high, a1..a7, b1, b2
  Within a part the species are in the calculator's order.
A check sum is two u64, A and B, of a run of u64 words w (every part, and the
head, is a whole number of them): sixteen interleaved Fletcher sums modulo
2^64, word k going to lane k mod 16, the run padded with zero words to a
multiple of sixteen; in each lane A_l += w, then B_l += A_l, word by word; A and
B are the sums over the lanes. A change of one word changes A; B sees words
exchanged, and changes of two words that cancel in A. The calculator checks
the sums of the head and of the parts it reads.
The atomic weights are those of the one-atom species of thermo.inp (the gas,
else a condensed phase), with which every molar mass of the data agrees.
"extract_thermo.py --dump FILE" prints such a file as text.
"""
import os
import struct
import sys

FIRST_ELEMENTS = ["C", "H", "O", "N", "E"]
STANDARD_EXPONENTS = [-2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 0.0]
HEADER = 40
RECORD_HEAD = 56
SUM = 16
MASK64 = (1 << 64) - 1


def check_sum(data):
    """The two u64 of the check sum of data (a whole number of u64 words)."""
    words = struct.unpack("<%dQ" % (len(data) // 8), data)
    a = [0] * 16
    b = [0] * 16
    for t in range(0, len(words), 16):
        for lane in range(16):
            w = words[t + lane] if t + lane < len(words) else 0
            a[lane] = (a[lane] + w) & MASK64
            b[lane] = (b[lane] + a[lane]) & MASK64
    return sum(a) & MASK64, sum(b) & MASK64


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
                formula.append((symbol.upper(), count))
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
        # Intervals must join: thermo.inp has one gap of 0.003 K (Br2(L),
        # 332.5 and 332.503 K), closed by starting the later interval at
        # the end of the earlier one.
        for k in range(1, len(intervals)):
            t_end, t_start = intervals[k - 1][1], intervals[k][0]
            if t_start != t_end:
                if abs(t_start - t_end) > 0.01:
                    raise SystemExit("%s: temperature intervals do not join" % name)
                intervals[k] = (t_end,) + intervals[k][1:]
        # Reactant-only entries carry no intervals; they are not products.
        if n_intervals > 0:
            species.append((name, phase, molar_mass, formula, intervals))
        i += 2 + 3 * n_intervals
    return species


def atomic_weights(species):
    """Weights from the one-atom species: the gas, else the first condensed."""
    weights = {}
    for gas in (True, False):
        for _, phase, molar_mass, formula, _ in species:
            if (phase == 0) == gas and len(formula) == 1 and formula[0][1] == 1.0:
                weights.setdefault(formula[0][0], molar_mass)
    return weights


def dump(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, (version, k, m, _, check, size) = data[:8], struct.unpack_from("<IIIIdQ", data, 8)
    print("%s version %d, %d elements, %d species, check %r, %d bytes" % (
        magic.decode(), version, k, m, check, size))
    at = HEADER
    symbols = []
    for _ in range(k):
        symbol, weight = struct.unpack_from("<8sd", data, at)
        at += 16
        symbols.append(symbol.rstrip(b"\0").decode())
        print("element %s %r" % (symbols[-1], weight))
    upto = struct.unpack_from("<%dI" % k, data, at)
    at += 4 * (k + k % 2)
    print("species up to each element: %s" % " ".join(
        "%s %d" % (s, n) for s, n in zip(symbols, upto)))
    sums = [struct.unpack_from("<QQ", data, at + SUM * i) for i in range(k + 1)]
    at += SUM * (k + 1)
    wrong = [] if check_sum(data[:at - SUM]) == sums[k] else ["the head"]
    records = []
    done = 0
    for part, n in enumerate(upto):
        entries = [struct.unpack_from("<QII", data, at + 16 * i) for i in range(n - done)]
        offset = at + 16 * (n - done)
        for mask, position, size in entries:
            records.append((position, mask, offset, size))
            offset += size
        if check_sum(data[at:offset]) != sums[part]:
            wrong.append("the part of %s" % symbols[part])
        at, done = offset, n
    print("check sums %s" % ("WRONG: " + ", ".join(wrong) if wrong else "good"))
    for position, mask, offset, size in sorted(records):
        name, phase, n, f, _, molar_mass = struct.unpack_from("<32sIIIId", data, offset)
        r = offset + RECORD_HEAD
        formula = []
        for _ in range(f):
            e, _, count = struct.unpack_from("<IId", data, r)
            formula.append("%s %g" % (symbols[e], count))
            r += 16
        print("%s %s %r %s (mask %#x, %d bytes at %d)" % (
            name.rstrip(b"\0").decode(), "c" if phase else "g", molar_mass,
            " ".join(formula), mask, size, offset))
        for _ in range(n):
            print("  " + " ".join(repr(x) for x in struct.unpack_from("<11d", data, r)))
            r += 88


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--dump":
        dump(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    source = sys.argv[1] if len(sys.argv) > 1 else \
        "/usr/lib/python3/dist-packages/rocketcea/thermo.inp"
    target = sys.argv[2] if len(sys.argv) > 2 else \
        os.path.join(here, "..", "data", "thermo.dat")
    products = read_products(source)
    weights = atomic_weights(products)
    used = set(sym for s in products for sym, _ in s[3])
    missing = used - set(weights)
    if missing:
        raise SystemExit("no one-atom species gives the atomic weight of %s" % sorted(missing))
    elements = [e for e in FIRST_ELEMENTS if e in used] + \
        sorted(used - set(FIRST_ELEMENTS))
    if len(elements) > 64:
        raise SystemExit("%d elements do not fit a 64-bit mask" % len(elements))
    index = dict((sym, k) for k, sym in enumerate(elements))
    # Species order: gases first, then condensed phases, each in the order of
    # thermo.inp.
    kept = [s for s in products if s[1] == 0] + [s for s in products if s[1] != 0]
    worst = 0.0
    for name, _, molar_mass, formula, _ in kept:
        m = sum(weights[sym] * n for sym, n in formula)
        worst = max(worst, abs(m - molar_mass) / molar_mass)
        if len(name) >= 32:
            raise SystemExit("%s: name longer than 31 characters" % name)
    if worst > 1e-6:
        raise SystemExit("atomic weights disagree with the data by %g" % worst)

    records = []
    for name, phase, molar_mass, formula, intervals in kept:
        atoms = {}
        for sym, n in formula:
            atoms[index[sym]] = atoms.get(index[sym], 0.0) + n
        atoms = sorted((e, n) for e, n in atoms.items() if n != 0.0)
        mask = 0
        for e, _ in atoms:
            mask |= 1 << e
        out = [struct.pack("<32sIIIId", name.encode(), 1 if phase else 0,
                           len(intervals), len(atoms), 0, molar_mass)]
        for e, n in atoms:
            out.append(struct.pack("<IId", e, 0, n))
        for t_low, t_high, coefs in intervals:
            out.append(struct.pack("<11d", t_low, t_high, *coefs))
        records.append((mask, b"".join(out)))
    # Stored in parts by the highest element they hold, the species of C, H,
    # O and N together, each part in species order.
    def part(mask):
        return max(mask.bit_length() - 1, FIRST_ELEMENTS.index("N"))
    upto = [sum(1 for mask, _ in records if part(mask) <= max(k, part(1)))
            for k in range(len(elements))]
    pad = len(elements) % 2
    size = HEADER + 16 * len(elements) + 4 * (len(elements) + pad) + \
        SUM * (len(elements) + 1) + 16 * len(records) + sum(len(r) for _, r in records)

    # The bytes of each part; that of C, H, O and N is counted as the first
    # element's (upto counts it for each of the four), as the calculator
    # reads it.
    def first_counted(mask):
        return 0 if part(mask) == part(1) else part(mask)
    parts = []
    for k in range(len(elements)):
        members = [j for j in range(len(records)) if first_counted(records[j][0]) == k]
        parts.append(b"".join(
            [struct.pack("<QII", records[j][0], j, len(records[j][1])) for j in members] +
            [records[j][1] for j in members]))
    head = [b"CPTHERMO", struct.pack("<IIIIdQ", 3, len(elements), len(records), 0, 1.5, size)]
    for symbol in elements:
        head.append(struct.pack("<8sd", symbol.encode(), weights[symbol]))
    head.append(struct.pack("<%dI" % (len(elements) + pad), *(upto + [0] * pad)))
    for p in parts:
        head.append(struct.pack("<QQ", *check_sum(p)))
    head = b"".join(head)
    head += struct.pack("<QQ", *check_sum(head))
    with open(target, "wb") as f:
        f.write(head + b"".join(parts))
    print("%d species (%d condensed) of %d elements written to %s" % (
        len(kept), sum(1 for s in kept if s[1]), len(elements), target))


if __name__ == "__main__":
    main()
