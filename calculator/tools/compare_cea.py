#!/usr/bin/python3
"""Compares the calculator with NASA CEA on the propellant systems of
cea_systems.py (aluminium, magnesium, boron, chlorine, fluorine, potassium,
cryogenic and storable liquids, ions on).

Usage: compare_cea.py CPROPEP [options]
  CPROPEP            the built calculator; it is copied into a temporary
                     folder per system with the data file and a propellant
                     list of the system's reactants, and run on decks
                     ("cpropep -f"), one deck per mixture and ions setting
  --thermo FILE      the data file (default: thermo.dat beside CPROPEP)
  --systems A,B,...  only these systems (default: all; --list names them)
  --reference CSV    CEA's numbers from this file (made by
                     make_cea_systems.py) instead of running CEA afresh
                     through rocketcea (importable by /usr/bin/python3 only)
  --pressures A,B    chamber pressures, psi (default 100,250,500,1000)
  --area-ratios A,B  area ratios (default 3,8,20,40)
  --sample N         every N-th point only
  --dense N          N mixtures per system, evenly spaced by mass fractions
                     between its first and last (with CEA run afresh only)
  --jobs N           calculator runs side by side (default 4)
  --show N           points listed per kind of finding (default 10)
  --keep DIR         keeps the calculator's run folders in DIR/<system>/:
                     binary, data, propellant list, the last deck of each
                     mixture and a deck of each failed problem alone
                     (deck<k>_failed<n>), to rerun by hand
  --list             lists the systems and stops
  --markdown         ends with a table of the worst deviations per system

Where CEA's throat is not the sonic point (its throat Mach number off 1 by
more than 1e-4, or not given, as near a phase change), CEA's results are
taken with the throat moved to the pressure ratio of most mass flux and the
exit to the area ratio over that throat, all from CEA's own states (the
reference data marks such rows "sonic").

Prints, per system and result (Isp, C*, Cf, exit pressure, chamber
temperature), the worst relative deviation from CEA and where, over the
points where CEA gives a full result; every point where ours fails while
CEA succeeds, and every point where ours fails while CEA gives no full
result (ours must answer there too). Every result of ours is checked for
soundness: finite and positive, pressures and temperatures falling through
the nozzle, frozen Isp not above shifting Isp at area ratios from 5.

When CEA is run afresh, also the worst deviations of further report values
(gamma, sound speed, density, enthalpy, entropy, Cp, Mach number, vacuum
Isp); and a point beyond a limit is asked of CEA again at our throat's and
exit's pressure ratios: where CEA finds more mass flux at our throat than
at its own (its throat is not the sonic point, as near a phase change) and
there agrees with ours, the point is listed as CEA's miss and not counted.

Exit status 0 when every deviation is within its limit and there is no
failure and no unsound result, 1 otherwise, 2 for a bad command line or
when CEA cannot be run.
"""
import csv
import os
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cea_systems as cs  # noqa: E402


def read_reference(path):
    """({point key: CEA's results (None: no solution)},
    {system name: fingerprint of its definition when the data was made})"""
    out, made_from = {}, {}
    with open(path) as f:
        lines = list(f)
    for line in lines:
        if line.startswith("# definition "):
            name, digest = line.split()[2:4]
            made_from[name] = digest
    rows = csv.DictReader(line for line in lines if not line.startswith("#"))
    for row in rows:
        key = (row["system"], row["mixture"], row["ions"] == "1", row["mode"],
               float(row["eps"]), float(row["pc_psi"]))
        if row["cstar_m_s"] == "":
            out[key] = None
            continue
        out[key] = {k: (float(row[k]) if row[k] != "" else None)
                    for k in ("isp_s", "cstar_m_s", "cf", "pe_atm", "tc_k", "tt_k", "te_k")}
        out[key]["refined"] = row["throat"] == "sonic"
    return out, made_from


