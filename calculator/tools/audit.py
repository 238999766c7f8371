#!/usr/bin/python3
"""An audit of the calculator over NASA's whole reactant library.

Seeded, reproducible problems: 1-4 reactants of calculator/data/propellants.csv
(and the elements of the product data as reactants of their own, in their
reference states at 298.15 K) at random shares, 0.5-5000 psi, area ratios
1.0001-1000, frozen and shifting, ions on and off; grouped into families by
their element set ("AL/C/H/N/O", "BE/O"). Each problem is run by our
calculator (cpropep -f) and, where rocketcea is installed, by NASA CEA at our
own exit pressure ratio (CEA meets an area ratio only to its own tolerance),
and judged:

  deviation   Isp or Cf off CEA's by more than 5e-5, C* or Tc by more than 1e-5
  entropy     our chamber's entropy below CEA's at the same H and p: ours is
              not the equilibrium (CEA's above ours by less than 1e-6: fine;
              CEA's below ours: noted as CEA's own fault, "cea-entropy")
  cea-throat  C* (and Cf) below CEA's where CEA's own station at our throat's
              pressure ratio has a larger mass flux than CEA's throat and our C*:
              CEA's throat is not the least area of its own isentrope
  phase       a condensed species of an equilibrium station outside its
              data's interval (the lowest phase 50 K below, and further
              below where the flow is colder than its data)
  jump        Isp or C* moves by more than 1e-6 under a 1e-9 change of one
              reactant's mass
  refused     our result checks refused the result (exit 3, "result refused")
  failure     ours finds no solution where CEA gives a full result
  crash       ours ended otherwise (a signal, an unexpected exit status)

  audit.py run [--seed S] [--count N] [--seconds T] [--jobs J] [--decks DIR] CPROPEP
      runs problems (a new seed each run unless given; printed), prints a
      summary by family and every finding with its deck;
  audit.py record --seed S --count N -o FILE CPROPEP
      runs them and writes the problems, CEA's numbers and the findings;
  audit.py check FILE CPROPEP
      runs ours on a recorded sample against the recorded CEA numbers and
      fails when a problem's findings differ from the recorded ones.

Run with /usr/bin/python3 (Debian's, which has rocketcea).
"""

import argparse
import json
import math
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

G0 = 9.80665
BAR_PER_PSI = 0.06894757293168361
ATM_BAR = 1.01325
LIMITS = {"isp": 5e-5, "cf": 5e-5, "cstar": 1e-5, "tc": 1e-5}
JUMP_LIMIT = 1e-6
ENTROPY_LIMIT = 1e-6
THERMO_INP = "/usr/lib/python3/dist-packages/rocketcea/thermo.inp"

# Elements as reactants of their own, in their reference states at 298.15 K
# (no enthalpy): numbers past the list's.
ELEMENT_ROWS = [
    (901, "BERYLLIUM", "BE 1"), (902, "SILICON", "SI 1"), (903, "TITANIUM", "TI 1"),
    (904, "ZIRCONIUM", "ZR 1"), (905, "SULPHUR", "S 1"), (906, "LITHIUM", "LI 1"),
    (907, "SODIUM", "NA 1"), (908, "OXYGEN GAS", "O 2"), (909, "FLUORINE GAS", "F 2"),
    (910, "CHLORINE GAS", "CL 2"), (911, "HYDROGEN GAS", "H 2"), (912, "POTASSIUM", "K 1"),
    (913, "CALCIUM", "CA 1"), (914, "IRON", "FE 1"), (915, "TUNGSTEN", "W 1"),
]

# What each element gives or takes in combustion, to tell oxidisers from fuels.
VALENCE = {"C": 4, "H": 1, "O": -2, "N": 0, "F": -1, "CL": -1, "BR": -1, "I": -1, "AL": 3,
           "B": 3, "BE": 2, "LI": 1, "MG": 2, "NA": 1, "K": 1, "S": 4, "SI": 4, "TI": 4,
           "ZR": 4, "CA": 2, "FE": 3, "W": 6, "P": 5}


def read_library(path):
    """The non-blend rows of the propellant list: (number, name, formula, dhf)."""
    rows = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line or line.startswith("number"):
                continue
            fields = line.split(",")
            if len(fields) < 4 or fields[2].startswith("blend") or not fields[3]:
                continue
            rows.append((int(fields[0]), fields[1], fields[2], float(fields[3])))
    return rows


