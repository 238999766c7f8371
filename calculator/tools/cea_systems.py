"""Propellant systems for comparing the calculator with NASA CEA, and how to
run both on them.

Shared by compare_cea.py (the comparison) and make_cea_systems.py (the
committed reference data). Each system is a set of reactants (formula in
thermo.inp's element spelling, enthalpy as fed in kJ/mol at its feed
temperature) and a list of mixtures (mass fractions of the reactants); every
mixture is solved at every chamber pressure and area ratio, frozen at the
chamber composition and in shifting equilibrium, without ions and, where the
system says so, with ions as well.

NASA CEA is run through Debian's rocketcea (importable by /usr/bin/python3
only) with "name" cards holding the same formulas, enthalpies and mass
fractions; the calculator through its deck ("cpropep -f") in a temporary
folder with a copy of the binary, the data file and a propellant list of the
system's reactants.
"""
import hashlib
import math
import os
import re
import shutil
import subprocess
import tempfile

import cea_run

G0 = 9.80665
BAR_PER_PSI = 0.06894757293168361
ATM_BAR = 1.01325

PRESSURES_PSI = [100.0, 250.0, 500.0, 1000.0]
AREA_RATIOS = [3.0, 8.0, 20.0, 40.0]
MODES = ["frozen", "shifting"]

# Results compared, with their limits of relative deviation.
RESULTS = ["isp_s", "cstar_m_s", "cf", "pe_atm", "tc_k"]
LIMITS = {"isp_s": 5e-5, "cstar_m_s": 1e-5, "cf": 5e-5, "pe_atm": 2e-4, "tc_k": 1e-5}
TITLES = {"isp_s": "Isp", "cstar_m_s": "C*", "cf": "Cf", "pe_atm": "exit pressure",
          "tc_k": "chamber temperature"}

# Further values of the report, compared where CEA is run afresh (the
# reference file does not hold them): chamber (c), throat (t) and exit (e)
# columns of gamma, sound speed, density, enthalpy, entropy and Cp, the exit
# Mach number and vacuum Isp. CEA's chamber column in frozen flow holds the
# frozen gamma, Cp and sound speed, as ours does.
REPORT_VALUES = ["gamma_c", "gamma_t", "gamma_e", "sound_c", "sound_t", "sound_e",
                 "density_c", "density_e", "enthalpy_c", "enthalpy_e", "entropy_c", "cp_c", "cp_e",
                 "mach_e", "vacuum_isp_e"]
_R_KJ = 8.31451  # CEA's sums are per R, in kJ/kg units with siunits


class Reactant:
    def __init__(self, name, formula, h_kj_mol, t_k=298.15):
        self.name = name          # upper case, as our report prints it
        self.formula = formula    # "AL 1", "C 7.337 H 10.982 O 0.058"
        self.h_kj_mol = h_kj_mol  # enthalpy as fed, kJ/mol
        self.t_k = t_k            # feed temperature (for CEA's card)


# Reactants, with the enthalpies fed to both programs (NASA Glenn thermo.inp
# where it has the reactant; otherwise the value cited).
N2O = Reactant("NITROUS OXIDE", "N 2 O 1", 81.6)                  # thermo.inp N2O gas
HTPB = Reactant("HTPB", "C 7.337 H 10.982 O 0.058", 5.0208)        # R-45M, as propellants.csv
PARAFFIN = Reactant("PARAFFIN WAX", "C 32 H 66", -938.07)          # as propellants.csv
AL = Reactant("ALUMINIUM", "AL 1", 0.0)                            # thermo.inp AL(cr)
MG = Reactant("MAGNESIUM", "MG 1", 0.0)                            # thermo.inp MG(cr)
BORON = Reactant("BORON", "B 1", 0.0)                              # thermo.inp B(b)
AP = Reactant("AMMONIUM PERCHLORATE", "N 1 H 4 CL 1 O 4", -295.767)  # thermo.inp NH4CLO4(I)
LOX = Reactant("LIQUID OXYGEN", "O 2", -12.979, 90.17)            # thermo.inp O2(L) at boiling point
LH2 = Reactant("LIQUID HYDROGEN", "H 2", -9.012, 20.27)           # thermo.inp H2(L) at boiling point
N2O4 = Reactant("NITROGEN TETROXIDE", "N 2 O 4", -17.549)          # thermo.inp N2O4(L)
MMH = Reactant("MMH", "C 1 H 6 N 2", 54.2)                         # thermo.inp CH6N2(L)
PTFE = Reactant("PTFE", "C 2 F 4", -820.5)                         # (C2F4)n, per C2F4 unit
KNO3 = Reactant("POTASSIUM NITRATE", "K 1 N 1 O 3", -494.0)       # thermo.inp KNO3(a)
SUCROSE = Reactant("SUCROSE", "C 12 H 22 O 11", -2226.1)           # NIST, solid
O2 = Reactant("OXYGEN", "O 2", 0.0)                                # gas
C2N2 = Reactant("CYANOGEN", "C 2 N 2", 309.1)                      # thermo.inp C2N2 gas


