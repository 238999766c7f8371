"""The rocket problems beyond one exit of an infinite-area chamber, for
comparing the calculator with NASA CEA: a finite-area combustor, freezing
at the throat, stations at pressure ratios and subsonic and supersonic area
ratios, and the transport properties at every station.

Shared by make_cea_rocket.py (the committed reference data) and
compare_cea_rocket.py (the comparison). Four propellant systems of
cea_systems.py (a cryogenic pair, a storable pair, nitrous oxide with HTPB
and with an aluminised paraffin blend), two mixtures each, at chamber (or
injector) pressures 100, 300 and 1,000 psi, an infinite-area chamber and
contraction ratios 1.5, 3 and 5, frozen at the chamber, frozen at the
throat and shifting; every problem has stations at pressure ratios 10, 100
and 500, two subsonic area ratios (below the contraction ratio) and
supersonic area ratios 3, 10 and 40.

NASA CEA (rocketcea, /usr/bin/python3 only) is asked for each problem in
one run, its stations in the order of ours (chamber or injector, combustor
end, throat, pressure ratios, subsonic, supersonic), at full precision
(its arrays; transport from py_cea.trpts). CEA's frozen flow with a
finite-area combustor is not usable (its throat pressure almost the
combustor end's): ours is checked there for soundness only. CEA drops
subsonic stations when frozen at the throat, so neither program is given
them there.
"""
import csv
import math
import os
import subprocess
import tempfile
import shutil

import cea_systems as cs

G0 = cs.G0
BAR_PER_PSI = cs.BAR_PER_PSI
ATM_BAR = cs.ATM_BAR

PRESSURES_PSI = [100.0, 300.0, 1000.0]
CONTRACTION_RATIOS = [0.0, 1.5, 3.0, 5.0]  # 0: the infinite-area chamber
MODES = ["frozen", "frozen_throat", "shifting"]
PRESSURE_RATIOS = [10.0, 100.0, 500.0]
SUPERSONIC = [3.0, 10.0, 40.0]


def subsonic_ratios(cr):
    return [1.2, 2.5] if cr == 0.0 else [1.1, round(0.5 * (1.0 + cr), 6)]


SYSTEMS = [
    cs.System("lox_lh2", "LOX / LH2 at their boiling points", [cs.LOX, cs.LH2],
              cs.bipropellant([4, 6], [1.0])),
    cs.System("n2o4_mmh", "N2O4 / MMH", [cs.N2O4, cs.MMH], cs.bipropellant([1.65, 2.5], [1.0])),
    cs.System("n2o_htpb", "N2O / HTPB", [cs.N2O, cs.HTPB], cs.bipropellant([4, 7], [1.0])),
    cs.System("n2o_paraffin_al", "N2O + paraffin 80% / aluminium 20% (a blend row)",
              [cs.N2O, cs.PARAFFIN, cs.AL], cs.bipropellant([3, 5], [0.8, 0.2]),
              blend=[0.8, 0.2]),
]

# Limits of relative deviation.
LIMITS = {"isp_s": 5e-5, "cf": 5e-5, "cstar_m_s": 1e-5, "pe_atm": 2e-4,
          "end_p": 1e-4, "sub_p": 1e-4, "sub_t": 1e-4, "sub_mach": 1e-4, "pr_area": 2e-4,
          "visc": 1e-4, "cond_fr": 1e-4, "pr_fr": 1e-4, "cond_eq": 5e-4, "pr_eq": 5e-4}
TITLES = {"isp_s": "Isp", "cf": "Cf", "cstar_m_s": "C*", "pe_atm": "exit pressure",
          "end_p": "combustor-end pressure", "sub_p": "subsonic p", "sub_t": "subsonic T",
          "sub_mach": "subsonic Mach", "pr_area": "area ratio at a pressure ratio",
          "visc": "viscosity", "cond_fr": "conductivity, frozen", "pr_fr": "Prandtl, frozen",
          "cond_eq": "conductivity, equilibrium", "pr_eq": "Prandtl, equilibrium"}

HEADING = ["system", "mixture", "mode", "cr", "pc_psi", "column", "kind", "param", "p_atm",
           "t_k", "mach", "area_ratio", "isp_s", "cstar_m_s", "visc_upas", "cond_fr", "pr_fr",
           "cond_eq", "pr_eq"]