def formula_pairs(formula):
    words = formula.split()
    return [(words[k].upper(), float(words[k + 1])) for k in range(0, len(words), 2)]


def library(cpropep):
    csv = os.path.join(os.path.dirname(cpropep), "propellants.csv")
    rows = read_library(csv)
    rows += [(n, name, formula, 0.0) for n, name, formula in ELEMENT_ROWS]
    known = known_elements()
    return [r for r in rows if all(e in known for e, _ in formula_pairs(r[2]))
            and len(formula_pairs(r[2])) <= 5]


_PRODUCTS = None


def products():
    """thermo.inp's product species: name -> (phase, formula, t_low, t_high)."""
    global _PRODUCTS
    if _PRODUCTS is None:
        import extract_thermo
        _PRODUCTS = {}
        for name, phase, _, formula, intervals in extract_thermo.read_products(THERMO_INP):
            _PRODUCTS[name] = (phase, tuple(sorted(formula)), intervals[0][0], intervals[-1][1])
    return _PRODUCTS


def known_elements():
    return {e for _, formula, _, _ in products().values() for e, _ in formula}


def oxidiser(formula):
    return sum(VALENCE.get(e, 0) * c for e, c in formula_pairs(formula)) < 0


def make_problems(seed, count, lib):
    rng = random.Random(seed)
    oxidisers = [r for r in lib if oxidiser(r[2])]
    elements = [r for r in lib if r[0] > 900 and not oxidiser(r[2])]
    fuels = [r for r in lib if not oxidiser(r[2]) and r[0] < 900]
    out = []
    for k in range(count):
        pick = []
        if rng.random() < 0.08:  # a monopropellant, or any one row alone
            pick = [rng.choice(lib)]
        else:
            pick.append(rng.choice(oxidisers))
            if rng.random() < 0.75:
                pick.append(rng.choice(elements + [r for r in fuels if r[0] in (10, 11, 12, 13)]))
            for _ in range(rng.choice([0, 1, 1, 2])):
                pick.append(rng.choice(fuels))
        seen, reactants = set(), []
        for r in pick:
            if r[0] not in seen:
                seen.add(r[0])
                reactants.append(r)
        shares = [rng.uniform(0.05, 1.0) for _ in reactants]
        if len(reactants) > 1:  # the oxidiser mostly the larger share
            shares[0] *= rng.uniform(1.0, 6.0)
        total = sum(shares)
        masses = [round(100.0 * s / total, 4) for s in shares]
        out.append({
            "id": k, "seed": seed,
            "reactants": [[r[0], r[1], r[2], r[3], m] for r, m in zip(reactants, masses)],
            "pc_psi": round(math.exp(rng.uniform(math.log(0.5), math.log(5000.0))), 4),
            "eps": round(math.exp(rng.uniform(math.log(1.0001), math.log(1000.0))), 4),
            "mode": rng.choice(["frozen", "shifting"]),
            "ions": rng.random() < 0.3,
        })
    for p in out:
        p["family"] = family(p)
    return out


def family(problem):
    elements = set()
    for r in problem["reactants"]:
        elements.update(e for e, _ in formula_pairs(r[2]))
    return "/".join(sorted(elements))


# --- ours ------------------------------------------------------------------

def deck(problem, scale=None):
    lines = ["Propellant"]
    for k, r in enumerate(problem["reactants"]):
        m = r[4] * (1.0 + 1e-9) if scale == k else r[4]
        lines.append("+%d\t%r g" % (r[0], m))
    lines += ["", "FR" if problem["mode"] == "frozen" else "EQ",
              "+chamber_pressure %r psi" % problem["pc_psi"],
              "+supersonic_area_ratio %r" % problem["eps"]]
    if problem["ions"]:
        lines.append("+ions")
    return "\n".join(lines) + "\n"


def run_folder(cpropep, lib, where):
    """A folder with the calculator, its data and the list with the element rows."""
    folder = tempfile.mkdtemp(prefix="audit_", dir=where)
    src = os.path.dirname(cpropep)
    shutil.copy(cpropep, os.path.join(folder, "cpropep"))
    shutil.copy(os.path.join(src, "thermo.dat"), folder)
    with open(os.path.join(src, "propellants.csv")) as f:
        text = f.read()
    with open(os.path.join(folder, "propellants.csv"), "w") as f:
        f.write(text.rstrip("\n") + "\n")
        for n, name, formula in ELEMENT_ROWS:
            f.write("%d,%s,%s,0,1\n" % (n, name, formula))
    return os.path.join(folder, "cpropep")