def bipropellant(of_ratios, fuel_fractions):
    """Mixtures of an oxidiser (first reactant) and a fuel blend (the others,
    by the given mass fractions) at each O/F."""
    out = []
    for of in of_ratios:
        fuel = 1.0 / (1.0 + of)
        out.append(("of=%g" % of, [of * fuel] + [fuel * f for f in fuel_fractions]))
    return out


def fractions(label_fractions):
    return [(label, list(w)) for label, w in label_fractions]


class System:
    def __init__(self, name, what, reactants, mixtures, ions=(False,), blend=None):
        self.name = name
        self.what = what
        self.reactants = reactants
        self.mixtures = mixtures  # [(label, [mass fraction per reactant])]
        self.ions = ions          # ions settings solved: (False,), (False, True)
        # Fuel fractions of a bipropellant whose fuel our deck names as one
        # blend row of the propellant list (CEA gets the components).
        self.blend = blend


SYSTEMS = [
    System("n2o_paraffin_al", "N2O + paraffin 80% / aluminium 20% (a blend row)",
           [N2O, PARAFFIN, AL], bipropellant([2, 3, 4, 5, 6, 7, 8], [0.8, 0.2]),
           blend=[0.8, 0.2]),
    System("n2o_htpb_mg", "N2O + HTPB 70% / magnesium 30% (a blend row)",
           [N2O, HTPB, MG], bipropellant([1.5, 2.5, 3.5, 5, 7], [0.7, 0.3]),
           blend=[0.7, 0.3]),
    System("ap_htpb_al", "AP / aluminium / HTPB (solid propellant), ions off and on",
           [AP, AL, HTPB], fractions([("68/18/14", (0.68, 0.18, 0.14)),
                                      ("70/16/14", (0.70, 0.16, 0.14)),
                                      ("60/25/15", (0.60, 0.25, 0.15)),
                                      ("85/0/15", (0.85, 0.0, 0.15))]), ions=(False, True)),
    System("lox_lh2", "LOX / LH2 at their boiling points",
           [LOX, LH2], bipropellant([3, 4, 5, 6, 7, 8], [1.0])),
    System("n2o4_mmh", "N2O4 / MMH",
           [N2O4, MMH], bipropellant([1.2, 1.65, 2.0, 2.5, 3.0], [1.0])),
    System("ptfe_mg", "PTFE / magnesium",
           [MG, PTFE], fractions([("mg=0.3", (0.3, 0.7)), ("mg=0.45", (0.45, 0.55)),
                                  ("mg=0.6", (0.6, 0.4)), ("mg=0.7", (0.7, 0.3))])),
    System("kno3_sucrose", "KNO3 / sucrose, ions off and on",
           [KNO3, SUCROSE], fractions([("65/35", (0.65, 0.35)), ("55/45", (0.55, 0.45)),
                                       ("75/25", (0.75, 0.25))]), ions=(False, True)),
    System("n2o_boron_htpb", "N2O + boron 50% / HTPB 50%",
           [N2O, BORON, HTPB], bipropellant([2, 3, 5, 7], [0.5, 0.5])),
    System("o2_c2n2", "O2 / cyanogen (3,800 to 5,000 K)",
           [O2, C2N2], bipropellant([0.6, 0.9, 1.23], [1.0])),
    # Mixtures where a denser look (compare_cea.py --dense 25) found ours
    # weakest: the throat or chamber at a phase change of the metal oxide.
    System("n2o_paraffin_al_edges", "N2O + paraffin 80% / aluminium 20%, phase-change edges",
           [N2O, PARAFFIN, AL], bipropellant([2.6, 2.857], [0.8, 0.2]), blend=[0.8, 0.2]),
    System("n2o_htpb_mg_edges", "N2O + HTPB 70% / magnesium 30%, phase-change edges",
           [N2O, HTPB, MG], bipropellant([2.368, 3.615], [0.7, 0.3]), blend=[0.7, 0.3]),
    System("n2o_boron_htpb_edges", "N2O + boron 50% / HTPB 50%, phase-change edges",
           [N2O, BORON, HTPB], bipropellant([3.057], [0.5, 0.5])),
    System("ptfe_mg_edges", "PTFE / magnesium, magnesium boiling in the nozzle",
           [MG, PTFE], fractions([("mg=0.628", (0.628, 0.372)), ("mg=0.669", (0.669, 0.331)),
                                  ("mg=0.68", (0.68, 0.32))])),
    System("o2_al", "O2 / aluminium (4,400 to 5,200 K), ions off and on",
           [O2, AL], bipropellant([0.6, 0.89, 1.2], [1.0]), ions=(False, True)),
]