class Problem:
    def __init__(self, system, label, weights, mode, cr, pc_psi):
        self.system, self.label, self.weights = system, label, weights
        self.mode, self.cr, self.pc_psi = mode, cr, pc_psi

    def key(self):
        return (self.system.name, self.label, self.mode, self.cr, self.pc_psi)

    def where(self):
        return "%s %s %s cr %g %g psi" % (self.system.name, self.label, self.mode, self.cr,
                                          self.pc_psi)

    def stations(self):
        """(kind, parameter) of each column, in order."""
        out = [("injector" if self.cr else "chamber", 0.0)]
        if self.cr:
            out.append(("combustor_end", self.cr))
        out.append(("throat", 1.0))
        out += [("pressure_ratio", r) for r in PRESSURE_RATIOS]
        if self.mode != "frozen_throat":
            out += [("subsonic", a) for a in subsonic_ratios(self.cr)]
        out += [("supersonic", a) for a in SUPERSONIC]
        return out

    def cea_usable(self):
        return not (self.mode == "frozen" and self.cr)


def problems(systems=None):
    out = []
    for s in systems or SYSTEMS:
        for label, w in s.mixtures:
            for mode in MODES:
                for cr in CONTRACTION_RATIOS:
                    for pc in PRESSURES_PSI:
                        out.append(Problem(s, label, w, mode, cr, pc))
    return out


# --- NASA CEA -----------------------------------------------------------------

class Cea(cs.Cea):
    def _solve(self, lines):
        """cea_systems.Cea._solve with CEA's printed output on: this build
        stops with a read past the end of its scratch file in the transport
        properties of some systems (N2O4 / MMH) without it."""
        return self.solve_lines(lines, ("spim", "app", "aeat", "vmoc"), ("ppp", "ttt", "vlm"),
                                printed=True)

    def problem_lines(self, pb, kinds, transport=True):
        """CEA's input for the problem with the stations of these kinds
        (this build of CEA holds at most 8 columns: a problem is asked in
        two runs)."""
        out = ["reac"]
        for k, (r, m) in enumerate(zip(pb.system.reactants, cs.mass_percent(pb.weights))):
            if m > 0.0:
                out.append(" name R%d %s wt%%=%r h,kj/mol=%r t(k)=%r"
                           % (k + 1, r.formula, m, r.h_kj_mol, r.t_k))
        if pb.mode == "shifting":
            kind = "equilibrium"
        else:
            nfz = 1 if pb.mode == "frozen" else (3 if pb.cr else 2)
            kind = "frozen nfz=%d" % nfz
        st = [(k, a) for k, a in pb.stations() if k in kinds]
        out.append("prob case=x, rocket %s p,bar=%r," % (kind, pb.pc_psi * BAR_PER_PSI))
        for k, key in (("pressure_ratio", "pi/p"), ("subsonic", "subar"), ("supersonic", "supar")):
            values = [a for kk, a in st if kk == k]
            if values:
                out.append("   %s=%s," % (key, ",".join("%r" % a for a in values)))
        if pb.cr:
            out.append("   fac ac/at=%r," % pb.cr)
        out += ["   ", "output siunits%s" % (" transport" if transport else ""), "end"]
        return out

    def run_problem(self, pb):
        """One dict per station (None where CEA gives nothing there), and
        CEA's C*; (None, None) where it finds no solution."""
        stations = pb.stations()
        head = 3 if pb.cr else 2
        rows = [None] * len(stations)
        cstar = None
        for kinds in (("pressure_ratio",), ("subsonic", "supersonic")):
            columns = list(range(head)) + [i for i, (k, a) in enumerate(stations) if k in kinds]
            py = self.py_cea
            t = py.trpts
            for name in ("vis", "confro", "coneql", "prfro", "preql"):
                getattr(t, name)[:] = 0.0
            py.rockt.vmoc[:] = 0.0
            r, p = self._solve(self.problem_lines(pb, kinds))
            if not float(r.cstr) > 0.0:
                return None, None
            cstar = float(r.cstr)
            # Where CEA's frozen flow stops (more than 50 K below the
            # interval of a condensed product), its arrays beyond the last
            # station it reached hold the numbers of its equilibrium pass:
            # only its printed report tells how many it reached (the
            # values of its last "MACH NUMBER" line).
            with open(os.path.join(self.prefix.strip(), "f.out"), errors="replace") as f:
                mach = [ln for ln in f if ln.startswith(" MACH NUMBER")]
            asked = len(columns)
            columns = columns[:len(mach[-1].split()) - 2] if mach else []
            if kinds == ("pressure_ratio",):
                # Frozen at the throat, CEA leaves out the pressure ratios
                # below the throat's as it does the subsonic area ratios: its
                # columns are matched to ours by their pressures.
                matched = list(range(head))
                for i in range(head, len(columns)):
                    app = float(p.ppp[0]) / float(p.ppp[i]) if p.ppp[i] > 0.0 else 0.0
                    match = [c for c in columns[head:] if app > 0.0
                             and abs(app / stations[c][1] - 1.0) < 1e-5]
                    matched.append(match[0] if match else None)
                columns = matched
            # (Its area ratio at the last station before such a stop is not
            # that station's: 20.46 for 2.046 at pressure ratio 10.)
            cut = len(columns) < asked
            for i, col in enumerate(columns):
                if col is None:
                    continue
                kind = stations[col][0]
                if not (p.ppp[i] > 0.0 and p.ttt[i] > 0.0):
                    continue
                row = {"p_atm": float(p.ppp[i]) / ATM_BAR, "t_k": float(p.ttt[i]),
                       "mach": float(r.vmoc[i]), "area_ratio": float(r.aeat[i]),
                       "isp_s": float(r.spim[i]) / G0,
                       "visc_upas": float(t.vis[i]) * 100.0, "cond_fr": float(t.confro[i]) * 0.1,
                       "pr_fr": float(t.prfro[i])}
                if pb.mode == "shifting":
                    row["cond_eq"] = float(t.coneql[i]) * 0.1
                    row["pr_eq"] = float(t.preql[i])
                if kind in ("supersonic", "pressure_ratio") and not row["isp_s"] > 0.0:
                    continue
                if cut and i == len(columns) - 1:
                    row["area_ratio"] = None
                if rows[col] is None:
                    rows[col] = row
        return rows, cstar