def reference_row(point, res):
    """CSV row of CEA's results at one point (make_cea_systems.py)."""
    vals = []
    for k in ("isp_s", "cstar_m_s", "cf", "pe_atm", "tc_k", "tt_k", "te_k"):
        v = None if res is None else res[k]
        vals.append("" if v is None else "%.10g" % v)
    refined = "sonic" if res is not None and res.get("refined") else ""
    return [point.system.name, point.label, "1" if point.ions else "0", point.mode,
            "%g" % point.eps, "%g" % point.pc_psi] + vals + [refined]


REFERENCE_HEADING = ["system", "mixture", "ions", "mode", "eps", "pc_psi", "isp_s",
                     "cstar_m_s", "cf", "pe_atm", "tc_k", "tt_k", "te_k", "throat"]


def run_ours(ours, pts, jobs):
    """Our results for the points: ({key: dict}, {key: message})."""
    by_mixture = {}
    for p in pts:
        by_mixture.setdefault((p.system.name, p.label, p.ions), []).append(p)
    groups = list(by_mixture.values())
    for g in groups:
        ours.folder(g[0].system)  # made before the threads start
    done, failed = {}, {}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        names = ["deck%d" % k for k in range(len(groups))]
        for d, f in pool.map(ours.run_mixture, groups, names):
            done.update(d)
            failed.update(f)
    return done, failed


def cea_throat_off(runner, point, mine):
    """Why a point beyond a limit is CEA's own miss, or None: CEA asked
    for our throat's and exit's pressure ratios finds at our throat a mass
    flux at least as large as at its own throat (so its own throat is not
    the sonic point, the least area), and there its C*, its Isp at our exit
    pressure and its exit area over our throat's all agree with ours."""
    a = runner.at_pressure_ratios(point, mine["pc"] / mine["pt"], mine["pc"] / mine["pe_atm"])
    if a is None or not a["throat_area"] <= 1.0 + 1e-9:
        return None
    cstar = abs(mine["cstar_m_s"] / a["cstar_m_s"] - 1.0)
    isp = abs(mine["isp_s"] / a["isp_s"] - 1.0)
    area = abs(a["exit_area"] / a["throat_area"] / point.eps - 1.0)
    if not (cstar <= cs.LIMITS["cstar_m_s"] and isp <= cs.LIMITS["isp_s"] and area <= 1e-4):
        return None
    return ("CEA's area at our throat %.7g of its throat's; at our pressure ratios its C* is "
            "%.1e off ours, its Isp %.1e, its exit area over our throat's %.1e off the area ratio"
            % (a["throat_area"], cstar, isp, area))