def fingerprint(system):
    """Short digest of what is fed to CEA for a system (reactants, mixtures,
    ions settings), so that reference data made from other definitions is
    noticed."""
    text = repr([(r.formula, r.h_kj_mol, r.t_k) for r in system.reactants] +
                [(label, mass_percent(w)) for label, w in system.mixtures] +
                [system.ions])
    return hashlib.sha1(text.encode()).hexdigest()[:12]


def densified(system, count):
    """The system with `count` mixtures spaced evenly by mass fractions
    between its first and last mixture (for a denser look; not the
    committed points)."""
    first, last = system.mixtures[0][1], system.mixtures[-1][1]
    if first == last:
        return system
    mixtures = []
    for k in range(count):
        u = k / (count - 1.0) if count > 1 else 0.0
        w = [a + u * (b - a) for a, b in zip(first, last)]
        mixtures.append(("w=" + "/".join("%.4g" % x for x in w), w))
    return System(system.name, system.what, system.reactants, mixtures, system.ions,
                  system.blend)


def system_named(name):
    for s in SYSTEMS:
        if s.name == name:
            return s
    raise KeyError(name)


class Point:
    """One problem: system, mixture, ions, mode, area ratio, pressure."""
    def __init__(self, system, label, weights, ions, mode, eps, pc_psi):
        self.system, self.label, self.weights = system, label, weights
        self.ions, self.mode, self.eps, self.pc_psi = ions, mode, eps, pc_psi

    def key(self):
        return (self.system.name, self.label, self.ions, self.mode, self.eps, self.pc_psi)

    def where(self):
        return "%s %s%s %s eps %g %g psi" % (self.system.name, self.label,
                                             " ions" if self.ions else "", self.mode,
                                             self.eps, self.pc_psi)


def points(system, pressures=PRESSURES_PSI, area_ratios=AREA_RATIOS, modes=MODES):
    out = []
    for label, w in system.mixtures:
        for ions in system.ions:
            for mode in modes:
                for eps in area_ratios:
                    for pc in pressures:
                        out.append(Point(system, label, w, ions, mode, eps, pc))
    return out


def mass_percent(weights):
    """Mass per reactant, as written to both programs (percent); 0 = absent."""
    return [float("%.12g" % (100.0 * w)) for w in weights]


def propellant_lines(system, weights):
    """The calculator's Propellant section for the mixture of these weights."""
    lines = ["Propellant"]
    masses = mass_percent(weights)
    if system.blend:  # the oxidiser and the fuel blend
        fuel = float("%.12g" % (100.0 - masses[0]))
        lines += ["+1 %r g" % masses[0], "+%d %r g" % (len(masses) + 1, fuel)]
    else:
        for k, m in enumerate(masses):
            if m > 0.0:
                lines.append("+%d %r g" % (k + 1, m))
    return lines


# --- NASA CEA -----------------------------------------------------------------