def parse_report(text):
    res = {"comp": {}}
    rows = {"Pressure (atm)": "p", "Temperature (K)": "t", "Entropy (kJ/(kg K))": "s",
            "Gamma": "gamma", "Cp (kJ/(kg K))": "cp", "Mach number": "mach"}
    in_comp = False
    for line in text.splitlines():
        if line.startswith("Mole fractions"):
            in_comp = True
            continue
        if in_comp and line.startswith("  "):
            w = line.split()
            res["comp"][w[0]] = [float(x) for x in w[1:4]]
            continue
        for head, key in rows.items():
            if line.startswith(head + " "):
                res[key] = [float(x) for x in line[len(head):].split()]
        if line.startswith("Isp/g"):
            res["isp"] = float(line.split()[-1])
        elif line.startswith("C* (m/s)"):
            res["cstar"] = float(line.split()[-1])
        elif line.startswith("Cf"):
            res["cf"] = float(line.split()[-1])
    return res


def run_ours(exe, problem, folder, scale=None):
    path = os.path.join(folder, "deck%d" % problem["id"])
    with open(path, "w") as f:
        f.write(deck(problem, scale))
    try:
        proc = subprocess.run([exe, "-f", path], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "message": "no end after 120 s"}
    finally:
        os.unlink(path)
    if proc.returncode == 0:
        res = parse_report(proc.stdout)
        res["status"] = "ok"
        return res
    msg = proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else ""
    if proc.returncode == 3:
        return {"status": "refused" if "result refused" in msg else "no solution",
                "message": msg.split(": ", 1)[-1]}
    return {"status": "crash", "message": "exit status %d: %s" % (proc.returncode, msg)}


# --- CEA -------------------------------------------------------------------

class Cea:
    def __init__(self):
        from rocketcea.cea_obj import CEA_Obj
        from rocketcea import py_cea
        self.py_cea = py_cea
        self.prefix = CEA_Obj(oxName="LOX", fuelName="RP-1").pathPrefix

    def solve(self, problem, ratio):
        total = sum(r[4] for r in problem["reactants"])
        lines = ["reac"]
        for k, r in enumerate(problem["reactants"]):
            lines.append(" name R%d %s wt%%=%r h,kj/mol=%r t(k)=298.15"
                         % (k + 1, r[2].upper(), 100.0 * r[4] / total, r[3]))
        kind = "frozen nfz=1" if problem["mode"] == "frozen" else "equilibrium"
        lines.append("prob case=x,%s rocket %s p,bar=%r, %s=%r,"
                     % (" ions," if problem["ions"] else "", kind,
                        problem["pc_psi"] * BAR_PER_PSI, "supar" if ratio is None else "pi/p",
                        problem["eps"] if ratio is None else ratio))
        lines += ["   ", "output siunits", "end"]
        py_cea = self.py_cea
        for n, ln in enumerate(lines, 1):
            py_cea.setinpline(n, ln + " ")
        for n in range(len(lines) + 1, 60):
            py_cea.setinpline(n, "    ")
        r, p = py_cea.rockt, py_cea.prtout
        r.spim[:] = 0.0
        r.app[:] = 0.0
        r.aeat[:] = 0.0
        p.ppp[:] = 0.0
        p.ttt[:] = 0.0
        p.ssum[:] = 0.0
        r.cstr = 0.0
        py_cea.py_cea(self.prefix, "f.inp ", 0, 1)
        if not (r.spim[2] > 0.0 and r.cstr > 0.0 and p.ttt[0] > 0.0 and p.ttt[2] > 0.0):
            return None
        return {"isp": float(r.spim[2]) / G0, "cstar": float(r.cstr),
                "cf": float(r.spim[2]) / float(r.cstr), "tc": float(p.ttt[0]),
                "s": float(p.ssum[0]) * 8.31451}


# --- judging ---------------------------------------------------------------

# A condensed species counts as inside its data's interval to 1e-9 of T in the
# calculator (its solver and its result checks alike): a phase held at its
# transition, or the largest mass flux where a liquid starts to freeze, may
# lie that far beyond. The report prints T to 10 digits, which round it by up
# to half a unit of the last one more.
BOUND_TOLERANCE = 1e-9


def printed_slack(t):
    return 0.5 * 10.0 ** (math.floor(math.log10(abs(t))) - 9) if t else 0.0


