#!/usr/bin/env python3
"""Extracts the calculator's transport data file from NASA Glenn's trans.inp.

trans.inp holds, per record, one species (pure-species data) or two (their
binary interaction), each with viscosity ("V") and thermal conductivity
("C") fits over ranges of temperature: ln(value) = A ln T + B/T + C/T^2 + D,
the viscosity in micropoise and the conductivity in microwatts per cm and K.
Species names are thermo.inp's, as trans.inp spells them ("CO2", "e-",
"C2H2,acetylene").

Usage: extract_trans.py [TRANS_INP] [OUTPUT]
       extract_trans.py --dump [TRANS_DAT]      prints a data file as text
  defaults: /usr/lib/python3/dist-packages/rocketcea/trans.inp and
            calculator/data/trans.dat beside this script's folder.

Output format: binary, little-endian (read only by a run that asks for
transport properties, in one pass with no parsing of numbers):
  header   8 bytes "CPTRANS1", u32 record count R, u32 zero
  R times  char first[24], char second[24] (NUL-padded; second empty for a
           pure species), u32 viscosity fit count V, u32 conductivity fit
           count C, then (V + C) times f64 t_low, t_high, A, B, C, D
           (the viscosity fits first, each kind in ascending T)
"""
import os
import struct
import sys

NAME = 24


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
            # " V  200.0   1000.0   0.61205763E 00-0.67714354E 02 ...": fixed columns
            t_low = float(line[2:11])
            t_high = float(line[11:20])
            coeffs = []
            for k in range(4):
                field = line[20 + 15 * k:35 + 15 * k].replace("E ", "E+").replace("D", "E")
                coeffs.append(float(field))
            cur[2 if line[1] == "V" else 3].append((t_low, t_high) + tuple(coeffs))
        else:
            cur = [line[0:16].strip(), line[16:32].strip(), [], []]
            records.append(cur)
    for r in records:
        r[2].sort()
        r[3].sort()
    return records


def write(records, out):
    data = bytearray(b"CPTRANS1" + struct.pack("<II", len(records), 0))
    for first, second, vis, con in records:
        assert len(first) < NAME and len(second) < NAME
        data += first.encode().ljust(NAME, b"\0") + second.encode().ljust(NAME, b"\0")
        data += struct.pack("<II", len(vis), len(con))
        for fit in vis + con:
            data += struct.pack("<6d", *fit)
    with open(out, "wb") as f:
        f.write(data)


def dump(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"CPTRANS1"
    count, = struct.unpack_from("<I", data, 8)
    at = 16
    for _ in range(count):
        first = data[at:at + NAME].rstrip(b"\0").decode()
        second = data[at + NAME:at + 2 * NAME].rstrip(b"\0").decode()
        nv, nc = struct.unpack_from("<II", data, at + 2 * NAME)
        at += 2 * NAME + 8
        print("%s %s V%d C%d" % (first, second or "-", nv, nc))
        for k in range(nv + nc):
            fit = struct.unpack_from("<6d", data, at)
            at += 48
            print(" %s %s" % ("V" if k < nv else "C", " ".join(repr(x) for x in fit)))
    assert at == len(data)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    shipped = os.path.join(here, "..", "data", "trans.dat")
    if argv and argv[0] == "--dump":
        dump(argv[1] if len(argv) > 1 else shipped)
        return 0
    src = argv[0] if argv else "/usr/lib/python3/dist-packages/rocketcea/trans.inp"
    out = argv[1] if len(argv) > 1 else shipped
    records = read_records(src)
    write(records, out)
    print("%s: %d records" % (out, len(records)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