class Cea(cea_run.Runner):
    """NASA CEA through rocketcea, one point at a time at full precision."""

    def __init__(self):
        super().__init__()
        # Put the throat at the sonic point where CEA's is not (see refined).
        self.refine = True

    def lines(self, point):
        out = ["reac"]
        for k, (r, m) in enumerate(zip(point.system.reactants, mass_percent(point.weights))):
            if m > 0.0:
                out.append(" name R%d %s wt%%=%r h,kj/mol=%r t(k)=%r"
                           % (k + 1, r.formula, m, r.h_kj_mol, r.t_k))
        kind = "frozen nfz=1" if point.mode == "frozen" else "equilibrium"
        out.append("prob case=x,%s rocket %s p,bar=%r, supar=%r,"
                   % (" ions," if point.ions else "", kind,
                      point.pc_psi * BAR_PER_PSI, point.eps))
        out += ["   ", "output siunits", "end"]
        return out

    def _solve(self, lines):
        """Runs CEA on these input lines and returns its result blocks
        (rockt, prtout), every output read here cleared first."""
        return self.solve_lines(lines, ("spim", "app", "aeat"), ("ppp", "ttt", "vlm"))

    def at_pressure_ratios(self, point, throat_ratio, exit_ratio):
        """CEA's flow at our throat's and exit's pressure ratios pc/p (its
        stations 2 and 3): C* = pc/(rho u) at the first, Isp at the second,
        the area of each relative to CEA's own throat; None where CEA finds
        no solution."""
        r, p = self._solve([ln.replace("supar=%r," % point.eps,
                                       "pi/p=%r,%r," % (throat_ratio, exit_ratio))
                            for ln in self.lines(point)])
        if not (p.vlm[2] > 0.0 and r.spim[2] > 0.0 and r.spim[3] > 0.0 and r.aeat[3] > 0.0):
            return None
        return {"cstar_m_s": float(p.ppp[0]) * 1e5 * float(p.vlm[2]) / 1e5 / float(r.spim[2]),
                "isp_s": float(r.spim[3]) / G0, "throat_area": float(r.aeat[2]),
                "exit_area": float(r.aeat[3])}

    def _flow_at(self, point, ratio):
        """CEA's mass flux per unit area (kg/(m^2 s)), velocity (m/s) and
        pressure (bar) at pressure ratio pc/p = ratio on the point's
        isentrope; None where CEA finds no solution."""
        r, p = self._solve([ln.replace("supar=%r," % point.eps, "pi/p=%r," % ratio)
                            for ln in self.lines(point)])
        if not (p.vlm[2] > 0.0 and r.spim[2] > 0.0 and p.ppp[2] > 0.0):
            return None
        return float(r.spim[2]) / (float(p.vlm[2]) * 1e-5), float(r.spim[2]), float(p.ppp[2])

    def refined(self, point, res, throat_ratio, exit_ratio):
        """CEA's results with its throat put at the sonic point: the pressure
        ratio of most mass flux (golden-section search near CEA's own throat),
        and the exit where the area over that throat's is the area ratio
        (secant in ln pc/p from CEA's own exit). For points where CEA's
        throat is not sonic (near a phase change). None where it fails."""
        def flux(lnr):
            f = self._flow_at(point, math.exp(lnr))
            return f[0] if f else -1.0
        lo, hi = math.log(throat_ratio) - 0.02, math.log(throat_ratio) + 0.02
        g = (math.sqrt(5.0) - 1.0) / 2.0
        a, b = hi - g * (hi - lo), lo + g * (hi - lo)
        fa, fb = flux(a), flux(b)
        while hi - lo > 1e-9:
            if fa > fb:
                hi, b, fb = b, a, fa
                a = hi - g * (hi - lo)
                fa = flux(a)
            else:
                lo, a, fa = a, b, fb
                b = lo + g * (hi - lo)
                fb = flux(b)
        best = self._flow_at(point, math.exp((lo + hi) / 2.0))
        if best is None or lo - math.log(throat_ratio) < -0.0199 or \
                hi - math.log(throat_ratio) > 0.0199:
            return None
        pc = point.pc_psi * BAR_PER_PSI
        target = best[0] / point.eps  # mass flux at the exit
        x0, x1 = math.log(exit_ratio), math.log(exit_ratio) * 1.001
        f0, f1 = self._flow_at(point, math.exp(x0)), self._flow_at(point, math.exp(x1))
        for _ in range(30):
            if f0 is None or f1 is None or f1[0] == f0[0]:
                return None
            x2 = x1 - (f1[0] - target) * (x1 - x0) / (f1[0] - f0[0])
            x0, f0, x1 = x1, f1, x2
            f1 = self._flow_at(point, math.exp(x1))
            if f1 is not None and abs(f1[0] / target - 1.0) < 1e-11:
                break
        else:
            return None
        cstar = pc * 1e5 / best[0]
        out = dict(res)
        out.update({"cstar_m_s": cstar, "isp_s": f1[1] / G0, "cf": f1[1] / cstar,
                    "pe_atm": f1[2] / ATM_BAR, "refined": True})
        out.pop("report", None)
        return out

    def run(self, point):
        """Dict of the results; the exit ones (isp_s, cf, pe_atm, te_k) are
        None where CEA reaches the throat but not the exit; None where CEA
        finds no solution at all."""
        r, p = self._solve(self.lines(point))
        cstar = float(r.cstr)
        if not (cstar > 0.0 and p.ttt[0] > 0.0 and p.ttt[1] > 0.0):
            return None
        res = {"cstar_m_s": cstar, "tc_k": float(p.ttt[0]), "tt_k": float(p.ttt[1]),
               "isp_s": None, "cf": None, "pe_atm": None, "te_k": None}
        full = (r.spim[2] > 0.0 and p.ppp[2] > 0.0 and r.app[2] > 0.0 and p.ttt[2] > 0.0
                and abs(float(r.aeat[2]) / point.eps - 1.0) < 1e-3)
        if full:
            isp = float(r.spim[2])  # N s/kg with siunits
            res.update({"isp_s": isp / G0, "cf": isp / cstar,
                        "pe_atm": float(p.ppp[2]) / ATM_BAR, "te_k": float(p.ttt[2])})
            st = {"c": 0, "t": 1, "e": 2}
            more = {}
            for k in REPORT_VALUES:
                name, at = k.rsplit("_", 1)
                i = st[at]
                more[k] = {"gamma": lambda: p.gammas[i], "sound": lambda: r.sonvel[i],
                           "density": lambda: 1e5 / p.vlm[i],
                           "enthalpy": lambda: p.hsum[i] * _R_KJ,
                           "entropy": lambda: p.ssum[i] * _R_KJ,
                           "cp": lambda: p.cpr[i] * _R_KJ, "mach": lambda: r.vmoc[i],
                           "vacuum_isp": lambda: r.vaci[i] / G0}[name]()
            res["report"] = {k: float(v) for k, v in more.items()}
            mach = float(r.vmoc[1])
            if self.refine and (mach == 0.0 or abs(mach - 1.0) > 1e-4):
                ratios = float(p.ppp[0]) / float(p.ppp[1]), float(p.ppp[0]) / float(p.ppp[2])
                better = self.refined(point, res, *ratios)
                if better:
                    return better
        return res