def phase_findings(res, problem):
    """Condensed species of an equilibrium station outside their intervals."""
    prod = products()
    out = []
    stations = [0, 1, 2] if problem["mode"] == "shifting" else [0]
    for name, fractions in res.get("comp", {}).items():
        info = prod.get(name)
        if info is None or info[0] == 0:
            continue
        phases = [v for v in prod.values() if v[0] != 0 and v[1] == info[1]]
        lowest = min(v[2] for v in phases) == info[2]
        for k in stations:
            if k >= len(fractions) or not fractions[k] > 0.0 or k >= len(res.get("t", [])):
                continue
            t = res["t"][k]
            low = info[2] - (50.0 if lowest else 0.0)
            slack = printed_slack(t)
            if t - slack > info[3] * (1 + BOUND_TOLERANCE) or (
                    not lowest and t + slack < low * (1 - BOUND_TOLERANCE)):
                out.append("phase: %s at %.1f K (%s), data %g-%g K"
                           % (name, t, ["chamber", "throat", "exit"][k], info[2], info[3]))
    return out


def judge(problem, ours, cea, jump):
    """The findings of one problem: a list of short texts, kind first."""
    f = []
    st = ours["status"]
    if st == "crash" or st == "timeout":
        f.append("crash: " + ours["message"])
    elif st == "refused":
        f.append("refused: " + ours["message"])
    elif st == "no solution":
        if cea is not None:
            f.append("failure: " + ours["message"])
    else:
        if cea is not None:
            for key, limit in LIMITS.items():
                mine = ours[key] if key != "tc" else ours["t"][0]
                dev = abs(mine / cea[key] - 1.0)
                if dev > limit:
                    f.append("deviation: %s %.6g vs CEA %.6g (%.1e)" % (key, mine, cea[key], dev))
            ds = ours["s"][0] / cea["s"] - 1.0
            if ds < -ENTROPY_LIMIT and abs(ours["t"][0] / cea["tc"] - 1) > 1e-7:
                f.append("entropy: chamber %.7g below CEA's %.7g kJ/(kg K)" % (ours["s"][0], cea["s"]))
            elif ds > ENTROPY_LIMIT:
                f.append("cea-entropy: CEA's chamber %.7g below ours %.7g kJ/(kg K)"
                         % (cea["s"], ours["s"][0]))
        f += phase_findings(ours, problem)
        if jump is not None:
            if jump["status"] != "ok":
                f.append("jump: a 1e-9 change of the first mass gives: " + jump["status"])
            else:
                for key in ("isp", "cstar"):
                    d = abs(jump[key] / ours[key] - 1.0)
                    if d > JUMP_LIMIT:
                        f.append("jump: %s %.8g -> %.8g under a 1e-9 change of the first mass"
                                 % (key, ours[key], jump[key]))
    return f


# --- CEA's throat ----------------------------------------------------------
#
# Ours takes the throat at the largest mass flux along the isentrope; CEA's is
# a sonic point, which may be a lower maximum where a condensed phase appears
# or leaves on the way (a kink of rho u). The evidence that such a C* deviation
# is CEA's: CEA's own station at our throat's pressure ratio has a larger rho u
# than CEA's throat (so CEA's throat is not the least area of its own
# isentrope), and the C* of that station, pc / (rho u), is ours.

THROAT_EVIDENCE = 1e-6  # relative: CEA's flux at our throat above its throat's
R_CEA = 8314.51         # J/(kmol K), CEA's gas constant


def cea_flux(py_cea, k):
    """rho u at CEA's station k, kg/(m^2 s), from its p, T, molar mass and velocity."""
    r, p = py_cea.rockt, py_cea.prtout
    rho = float(p.ppp[k]) * 1e5 * float(p.wm[k]) / (R_CEA * float(p.ttt[k]))
    return rho * float(r.spim[k])


def cea_at_our_throat(runner, problem, ours):
    """CEA's fluxes at its throat and at our throat's pressure ratio."""
    ratio = ours["p"][0] / ours["p"][1]
    if runner.solve(problem, ratio) is None:
        return None
    py_cea = runner.py_cea
    if not (py_cea.prtout.ttt[1] > 0.0 and py_cea.prtout.wm[1] > 0.0
            and py_cea.prtout.wm[2] > 0.0 and py_cea.rockt.spim[1] > 0.0):
        return None
    return {"ratio": ratio, "pc_pa": float(py_cea.prtout.ppp[0]) * 1e5,
            "throat_ratio": float(py_cea.prtout.ppp[0] / py_cea.prtout.ppp[1]),
            "throat_flux": cea_flux(py_cea, 1), "flux": cea_flux(py_cea, 2)}