def reference_rows(pb, rows, cstar):
    out = []
    for i, (kind, param) in enumerate(pb.stations()):
        base = [pb.system.name, pb.label, pb.mode, "%r" % pb.cr, "%r" % pb.pc_psi, i, kind,
                "%r" % param]
        res = rows[i] if rows else None
        vals = []
        for k in HEADING[8:]:
            if k == "cstar_m_s":
                v = cstar if res is not None else None
            else:
                v = res.get(k) if res is not None else None
            vals.append("" if v is None or not (v > 0.0) else "%.10g" % v)
        out.append(base + vals)
    return out


def read_reference(path):
    """{problem key: [station dict or None]}"""
    out = {}
    with open(path) as f:
        lines = [ln for ln in f if not ln.startswith("#")]
    for row in csv.DictReader(lines):
        key = (row["system"], row["mixture"], row["mode"], float(row["cr"]), float(row["pc_psi"]))
        vals = {k: float(row[k]) for k in HEADING[8:] if row[k] != ""}
        out.setdefault(key, []).append(vals if "p_atm" in vals else None)
    return out


# --- the calculator ------------------------------------------------------------

def deck(pbs, transport):
    lines = cs.propellant_lines(pbs[0].system, pbs[0].weights)
    at = []
    for pb in pbs:
        lines.append("")
        at.append(len(lines) + 1)
        lines.append("EQ" if pb.mode == "shifting" else "FR")
        lines.append("+chamber_pressure %r psi" % pb.pc_psi)
        if pb.cr:
            lines.append("+contraction_ratio %r" % pb.cr)
        if pb.mode == "frozen_throat":
            lines.append("+freeze_at throat")
        for kind, param in pb.stations():
            if kind in ("pressure_ratio", "subsonic", "supersonic"):
                name = {"pressure_ratio": "pressure_ratio", "subsonic": "subsonic_area_ratio",
                        "supersonic": "supersonic_area_ratio"}[kind]
                lines.append("+%s %r" % (name, param))
        if transport:
            lines.append("+transport")
    return "\n".join(lines) + "\n", at


ROWS = {"Pressure (atm)": "p_atm", "Temperature (K)": "t_k", "Mach number": "mach",
        "Area ratio": "area_ratio", "Isp/g (s)": "isp_s", "Cf": "cf",
        "Velocity (m/s)": "u", "Viscosity (uPa s)": "visc_upas",
        "Conductivity, frozen (W/(m K))": "cond_fr", "Prandtl, frozen": "pr_fr",
        "Conductivity, equilibrium (W/(m K))": "cond_eq", "Prandtl, equilibrium": "pr_eq"}


