#!/usr/bin/python3
"""Compares the calculator's grid mode with NASA CEA at every point of the
table tool's grid (25 O/F ratios by 17 chamber pressures), for one fuel and
oxidiser of the propellant list, each model and area ratio asked for: the
four results of a table and the further values of grid mode's --all.

Usage: grid_cea.py CPROPEP [options]
  CPROPEP             the built calculator (its data files beside it)
  --fuel N            the fuel's number in propellants.csv (default 2, HTPB)
  --oxidiser N        the oxidiser's number (default 1, nitrous oxide)
  --models A,B        frozen, throat (frozen at the throat, CEA nfz=2), shifting
                      (default frozen,shifting)
  --area-ratios A,B   default 5,40
  --sample K          every K-th grid point only (default 1: all 425)
  --reference CSV     compare with CEA's numbers in this file (made by
                      --write) instead of running CEA
  --write CSV         run CEA and write its numbers to CSV (the points of
                      --sample), then compare as usual

The reactants reach CEA as "name" cards with the formulas, enthalpies as fed
and mass fractions that "cpropep --describe" gives (a blend as its
components). CEA runs through rocketcea (importable by /usr/bin/python3
only): frozen nfz=1, throat nfz=2, shifting "equilibrium", pressures in bar, "output
siunits".

Prints per model and area ratio the worst relative deviation of each value
over the points where CEA gives a full result, and how many points CEA
leaves without one (CEA's frozen mode stops where solid carbon is in the
chamber). Exit status 0 when every deviation is within its limit (Isp and
Cf 5e-5, C* 1e-5, exit pressure 2e-4; chamber temperature, gamma and molar
mass at each station and vacuum Isp 1e-5), 1 otherwise, 2 for a bad command
line or when CEA cannot be run, 77 when rocketcea is not installed and no
reference is given.
"""
import csv
import json
import subprocess
import sys

import cea_run

G0 = 9.80665
ATM_BAR = 1.01325
BAR_PER_PSI = 6894.757293168 / 1e5

OF = [1.0 + 0.5 * i for i in range(21)] + [12.0, 15.0, 20.0, 100.0]
PSI = [30, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500, 600, 700, 800]

# Grid mode's --all line, in order (calculator/report.h, append_grid_all_line).
ALL = ["isp", "cstar", "cf", "pe", "t_c", "t_t", "t_e", "m_c", "m_t", "m_e", "cp_c", "cp_t",
       "cp_e", "gamma_c", "gamma_t", "gamma_e", "a_c", "a_t", "a_e", "cond_c", "cond_t",
       "cond_e", "mach_e", "vacuum_isp"]
# The values compared with CEA and their limits.
LIMITS = {"isp": 5e-5, "cstar": 1e-5, "cf": 5e-5, "pe": 2e-4, "t_c": 1e-5,
          "gamma_c": 1e-5, "gamma_t": 1e-5, "gamma_e": 1e-5,
          "m_c": 1e-5, "m_t": 1e-5, "m_e": 1e-5, "vacuum_isp": 1e-5}
# Compared and shown, with no limit of their own.
SHOWN = ["t_t", "t_e", "a_c", "a_t", "a_e", "cp_c", "mach_e"]


def describe(cpropep, numbers):
    out = subprocess.run([cpropep, "--describe"] + [str(n) for n in numbers],
                         capture_output=True, text=True, check=True).stdout
    lines = [json.loads(l) for l in out.splitlines()]
    return lines[0], lines[1:]


