#!/usr/bin/env python3
"""One-byte changes of the data file against the calculator's grid mode.

Every byte of the parts of thermo.dat that a run of nitrous oxide with HTPB
reads (the head of the file and the part of C, H, O and N) is changed, one at
a time, each in several ways (xor 0x01, 0x80, 0xff and one other value), and
the calculator makes the area-ratio-5 table of that system in grid mode. Each
run must give the same table (exit status 0, the same bytes) or refuse the
data (exit status 2, nothing on standard output, one line on standard error
naming thermo.dat); a changed table, or any other outcome, is a failure.

usage: thermo_corruption.py CPROPEP DATA_DIR [--sample N] [--jobs J]
  DATA_DIR holds thermo.dat and propellants.csv; --sample N changes N bytes
  chosen at random (seeded, so the same ones every time) instead of every
  byte; --jobs J runs J calculators at once (default 8).
Prints the counts and exits 0 when no run gave a changed table, else 1.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

RATIOS = " " + " ".join(str(r) for r in list(range(10, 111, 5)) + [120, 150, 200, 1000])
PRESSURES = " 30 50 75 100 125 150 175 200 250 300 350 400 450 500 600 700 800"
ARGS = ["--grid", RATIOS, PRESSURES, "5.000000", "htpb", "2", "1"]
MASKS = (0x01, 0x80, 0xFF)


def read_range(data):
    """The end of the part of C, H, O and N: the bytes such a run reads."""
    k = struct.unpack_from("<I", data, 12)[0]
    parts = 40 + 16 * k + 4 * (k + k % 2) + 16 * (k + 1)
    first = struct.unpack_from("<I", data, 40 + 16 * k)[0]
    end = parts + 16 * first
    for j in range(first):
        end += struct.unpack_from("<I", data, parts + 16 * j + 12)[0]
    return end


def run(folder):
    p = subprocess.run([os.path.join(folder, "cpropep")] + ARGS, cwd=folder,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cpropep")
    parser.add_argument("data_dir")
    parser.add_argument("--sample", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=8)
    a = parser.parse_args()

    with open(os.path.join(a.data_dir, "thermo.dat"), "rb") as f:
        good = f.read()
    end = read_range(good)
    positions = list(range(end))
    rng = random.Random(20240611)
    if a.sample:
        positions = sorted(rng.sample(positions, min(a.sample, end)))
    changes = []
    for at in positions:
        other = rng.choice([m for m in range(1, 256) if m not in MASKS])
        for mask in MASKS + (other,):
            changes.append((at, mask))

    work = tempfile.mkdtemp(prefix="thermo_corruption.")
    try:
        folders = []
        for j in range(a.jobs):
            folder = os.path.join(work, str(j))
            os.mkdir(folder)
            shutil.copy(a.cpropep, os.path.join(folder, "cpropep"))
            shutil.copy(os.path.join(a.data_dir, "propellants.csv"), folder)
            with open(os.path.join(folder, "thermo.dat"), "wb") as f:
                f.write(good)
            folders.append(folder)
        status, reference, err = run(folders[0])
        if status != 0 or len(reference.splitlines()) != 425:
            print("FAIL: the unchanged data gives exit status %d: %s" % (status, err.decode()))
            return 1

        def check(job):
            folder, mine = job
            counts = {"same": 0, "refused": 0}
            wrong = []
            with open(os.path.join(folder, "thermo.dat"), "r+b") as f:
                for at, mask in mine:
                    f.seek(at)
                    f.write(bytes([good[at] ^ mask]))
                    f.flush()
                    status, out, err = run(folder)
                    f.seek(at)
                    f.write(good[at:at + 1])
                    f.flush()
                    lines = err.decode(errors="replace").splitlines()
                    if status == 0 and out == reference:
                        counts["same"] += 1
                    elif status == 2 and out == b"" and len(lines) == 1 and "thermo.dat" in lines[0]:
                        counts["refused"] += 1
                    else:
                        wrong.append("byte %d xor %#04x: exit status %d, %s, %s" % (
                            at, mask, status,
                            "the same table" if out == reference else
                            "a changed table" if status == 0 else "%d bytes out" % len(out),
                            lines[:2]))
            return counts, wrong

        jobs = [(folders[j], changes[j::a.jobs]) for j in range(a.jobs)]
        with ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(check, jobs))
    finally:
        shutil.rmtree(work)

    same = sum(c["same"] for c, _ in results)
    refused = sum(c["refused"] for c, _ in results)
    wrong = [w for _, ws in results for w in ws]
    print("%d changes of %d bytes (of bytes 0 to %d): %d refused, %d the same table, %d wrong"
          % (len(changes), len(positions), end - 1, refused, same, len(wrong)))
    for w in wrong[:20]:
        print("FAIL: " + w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
