#!/usr/bin/env python3
"""End to end with the real tool and calculator: makes the HTPB table at area
ratio 5 in a copy of the run folder, then views it with perf_view.

Usage: real_table_test.py RUN_FOLDER"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def run(args, cwd):
    p = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    check(p.returncode == 0, f"{' '.join(args)} exits 0, not {p.returncode}: {p.stderr}")
    check(p.stderr == "", f"{' '.join(args)} is silent on standard error: {p.stderr!r}")
    return p.stdout


def main():
    run_folder = sys.argv[1]
    work = tempfile.mkdtemp(prefix="perf_view_real.")
    try:
        shutil.copytree(run_folder, work, dirs_exist_ok=True)
        run(["./perf_table", "htpb.tab", "5", "htpb"], work)
        check(os.path.getsize(os.path.join(work, "htpb.tab")) == 23800, "table is 23800 bytes")

        # The grid: one '*' per pressure column, the best O/F where a
        # nitrous/HTPB motor has it (fuel-rich of the stoichiometric 8.9).
        lines = run(["./perf_view", "htpb.tab"], work).splitlines()
        check(len(lines) == 32, f"grid has 32 lines, not {len(lines)}")
        check(lines[1] == "Area ratio (NZR): 5", f"area ratio line: {lines[1]!r}")
        rows = [line.split() for line in lines[6:31]]
        for col in range(1, 18):
            stars = [r[0] for r in rows if r[col].endswith("*")]
            check(len(stars) == 1, f"column {col} has one best O/F: {stars}")
        best = [float(x) for x in lines[31].split()[1:]]
        check(len(best) == 17 and all(3.0 <= b <= 9.0 for b in best), f"best O/F row: {best}")

        # CSV: every record, on the grid, with Isp and C* in their usual ranges.
        csv = run(["./perf_view", "--csv", "-", "htpb.tab"], work).splitlines()
        # The facts of the table's notes first, as "#" lines.
        facts = [line for line in csv if line.startswith("#")]
        check(csv[:len(facts)] == facts, "the notes' lines come first")
        check(any(line.startswith("# fuel: htpb, propellant 2 HTPB") for line in facts),
              f"the notes name the fuel: {facts}")
        csv = csv[len(facts):]
        check(len(csv) == 426, f"CSV has 426 lines, not {len(csv)}")
        check(csv[0] == "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)", f"heading {csv[0]!r}")
        recs = [[float(x) for x in line.split(",")] for line in csv[1:]]
        check(all(r[2] == 5 for r in recs), "NZR 5 in every record")
        check(all(100 < r[3] < 400 for r in recs), "Isp between 100 and 400 s")
        check(all(2000 < r[4] < 6500 for r in recs), "C* between 2000 and 6500 ft/s")
        check(all(0 < r[6] < r[1] / 14.696 for r in recs), "exit pressure below chamber pressure")

        # Plot files: a PNG, and an SVG whose legend names the pressures.
        run(["./perf_view", "--quiet", "--plot", "htpb_isp", "htpb.tab"], work)
        with open(os.path.join(work, "htpb_isp.png"), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "PNG signature")
        root = ET.parse(os.path.join(work, "htpb_isp.svg")).getroot()
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        for s in ["30 psi", "100 psi", "200 psi", "400 psi", "800 psi", "best O/F", "Isp (s)"]:
            check(s in texts, f"SVG shows {s!r}")
    finally:
        shutil.rmtree(work)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
