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
  cea-ions    with ions, a deviation or entropy finding shown to be CEA's: its
              stations not neutral, ours and CEA agreeing without ions, the
              ions moving ours by less than a tenth of the limits; or, where
              they move ours, CEA's own fixed-T,p equilibrium with ions at our
              stations neutral and giving our numbers to a tenth of the limits;
              or, agreeing without ions, ours the least Gibbs energy at each
              station against CEA's own fixed-T,p equilibrium with ions there,
              its surplus of elements and charge valued at its element
              potentials, CEA's result charged or off a balance (each with its
              evidence line; the rest keep "-ions" and the evidence found). Where the deviation is there without ions too
              and the ions move ours by less than a tenth of the limits, the
              problem without ions is judged as any other and its CEA classes
              carried over ("judged without ions"; a quantity agreeing without
              ions, CEA not neutral: "cea-ions"); where CEA's chamber with ions
              is charged or misses the assigned enthalpy, CEA's numbers
              corrected for that as below ("deviation-cea-chamber",
              "entropy-cea-chamber")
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

CEA's own faults are told apart, per problem, only where CEA's own numbers
show it; the evidence is asked of CEA for the findings alone and printed as
one more line of the finding:

  cea-outside-data      a failure where CEA's result at that station holds a
                        condensed species outside its data (CEA extrapolates
                        a substance's highest phase; ours uses data only
                        within their intervals)
  deviation-cold        Isp/Cf at an exit colder than the data of its species
                        (CEA extrapolates the gases' polynomials, and leaves a
                        condensed species out below its data; ours holds cp,
                        and continues a lowest phase), the two within the
                        limits at a station of the same isentrope where all
                        are within their data (Isp alone where C* is off);
                        where the exit's gases are within their data, ours
                        not above CEA's own fixed-T,p equilibrium there in
                        Gibbs energy
  deviation-cea-exit    Isp/Cf where CEA's own fixed-T,p equilibrium at our
                        exit's (or such a station's) T and p has the same
                        entropy and less enthalpy than CEA's state there;
                        and C* (Cf) the same at our throat (no ions)
  deviation-cea-balance Isp/Cf (C*) where CEA's exit (throat) at our pressure
                        ratio misses an element's balance by more than 1e-6
                        of its amount, and its own fixed-T,p equilibrium at
                        our station keeps every balance, has our entropy and
                        gives our velocity there to a tenth of the limits
  deviation-cea-exit-solid
                        Isp/Cf where our exit holds a condensed species that
                        CEA's own fixed-T,p equilibrium at our exit's T and p
                        leaves out, and CEA started from it there (insert)
                        finds our state, at a lower Gibbs energy
  deviation-cea-outside-data
                        Isp/Cf where CEA's exit at our pressure ratio holds
                        a condensed species outside its data and its own
                        fixed-T,p equilibrium at our exit's T and p, within
                        the data, has our entropy and gives our velocity to
                        a tenth of the limit; and
                        C* (and Cf) where CEA's throat holds a condensed
                        species outside its data and its own state at our
                        throat's pressure ratio, within the data, gives our
                        C* (its C* times its area ratio there) to a tenth of
                        the limit
  deviation-cea-throat  C* (and Cf) where CEA's own state at our throat's
                        pressure ratio has an area ratio below 1 against its
                        throat: its throat is not the largest mass flux
  deviation-cea-chamber every deviation of a problem whose CEA chamber has
                        less entropy than ours at the same H and p, or
                        whose entropy finding is CEA's (below); and Isp, C*
                        or Cf where CEA's chamber is not the equilibrium of
                        the problem (it misses the assigned enthalpy, holds a
                        species outside its data, or is not its own
                        fixed-T,p equilibrium at its T and p) and CEA's
                        numbers corrected for that alone agree with ours;
                        and Tc where CEA's chamber holds a condensed
                        species outside its data and its own fixed-T,p
                        equilibria 1e-6 of T either side of our chamber's
                        have enthalpies either side of the assigned one
  cea-outside-data      (also) an entropy finding where CEA's chamber holds a
                        condensed species outside its data and its own
                        fixed-T,p equilibrium at our chamber's T and p has
                        our entropy and the assigned enthalpy
  entropy-cea-chamber   the same where CEA's chamber, within the data, misses
                        the assigned enthalpy or is not its own fixed-T,p
                        equilibrium at its T and p; where that equilibrium
                        at our chamber misses a balance, CEA's chamber off a
                        balance and ours the least Gibbs energy at its T and
                        p against it, its surplus valued at CEA's element
                        potentials