def cea_throat(problem, ours, cea, findings, runner=None):
    """A shifting problem's C* and Cf deviations, ours at a lower C* than
    CEA's, told apart as "cea-throat" where CEA's own station at our throat
    has the larger flux and gives our C* and Cf; the figures are kept with
    CEA's numbers (cea["throat"]) for a recorded sample."""
    if (problem["mode"] != "shifting" or cea is None or ours["status"] != "ok"
            or not any(x.startswith("deviation: cstar") for x in findings)
            or not ours["cstar"] < cea["cstar"]):
        return findings
    if "throat" not in cea and runner is not None:
        cea["throat"] = cea_at_our_throat(runner, problem, ours)
    ev = cea.get("throat")
    if not ev or not ev["flux"] > ev["throat_flux"] * (1.0 + THROAT_EVIDENCE):
        return findings
    cstar = ev["pc_pa"] / ev["flux"]
    cf = cea["isp"] * G0 / cstar
    if (abs(ours["cstar"] / cstar - 1.0) > LIMITS["cstar"]
            or abs(ours["cf"] / cf - 1.0) > LIMITS["cf"]):
        return findings
    rest = [x for x in findings
            if not x.startswith("deviation: cstar") and not x.startswith("deviation: cf")]
    return rest + ["cea-throat: C* %.8g vs CEA %.8g; CEA's rho u %.7g kg/(m^2 s) at our "
                   "throat (pc/p %.7g) above its throat's %.7g (pc/p %.7g) by %.1e; "
                   "its C* there %.8g, Cf %.6g"
                   % (ours["cstar"], cea["cstar"], ev["flux"], ev["ratio"], ev["throat_flux"],
                      ev["throat_ratio"], ev["flux"] / ev["throat_flux"] - 1.0, cstar, cf)]


def kind(finding):
    return finding.split(":", 1)[0]


def ions_kind(findings, problem):
    """CEA's chamber misses its enthalpy by a few 1e-6 with ions where they
    are only traces: its deviations and entropy there are told apart."""
    if not problem["ions"]:
        return findings
    return [re.sub(r"^(deviation|entropy|cea-entropy):", r"\1-ions:", x) for x in findings]


# --- workers ---------------------------------------------------------------

_W = {}


def _init(cpropep, where, with_cea):
    lib = None
    _W["exe"] = run_folder(cpropep, lib, where)
    _W["folder"] = os.path.dirname(_W["exe"])
    _W["cea"] = None
    if with_cea:
        try:
            _W["cea"] = Cea()
        except ImportError:
            pass


def _solve(args):
    problem, recorded = args
    ours = run_ours(_W["exe"], problem, _W["folder"])
    if recorded is not None:
        cea = recorded
    elif _W["cea"] is not None:
        cea = None
        # At our exit's pressure ratio; where ours has none, at the area
        # ratio itself.
        ratio = ours["p"][0] / ours["p"][2] if ours["status"] == "ok" else None
        cea = _W["cea"].solve(problem, ratio)
    else:
        cea = None
    jump = None
    if ours["status"] == "ok":
        jump = run_ours(_W["exe"], problem, _W["folder"], scale=0)
    findings = cea_throat(problem, ours, cea, judge(problem, ours, cea, jump), _W["cea"])
    return problem, ours, cea, ions_kind(findings, problem)


def run_all(cpropep, problems, jobs, seconds, recorded=None, with_cea=True):
    where = tempfile.mkdtemp(prefix="audit_run_")
    results = []
    start = time.time()
    try:
        with multiprocessing.Pool(jobs, _init, (cpropep, where, with_cea)) as pool:
            args = [(p, None if recorded is None else recorded.get(p["id"], None))
                    for p in problems]
            for r in pool.imap(_solve, args, chunksize=4):
                results.append(r)
                if seconds and time.time() - start > seconds:
                    pool.terminate()
                    break
    finally:
        shutil.rmtree(where, ignore_errors=True)
    return results