# --- the calculator ------------------------------------------------------------

def _values(line, count):
    words = line.split()
    return [float(w) for w in words[-count:]]


def parse_report(text):
    """Results of each problem block of a report, in order."""
    blocks = []
    cur = None
    for line in text.split("\n"):
        if line.startswith("Frozen expansion") or line.startswith("Shifting-equilibrium"):
            cur = {}
            blocks.append(cur)
            continue
        if cur is None:
            continue
        try:
            if line.startswith("Pressure (atm)"):
                cur["pc"], cur["pt"], cur["pe_atm"] = _values(line, 3)
            elif line.startswith("Temperature (K)"):
                cur["tc_k"], cur["tt_k"], cur["te_k"] = _values(line, 3)
            elif line.startswith("Isp/g"):
                cur["isp_s"] = _values(line, 1)[0]
            elif line.startswith("C*"):
                cur["cstar_m_s"] = _values(line, 1)[0]
            elif line.startswith("Cf"):
                cur["cf"] = _values(line, 1)[0]
            elif line.startswith("Area ratio"):
                cur["eps"] = _values(line, 1)[0]
            elif line.startswith("Gamma") and not line.startswith("Gamma,"):
                cur["gamma_c"], cur["gamma_t"], cur["gamma_e"] = _values(line, 3)
            elif line.startswith("Sound speed"):
                cur["sound_c"], cur["sound_t"], cur["sound_e"] = _values(line, 3)
            elif line.startswith("Density"):
                cur["density_c"], _, cur["density_e"] = _values(line, 3)
            elif line.startswith("Enthalpy"):
                cur["enthalpy_c"], _, cur["enthalpy_e"] = _values(line, 3)
            elif line.startswith("Entropy"):
                cur["entropy_c"] = _values(line, 3)[0]
            elif line.startswith("Cp ("):
                cur["cp_c"], _, cur["cp_e"] = _values(line, 3)
            elif line.startswith("Mach number"):
                cur["mach_e"] = _values(line, 1)[0]
            elif line.startswith("Vacuum Isp"):
                cur["vacuum_isp_e"] = _values(line, 1)[0]
        except ValueError:
            cur["bad"] = line
    return blocks