Failures that stay ours carry what CEA's states show of the equilibrium
ours misses (its chamber within the data; its own fixed-T,p equilibrium on
its exit's isentrope). A recorded sample keeps CEA's answers to these
questions, so that `check` judges the classes as well.

  audit.py run [--seed S] [--count N] [--seconds T] [--jobs J] [--decks DIR]
              [--problems N,N,...] CPROPEP
      runs problems (a new seed each run unless given; printed; with
      --problems only those of the seed's first N), prints a summary by
      family and every finding with its deck;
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
R_KJ = 8.31451  # CEA's gas constant, kJ/(kmol K): its hsum and ssum are h/R and s/R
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
    """thermo.inp's product species: name -> (phase, formula, t_low, t_high,
    intervals), each interval (t_low, t_high, coefficients)."""
    global _PRODUCTS
    if _PRODUCTS is None:
        import extract_thermo
        _PRODUCTS = {}
        for name, phase, _, formula, intervals in extract_thermo.read_products(THERMO_INP):
            if name in _PRODUCTS:  # one phase in two records (Fe(a) below and above 1042 K)
                intervals = sorted(_PRODUCTS[name][4] + intervals)
            _PRODUCTS[name] = (phase, tuple(sorted(formula)), intervals[0][0], intervals[-1][1],
                               intervals)
    return _PRODUCTS


def known_elements():
    return {e for _, formula, _, _, _ in products().values() for e, _ in formula}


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

def deck(problem, scale=None, ratio=None):
    """The problem's deck; with a ratio, its exit at that pressure ratio
    instead of its area ratio."""
    lines = ["Propellant"]
    for k, r in enumerate(problem["reactants"]):
        m = r[4] * (1.0 + 1e-9) if scale == k else r[4]
        lines.append("+%d\t%r g" % (r[0], m))
    lines += ["", "FR" if problem["mode"] == "frozen" else "EQ",
              "+chamber_pressure %r psi" % problem["pc_psi"],
              "+supersonic_area_ratio %r" % problem["eps"] if ratio is None
              else "+pressure_ratio %r" % ratio]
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
            "Enthalpy (kJ/kg)": "h",
            "Gamma": "gamma", "Cp (kJ/(kg K))": "cp", "Mach number": "mach",
            "Area ratio": "area"}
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


def run_ours(exe, problem, folder, scale=None, ratio=None):
    path = os.path.join(folder, "deck%d" % problem["id"])
    with open(path, "w") as f:
        f.write(deck(problem, scale, ratio))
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

    def solve(self, problem, ratio, composition=False):
        """CEA's rocket problem at a pressure ratio (or at the area ratio);
        with composition, also each station's temperature and condensed
        species (name -> mole fraction, the phases of one name summed)."""
        kind = "frozen nfz=1" if problem["mode"] == "frozen" else "equilibrium"
        self._run(problem, "rocket %s p,bar=%r, %s=%r,"
                  % (kind, problem["pc_psi"] * BAR_PER_PSI, "supar" if ratio is None else "pi/p",
                     problem["eps"] if ratio is None else ratio))
        py_cea = self.py_cea
        r, p = py_cea.rockt, py_cea.prtout
        if not (r.spim[2] > 0.0 and r.cstr > 0.0 and p.ttt[0] > 0.0 and p.ttt[2] > 0.0):
            return None
        out = {"isp": float(r.spim[2]) / G0, "cstar": float(r.cstr),
               "cf": float(r.spim[2]) / float(r.cstr), "tc": float(p.ttt[0]),
               "s": float(p.ssum[0]) * R_KJ}
        # the exit's temperature, enthalpy and entropy, and its area ratio
        out.update(te=float(p.ttt[2]), he=float(p.hsum[2]) * R_KJ, se=float(p.ssum[2]) * R_KJ,
                   ae=float(r.aeat[2]), throat_ratio=float(r.app[1]), pe=float(p.ppp[2]) / ATM_BAR)
        # the chamber's enthalpy against the assigned one, and the throat's
        out.update(hc=float(p.hsum[0]) * R_KJ, h0=float(self.py_cea.miscr.hsub0) * R_KJ,
                   ht=float(p.hsum[1]) * R_KJ, tt=float(p.ttt[1]), balance=self.balance(0))
        out["balances"] = [self.balance(k) for k in range(3)]
        if composition:
            out["stations"] = [{"t": float(p.ttt[k]), "condensed": self._condensed(k)}
                               for k in range(3)]
        return out

    def tp(self, problem, t, p_atm):
        """CEA's equilibrium of the problem's reactants at a fixed T and p:
        its enthalpy and entropy (kJ/kg, kJ/(kg K)) and condensed species."""
        self._run(problem, "tp p,bar=%r, t,k=%r," % (p_atm * ATM_BAR, t))
        p = self.py_cea.prtout
        if not p.ttt[0] > 0.0:
            return None
        return {"t": float(p.ttt[0]), "h": float(p.hsum[0]) * R_KJ, "s": float(p.ssum[0]) * R_KJ,
                "condensed": self._condensed(0), "h0": float(self.py_cea.miscr.hsub0) * R_KJ,
                "balance": self.balance(0)}

    def tp_potentials(self, problem, t, p_atm):
        """The same with the Gibbs energy CEA's surplus of each element is
        worth at its own element potentials (g_miss, g_fit: see
        _cea_gibbs_miss)."""
        res = self.tp(problem, t, p_atm)
        if res:
            res.update(_cea_gibbs_miss(self, p_atm))
        return res

    def tp_inserted(self, problem, t, p_atm, names):
        """The same with CEA told to start from the condensed species named
        (its "insert" card): what it finds where it is shown them."""
        self._run(problem, "tp p,bar=%r, t,k=%r," % (p_atm * ATM_BAR, t),
                  ["insert " + " ".join(names)])
        p = self.py_cea.prtout
        if not p.ttt[0] > 0.0:
            return None
        return {"t": float(p.ttt[0]), "h": float(p.hsum[0]) * R_KJ, "s": float(p.ssum[0]) * R_KJ,
                "condensed": self._condensed(0), "balance": self.balance(0)}

    def balance(self, k):
        """The largest miss of an element's balance at point k in CEA's last
        run, of that element's amount in the reactants: (miss, element); the
        electron's (ions) left out, its balance being the charge's."""
        py_cea = self.py_cea
        ng, nc, nlm = int(py_cea.indx.ng), int(py_cea.indx.nc), int(py_cea.indx.nlm)
        b0 = py_cea.miscr.b0[:nlm]
        b = py_cea.miscr.a[:nlm, :ng + nc] @ py_cea.comp.en[:ng + nc, k]
        worst = (0.0, "")
        for i in range(nlm):
            name = py_cea.cdata.elmt[i].decode().strip()
            if name != "E" and b0[i] > 0.0 and abs(b[i] / b0[i] - 1.0) > abs(worst[0]):
                worst = (float(b[i] / b0[i] - 1.0), name)
        return worst

    def _condensed(self, k):
        """CEA's condensed species at point k: name -> mole fraction, the
        phases of one name summed. en(j, k) of its species j (from 1) is
        en[j - 1] here, its name prod(j) is prod[j]: prod starts at 0."""
        py_cea = self.py_cea
        ng, nc = int(py_cea.indx.ng), int(py_cea.indx.nc)
        names = [bytes(x).decode().strip() if not isinstance(x, str) else x.strip()
                 for x in py_cea.cdata.prod[:ng + nc + 1]]
        en = py_cea.comp.en
        total = sum(float(en[j, k]) for j in range(ng + nc))
        condensed = {}
        for j in range(ng, ng + nc):
            if en[j, k] > 0.0:
                condensed[names[j + 1]] = condensed.get(names[j + 1], 0.0) + float(en[j, k]) / total
        return condensed

    def _run(self, problem, prob, extra=()):
        total = sum(r[4] for r in problem["reactants"])
        lines = ["reac"]
        for k, r in enumerate(problem["reactants"]):
            lines.append(" name R%d %s wt%%=%r h,kj/mol=%r t(k)=298.15"
                         % (k + 1, r[2].upper(), 100.0 * r[4] / total, r[3]))
        lines.append("prob case=x,%s %s" % (" ions," if problem["ions"] else "", prob))
        lines += list(extra) + ["   ", "output siunits", "end"]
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
        p.hsum[:] = 0.0
        py_cea.comp.en[:] = 0.0
        r.cstr = 0.0
        py_cea.py_cea(self.prefix, "f.inp ", 0, 1)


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


# --- evidence of CEA's own faults --------------------------------------------
#
# A finding is CEA's, not ours, only where CEA's own numbers show it: a
# failure where CEA's station holds a substance above its data (CEA
# extrapolates a highest phase; ours finds no equilibrium within the data),
# Isp/Cf at exits colder than the gases' data (CEA extrapolates the gases'
# polynomials, which leave physics quickly below their fits; ours holds cp
# there), CEA's throat short of the largest mass flux, CEA's expansion short
# of the equilibrium at its entropy and pressure, CEA's chamber below ours in
# entropy, and CEA moving with ions that are traces. The evidence is asked of
# CEA for the findings alone (the heading's kinds), and printed with them.

STATIONS = ["chamber", "throat", "exit"]
COLD_SHARE = 1e-3   # the species of the exit that matter: mole fraction from this
COLD_MARGIN = 1.02  # the warm station this much above the data's lowest T
COLD_STEP = 0.8     # where CEA has no state there: the pressure ratio times this,
COLD_STEPS = 8      # up to this many times


class Evidence:
    """CEA's answers to the evidence's questions, asked of CEA itself or
    taken from a recorded sample; those asked are kept (`asked`), so that a
    record answers them again."""

    def __init__(self, cea, recorded=None):
        self.cea = cea
        self.recorded = recorded or {}
        self.asked = {}

    def _answer(self, key, question):
        """The recorded answer to a question, or CEA's (question() asks it),
        or None without either; kept for the record."""
        if key in self.recorded:
            res = self.recorded[key]
        elif self.cea is not None:
            res = question()
        else:
            res = None
        self.asked[key] = res
        return res

    def ask(self, problem, ratio, composition=False, exact=False):
        """CEA's rocket problem at a pressure ratio (or the area ratio); kept
        by the ratio to 4 digits, or with exact, by all of its digits."""
        key = ("area" if ratio is None else ("pi/p %r" if exact else "pi/p %.4g") % ratio) + \
            (" composition" if composition else "")
        return self._answer(key, lambda: self.cea.solve(problem, ratio, composition))

    def tp(self, problem, t, p_atm):
        return self._answer("tp %.10g K %.10g atm" % (t, p_atm),
                            lambda: self.cea.tp(problem, t, p_atm))

    def tp_potentials(self, problem, t, p_atm):
        return self._answer("tp %.10g K %.10g atm potentials" % (t, p_atm),
                            lambda: self.cea.tp_potentials(problem, t, p_atm))

    def tp_inserted(self, problem, t, p_atm, names):
        return self._answer("tp %.10g K %.10g atm insert %s" % (t, p_atm, " ".join(names)),
                            lambda: self.cea.tp_inserted(problem, t, p_atm, names))


def outside_data(problem, finding, ev):
    """A failure where CEA's own result at that station holds a condensed
    species outside its data (above its highest phase's end: CEA extrapolates
    the phase there): the evidence, or None. Ours says "no equilibrium within
    the data" where it finds the substance taking T above its data."""
    m = re.search(r"(chamber|throat|exit): (.*)", finding)
    if not m or (problem["mode"] == "frozen" and m.group(1) != "chamber"):
        return None  # a frozen flow keeps the chamber's phases whatever its T
    cea = ev.ask(problem, None, composition=True)
    if not cea or "stations" not in cea:
        return None
    station = cea["stations"][STATIONS.index(m.group(1))]
    outside = sorted(n for n in station["condensed"] if not within_data(n, station["t"]))
    if not outside:
        return None
    prod = products()
    return ("cea-outside-data: CEA's %s at %.2f K holds %s: CEA's result is one outside the "
            "data (ours: %s)" % (m.group(1), station["t"], ", ".join(
                "%s (mole fraction %.3g; data %g-%g K)" % (n, station["condensed"][n],
                                                             prod[n][2], prod[n][3])
                if n in prod else "%s (not in thermo.inp)" % n for n in outside), m.group(2)))


def within_data(name, t):
    """Whether a condensed species may be used at t: within its interval,
    the lowest phase of its substance also 50 K below it (to 1e-6: CEA holds
    a transition's T only to its tolerance)."""
    prod = products()
    info = prod.get(name)
    if info is None:
        return False
    lowest = min(v[2] for v in prod.values() if v[0] != 0 and v[1] == info[1])
    low = info[2] - (50.0 if lowest == info[2] else 0.0)
    return low * (1 - 1e-6) <= t <= info[3] * (1 + 1e-6)


def failure_notes(problem, finding, ev):
    """For a failure that stays ours, what CEA's own states show of the
    equilibrium ours does not find: at the chamber, whether CEA's holds its
    condensed species within their data; at a shifting exit, CEA's own
    fixed-T,p equilibrium at its exit's pressure that has its exit's entropy
    and less enthalpy (then CEA's exit is not the equilibrium either, and
    that state, within the data, is one ours misses). A text, or None."""
    m = re.search(r"(chamber|exit): ", finding)
    cea = ev.ask(problem, None, composition=True) if m else None
    if not cea or "stations" not in cea:
        return None
    if m.group(1) == "chamber":
        st = cea["stations"][0]
        inside = all(within_data(n, st["t"]) for n in st["condensed"])
        return ("CEA's chamber at %.2f K holds %s, %s" % (
            st["t"], ", ".join("%s %.3g" % kv for kv in sorted(st["condensed"].items())) or
            "no condensed species", "all within their data: an equilibrium within the data"
            if inside else "not all within their data"))
    if problem["mode"] != "shifting" or "pe" not in cea:
        return None
    se, he, pe = cea["se"], cea["he"], cea["pe"]
    t_lo, t_hi = cea["te"], cea["stations"][1]["t"]
    # CEA's s(T) at its exit's pressure, from its exit's T up to its throat's:
    # the first rise through its exit's entropy, then bisection.
    grid = [t_lo * (t_hi / t_lo) ** (k / 40.0) for k in range(41)]
    below = None
    for t in grid[1:]:
        tp = ev.tp(problem, t, pe)
        if tp is None:
            return None
        if tp["s"] < se:
            below = t
        elif below is not None:
            lo, hi = below, t
            for _ in range(40):
                mid = 0.5 * (lo + hi)
                tp = ev.tp(problem, mid, pe)
                if tp is None:
                    return None
                lo, hi = (mid, hi) if tp["s"] < se else (lo, mid)
            tp = ev.tp(problem, hi, pe)
            if abs(tp["s"] / se - 1.0) <= ENTROPY_LIMIT and tp["h"] < he \
                    and all(within_data(n, tp["t"]) for n in tp["condensed"]):
                return ("CEA's own fixed-T,p equilibrium at %.2f K and its exit's %.6g atm has "
                        "its exit's entropy %.7g kJ/(kg K) and h %.6g kJ/kg, %.3g below its "
                        "exit's (%.2f K): CEA's exit is not the equilibrium, and that state (%s, within their "
                        "data) is an equilibrium within the data that ours does not find"
                        % (tp["t"], pe, tp["s"], tp["h"], he - tp["h"], t_lo,
                           ", ".join("%s %.3g" % kv for kv in sorted(tp["condensed"].items()))))
            return None
    return None


def cp_over_r(interval, t):
    a = interval[2]
    return a[0] / t**2 + a[1] / t + a[2] + a[3] * t + a[4] * t**2 + a[5] * t**3 + a[6] * t**4


def cold_evidence(problem, ours, ev, exe, folder, c_star_off=False):
    """Isp/Cf deviations at an exit colder than the data of the species that
    matter there, and the two within the limits at a station where they are
    all still within their data (on the same chamber and isentrope): the
    evidence that the deviation comes from the cold part alone, or None;
    and that warm station (pressure ratio, our result there) or None. With
    C* off (judged at the throat), Cf there follows C* and Isp alone is
    judged. Where the exit's gases are within their data, our exit is to be
    the least Gibbs energy at its T and p: not above CEA's own fixed-T,p
    equilibrium there (which leaves out a condensed species below its data,
    where ours continues the lowest phase)."""
    prod = products()
    t, p = ours.get("t", []), ours.get("p", [])
    if len(t) < 3 or len(p) < 3:
        return None, None
    present = sorted(((x[2], n) for n, x in ours["comp"].items()
                      if n in prod and len(x) > 2 and x[2] >= COLD_SHARE), reverse=True)
    if not present:
        return None, None
    t_data = max(prod[n][2] for _, n in present)
    if not t[2] < t_data:
        return None, None
    target = COLD_MARGIN * t_data
    if t[1] > target:
        a, b = 1, 2
    elif t[0] > target:
        a, b = 0, 1
    else:
        return None, None
    # ln(pc/p) against ln T between the stations around the target, and
    # secant steps on our own isentrope until the station is above t_data.
    pts = [(math.log(p[0] / p[a]), math.log(t[a])), (math.log(p[0] / p[b]), math.log(t[b]))]
    warm = ratio = None
    for _ in range(4):
        (x0, y0), (x1, y1) = pts[-2], pts[-1]
        if y1 == y0:
            return None, None
        x = x0 + (math.log(target) - y0) * (x1 - x0) / (y1 - y0)
        ratio = float("%.4g" % math.exp(x))
        if not 1.0 < ratio < p[0] / p[2]:
            return None, None
        w = run_ours(exe, problem, folder, ratio=ratio)
        if w["status"] != "ok":
            return None, None
        if w["t"][2] >= t_data:
            warm = w
            break
        pts.append((math.log(ratio), math.log(w["t"][2])))
    if warm is None:
        return None, None
    cea = ev.ask(problem, ratio)
    # CEA may have no state just above a condensed species' data (its
    # phases' change there): a few stations further up the same isentrope.
    up = ratio
    for _ in range(COLD_STEPS):
        if cea or not up * COLD_STEP > 1.0:
            break
        up = float("%.4g" % (up * COLD_STEP))
        w = run_ours(exe, problem, folder, ratio=up)
        if w["status"] != "ok":
            break
        cea = ev.ask(problem, up)
        if cea:
            ratio, warm = up, w
    if not cea or not cea.get("te", 0.0) >= t_data:
        return None, (ratio, warm)
    devs = {key: abs(warm[key] / cea[key] - 1.0)
            for key in (("isp",) if c_star_off else ("isp", "cf"))}
    if any(devs[key] > LIMITS[key] for key in devs):
        return None, (ratio, warm)
    gibbs = ""
    gases_within = all(prod[n][2] <= t[2] for _, n in present if prod[n][0] == 0)
    tp = ev.tp(problem, t[2], p[2]) if gases_within and "h" in ours else None
    if tp:
        # g = h - T s of each at our exit's T and p
        above = (tp["h"] - t[2] * tp["s"]) - (ours["h"][2] - t[2] * ours["s"][2])
        u = cea["isp"] * G0
        if above < -1e-3 * u * u * LIMITS["isp"]:
            return None, (ratio, warm)  # CEA's state there is below ours: ours is not it
        gibbs = ("; CEA's own fixed-T,p equilibrium at our exit's %.2f K, %.6g atm has Gibbs "
                 "energy %.4g kJ/kg above ours%s" % (
                     t[2], p[2], above, (" (it holds %s)" % ", ".join(
                         "%s %.3g" % (n, tp["condensed"][n]) for n in sorted(tp["condensed"])))
                     if tp["condensed"] else ""))
    judged = ("Isp %.8g vs CEA %.8g (%.1e)" % (warm["isp"], cea["isp"], devs["isp"])) + (
        "" if c_star_off else ", Cf %.6g vs %.6g (%.1e)" % (warm["cf"], cea["cf"], devs["cf"]))
    cold = [n for _, n in present if prod[n][2] > t[2]]
    gases = [n for _, n in present if prod[n][0] == 0][:3]
    cps = ", ".join("%s %.3g (%.3g at %g K)" % (n, cp_over_r(prod[n][4][0], t[2]),
                                                cp_over_r(prod[n][4][0], prod[n][2]), prod[n][2])
                    for n in gases)
    if gases_within:
        cps = "the gases within their data: ours continues the lowest phase below its data, " \
            "CEA leaves it out"
    else:
        cps = "CEA's polynomials extrapolated to %.1f K give cp/R %s" % (t[2], cps)
    return ("deviation-cold: the exit at %.1f K is below the data of %s (from %g K up); at pc/p %g "
            "(ours %.1f K, CEA's %.1f K) %s: within the limits%s; %s%s"
            % (t[2], ", ".join(cold[:4]) + (", ..." if len(cold) > 4 else ""), t_data, ratio,
               warm["t"][2], cea["te"], judged,
               " (Cf follows the throat's C*)" if c_star_off else "", cps, gibbs)), \
        (ratio, warm)


def exit_evidence(problem, ours, ev, ratio=None):
    """An Isp deviation where CEA's own equilibrium at our exit's T and p
    (its fixed-T,p problem) has the chamber's entropy and a lower enthalpy
    than CEA's exit: at that entropy and pressure the equilibrium is the
    state of least enthalpy, so CEA's exit is not it. With a ratio, the same
    at that station of the expansion (ours then our result there). The
    evidence, or None."""
    if problem["mode"] != "shifting":
        return None
    where = "exit" if ratio is None else "station at pc/p %g" % ratio
    cea = ev.ask(problem, ours["p"][0] / ours["p"][2] if ratio is None else ratio)
    tp = ev.tp(problem, ours["t"][2], ours["p"][2])
    if not cea or not tp or not abs(tp["s"] / ours["s"][2] - 1.0) <= ENTROPY_LIMIT \
            or not abs(cea["se"] / ours["s"][2] - 1.0) <= ENTROPY_LIMIT:
        return None
    # tp's enthalpy brought to the exit's entropy (dh = T ds at fixed p)
    h = tp["h"] - tp["t"] * (tp["s"] - cea["se"])
    u = cea["isp"] * G0
    if not cea["he"] - h > 1e-3 * u * u * LIMITS["isp"]:
        return None
    return ("deviation-cea-exit: CEA's own equilibrium at the T and p of our %s (%.2f K, %.6g "
            "atm; fixed T and p) has s %.7g kJ/(kg K), ours %.7g, that of CEA's %s %.7g at %.2f K; "
            "its h %.6g kJ/kg is %.3g below that of CEA's %s (%.6g): CEA's %s is not the "
            "equilibrium at its s and p%s"
            % (where, tp["t"], ours["p"][2], tp["s"], ours["s"][2], where, cea["se"], cea["te"],
               tp["h"], cea["he"] - h, where, cea["he"], where,
               (" (the fixed-T,p state holds %s)" % ", ".join(
                   "%s %.3g" % (n, tp["condensed"][n]) for n in sorted(tp["condensed"])))
               if tp["condensed"] else ""))


def throat_state_evidence(problem, ours, ev):
    """A C* deviation where CEA's own equilibrium at our throat's T and p has
    the chamber's entropy and a lower enthalpy than CEA's state at our
    throat's pressure ratio: CEA's states about its throat are not the
    equilibrium at their s and p (as exit_evidence, at our throat). The
    evidence, or None. Without ions only: with them CEA's states are judged
    by their charges (ions_evidence)."""
    if problem["ions"] or len(ours.get("p", [])) < 2 or len(ours.get("s", [])) < 2:
        return None
    station = {"p": [ours["p"][0], ours["p"][1], ours["p"][1]],
               "t": [ours["t"][0], ours["t"][1], ours["t"][1]],
               "s": [ours["s"][0], ours["s"][1], ours["s"][1]]}
    return exit_evidence(problem, station, ev, ours["p"][0] / ours["p"][1])


BALANCE_LOST = 1e-6  # a station of CEA's whose element misses its amount by more than this


def balance_evidence(problem, ours, ev, station):
    """A deviation where CEA's station at our pressure ratio (the exit for
    Isp/Cf, the throat for C*) misses an element's balance of the mixture,
    while its own fixed-T,p equilibrium at our station's T and p holds every
    balance and has our enthalpy and entropy: CEA's station is no state of
    the mixture, ours is CEA's own equilibrium there. The evidence, or None."""
    if problem["mode"] != "shifting":
        return None
    k = STATIONS.index(station)
    cea = ev.ask(problem, ours["p"][0] / ours["p"][2])
    lost = cea and cea.get("balances") and cea["balances"][k]
    if not lost or not abs(lost[0]) > BALANCE_LOST:
        return None
    tp = ev.tp(problem, ours["t"][k], ours["p"][k])
    if not tp or not abs(tp["balance"][0]) <= BALANCE_LOST \
            or not abs(tp["s"] / ours["s"][k] - 1.0) <= ENTROPY_LIMIT:
        return None
    # the velocity of our station from CEA's own state there
    du = 2e3 * (ours["h"][0] - tp["h"])
    ou = 2e3 * (ours["h"][0] - ours["h"][k])
    limit = LIMITS["isp"] if station == "exit" else LIMITS["cstar"]
    if not (du > 0.0 and ou > 0.0 and abs(math.sqrt(du / ou) - 1.0) <= 0.1 * limit):
        return None
    return ("deviation-cea-balance: CEA's %s at our pressure ratio (%.2f K) holds %.7g times "
            "the mixture's %s (off by %.3g of its amount; its h %.7g kJ/kg); CEA's own "
            "equilibrium at our %s's T and p (%.4f K, %.6g atm; fixed T and p) keeps every "
            "balance to %.1g and has h %.9g kJ/kg, s %.9g kJ/(kg K), ours %.9g and %.9g%s"
            % (station, cea["te"] if k == 2 else cea["tt"], 1.0 + lost[0], lost[1], lost[0],
               cea["he"] if k == 2 else cea["ht"], station, ours["t"][k], ours["p"][k],
               max(abs(tp["balance"][0]), 1e-16), tp["h"], tp["s"], ours["h"][k], ours["s"][k],
               (" (it holds %s)" % ", ".join(
                   "%s %.3g" % (n, tp["condensed"][n]) for n in sorted(tp["condensed"])))
               if tp["condensed"] else ""))


def exit_solid_evidence(problem, ours, ev):
    """An Isp deviation where our exit holds a condensed species that CEA's
    own fixed-T,p equilibrium at our exit's T and p leaves out, and CEA,
    started from it there (its "insert" card), finds our state: our enthalpy
    and entropy, every balance kept, and a lower Gibbs energy than the state
    it finds alone. At fixed T and p the equilibrium is the state of least
    Gibbs energy: CEA's expansion misses that species. The evidence, or None."""
    if problem["mode"] != "shifting" or len(ours.get("t", [])) < 3:
        return None
    t, p = ours["t"][2], ours["p"][2]
    tp = ev.tp(problem, t, p)
    if not tp:
        return None
    ours_cond = sorted(n for n, x in ours["comp"].items() if "(" in n and x[2] > 0.0)
    missing = [n for n in ours_cond if n not in tp["condensed"]]
    if not missing:
        return None
    shown = ev.tp_inserted(problem, t, p, missing)
    if not shown or not abs(shown["balance"][0]) <= BALANCE_LOST \
            or sorted(shown["condensed"]) != ours_cond \
            or not abs(shown["s"] / ours["s"][2] - 1.0) <= ENTROPY_LIMIT * CHAMBER_SHARE:
        return None
    # our velocity from the state CEA finds when shown the species
    du, ou = ours["h"][0] - shown["h"], ours["h"][0] - ours["h"][2]
    if not (du > 0.0 and ou > 0.0 and abs(math.sqrt(du / ou) - 1.0) <= 0.1 * LIMITS["isp"]):
        return None
    g_alone, g_shown = tp["h"] - t * tp["s"], shown["h"] - t * shown["s"]
    if not g_alone - g_shown > 0.0:
        return None
    return ("deviation-cea-exit-solid: at the T and p of our exit (%.4f K, %.6g atm) CEA's own "
            "fixed-T,p equilibrium holds %s, g %.9g kJ/kg; started from %s it holds %s, g %.9g "
            "(%.3g lower), h %.9g kJ/kg, s %.9g kJ/(kg K), ours %.9g and %.9g: CEA's expansion "
            "leaves %s out"
            % (t, p, ", ".join("%s %.3g" % kv for kv in sorted(tp["condensed"].items()))
               or "no condensed species", g_alone, " ".join(missing),
               ", ".join("%s %.3g" % kv for kv in sorted(shown["condensed"].items())), g_shown,
               g_alone - g_shown, shown["h"], shown["s"], ours["h"][2], ours["s"][2],
               ", ".join(missing)))


def exit_data_evidence(problem, ours, ev):
    """An Isp deviation where CEA's exit at our pressure ratio holds a
    condensed species outside its data (above its interval's end: CEA carries
    the phase on there), while CEA's own fixed-T,p equilibrium at our exit's
    T and p is within the data, keeps every balance, has our entropy and
    gives our velocity to a tenth of the limit: at fixed s and p CEA's exit
    has the least enthalpy only with the species off its data. The evidence,
    or None. Without ions only (as throat_state_evidence)."""
    if problem["mode"] != "shifting" or problem["ions"] or len(ours.get("t", [])) < 3 \
            or "h" not in ours:
        return None
    full = ev.ask(problem, ours["p"][0] / ours["p"][2], composition=True)
    if not full or "stations" not in full:
        return None
    st = full["stations"][2]
    outside = sorted(n for n in st["condensed"] if not within_data(n, st["t"]))
    t, p = ours["t"][2], ours["p"][2]
    tp = ev.tp(problem, t, p) if outside else None
    if not tp or any(not within_data(n, t) for n in tp["condensed"]) \
            or not abs(tp["balance"][0]) <= BALANCE_LOST \
            or not abs(tp["s"] / ours["s"][2] - 1.0) <= ENTROPY_LIMIT * CHAMBER_SHARE:
        return None
    du, ou = ours["h"][0] - tp["h"], ours["h"][0] - ours["h"][2]
    if not (du > 0.0 and ou > 0.0 and abs(math.sqrt(du / ou) - 1.0) <= 0.1 * LIMITS["isp"]):
        return None
    prod = products()
    return ("deviation-cea-outside-data: CEA's exit at our pressure ratio (%.4f K) holds %s, "
            "h %.9g kJ/kg, s %.9g kJ/(kg K); its own fixed-T,p equilibrium at the T and p of "
            "our exit (%.4f K, %.6g atm) is within the data (%s): h %.9g, s %.9g, ours %.9g "
            "and %.9g, its velocity from our chamber %.9g of ours"
            % (st["t"], ", ".join(
                "%s (mole fraction %.3g; data %g-%g K)" % (n, st["condensed"][n], prod[n][2],
                                                             prod[n][3]) if n in prod else n
                for n in outside), full["he"], full["se"], t, p,
               ", ".join("%s %.3g" % kv for kv in sorted(tp["condensed"].items()))
               or "no condensed species", tp["h"], tp["s"], ours["h"][2], ours["s"][2],
               math.sqrt(du / ou)))


def throat_data_evidence(problem, ours, ev):
    """A C* deviation where CEA's throat holds a condensed species outside
    its data (a liquid held below its interval beside its solid, where the
    two meet at one T), while CEA's own state at our throat's pressure ratio
    is within the data and its C* times that state's area ratio against its
    throat (the C* of a throat there) is ours to a tenth of the limit: CEA's
    larger mass flux is that of a state off the data. The evidence, or None."""
    if problem["mode"] != "shifting":
        return None
    full = ev.ask(problem, ours["p"][0] / ours["p"][2], composition=True)
    at_ours = ev.ask(problem, ours["p"][0] / ours["p"][1], composition=True)
    if not full or not at_ours or "stations" not in full or "stations" not in at_ours:
        return None
    st = full["stations"][1]
    outside = sorted(n for n in st["condensed"] if not within_data(n, st["t"]))
    there = at_ours["stations"][2]
    if not outside or any(not within_data(n, there["t"]) for n in there["condensed"]) \
            or not at_ours["ae"] > 0.0:
        return None
    c_star = at_ours["cstar"] * at_ours["ae"]
    if not abs(c_star / ours["cstar"] - 1.0) <= 0.1 * LIMITS["cstar"]:
        return None
    prod = products()
    return ("deviation-cea-outside-data: CEA's throat (pc/p %.8g, %.4f K) holds %s; its state "
            "at our throat's pc/p %.8g (%.4f K, %s) is within the data, with area ratio %.8g "
            "against its throat: C* there %.8g, ours %.8g m/s (CEA's %.8g)"
            % (full["throat_ratio"], st["t"], ", ".join(
                "%s (mole fraction %.3g; data %g-%g K)" % (n, st["condensed"][n], prod[n][2],
                                                             prod[n][3]) if n in prod else n
                for n in outside), ours["p"][0] / ours["p"][1], there["t"],
               ", ".join("%s %.3g" % kv for kv in sorted(there["condensed"].items()))
               or "no condensed species", at_ours["ae"], c_star, ours["cstar"], full["cstar"]))


def throat_evidence(problem, ours, cea, ev, exe, folder):
    """A C* deviation with the chamber's T agreeing: each program's state at
    the other's throat pressure. An area ratio below 1 there against one's
    own throat is a larger mass flux than at that throat: that throat is not
    the largest mass flux. The evidence (kind first), or None."""
    if abs(ours["t"][0] / cea["tc"] - 1.0) > LIMITS["tc"] or len(ours.get("p", [])) < 2:
        return None
    ratio = ours["p"][0] / ours["p"][1]
    theirs = ev.ask(problem, ratio)
    where, near = "at our throat's pressure ratio %.8g" % ratio, theirs
    # Where our throat is at a phase's transition (or the join of a phase's
    # intervals) CEA may have no state at its pressure ratio, or one on the
    # far side of the transition: its states just on either side of it tell
    # the same.
    for f in (1e-6, -1e-6, 1e-4, -1e-4, 1e-3, -1e-3):
        if ours["cstar"] >= cea["cstar"] \
                or (near and 0.0 < near["ae"] < 1.0 - LIMITS["cstar"]):
            break
        at = float("%.8g" % math.exp(math.log(ratio) * (1.0 - f)))
        near = ev.ask(problem, at, exact=True)
        where = ("at pressure ratio %.8g (%s our throat's %.8g)"
                 % (at, "beside" if theirs else "CEA has no state at", ratio))
    if near and 0.0 < near["ae"] < 1.0 - LIMITS["cstar"] and ours["cstar"] < cea["cstar"]:
        return ("deviation-cea-throat: %s CEA's own state has area ratio %.8g against its "
                "throat (pressure ratio %.8g): a larger mass flux than at its throat, which is "
                "not the largest (its C* %.8g, ours %.8g m/s)"
                % (where, near["ae"], near["throat_ratio"], cea["cstar"], ours["cstar"]))
    if theirs and ours["cstar"] > cea["cstar"] and theirs["throat_ratio"] > 1.0:
        w = run_ours(exe, problem, folder, ratio=float("%.10g" % theirs["throat_ratio"]))
        if w["status"] == "ok" and len(w.get("area", [])) > 1 \
                and w["area"][-1] < 1.0 - LIMITS["cstar"]:
            return ("deviation: ours: at CEA's throat pressure ratio %.8g our area ratio is %.8g "
                    "against our throat: our throat is not the largest mass flux (our C* %.8g, "
                    "CEA's %.8g m/s)" % (theirs["throat_ratio"], w["area"][-1], ours["cstar"],
                                         cea["cstar"]))
    return None


TC_BRACKET = 1e-6  # CEA's fixed-T,p equilibria this share of T either side of our chamber's
CHAMBER_SHARE = 0.1  # CEA's own equilibrium matches ours to this share of the entropy limit
BALANCE_NOTE = 1e-9  # an element's balance missed by more than this share is printed


def chamber_evidence(problem, ours, ev):
    """Whether CEA's chamber is the equilibrium of the problem posed, by CEA's
    own numbers: its rocket chamber's enthalpy against the assigned one (a
    constraint of the problem), its condensed species against their data, its
    fixed-T,p equilibrium at its own chamber's T and p (the same state, if its
    chamber is an equilibrium at all) and at ours (our entropy and the assigned
    enthalpy: ours is then CEA's own equilibrium of the problem). A dict of the
    figures, or None where CEA gives no answer."""
    if len(ours.get("p", [])) < 3 or "h" not in ours:
        return None
    full = ev.ask(problem, ours["p"][0] / ours["p"][2])
    if not full or "h0" not in full:
        return None
    pc = problem["pc_psi"] * BAR_PER_PSI / ATM_BAR
    own = ev.tp(problem, full["tc"], pc)
    at_ours = ev.tp(problem, ours["t"][0], pc)
    comp = ev.ask(problem, None, composition=True)
    if not own or not at_ours or "h0" not in own:
        return None
    h0, t0, s0 = full["h0"], ours["t"][0], ours["s"][0]
    # the enthalpy worth of the entropy's share: T s times it
    h_tol = t0 * s0 * ENTROPY_LIMIT * CHAMBER_SHARE
    st = comp["stations"][0] if comp and "stations" in comp else {"t": 0.0, "condensed": {}}
    out = {"full": full, "own": own, "at_ours": at_ours, "h_tol": h_tol,
           "outside": sorted(n for n in st["condensed"] if not within_data(n, st["t"])),
           "missed": abs(full["hc"] - h0) > h_tol and abs(ours["h"][0] - h0) <= h_tol,
           "not_own": abs(own["s"] / full["s"] - 1.0) > ENTROPY_LIMIT * CHAMBER_SHARE
           or abs(own["h"] - full["hc"]) > h_tol,
           "ours_eq": abs(at_ours["s"] / s0 - 1.0) <= ENTROPY_LIMIT * CHAMBER_SHARE
           and abs(at_ours["h"] - h0) <= h_tol}
    out["s_eq"] = at_ours["s"] if abs(at_ours["h"] - h0) <= h_tol else None
    prod = products()
    held = ", ".join("%s (mole fraction %.3g; data %g-%g K)" % (
        n, st["condensed"][n], prod[n][2], prod[n][3]) if n in prod else n for n in out["outside"])
    def missed(x):
        b = x.get("balance")
        return ("; the balance of %s off by %.2g of its amount" % (b[1], b[0])
                if b and b[1] and abs(b[0]) > BALANCE_NOTE else "")

    out["text"] = (
        "CEA's chamber at %.3f K has s %.10g kJ/(kg K) and h %.4g kJ/kg off the assigned %.7g%s%s; "
        "its own fixed-T,p equilibrium at that T and p: s %.10g, h %.4g off the assigned%s; at our "
        "chamber's %.3f K: s %.10g (ours %.10g), h %.4g off the assigned%s%s"
        % (full["tc"], full["s"], full["hc"] - h0, h0, missed(full),
           " and holds %s" % held if held else "", own["s"], own["h"] - h0,
           " (holds %s)" % (", ".join("%s %.3g" % kv for kv in sorted(own["condensed"].items()))
                            or "no condensed species")
           if sorted(own["condensed"]) != sorted(at_ours["condensed"]) else "",
           t0, at_ours["s"], s0, at_ours["h"] - h0,
           " (holds %s)" % ", ".join("%s %.3g" % kv for kv in sorted(at_ours["condensed"].items()))
           if at_ours["condensed"] else "", missed(at_ours)))
    return out


def chamber_least_gibbs(problem, ours, ch, ev):
    """Where CEA's own fixed-T,p equilibrium at our chamber misses a balance
    (so that its entropy and enthalpy are not those of the problem's
    reactants), whether ours is still the least Gibbs energy at our
    chamber's T and p: CEA's state there, its surplus of the elements valued
    at its own element potentials, not below ours (to our printed digits),
    ours at the assigned enthalpy, and CEA's chamber off a balance by more
    than BALANCE_LOST. Ours is then the equilibrium at the assigned h and p
    by CEA's own numbers, CEA's chamber is not. The evidence, or None."""
    full, at = ch["full"], ch["at_ours"]
    if ch["ours_eq"] or not abs(at["balance"][0]) > BALANCE_NOTE \
            or not abs(full["balance"][0]) > BALANCE_LOST \
            or abs(ours["h"][0] - full["h0"]) > ch["h_tol"]:
        return None
    t, h, s = ours["t"][0], ours["h"][0], ours["s"][0]
    x = ev.tp_potentials(problem, t, problem["pc_psi"] * BAR_PER_PSI / ATM_BAR)
    if not x or "g_miss" not in x or not x["g_fit"] <= GIBBS_FIT:
        return None
    raw = (x["h"] - t * x["s"]) - (h - t * s)
    tol = 2.0 * (printed_slack(h) + t * printed_slack(s) + s * printed_slack(t))
    if not raw - x["g_miss"] > tol:
        return None
    return ("at our chamber's T and p CEA's own fixed-T,p equilibrium (the balance of %s off by "
            "%.2g) has Gibbs energy %.3g kJ/kg from ours, with its surplus valued at its element "
            "potentials (fitted to %.1e) %.3g kJ/kg above ours: ours the least Gibbs energy there, "
            "at the assigned enthalpy; CEA's chamber misses the balance of %s by %.2g"
            % (x["balance"][1], x["balance"][0], raw, x["g_fit"], raw - x["g_miss"],
               full["balance"][1], full["balance"][0]))


def chamber_faulty(ch):
    """CEA's chamber shown not to be the equilibrium of the problem posed."""
    return ch is not None and (ch["outside"] or ch["missed"] or ch["not_own"])


def chamber_corrected(problem, ours, cea, ch, ev):
    """CEA's C*, Isp and Cf with its chamber brought to the assigned enthalpy
    and, where its own fixed-T,p equilibrium at our chamber has the assigned
    enthalpy, to that state's entropy: its velocities come from its chamber's
    enthalpy, u^2 = 2 (h_c - h), and its expansion keeps its chamber's
    entropy, so at a station of temperature T and the same pressure the
    enthalpy drop grows by (h0 - h_c) + T (s_c - s) (dh = T ds at fixed p).
    C* at our throat's pressure ratio, where CEA's state has area ratio
    A/At against its own throat: C* A/At there. A dict, or None."""
    full = ch["full"]

    def grown(st):
        d = ch["full"]["h0"] - st["hc"]
        if ch["s_eq"] is not None:
            d += st["te"] * (st["s"] - ch["s_eq"])
        drop = st["hc"] - st["he"]
        return math.sqrt(drop / (drop + d)) if drop > 0.0 and drop + d > 0.0 else None

    thr = ev.ask(problem, ours["p"][0] / ours["p"][1])
    g_exit = grown(full)
    g_thr = grown(thr) if thr and "h0" in thr and thr["ae"] > 0.0 else None
    if g_exit is None or g_thr is None:
        return None
    out = {"cstar": cea["cstar"] * thr["ae"] * g_thr, "isp": cea["isp"] / g_exit}
    out["cf"] = out["isp"] * G0 / out["cstar"]
    return out


def tc_evidence(problem, ours, ev):
    """A Tc deviation where CEA's chamber holds a condensed species outside
    its data (a phase carried past its transition beside the other), while
    CEA's own fixed-T,p equilibria just below and just above our chamber's T
    (by TC_BRACKET of it) have enthalpies either side of the assigned one: h
    grows with T at fixed p, so by CEA's own numbers the chamber's T is ours
    to that share, and CEA's is off it. The evidence, or None."""
    if len(ours.get("t", [])) < 3:
        return None
    full = ev.ask(problem, ours["p"][0] / ours["p"][2], composition=True)
    if not full or "stations" not in full or "h0" not in full:
        return None
    st = full["stations"][0]
    outside = sorted(n for n in st["condensed"] if not within_data(n, st["t"]))
    t0, h0 = ours["t"][0], full["h0"]
    if not outside or abs(full["tc"] / t0 - 1.0) <= TC_BRACKET:
        return None
    pc = problem["pc_psi"] * BAR_PER_PSI / ATM_BAR
    below = ev.tp(problem, t0 * (1.0 - TC_BRACKET), pc)
    above = ev.tp(problem, t0 * (1.0 + TC_BRACKET), pc)
    if not below or not above or not below["h"] < h0 < above["h"] \
            or any(not within_data(n, x["t"]) for x in (below, above) for n in x["condensed"]):
        return None
    prod = products()

    def held(x):
        return ", ".join("%s %.3g" % kv for kv in sorted(x["condensed"].items())) \
            or "no condensed species"

    return ("deviation-cea-chamber: CEA's chamber at %.4f K holds %s; its own fixed-T,p "
            "equilibria at %.4f K (%s) and %.4f K (%s) have h %.6g and %.6g kJ/kg off the "
            "assigned %.9g: the chamber's T is %.4f K to %.1g of it (ours %.4f K), CEA's is not"
            % (st["t"], ", ".join(
                "%s (mole fraction %.3g; data %g-%g K)" % (n, st["condensed"][n], prod[n][2],
                                                             prod[n][3]) if n in prod else n
                for n in outside), below["t"], held(below), above["t"], held(above),
               below["h"] - h0, above["h"] - h0, h0, t0, TC_BRACKET, t0))


def classify(problem, ours, cea, findings, ev, exe, folder):
    """The findings with CEA's own faults told apart, where the evidence
    holds: per problem, with the evidence as one more line of the kind."""
    out = []
    if any(kind(x) == "cea-entropy" for x in findings):
        # CEA's chamber is not the equilibrium: every number after it follows.
        return [x.replace("deviation:", "deviation-cea-chamber:", 1) for x in findings]
    evidence = {}
    if any(kind(y) == "entropy" for y in findings) and not problem["ions"]:
        # Our chamber below CEA's in entropy is ours unless CEA's own
        # equilibrium at our chamber is ours and CEA's chamber is not one.
        ch = chamber_evidence(problem, ours, ev)
        least = chamber_least_gibbs(problem, ours, ch, ev) if chamber_faulty(ch) else None
        if least:
            ch["ours_eq"], ch["text"] = True, ch["text"] + "; " + least
        if chamber_faulty(ch) and ch["ours_eq"]:
            what = "cea-outside-data" if ch["outside"] else "entropy-cea-chamber"
            return ([x.replace("entropy:", what + ":", 1)
                     .replace("deviation:", "deviation-cea-chamber:", 1) for x in findings]
                    + ["%s: evidence: %s: ours is CEA's own equilibrium of the problem, its "
                       "chamber is not" % (what, ch["text"])])
    for x in findings:
        if any(kind(y) == "entropy" for y in findings):
            out.append(x)  # our chamber is not the equilibrium: ours
            continue
        m = re.match(r"deviation: (isp|cf|cstar) ", x)
        if x.startswith("deviation: tc ") and not problem["ions"]:
            if "tc" not in evidence:
                evidence["tc"] = tc_evidence(problem, ours, ev)
            out.append(x.replace("deviation:", kind(evidence["tc"]) + ":", 1)
                       if evidence["tc"] else x)
            continue
        if kind(x) == "failure":
            e = outside_data(problem, x, ev)
            note = None if e else failure_notes(problem, x, ev)
            out.append(e if e else x + ("; " + note if note else ""))
            continue
        if not m:
            out.append(x)
            continue
        c_star_off = any(y.startswith("deviation: cstar ") for y in findings)
        if m.group(1) == "cstar" or (m.group(1) == "cf" and c_star_off):
            what = "throat"
            if what not in evidence:
                evidence[what] = (throat_evidence(problem, ours, cea, ev, exe, folder)
                                  or throat_data_evidence(problem, ours, ev)
                                  or throat_state_evidence(problem, ours, ev)
                                  or balance_evidence(problem, ours, ev, "throat"))
        else:
            what = "exit"
            if what not in evidence:
                cold, warm = cold_evidence(problem, ours, ev, exe, folder, c_star_off)
                evidence[what] = (cold or exit_evidence(problem, ours, ev)
                                  or (warm and exit_evidence(problem, warm[1], ev, warm[0]))
                                  or exit_solid_evidence(problem, ours, ev)
                                  or balance_evidence(problem, ours, ev, "exit")
                                  or exit_data_evidence(problem, ours, ev))
        e = evidence[what]
        if e and not e.startswith("deviation:"):
            out.append(x.replace("deviation:", kind(e) + ":", 1))
        elif not e and not problem["ions"] and not tc_off(findings):
            if "chamber" not in evidence:
                evidence["chamber"] = chamber_deviation(problem, ours, cea, findings, ev)
            e = evidence["chamber"]
            out.append(x.replace("deviation:", kind(e) + ":", 1) if e else x)
        else:
            out.append(x)
    out += [e for e in evidence.values() if e]
    return out


def tc_off(findings):
    """A deviation of Tc: CEA's chamber T is another; the correction below
    keeps CEA's states, so it does not apply."""
    return any(y.startswith("deviation: tc ") for y in findings)


def chamber_deviation(problem, ours, cea, findings, ev):
    """Isp, C* and Cf deviations where CEA's chamber is not the equilibrium
    of the problem and its numbers corrected for that alone
    (chamber_corrected) are within the limits of ours: the evidence, or None."""
    ch = chamber_evidence(problem, ours, ev)
    if not chamber_faulty(ch):
        return None
    fixed = chamber_corrected(problem, ours, cea, ch, ev)
    keys = [m.group(1) for m in (re.match(r"deviation: (isp|cf|cstar) ", y) for y in findings)
            if m]
    if not fixed or not keys or any(abs(ours[k] / fixed[k] - 1.0) > LIMITS[k] for k in keys):
        return None
    return ("deviation-cea-chamber: %s; CEA's numbers with its chamber at the assigned enthalpy"
            "%s: %s" % (ch["text"], " and the entropy of its own equilibrium there"
                        if ch["s_eq"] is not None else "",
                        ", ".join("%s %.8g (ours %.8g, CEA's %.8g; %.1e)" % (
                            k, fixed[k], ours[k], cea[k], abs(ours[k] / fixed[k] - 1.0))
                            for k in ("cstar", "isp", "cf"))))


def ions_kind(findings, problem):
    """CEA's chamber misses its enthalpy by a few 1e-6 with ions where they
    are only traces: its deviations and entropy there are told apart."""
    if not problem["ions"]:
        return findings
    return [re.sub(r"^(deviation|entropy|cea-entropy):", r"\1-ions:", x) for x in findings]


# --- ions: CEA's charge balance --------------------------------------------
#
# With ions, CEA's stations carry ions of one sign without their counter-
# charges (a net charge of up to a few 1e-6 of the moles, where the ions are
# traces): at a given T and p its enthalpy and entropy are then those of the
# neutral equilibrium plus the stray ions', and its chamber misses the
# assigned enthalpy by as much. A deviation or entropy finding with ions is
# CEA's ("cea-ions") when
#   - CEA's solution with ions is not neutral at some station;
#   - without ions, ours and CEA agree within the limits (entropy too);
#   - ours moves by less than a tenth of each limit when the ions are added:
#     physically they are too rare to matter at the audit's resolution, so
#     CEA's change between its runs with and without ions is its own.
# The figures: each station's net charge (of the moles), the chamber's
# enthalpy against the assigned one, CEA's fixed-T,p equilibrium with ions
# at our chamber's T and p (its enthalpy off ours, of which its charged
# species' own) and the runs without ions. They are kept with CEA's numbers
# ("ions_evidence"), so a recorded sample judges them without CEA.

ION_FINDINGS = ("deviation-ions", "entropy-ions", "cea-entropy-ions")
CHARGE_LIMIT = 1e-6   # a station's net charge over its ions' moles: not neutral above it
CHARGE_FLOOR = 1e-15  # and of all the moles (below: the sums' rounding)
IONS_EFFECT = 0.1     # ours with ions against ours without, of each limit
CEA_R = 8.31451      # CEA's gas constant: its h/R and moles per gram times it, kJ/kg


def _cea_point(cea, problem, ions, case):
    """Runs CEA on the problem's reactants with the given case card tail."""
    total = sum(r[4] for r in problem["reactants"])
    lines = ["reac"]
    for k, r in enumerate(problem["reactants"]):
        lines.append(" name R%d %s wt%%=%r h,kj/mol=%r t(k)=298.15"
                     % (k + 1, r[2].upper(), 100.0 * r[4] / total, r[3]))
    lines += ["prob case=x,%s %s" % (" ions," if ions else "", case), "   ",
              "output siunits", "end"]
    py_cea = cea.py_cea
    for n, ln in enumerate(lines, 1):
        py_cea.setinpline(n, ln + " ")
    for n in range(len(lines) + 1, 60):
        py_cea.setinpline(n, "    ")
    r, p = py_cea.rockt, py_cea.prtout
    r.spim[:] = 0.0
    r.cstr = 0.0
    p.ttt[:] = 0.0
    p.hsum[:] = 0.0
    p.ssum[:] = 0.0
    py_cea.comp.en[:] = 0.0
    py_cea.py_cea(cea.prefix, "f.inp ", 0, 1)


def _cea_charges(cea, station):
    """A station's net charge and ions (of the gas moles) and its charged
    species' enthalpy (kJ/kg) in CEA's last run; a species' charge is minus
    its count of the electron element "E"."""
    py_cea = cea.py_cea
    ng, nlm = int(py_cea.indx.ng), int(py_cea.indx.nlm)
    names = [py_cea.cdata.elmt[k].decode().strip() for k in range(nlm)]
    if "E" not in names:
        return 0.0, 0.0, 0.0
    electrons = py_cea.miscr.a[names.index("E"), :ng]
    moles = py_cea.comp.en[:ng, station]
    gas = float(moles.sum())
    if not gas > 0.0:
        return 0.0, 0.0, 0.0
    charged = electrons != 0.0
    t = float(py_cea.prtout.ttt[station])
    h_ions = float((moles[charged] * py_cea.therm.h0[:ng][charged]).sum()) * t * CEA_R
    return (float(-(electrons * moles).sum()) / gas, float(moles[charged].sum()) / gas, h_ions)


def cea_ions_evidence(cea, problem, ours):
    """CEA's figures for the evidence (None where it gives no result)."""
    ratio = ours["p"][0] / ours["p"][2]
    _cea_point(cea, problem, True, "rocket %s p,bar=%r, pi/p=%r," % (
        "frozen nfz=1" if problem["mode"] == "frozen" else "equilibrium",
        problem["pc_psi"] * BAR_PER_PSI, ratio))
    py_cea = cea.py_cea
    p = py_cea.prtout
    if not (py_cea.rockt.cstr > 0.0 and p.ttt[0] > 0.0 and p.ttt[2] > 0.0):
        return None
    stations = [_cea_charges(cea, k) for k in range(3)]
    h0 = float(py_cea.miscr.hsub0) * CEA_R
    out = {"charge": [s[0] for s in stations], "ions": [s[1] for s in stations],
           "h": h0, "h_miss": float(p.hsum[0]) * CEA_R - h0}
    plain = dict(problem, ions=False)
    out["without"] = cea.solve(plain, ratio)
    _cea_point(cea, problem, True, "tp t,k=%r, p,bar=%r," % (ours["t"][0], ours["p"][0] * ATM_BAR))
    if p.ttt[0] > 0.0:
        charge, ions, h_ions = _cea_charges(cea, 0)
        out["tp"] = {"charge": charge, "ions": ions, "h_ions": h_ions,
                     "h_miss": float(p.hsum[0]) * CEA_R - h0}
    # CEA's fixed-T,p equilibrium with ions at each of our stations: its net
    # charge, entropy, enthalpy and specific volume (m^3/kg)
    out["stations"] = []
    for k in range(3):
        _cea_point(cea, problem, True, "tp t,k=%r, p,bar=%r," % (ours["t"][k],
                                                                ours["p"][k] * ATM_BAR))
        if not p.ttt[0] > 0.0:
            out["stations"].append(None)
            continue
        charge, ions, _ = _cea_charges(cea, 0)
        out["stations"].append({"charge": charge, "ions": ions, "s": float(p.ssum[0]) * CEA_R,
                                "h": float(p.hsum[0]) * CEA_R, "v": float(p.vlm[0]) * 1e-5,
                                "balance": cea.balance(0)})
        out["stations"][-1].update(_cea_gibbs_miss(cea, ours["p"][k]))
    return out


def _cea_gibbs_miss(cea, p_atm):
    """CEA's last fixed-T,p state against the reactants' element amounts:
    its element potentials (each species' mu/RT = g/RT + ln(x p/1 bar) for a
    gas, g/RT for a condensed one, fitted as the sum of its elements'), and
    the Gibbs energy its surplus of each element (and of charge, the
    electron's) is worth at them, kJ/kg: what its Gibbs energy is below the
    state with the reactants' amounts. With the fit's largest residual."""
    py_cea = cea.py_cea
    import numpy as np
    ng, nc, nlm = int(py_cea.indx.ng), int(py_cea.indx.nc), int(py_cea.indx.nlm)
    en = np.array(py_cea.comp.en[:ng + nc, 0], dtype=float)
    a = np.array(py_cea.miscr.a[:nlm, :ng + nc], dtype=float)
    g = np.array(py_cea.therm.h0[:ng + nc], dtype=float) - \
        np.array(py_cea.therm.s[:ng + nc], dtype=float)
    n = float(en[:ng].sum())
    rows = [j for j in range(ng + nc) if en[j] > (1e-12 * n if j < ng else 0.0)]
    if not n > 0.0 or len(rows) < nlm:
        return {}
    mu = np.array([g[j] + (math.log(en[j] / n * p_atm * ATM_BAR) if j < ng else 0.0)
                   for j in rows])
    lam = np.linalg.lstsq(a[:, rows].T, mu, rcond=None)[0]
    surplus = a @ en - np.array(py_cea.miscr.b0[:nlm], dtype=float)
    t = float(py_cea.prtout.ttt[0])
    return {"g_miss": float(lam @ surplus) * CEA_R * t,
            "g_fit": float(np.abs(a[:, rows].T @ lam - mu).max())}


def ions_reproduced(problem, ours, ev):
    """Our numbers from CEA's own fixed-T,p equilibrium with ions at our
    stations, where it is neutral at each: at the chamber our entropy and the
    assigned enthalpy, at the throat and exit our entropy; with the assigned
    enthalpy h0 its states give u = sqrt(2 (h0 - h)), C* = pc v / u at the
    throat, Isp = u / g0 at the exit. The figures (C*, Isp, Cf and a text), or
    None where a condition fails or the flow is frozen (its throat and exit
    then are not equilibria)."""
    st = ev.get("stations")
    if problem["mode"] != "shifting" or not st or any(x is None for x in st):
        return None
    if any(abs(x["charge"]) > CHARGE_LIMIT * x["ions"] and abs(x["charge"]) > CHARGE_FLOOR
           for x in st):
        return None
    h0, s0 = ev["h"], ours["s"][0]
    share = ENTROPY_LIMIT * IONS_EFFECT
    if abs(st[0]["h"] - h0) > ours["t"][0] * s0 * share \
            or any(abs(x["s"] / s0 - 1.0) > share for x in st):
        return None
    if not (h0 > st[1]["h"] and h0 > st[2]["h"]):
        return None
    pc = problem["pc_psi"] * BAR_PER_PSI * 1e5
    out = {"cstar": pc * st[1]["v"] / math.sqrt(2e3 * (h0 - st[1]["h"])),
           "isp": math.sqrt(2e3 * (h0 - st[2]["h"])) / G0}
    out["cf"] = out["isp"] * G0 / out["cstar"]
    out["text"] = (
        "CEA's own fixed-T,p equilibrium with ions at our chamber, throat and exit is neutral "
        "(net charge %s of the moles), has our entropy (%s apart) and at the chamber h %.3g "
        "kJ/kg off the assigned; with the assigned enthalpy its states give C* %.8g, Isp %.8g, "
        "Cf %.7g (ours %.8g, %.8g, %.7g)"
        % ("/".join("%.2g" % x["charge"] for x in st),
           "/".join("%.1e" % (x["s"] / s0 - 1.0) for x in st), st[0]["h"] - h0,
           out["cstar"], out["isp"], out["cf"], ours["cstar"], ours["isp"], ours["cf"]))
    return out


GIBBS_FIT = 1e-5  # element potentials fitting CEA's species' mu/RT to this
BALANCE_MISS = 1e-7  # an element's balance missed by more than this of its amount


def ions_least_gibbs(problem, ours, ev):
    """Our stations with ions each the least Gibbs energy at their T and p:
    CEA's own fixed-T,p equilibrium with ions there, its surplus of the
    elements and of charge valued at its own element potentials, not below
    ours (to our printed digits). Where CEA's rocket result is charged or
    misses the assigned enthalpy, or its fixed-T,p states miss a balance,
    the quantity agreeing without ions: ours is the equilibrium CEA does
    not reach. The figures, or None where a condition fails or the flow is
    frozen."""
    st = ev.get("stations")
    if problem["mode"] != "shifting" or not st or any(x is None or "g_miss" not in x for x in st):
        return None
    above = []
    for k, x in enumerate(st):
        t, h, s = ours["t"][k], ours["h"][k], ours["s"][k]
        if not x["g_fit"] <= GIBBS_FIT:
            return None
        raw = (x["h"] - t * x["s"]) - (h - t * s)
        tol = 2.0 * (printed_slack(h) + t * printed_slack(s) + s * printed_slack(t))
        if not raw - x["g_miss"] >= -tol:
            return None
        above.append((raw, raw - x["g_miss"]))
    missed = any(abs(x["balance"][0]) > BALANCE_MISS for x in st)
    return {"missed": missed, "text": (
        "ours at each station the least Gibbs energy at its T and p: CEA's own fixed-T,p "
        "equilibrium with ions at our chamber, throat and exit has Gibbs energy %s kJ/kg from "
        "ours, and with its surplus of the elements and of charge (the largest %s of an "
        "element's amount) valued at its element potentials (fitted to %.1e) %s kJ/kg above"
        % ("/".join("%.3g" % r for r, _ in above),
           "/".join("%.1e (%s)" % tuple(x["balance"]) if x["balance"][1] else "0" for x in st),
           max(x["g_fit"] for x in st), "/".join("%.3g" % c for _, c in above)))}


def _values(res, cea_style):
    if cea_style:
        return dict(res)
    return {"isp": res["isp"], "cstar": res["cstar"], "cf": res["cf"], "tc": res["t"][0],
            "s": res["s"][0]}


def _worst(a, b):
    """The largest of |a/b - 1| over the limits (entropy's too), in limits."""
    limits = dict(LIMITS, s=ENTROPY_LIMIT)
    return max(abs(a[k] / b[k] - 1.0) / limits[k] for k in limits)


def _largest(a, b):
    return max(abs(a[k] / b[k] - 1.0) for k in LIMITS)


def ions_evidence(problem, ours, cea, findings):
    """Classes the ions findings of a problem as CEA's where the evidence
    holds (see above); adds its figures as a line of the findings."""
    if not problem["ions"] or not any(kind(x) in ION_FINDINGS for x in findings):
        return findings
    ev = cea.get("ions_evidence") if cea is not None else None
    if ev is None and cea is not None and _W.get("cea") is not None:
        ev = cea_ions_evidence(_W["cea"], problem, ours)
        cea["ions_evidence"] = ev
    if ev is None or ev["without"] is None:
        return findings
    plain = run_ours(_W["exe"], dict(problem, ions=False), _W["folder"])
    if plain["status"] != "ok":
        return findings
    mine, mine0 = _values(ours, False), _values(plain, False)
    theirs, theirs0 = _values(cea, True), _values(ev["without"], True)
    charged = any(abs(q) > CHARGE_LIMIT * x and abs(q) > CHARGE_FLOOR
                  for q, x in zip(ev["charge"], ev["ions"]))
    agree0 = _worst(mine0, theirs0)
    ours_moves = _worst(mine, mine0)
    text = ("CEA's net charge %s of the moles (chamber/throat/exit; its ions %s), its chamber "
            "h %.3g kJ/kg off the assigned %.7g; without ions ours and CEA %.2g of the limits "
            "apart (C* %.8g vs %.8g m/s, Isp %.8g vs %.8g s); adding the ions moves ours by "
            "%.2g (%.2g of the limits), CEA by %.2g (%.2g)"
            % ("/".join("%.2g" % q for q in ev["charge"]), "/".join("%.2g" % x for x in ev["ions"]),
               ev["h_miss"], ev["h"], agree0, mine0["cstar"], theirs0["cstar"], mine0["isp"],
               theirs0["isp"], _largest(mine, mine0), ours_moves, _largest(theirs, theirs0),
               _worst(theirs, theirs0)))
    if "tp" in ev:
        text += ("; CEA's tp with ions at our chamber T, p: h %.3g kJ/kg off ours (its charged "
                 "species' %.3g), net charge %.2g" % (ev["tp"]["h_miss"], ev["tp"]["h_ions"],
                                                      ev["tp"]["charge"]))
    if charged and agree0 <= 1.0 and ours_moves <= IONS_EFFECT:
        out = [re.sub(r"^[a-z-]+-ions:", "cea-ions:", x) if kind(x) in ION_FINDINGS else x
               for x in findings]
        return out + ["cea-ions: evidence: " + text]
    # Where the ions move ours, CEA's own neutral equilibrium with ions at our
    # stations giving our numbers (to a tenth of the limits), while CEA's
    # rocket result is not neutral or misses the assigned enthalpy, shows its
    # result is not the equilibrium of the problem and ours is its own.
    again = ions_reproduced(problem, ours, ev) if agree0 <= 1.0 else None
    h_tol = ours["t"][0] * ours["s"][0] * ENTROPY_LIMIT * IONS_EFFECT
    if again and (charged or abs(ev["h_miss"]) > h_tol) and all(
            abs(ours[k] / again[k] - 1.0) <= IONS_EFFECT * LIMITS[k]
            for k in ("cstar", "isp", "cf")):
        out = [re.sub(r"^[a-z-]+-ions:", "cea-ions:", x) if kind(x) in ION_FINDINGS else x
               for x in findings]
        return out + ["cea-ions: evidence: %s; %s" % (text, again["text"])]
    if agree0 > 1.0 and ours_moves <= IONS_EFFECT:
        got, note = judged_without_ions(problem, plain, ev, findings, ours_moves,
                                  _worst(theirs, theirs0), charged, text)
        if got:
            return got
        text += note
    partial = None
    if charged or abs(ev["h_miss"]) > h_tol:
        got, note = ions_chamber(problem, ours, cea, findings, ev, text)
        if got and not any(kind(x) in ION_FINDINGS for x in got):
            return got
        partial = got
        text += note
    # What is left agreeing without ions: ours the least Gibbs energy at each
    # of its stations by CEA's own fixed-T,p states, which CEA's rocket
    # result with ions (charged, off the assigned enthalpy or an element's
    # balance) does not reach.
    least = ions_least_gibbs(problem, ours, ev) if agree0 <= 1.0 else None
    if least and (charged or abs(ev["h_miss"]) > h_tol or least["missed"]):
        out = [re.sub(r"^[a-z-]+-ions:", "cea-ions:", x) if kind(x) in ION_FINDINGS else x
               for x in (partial or findings)]
        return out + ["cea-ions: evidence: %s; %s" % (text, least["text"])]
    if partial:
        return partial
    st = ev.get("stations")
    if st and all(st) and problem["mode"] == "shifting":
        text += ("; CEA's tp with ions at our chamber, throat and exit: net charge %s, s %s apart "
                 "from ours, the largest miss of an element's balance %s"
                 % ("/".join("%.2g" % x["charge"] for x in st),
                    "/".join("%.1e" % (x["s"] / ours["s"][0] - 1.0) for x in st),
                    "/".join("%.1e (%s)" % tuple(x["balance"]) if x["balance"][1] else "0"
                             for x in st)))
    if agree0 > 1.0:
        why = "the same without ions: not the ions"
    elif not charged:
        why = "CEA's ions neutral"
    else:
        why = "the ions move ours"
    first = next(kind(x) for x in findings if kind(x) in ION_FINDINGS)
    return findings + ["%s: evidence (%s): %s" % (first, why, text)]


# Where the deviation is there without ions as well, and the ions move ours by
# less than a tenth of the limits, the problem without ions is judged on the
# same path as any problem without ions (judge, cea_throat, classify): where
# each of its deviation and entropy findings is CEA's by that evidence, the
# finding with ions is the same one and takes its class. The classes taken so
# are those whose evidence is CEA's own states alone; its answers are kept
# with the ions evidence ("plain_evidence"), for a recorded sample.
INHERITED = ("deviation-cold", "deviation-cea-exit", "deviation-cea-throat", "cea-throat",
             "deviation-cea-chamber", "entropy-cea-chamber", "cea-outside-data", "cea-entropy")


def _evidence(ev, key):
    """An Evidence asking CEA live, or answering from the record in ev[key]."""
    asked = ev.get(key)
    return Evidence(_W.get("cea") if asked is None else None, asked)


def _inherited_kind(x, judged):
    """The class of the problem without ions for the ions finding x, or None."""
    m = re.match(r"^(deviation|entropy|cea-entropy)-ions: (isp|cf|cstar|tc|chamber|CEA's) ", x)
    if not m:
        return None
    what = m.group(2)
    kinds = {"chamber": ("entropy-cea-chamber", "cea-outside-data"),
             "CEA's": ("cea-entropy",)}.get(what, [k for k in INHERITED if k.startswith("dev")])
    for y in judged:
        if kind(y) in kinds and y.startswith(kind(y) + ": " + what + " "):
            return kind(y)
    if m.group(2) in ("cstar", "cf") and any(kind(y) == "cea-throat" for y in judged):
        return "cea-throat"
    return None


def _within_without(x, plain, cea0):
    """Whether the quantity of the ions finding x agrees within its limit
    without ions, ours against CEA's (our entropy not below CEA's by it)."""
    mine, theirs = _values(plain, False), _values(cea0, True)
    if x.startswith("entropy-ions: chamber "):
        return mine["s"] / theirs["s"] - 1.0 >= -ENTROPY_LIMIT
    m = re.match(r"^deviation-ions: (isp|cf|cstar|tc) ", x)
    if not m:
        return False
    return abs(mine[m.group(1)] / theirs[m.group(1)] - 1.0) <= LIMITS[m.group(1)]


def judged_without_ions(problem, plain, ev, findings, ours_moves, cea_moves, charged, text):
    plain_problem = dict(problem, ions=False)
    cea0 = ev["without"]
    evid = _evidence(ev, "plain_evidence")
    judged = cea_throat(plain_problem, plain, cea0, judge(plain_problem, plain, cea0, None),
                        _W.get("cea"))
    judged = classify(plain_problem, plain, cea0, judged, evid, _W["exe"], _W["folder"])
    if "plain_evidence" not in ev:
        ev["plain_evidence"] = evid.asked
    note = "; judged without ions: " + " | ".join(judged)
    if any(kind(y) in ("deviation", "entropy") for y in judged):
        return None, note
    out, first = [], None
    for x in findings:
        if kind(x) not in ION_FINDINGS:
            out.append(x)
            continue
        k = _inherited_kind(x, judged)
        if k is None and charged and _within_without(x, plain, cea0):
            k = "cea-ions"  # CEA's move with its stray ions alone
        if k is None:
            return None, note
        first = first or k
        out.append(re.sub(r"^[a-z-]+-ions:", k + ":", x))
    return out + ["%s: evidence (judged without ions, which move ours by %.2g of the limits, CEA "
                  "by %.2g): without ions: %s; %s" % (first, ours_moves, cea_moves,
                                                      " | ".join(judged), text)], ""


def ions_chamber(problem, ours, cea, findings, ev, text):
    """Where CEA's chamber with ions is not neutral or misses the assigned
    enthalpy: CEA's numbers corrected for its chamber's miss (as for the
    problems without ions, chamber_deviation) agreeing with ours within the
    limits, and an entropy finding where CEA's own fixed-T,p equilibrium with
    ions at our chamber has our entropy and the assigned enthalpy, or where
    CEA's chamber entropy brought to the assigned enthalpy is ours within
    the limit. The findings, classed where that holds (or None), and a note
    of CEA's corrected numbers where they do not agree."""
    evid = _evidence(ev, "chamber_evidence")
    plainly = [re.sub(r"^(deviation|entropy)-ions:", r"\1:", x) for x in findings]
    ch = chamber_evidence(problem, ours, evid)
    dev = None
    if chamber_faulty(ch) and not tc_off(plainly):
        dev = chamber_deviation(problem, ours, cea, plainly, evid)
    if "chamber_evidence" not in ev:
        ev["chamber_evidence"] = evid.asked
    # CEA's chamber entropy brought to the assigned enthalpy at its pressure
    # (dh = T ds): where that is not above ours by the limit, its higher
    # entropy is its enthalpy's miss alone.
    s_at_h0 = None
    if ch is not None and ch["missed"]:
        full = ch["full"]
        s_at_h0 = full["s"] - (full["hc"] - full["h0"]) / full["tc"]
    ent = chamber_faulty(ch) and (ch["ours_eq"] or (
        s_at_h0 is not None and abs(ours["s"][0] / s_at_h0 - 1.0) <= ENTROPY_LIMIT))
    out, first = [], None
    for x in findings:
        if (kind(x) == "deviation-ions" and dev) or (kind(x) == "entropy-ions" and ent):
            out.append(re.sub(r"^(deviation|entropy)-ions:", lambda m: "%s-cea-chamber:"
                              % m.group(1), x))
            first = first or kind(out[-1])
        else:
            out.append(x)
    if first is None:
        fixed = (chamber_corrected(problem, ours, cea, ch, evid)
                 if chamber_faulty(ch) and not tc_off(plainly) else None)
        if fixed:
            return None, ("; CEA's numbers corrected for its chamber's miss: %s" % ", ".join(
                "%s %.8g (ours %.8g; %.1e)" % (k, fixed[k], ours[k], abs(ours[k] / fixed[k] - 1.0))
                for k in ("cstar", "isp", "cf")))
        return None, ""
    out += [dev] if dev else []
    if ent and ch["ours_eq"]:
        out.append("entropy-cea-chamber: evidence: %s: ours is CEA's own equilibrium of the "
                   "problem, its chamber is not" % ch["text"])
    elif ent:
        out.append("entropy-cea-chamber: evidence: %s; CEA's chamber brought to the assigned "
                   "enthalpy at its pressure (ds = dh / T): s %.10g, ours %.10g (%.1e)"
                   % (ch["text"], s_at_h0, ours["s"][0], ours["s"][0] / s_at_h0 - 1.0))
    left = [x for x in out if kind(x) in ION_FINDINGS]
    return out + ["%s: evidence (CEA's chamber with ions): %s" % (
        kind(left[0]) if left else first, text)], ""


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
        ev = Evidence(None, recorded.get("evidence"))
    elif _W["cea"] is not None:
        ev = Evidence(_W["cea"])
        cea = None
        # At our exit's pressure ratio; where ours has none, at the area
        # ratio itself.
        ratio = ours["p"][0] / ours["p"][2] if ours["status"] == "ok" else None
        cea = _W["cea"].solve(problem, ratio)
        if cea is not None:
            for key in ("te", "he", "se", "ae", "throat_ratio", "pe", "hc", "h0", "ht", "tt",
                        "balance"):
                del cea[key]
    else:
        cea = None
        ev = Evidence(None)
    jump = None
    if ours["status"] == "ok":
        jump = run_ours(_W["exe"], problem, _W["folder"], scale=0)
    findings = cea_throat(problem, ours, cea, judge(problem, ours, cea, jump), _W["cea"])
    findings = classify(problem, ours, cea, findings, ev, _W["exe"], _W["folder"])
    if cea is not None and ev.asked and recorded is None:
        cea["evidence"] = ev.asked
    findings = ions_kind(findings, problem)
    return problem, ours, cea, ions_evidence(problem, ours, cea, findings)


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
        s.add_argument("--problems",
                       help="comma-separated problem numbers of the seed: only these")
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
    if a.problems:
        wanted = {int(x) for x in a.problems.split(",")}
        problems = [p for p in problems if p["id"] in wanted]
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