def parse_report(text):
    """[{"cstar_m_s": .., "columns": n, "stations": [dict per column]}] per block."""
    blocks, cur = [], None
    for line in text.split("\n"):
        if line.startswith("Frozen expansion") or line.startswith("Shifting-equilibrium"):
            cur = {"stations": None, "columns": 0}
            blocks.append(cur)
            continue
        if cur is None or not line.strip():
            continue
        if cur["stations"] is None and line.startswith(" "):
            n = len([w for w in line.split("  ") if w.strip()])
            cur["columns"] = n
            cur["stations"] = [{} for _ in range(n)]
            continue
        if line.startswith("C* (m/s)"):
            cur["cstar_m_s"] = float(line.split()[-1])
            continue
        for label, key in ROWS.items():
            if line.startswith(label + "  "):
                vals = [float(w) for w in line[len(label):].split()]
                n = cur["columns"]
                first = n - len(vals)
                for k, v in enumerate(vals):
                    cur["stations"][first + k][key] = v
                break
    return blocks


class Ours(cs.Ours):
    def __init__(self, cpropep, data_dir):
        cs.Ours.__init__(self, cpropep, os.path.join(data_dir, "thermo.dat"))
        self.trans_dat = os.path.join(data_dir, "trans.dat")

    def folder(self, system):
        d = cs.Ours.folder(self, system)
        if os.path.exists(self.trans_dat) and not os.path.exists(os.path.join(d, "trans.dat")):
            shutil.copy(self.trans_dat, os.path.join(d, "trans.dat"))
        return d

    def run_problems(self, pbs, transport):
        """{key: block} for the solved, {key: message} for the failed."""
        d = self.folder(pbs[0].system)
        path = os.path.join(d, "deck")
        done, failed = {}, {}
        todo = list(pbs)
        while todo:
            text, at = deck(todo, transport)
            with open(path, "w") as f:
                f.write(text)
            run = subprocess.run([os.path.join(d, "cpropep"), "-f", path],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            err = run.stderr.decode(errors="replace").strip()
            if run.returncode == 0:
                blocks = parse_report(run.stdout.decode(errors="replace"))
                for pb, b in zip(todo, blocks):
                    done[pb.key()] = b
                break
            import re
            m = re.match(r".*?:(\d+): no solution", err) if run.returncode == 3 else None
            line = int(m.group(1)) if m else -1
            if line in at:
                k = at.index(line)
                failed[todo[k].key()] = err
                todo = todo[:k] + todo[k + 1:]
                continue
            for pb in todo:
                failed[pb.key()] = "exit status %d: %s" % (run.returncode, err)
            break
        return done, failed


def compare(pbs, reference, ours_blocks, failed, transport, out=print, worst_out=None):
    """Worst deviations per value; returns the number of faults (and fills
    worst_out, a dict, with the worst deviation of each value)."""
    worst = {k: (0.0, "") for k in LIMITS}
    faults = []
    counted = 0
    for pb in pbs:
        ref = reference.get(pb.key())
        if pb.key() in failed:
            if ref and any(ref) and pb.cea_usable():
                faults.append("%s: ours failed where CEA succeeds: %s" % (pb.where(),
                                                                          failed[pb.key()]))
            elif not pb.cea_usable():
                faults.append("%s: ours failed: %s" % (pb.where(), failed[pb.key()]))
            continue
        b = ours_blocks.get(pb.key())
        if b is None:
            faults.append("%s: no result block" % pb.where())
            continue
        st = b["stations"]
        kinds = pb.stations()
        if len(st) != len(kinds):
            faults.append("%s: %d columns for %d stations" % (pb.where(), len(st), len(kinds)))
            continue
        # Soundness of ours on its own: pressures falling from the chamber
        # through the subsonic stations, the throat and the supersonic ones.
        order = sorted(range(len(kinds)), key=lambda i: -st[i]["p_atm"])
        if not all(st[i]["t_k"] > 0 for i in order):
            faults.append("%s: unsound temperatures" % pb.where())
        for i, (kind, param) in enumerate(kinds):
            if kind == "supersonic" and abs(st[i]["area_ratio"] / param - 1.0) > 1e-9:
                faults.append("%s: area ratio %r for %r" % (pb.where(), st[i]["area_ratio"], param))
        pressures = [st[i]["p_atm"] for i, (k, a) in enumerate(kinds)
                     if k in ("chamber", "injector", "combustor_end", "throat")]
        if not all(a > b for a, b in zip(pressures, pressures[1:])):
            faults.append("%s: pressures not falling: %r" % (pb.where(), pressures))
        if pb.mode == "frozen" and pb.cr:
            # Frozen at the injector face: Isp as that of the infinite-area
            # chamber at the injector's pressure, or just below it.
            iac = ours_blocks.get((pb.system.name, pb.label, pb.mode, 0.0, pb.pc_psi))
            if iac:
                for i, (kind, param) in enumerate(kinds):
                    if kind != "supersonic":
                        continue
                    j = [k for k, (kk, a) in enumerate(Problem.stations(
                        Problem(pb.system, pb.label, pb.weights, pb.mode, 0.0, pb.pc_psi)))
                         if kk == kind and a == param][0]
                    ratio = st[i]["isp_s"] / iac["stations"][j]["isp_s"]
                    if not 0.99 <= ratio <= 1.0 + 1e-9:
                        faults.append("%s: frozen Isp %r against %r with an infinite area"
                                      % (pb.where() + " eps %g" % param, st[i]["isp_s"],
                                         iac["stations"][j]["isp_s"]))
        if not pb.cea_usable() or not ref:
            continue
        counted += 1
        if ref[0] is not None and "cstar_m_s" in ref[0]:
            check(worst, faults, pb, "cstar_m_s", b["cstar_m_s"], ref[0]["cstar_m_s"], "")
        for i, (kind, param) in enumerate(kinds):
            r = ref[i] if i < len(ref) else None
            if r is None:
                continue
            o = st[i]
            at = " %s %g" % (kind, param)
            if kind in ("supersonic", "pressure_ratio"):
                check(worst, faults, pb, "isp_s", o["isp_s"], r["isp_s"], at)
                check(worst, faults, pb, "cf", o["cf"], r["isp_s"] * G0 / r["cstar_m_s"], at)
                check(worst, faults, pb, "pe_atm", o["p_atm"], r["p_atm"], at)
            if kind == "pressure_ratio":
                if "area_ratio" in r:
                    check(worst, faults, pb, "pr_area", o["area_ratio"], r["area_ratio"], at)
            if kind == "combustor_end":
                check(worst, faults, pb, "end_p", o["p_atm"], r["p_atm"], at)
            if kind == "subsonic":
                check(worst, faults, pb, "sub_p", o["p_atm"], r["p_atm"], at)
                check(worst, faults, pb, "sub_t", o["t_k"], r["t_k"], at)
                check(worst, faults, pb, "sub_mach", o["mach"], r["mach"], at)
            if transport:
                for k, ok in (("visc", "visc_upas"), ("cond_fr", "cond_fr"), ("pr_fr", "pr_fr"),
                              ("cond_eq", "cond_eq"), ("pr_eq", "pr_eq")):
                    if ok in r and ok in o:
                        check(worst, faults, pb, k, o[ok], r[ok], at)
    if worst_out is not None:
        worst_out.update({k: v[0] for k, v in worst.items()})
        worst_out["problems"] = len(pbs)
        worst_out["compared"] = counted
    out("%d problems, %d compared with CEA" % (len(pbs), counted))
    for k in LIMITS:
        if not transport and k in ("visc", "cond_fr", "pr_fr", "cond_eq", "pr_eq"):
            continue
        out("  %-32s limit %-6g worst %.2e %s" % (TITLES[k], LIMITS[k], worst[k][0], worst[k][1]))
    for f in faults[:40]:
        out("FAULT " + f)
    if len(faults) > 40:
        out("... %d faults in all" % len(faults))
    return len(faults)


def check(worst, faults, pb, key, mine, cea, at):
    dev = abs(mine / cea - 1.0) if cea else float("inf")
    if dev > worst[key][0]:
        worst[key] = (dev, pb.where() + at)
    if not dev <= LIMITS[key]:
        faults.append("%s%s: %s %r vs CEA %r (%.2e)" % (pb.where(), at, TITLES[key], mine, cea,
                                                        dev))