def grid(cpropep, model, eps, fuel, oxidiser):
    ratios = "".join(" %d" % round(10 * of) for of in OF)
    pressures = "".join(" %d" % p for p in PSI)
    out = subprocess.run([cpropep, "--grid", "--model=" + model, "--all", ratios, pressures,
                          "%f" % eps, "fuel", str(fuel), str(oxidiser)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("cpropep --grid failed: " + out.stderr.strip())
    rows = [dict(zip(ALL, map(float, line.split()))) for line in out.stdout.splitlines()]
    assert len(rows) == 425, len(rows)
    return rows


class Cea(cea_run.Runner):
    def point(self, oxidiser, fuel, of, psi, eps, model):
        lines = ["reac"]
        parts = [(c, 10.0 * of * c["mass_fraction"]) for c in oxidiser["components"]]
        parts += [(c, 10.0 * c["mass_fraction"]) for c in fuel["components"]]
        total = sum(m for _, m in parts)
        for k, (c, m) in enumerate(parts):
            lines.append(" name R%d %s wt%%=%s h,kj/mol=%r t(k)=298.15"
                         % (k + 1, c["formula"], "%.12g" % (100.0 * m / total),
                            c["enthalpy_kj_mol"]))
        kind = {"frozen": "frozen nfz=1", "throat": "frozen nfz=2",
                "shifting": "equilibrium"}[model]
        lines.append("prob case=x, rocket %s p,bar=%r, supar=%r," % (kind, psi * BAR_PER_PSI, eps))
        lines += ["   ", "output siunits", "end"]
        r, p = self.solve_lines(lines, ("spim", "app", "aeat", "vaci", "sonvel", "vmoc"),
                                ("ppp", "ttt", "vlm", "gammas", "totn", "cpr"))
        if not (r.cstr > 0 and r.spim[2] > 0 and p.ppp[2] > 0 and p.ttt[2] > 0
                and abs(float(r.aeat[2]) / eps - 1.0) < 1e-3):
            return None
        isp = float(r.spim[2])
        cstar = float(r.cstr)
        return {"isp": isp / G0, "cstar": cstar, "cf": isp / cstar, "pe": p.ppp[2] / ATM_BAR,
                "t_c": p.ttt[0], "t_t": p.ttt[1], "t_e": p.ttt[2],
                "m_c": 1.0 / p.totn[0], "m_t": 1.0 / p.totn[1], "m_e": 1.0 / p.totn[2],
                "gamma_c": p.gammas[0], "gamma_t": p.gammas[1], "gamma_e": p.gammas[2],
                "a_c": r.sonvel[0], "a_t": r.sonvel[1], "a_e": r.sonvel[2],
                "cp_c": p.cpr[0] * 8.314510, "mach_e": r.vmoc[2], "vacuum_isp": r.vaci[2] / G0}


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    cpropep = argv[1]
    opts = {"--fuel": "2", "--oxidiser": "1", "--models": "frozen,shifting",
            "--area-ratios": "5,40", "--sample": "1", "--reference": None, "--write": None}
    args = argv[2:]
    while args:
        if args[0] not in opts or len(args) < 2:
            print("grid_cea.py: bad option %s" % args[0], file=sys.stderr)
            return 2
        opts[args[0]] = args[1]
        args = args[2:]
    fuel_n, ox_n = int(opts["--fuel"]), int(opts["--oxidiser"])
    models = opts["--models"].split(",")
    ratios = [float(x) for x in opts["--area-ratios"].split(",")]
    sample = int(opts["--sample"])
    calc, (fuel, oxidiser) = describe(cpropep, [fuel_n, ox_n])

    reference = {}
    cea = None
    if opts["--reference"]:
        with open(opts["--reference"]) as f:
            for row in csv.DictReader(l for l in f if not l.startswith("#")):
                key = (row["model"], float(row["eps"]), int(row["i"]), int(row["j"]))
                reference[key] = None if row["full"] == "0" else \
                    {k: float(row[k]) for k in row if k not in ("model", "eps", "i", "j", "full")}
    else:
        try:
            cea = Cea()
        except ImportError:
            print("grid_cea.py: rocketcea is not installed (Debian: apt-get install rocketcea)",
                  file=sys.stderr)
            return 77
    written = []
    ok = True
    print("fuel %d %s, oxidiser %d %s; %s" % (fuel_n, fuel["name"], ox_n, oxidiser["name"],
                                               " ".join("%s %s" % (d["file"], d["crc32"])
                                                        for d in calc["data"])))
    for model in models:
        for eps in ratios:
            ours = grid(cpropep, model, eps, fuel_n, ox_n)
            worst = {k: (0.0, None) for k in list(LIMITS) + SHOWN}
            compared = missing = 0
            for k in range(0, 425, sample):
                i, j = divmod(k, 17)
                key = (model, eps, i, j)
                if cea is not None:
                    ref = cea.point(oxidiser, fuel, OF[i], PSI[j], eps, model)
                    written.append((key, ref))
                else:
                    if key not in reference:
                        continue
                    ref = reference[key]
                if ref is None:
                    missing += 1
                    continue
                compared += 1
                for name in worst:
                    dev = abs(ours[k][name] / ref[name] - 1.0)
                    if dev > worst[name][0]:
                        worst[name] = (dev, "O/F %g, %d psi" % (OF[i], PSI[j]))
            print("%s, area ratio %g: %d points compared, %d without a full CEA result"
                  % (model, eps, compared, missing))
            for name, (dev, where) in worst.items():
                limit = LIMITS.get(name)
                bad = limit is not None and dev > limit
                ok = ok and not bad
                print("  %-10s %9.2e%s%s" % (name, dev,
                                             "  (limit %g)" % limit if limit else "",
                                             "  at " + where if where else "")
                      + ("  OVER THE LIMIT" if bad else ""))
    if opts["--write"]:
        fields = list(LIMITS) + SHOWN
        with open(opts["--write"], "w", newline="") as f:
            f.write("# NASA CEA (rocketcea) at grid points of fuel %d with oxidiser %d, "
                    "made by calculator/tools/grid_cea.py --write\n" % (fuel_n, ox_n))
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["model", "eps", "i", "j", "full"] + fields)
            for (model, eps, i, j), ref in written:
                w.writerow([model, "%g" % eps, i, j, 0 if ref is None else 1]
                           + ["" if ref is None else "%.12g" % ref[n] for n in fields])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