class Ours:
    """The calculator in a temporary run folder of its own per system."""

    def __init__(self, cpropep, thermo_dat):
        self.cpropep = cpropep
        self.thermo_dat = thermo_dat
        self.folders = {}

    def folder(self, system):
        if system.name not in self.folders:
            d = tempfile.mkdtemp(prefix="cea_cmp_")
            shutil.copy(self.cpropep, os.path.join(d, "cpropep"))
            shutil.copy(self.thermo_dat, os.path.join(d, "thermo.dat"))
            with open(os.path.join(d, "propellants.csv"), "w") as f:
                f.write("number,name,formula,dhf_kj_mol,density\n")
                for k, r in enumerate(system.reactants):
                    f.write("%d,%s,%s,%r,1\n" % (k + 1, r.name, r.formula, r.h_kj_mol))
                if system.blend:
                    parts = " ".join("%d %r%%" % (k + 2, 100.0 * w)
                                     for k, w in enumerate(system.blend))
                    f.write("%d,FUEL BLEND,blend %s,,1\n" % (len(system.reactants) + 1, parts))
            self.folders[system.name] = d
        return self.folders[system.name]

    def close(self):
        for d in self.folders.values():
            shutil.rmtree(d, ignore_errors=True)
        self.folders = {}

    @staticmethod
    def deck(pts):
        """Deck text for points of one mixture, and the line of each problem."""
        lines = propellant_lines(pts[0].system, pts[0].weights)
        at = []
        for p in pts:
            lines.append("")
            at.append(len(lines) + 1)
            lines.append("FR" if p.mode == "frozen" else "EQ")
            lines.append("+chamber_pressure %r psi" % p.pc_psi)
            lines.append("+supersonic_area_ratio %r" % p.eps)
            if p.ions:
                lines.append("+ions")
        return "\n".join(lines) + "\n", at

    def run_mixture(self, pts, name="deck"):
        """Results for points of one mixture: {key: dict} for the solved,
        {key: message} for the failed."""
        d = self.folder(pts[0].system)
        path = os.path.join(d, name)
        done, failed = {}, {}
        todo = list(pts)
        while todo:
            text, at = self.deck(todo)
            with open(path, "w") as f:
                f.write(text)
            run = subprocess.run([os.path.join(d, "cpropep"), "-f", path],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            err = run.stderr.decode(errors="replace").strip()
            if run.returncode == 0:
                blocks = parse_report(run.stdout.decode(errors="replace"))
                if len(blocks) != len(todo):
                    for p in todo:
                        failed[p.key()] = "report has %d blocks for %d problems" % (
                            len(blocks), len(todo))
                    break
                for p, b in zip(todo, blocks):
                    done[p.key()] = b
                break
            m = re.match(r".*?:(\d+): no solution", err) if run.returncode == 3 else None
            line = int(m.group(1)) if m else -1
            if line in at:
                k = at.index(line)
                failed[todo[k].key()] = err
                # The failing problem alone, to rerun by hand.
                with open("%s_failed%d" % (path, len(failed)), "w") as f:
                    f.write(self.deck([todo[k]])[0])
                # Solve the others again without it (the report is all or nothing).
                todo = todo[:k] + todo[k + 1:]
                continue
            for p in todo:
                failed[p.key()] = "exit status %d: %s" % (run.returncode, err)
            break
        return done, failed


def soundness(res, point):
    """What is wrong with one of our results on its own (empty: sound)."""
    wrong = []
    names = ["pc", "pt", "pe_atm", "tc_k", "tt_k", "te_k", "isp_s", "cstar_m_s", "cf"]
    for n in names:
        v = res.get(n)
        if v is None or not math.isfinite(v) or not v > 0.0:
            wrong.append("%s is %r" % (n, v))
    if wrong:
        return wrong
    if not res["pc"] > res["pt"] > res["pe_atm"]:
        wrong.append("pressures not falling: %g %g %g" % (res["pc"], res["pt"], res["pe_atm"]))
    if not res["tc_k"] >= res["tt_k"] >= res["te_k"]:
        wrong.append("temperatures not falling: %g %g %g" % (res["tc_k"], res["tt_k"],
                                                            res["te_k"]))
    if abs(res.get("eps", point.eps) / point.eps - 1.0) > 1e-9:
        wrong.append("exit area ratio %r" % res.get("eps"))
    if "bad" in res:
        wrong.append("unreadable line %r" % res["bad"])
    return wrong