def summary(results, out=sys.stdout, decks=None):
    fams = {}
    for problem, ours, cea, findings in results:
        row = fams.setdefault(problem["family"], {"n": 0, "cea": 0, "ok": 0, "kinds": {}})
        row["n"] += 1
        row["cea"] += cea is not None
        row["ok"] += not findings
        for k in sorted({kind(x) for x in findings}):
            row["kinds"][k] = row["kinds"].get(k, 0) + 1
    total = {}
    print("%-28s %7s %7s %7s  findings" % ("family", "points", "CEA", "clean"), file=out)
    for name in sorted(fams, key=lambda n: -fams[n]["n"]):
        row = fams[name]
        for k, v in row["kinds"].items():
            total[k] = total.get(k, 0) + v
        print("%-28s %7d %7d %7d  %s" % (name, row["n"], row["cea"], row["ok"],
                                         ", ".join("%s %d" % kv for kv in sorted(row["kinds"].items()))),
              file=out)
    print("%d problems, %d families; findings: %s" % (
        len(results), len(fams), ", ".join("%s %d" % kv for kv in sorted(total.items()))), file=out)
    for problem, ours, cea, findings in results:
        if findings:
            print("\n# problem %d (seed %d), %s:" % (problem["id"], problem["seed"], problem["family"]),
                  file=out)
            for x in findings:
                print("#   " + x, file=out)
            if cea is not None:
                print("#   CEA at our pressure ratio: Isp %.8g s, C* %.8g m/s, Tc %.8g K"
                      % (cea["isp"], cea["cstar"], cea["tc"]), file=out)
            print(deck(problem), end="", file=out)
            if decks:
                with open(os.path.join(decks, "p%d_%d.deck" % (problem["seed"], problem["id"])),
                          "w") as f:
                    f.write(deck(problem))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("run", "record"):
        s = sub.add_parser(name)
        s.add_argument("--seed", type=int)
        s.add_argument("--count", type=int, default=1000)
        s.add_argument("--seconds", type=float, default=0.0)
        s.add_argument("--jobs", type=int, default=6)
        s.add_argument("--decks")
        s.add_argument("--skip-without-cea", action="store_true",
                       help="exit 77 when rocketcea is missing")
        s.add_argument("--fail-on", default="crash",
                       help="comma-separated kinds that fail the run (default: crash)")
        s.add_argument("-o", "--output")
        s.add_argument("cpropep")
    s = sub.add_parser("check")
    s.add_argument("sample")
    s.add_argument("cpropep")
    s.add_argument("--jobs", type=int, default=6)
    a = ap.parse_args(argv)
    cpropep = os.path.abspath(a.cpropep)

    if a.cmd == "check":
        with open(a.sample) as f:
            sample = json.load(f)
        problems = [e["problem"] for e in sample]
        recorded = {e["problem"]["id"]: e["cea"] for e in sample}
        expected = {e["problem"]["id"]: sorted({kind(x) for x in e["findings"]}) for e in sample}
        results = run_all(cpropep, problems, a.jobs, 0, recorded, with_cea=False)
        changed = 0
        for problem, ours, cea, findings in results:
            got = sorted({kind(x) for x in findings})
            if got != expected[problem["id"]]:
                changed += 1
                print("problem %d (%s): findings %s, recorded %s" % (
                    problem["id"], problem["family"], got or "none", expected[problem["id"]] or "none"))
                for x in findings:
                    print("  " + x)
                print(deck(problem), end="")
        print("%d problems of the sample, %d with other findings than recorded" % (
            len(results), changed))
        return 1 if changed else 0

    try:
        import rocketcea  # noqa: F401
        have_cea = True
    except ImportError:
        have_cea = False
        if a.skip_without_cea:
            print("rocketcea is not installed: no audit")
            return 77
    seed = a.seed if a.seed is not None else random.SystemRandom().randrange(1, 10**9)
    print("audit seed %d" % seed, flush=True)
    lib = library(cpropep)
    problems = make_problems(seed, a.count, lib)
    results = run_all(cpropep, problems, a.jobs, a.seconds, None, with_cea=have_cea)
    if a.decks:
        os.makedirs(a.decks, exist_ok=True)
    if a.cmd == "record":
        with open(a.output, "w") as f:
            json.dump([{"problem": p, "cea": c, "findings": fi} for p, _, c, fi in results], f,
                      indent=0, sort_keys=True)
            f.write("\n")
    out = open(a.output + ".txt", "w") if a.cmd == "record" else sys.stdout
    summary(results, out, a.decks)
    fail = set(a.fail_on.split(",")) if a.fail_on else set()
    bad = sum(1 for _, _, _, fi in results if any(kind(x) in fail for x in fi))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
