#!/usr/bin/env python3
"""SIGKILL at random moments of real runs, in both modes.

In a copy of a ready run folder, an HTPB table is made, then a paraffin
table is written over it by runs that are killed (SIGKILL: no handler runs)
at random moments from the start of the run to a little beyond its usual
end. After each kill the table must be the whole HTPB table or the whole
paraffin table, never a mix nor a part; and once the next run in the folder
has written a table, no temporary file may be left in it.

usage: kill_test.py RUN_FOLDER [KILLS] [SEED]
  KILLS runs of each mode (default 200); SEED for the random moments.
Prints the counts of each mode and exits 0 when every check held, else 1.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def run(folder, args):
    return subprocess.run(["./perf_table"] + args, cwd=folder, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def temporary_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".perf_table."))


def main():
    source = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    work = tempfile.mkdtemp(prefix="kill_test.")
    folder = os.path.join(work, "run")
    failures = 0
    try:
        shutil.copytree(source, folder, symlinks=True)
        for mode in ([], ["-e"]):
            name = "-e" if mode else "default"
            tables = {}
            for fuel in ("htpb", "paraffin"):
                if run(folder, mode + [fuel + ".tab", "5", fuel]) != 0:
                    print("FAIL: %s mode: the %s table cannot be made" % (name, fuel))
                    return 1
                with open(os.path.join(folder, fuel + ".tab"), "rb") as f:
                    tables[fuel] = f.read()
            start = time.monotonic()
            run(folder, mode + ["timed.tab", "5", "paraffin"])
            span = (time.monotonic() - start) * 1.2
            counts = {"htpb": 0, "paraffin": 0, "temporary files left by the kill": 0}
            for k in range(kills):
                shutil.copyfile(os.path.join(folder, "htpb.tab"), os.path.join(folder, "out.tab"))
                p = subprocess.Popen(["./perf_table"] + mode + ["out.tab", "5", "paraffin"],
                                     cwd=folder, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, span))
                p.send_signal(signal.SIGKILL)
                p.wait()
                with open(os.path.join(folder, "out.tab"), "rb") as f:
                    got = f.read()
                if got == tables["htpb"]:
                    counts["htpb"] += 1
                elif got == tables["paraffin"]:
                    counts["paraffin"] += 1
                else:
                    print("FAIL: %s mode, kill %d: a table of %d bytes that is neither" % (
                        name, k, len(got)))
                    failures += 1
                if temporary_files(folder):
                    counts["temporary files left by the kill"] += 1
                # The next run in the folder (its calculator runs of a killed
                # -e sweep may still be ending: it waits for the deck's lock).
                if run(folder, mode + ["next.tab", "5", "htpb"]) != 0:
                    print("FAIL: %s mode, kill %d: the next run failed" % (name, k))
                    failures += 1
                left = temporary_files(folder)
                if left:
                    print("FAIL: %s mode, kill %d: left after the next run: %s" % (
                        name, k, left))
                    failures += 1
            print("%s mode: %d kills over %.0f ms: the old table %d times, the new one %d "
                  "times; %d kills left a temporary file, each removed by the next run" % (
                      name, kills, span * 1000, counts["htpb"], counts["paraffin"],
                      counts["temporary files left by the kill"]))
    finally:
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
