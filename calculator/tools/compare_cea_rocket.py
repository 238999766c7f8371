#!/usr/bin/python3
"""Compares the calculator with NASA CEA on the rocket problems of
cea_rocket.py: prints the worst relative deviation of each value against
its limit, and every fault (a value beyond its limit, a failure of ours
where CEA succeeds, an unsound result of ours). Exit status 1 on a fault.

Usage: compare_cea_rocket.py CPROPEP [--reference CSV | --sample N]
                             [--systems a,b] [--no-transport] [--markdown]
  --reference CSV   CEA's numbers from a file (make_cea_rocket.py);
  --sample N        CEA run afresh on every N-th problem (needs rocketcea);
  --markdown        also a table of the worst deviations per system;
  the calculator's data files are those beside CPROPEP.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cea_rocket as cr  # noqa: E402


def main(argv):
    args = list(argv)

    def option(name, default=None):
        if name in args:
            k = args.index(name)
            v = args[k + 1]
            del args[k:k + 2]
            return v
        return default
    reference = option("--reference")
    sample = int(option("--sample", "1"))
    systems = option("--systems")
    transport = "--no-transport" not in args
    if not transport:
        args.remove("--no-transport")
    markdown = "--markdown" in args
    if markdown:
        args.remove("--markdown")
    if len(args) != 1:
        print(__doc__)
        return 2
    exe = os.path.abspath(args[0])
    chosen = [s for s in cr.SYSTEMS if systems is None or s.name in systems.split(",")]
    pbs = cr.problems(chosen)
    if reference:
        ref = cr.read_reference(reference)
        pbs = [pb for pb in pbs if pb.key() in ref]
    else:
        pbs = pbs[::sample]
        cea = cr.Cea()
        ref = {}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ref.csv")
            rows = []
            for pb in pbs:
                res, cstar = cea.run_problem(pb) if pb.cea_usable() else (None, None)
                rows += cr.reference_rows(pb, res, cstar)
            import csv
            with open(path, "w", newline="") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(cr.HEADING)
                w.writerows(rows)
            ref = cr.read_reference(path)
    ours = cr.Ours(exe, os.path.dirname(exe))
    done, failed = {}, {}
    try:
        by_mixture = {}
        for pb in pbs:
            by_mixture.setdefault((pb.system.name, pb.label), []).append(pb)
        for group in by_mixture.values():
            d, f = ours.run_problems(group, transport)
            done.update(d)
            failed.update(f)
    finally:
        ours.close()
    faults = cr.compare(pbs, ref, done, failed, transport)
    print("%d faults" % faults)
    if markdown:
        keys = [k for k in cr.LIMITS
                if transport or k not in ("visc", "cond_fr", "pr_fr", "cond_eq", "pr_eq")]
        print("| system | problems (with CEA) | " + " | ".join(cr.TITLES[k] for k in keys) + " |")
        print("|---|---|" + "---|" * len(keys))
        print("| limit | | " + " | ".join("%g" % cr.LIMITS[k] for k in keys) + " |")
        for s in chosen:
            mine = [pb for pb in pbs if pb.system is s]
            w = {}
            cr.compare(mine, ref, done, failed, transport, out=lambda *a: None, worst_out=w)
            print("| %s | %d (%d) | " % (s.what, w["problems"], w["compared"])
                  + " | ".join("%.1e" % w[k] for k in keys) + " |")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