def main(argv):
    args = list(argv)
    opts = {"--thermo": None, "--systems": None, "--reference": None, "--sample": "1",
            "--jobs": "4", "--show": "10", "--pressures": None, "--area-ratios": None,
            "--dense": None, "--keep": None}
    listing = "--list" in args
    if listing:
        args.remove("--list")
    markdown = "--markdown" in args
    if markdown:
        args.remove("--markdown")
    table = []
    positional = []
    while args:
        a = args.pop(0)
        if a in opts:
            if not args:
                print("compare_cea.py: %s needs a value" % a, file=sys.stderr)
                return 2
            opts[a] = args.pop(0)
        elif a.startswith("--"):
            print("compare_cea.py: unknown option %s" % a, file=sys.stderr)
            return 2
        else:
            positional.append(a)
    if listing:
        for s in cs.SYSTEMS:
            print("%-16s %s: %d mixtures" % (s.name, s.what, len(s.mixtures)))
        return 0
    if len(positional) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    cpropep = positional[0]
    thermo = opts["--thermo"] or os.path.join(os.path.dirname(os.path.abspath(cpropep)),
                                              "thermo.dat")
    systems = cs.SYSTEMS
    if opts["--systems"]:
        try:
            systems = [cs.system_named(n) for n in opts["--systems"].split(",")]
        except KeyError as e:
            print("compare_cea.py: unknown system %s (--list names them)" % e, file=sys.stderr)
            return 2
    sample, jobs, show = int(opts["--sample"]), int(opts["--jobs"]), int(opts["--show"])
    if opts["--dense"]:
        if opts["--reference"]:
            print("compare_cea.py: --dense needs CEA run afresh, not --reference",
                  file=sys.stderr)
            return 2
        systems = [cs.densified(s, int(opts["--dense"])) for s in systems]

    try:
        pressures = ([float(x) for x in opts["--pressures"].split(",")]
                     if opts["--pressures"] else cs.PRESSURES_PSI)
        area_ratios = ([float(x) for x in opts["--area-ratios"].split(",")]
                       if opts["--area-ratios"] else cs.AREA_RATIOS)
    except ValueError:
        print("compare_cea.py: bad number in --pressures or --area-ratios", file=sys.stderr)
        return 2
    pts = []
    for s in systems:
        pts += cs.points(s, pressures, area_ratios)
    pts = pts[::sample]

    if opts["--reference"]:
        reference, made_from = read_reference(opts["--reference"])
        changed = [s.name for s in systems if made_from.get(s.name) != cs.fingerprint(s)]
        if changed:
            print("compare_cea.py: %s was made from other definitions of %s; remake it with "
                  "make_cea_systems.py" % (opts["--reference"], ", ".join(changed)),
                  file=sys.stderr)
            return 2
        missing = [p for p in pts if p.key() not in reference]
        if missing:
            print("compare_cea.py: %s has no row for %d points (first: %s); remake it with "
                  "make_cea_systems.py" % (opts["--reference"], len(missing), missing[0].where()),
                  file=sys.stderr)
            return 2
        cea = {p.key(): reference[p.key()] for p in pts}
        source = opts["--reference"]
    else:
        try:
            runner = cs.Cea()
        except ImportError as e:
            print("compare_cea.py: cannot run NASA CEA (%s); rocketcea is importable by "
                  "/usr/bin/python3 only" % e, file=sys.stderr)
            return 2
        cea = {p.key(): runner.run(p) for p in pts}
        source = "NASA CEA (rocketcea), run now"
    if opts["--reference"]:
        runner = None

    ours = cs.Ours(cpropep, thermo)
    try:
        done, failed = run_ours(ours, pts, jobs)
    finally:
        if opts["--keep"]:
            for name, folder in ours.folders.items():
                dest = os.path.join(opts["--keep"], name)
                shutil.rmtree(dest, ignore_errors=True)
                shutil.copytree(folder, dest)
        ours.close()

    print("Calculator %s against %s" % (cpropep, source))
    print("limits: " + ", ".join("%s %g" % (cs.TITLES[k], cs.LIMITS[k]) for k in cs.RESULTS))
    bad = 0
    total = {"points": 0, "full": 0}
    overall = {k: (0.0, "") for k in cs.RESULTS}
    for s in systems:
        sp = [p for p in pts if p.system is s]
        worst = {k: (0.0, "") for k in cs.RESULTS}
        worst_more = {}
        beyond, fails, fails_no_ref, unsound, cea_off = [], [], [], [], []
        full = partial = none = refined = 0
        for p in sp:
            c = cea[p.key()]
            has_full = c is not None and c["isp_s"] is not None
            if has_full:
                full += 1
                refined += bool(c.get("refined"))
            elif c is not None:
                partial += 1
            else:
                none += 1
            if p.key() in failed:
                (fails if has_full else fails_no_ref).append((p, failed[p.key()]))
                continue
            mine = done[p.key()]
            wrong = cs.soundness(mine, p)
            # Frozen Isp at most the shifting one at the same point: CEA
            # itself has frozen above shifting at area ratios 1.5 (by up to
            # 1.3% on these systems) and 3 (0.18%), never from 4 on (over 40
            # mixtures per system, 100 to 1,000 psi).
            if p.mode == "frozen" and p.eps >= 5.0:
                other = done.get(p.key()[:3] + ("shifting",) + p.key()[4:])
                if other and not mine["isp_s"] <= other["isp_s"] * (1 + 1e-9):
                    wrong.append("frozen Isp %.10g above shifting Isp %.10g"
                                 % (mine["isp_s"], other["isp_s"]))
            if wrong:
                unsound.append((p, "; ".join(wrong)))
            if not has_full:
                continue
            devs = {k: abs(mine[k] / c[k] - 1.0) for k in cs.RESULTS}
            over = [k for k in cs.RESULTS if not devs[k] <= cs.LIMITS[k]]
            why = cea_throat_off(runner, p, mine) if over and runner else None
            if why:
                cea_off.append((p, why))
            for k in cs.RESULTS:
                if why and k in over:
                    continue  # CEA's own miss, shown apart
                if devs[k] > worst[k][0]:
                    worst[k] = (devs[k], p.where())
                if k in over:
                    beyond.append((p, "%s %.10g vs CEA %.10g (%.2g)" % (cs.TITLES[k], mine[k],
                                                                        c[k], devs[k])))
            for k, v in c.get("report", {}).items():
                # CEA leaves gamma and sound speed 0 at a throat where two
                # phases of a substance coexist.
                if k not in mine or v == 0.0:
                    continue
                dev = abs(mine[k] / v - 1.0)
                if dev >= worst_more.get(k, (0.0, ""))[0]:
                    worst_more[k] = (dev, p.where())
        total["points"] += len(sp)
        total["full"] += full
        print()
        print("%s (%s): %d points, CEA full at %d (its throat put at the sonic point at %d), "
              "throat only at %d, no solution at %d"
              % (s.name, s.what, len(sp), full, refined, partial, none))
        for k in cs.RESULTS:
            dev, where = worst[k]
            print("  %-20s worst %.2e%s  %s" % (cs.TITLES[k], dev,
                                                " BEYOND" if dev > cs.LIMITS[k] else "", where))
            if dev > overall[k][0]:
                overall[k] = (dev, where)
        if worst_more:
            print("  further report values (no limits): " + ", ".join(
                "%s %.1e" % (k, worst_more[k][0]) for k in cs.REPORT_VALUES if k in worst_more))
        for title, found in (("beyond a limit where CEA's own throat or exit is off (CEA at our "
                              "pressure ratios agrees; not counted)", cea_off),
                             ("beyond a limit", beyond),
                             ("ours fails, CEA succeeds", fails),
                             ("ours fails, CEA gives no full result", fails_no_ref),
                             ("ours unsound", unsound)):
            if found:
                print("  %d %s:" % (len(found), title))
                for p, why in found[:show]:
                    print("    %s: %s" % (p.where(), why))
        bad += len(beyond) + len(fails) + len(fails_no_ref) + len(unsound)
        table.append("| %s | %d | %d | %s | %d | %d | %d | %d |" % (
            s.name, len(sp), full, " | ".join("%.1e" % worst[k][0] for k in cs.RESULTS),
            len(cea_off), len(fails), len(fails_no_ref), len(unsound)))
    print()
    print("all systems: %d points, %d with full CEA results" % (total["points"], total["full"]))
    for k in cs.RESULTS:
        print("  %-20s worst %.2e  %s" % (cs.TITLES[k], overall[k][0], overall[k][1]))
    if markdown:
        print()
        print("| system | points | CEA full | " + " | ".join(cs.TITLES[k] for k in cs.RESULTS) +
              " | CEA's throat off | ours fails, CEA full | ours fails, CEA not full | unsound |")
        print("|---" * (len(cs.RESULTS) + 7) + "|")
        for line in table:
            print(line)
    print("%s" % ("all within the limits" if bad == 0 else "%d findings" % bad))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
