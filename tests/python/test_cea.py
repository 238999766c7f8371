"""rocket() against NASA CEA (Debian's rocketcea) at a handful of points, frozen at the
chamber and in shifting equilibrium, fed the same formulas and enthalpies as fed.
CEA is run at full precision: input lines of its own with pressures in bar and SI
output, every output cleared before each point."""
import os
import sys

import numpy as np
import pytest

import perf_table as pt

pytest.importorskip("rocketcea", reason="rocketcea (NASA CEA) is not installed "
                    "(Debian: apt-get install rocketcea)")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "calculator", "tools"))
import cea_run  # noqa: E402

CEA = cea_run.Runner()

G0 = 9.80665
BAR_PER_PSI = 0.06894757293168361
LIMITS = {"isp": 5e-5, "cf": 5e-5, "cstar": 1e-5, "p_exit": 2e-4}

# oxidiser, its feed temperature (K), fuel, O/F, chamber pressure (psi), area ratio, model
POINTS = [
    (1, 298.15, 2, 7.0, 300.0, 5.0, "frozen"),
    (1, 298.15, 2, 7.0, 300.0, 5.0, "shifting"),
    (1, 298.15, 2, 6.0, 1000.0, 40.0, "shifting"),
    (1, 298.15, 3, 8.0, 100.0, 3.0, "frozen"),
    (1, 298.15, 3, 8.0, 100.0, 3.0, "shifting"),
    (157, 298.15, 107, 2.2, 500.0, 20.0, "frozen"),
    (157, 298.15, 107, 2.2, 500.0, 20.0, "shifting"),
    (158, 90.17, 160, 2.6, 750.0, 10.0, "shifting"),
]


def cea(ox, ox_t, fuel, of, pc_psi, eps, model):
    """CEA's Isp (s), Cf, C* (m/s) and exit pressure (atm), or None without a full result."""
    lines = ["reac"]
    for k, (p, t, share) in enumerate(((ox, ox_t, of / (of + 1.0)), (fuel, 298.15, 1.0 / (of + 1.0)))):
        formula = " ".join(f"{s} {c!r}" for s, c in p.elements.items())
        lines.append(f" name R{k + 1} {formula} wt%={float('%.12g' % (100 * share))!r} "
                     f"h,kj/mol={p.enthalpy!r} t(k)={t!r}")
    kind = "frozen nfz=1" if model == "frozen" else "equilibrium"
    lines += [f"prob case=x, rocket {kind} p,bar={pc_psi * BAR_PER_PSI!r}, supar={eps!r},",
              "   ", "output siunits", "end"]
    r, p = CEA.solve_lines(lines, ("spim", "app", "aeat"), ("ppp", "ttt"))
    if not (r.spim[2] > 0 and r.cstr > 0 and p.ppp[2] > 0 and abs(r.aeat[2] - eps) < 1e-3 * eps):
        return None
    isp = float(r.spim[2]) / G0
    cstar = float(r.cstr)
    return {"isp": isp, "cstar": cstar, "cf": isp * G0 / cstar, "p_exit": float(p.ppp[2]) / 1.01325}


@pytest.mark.parametrize("point", POINTS, ids=lambda p: "-".join(map(str, p)))
def test_rocket_against_cea(point):
    ox, ox_t, fuel, of, pc, eps, model = point
    reference = cea(pt.propellant(ox), ox_t, pt.propellant(fuel), of, pc, eps, model)
    assert reference is not None, "CEA gives no full result here: choose another point"
    r = pt.rocket(ox, fuel, of, pc, eps, model=model)
    ours = {"isp": r.isp, "cstar": r.cstar, "cf": r.cf, "p_exit": r.exit.p}
    for name, limit in LIMITS.items():
        deviation = abs(float(ours[name]) / reference[name] - 1.0)
        assert deviation <= limit, (name, float(ours[name]), reference[name], deviation)


def test_a_grid_in_one_call_against_cea():
    """A whole call's points, each against CEA (shifting, where CEA converges at every
    grid point)."""
    of = np.array([2.0, 4.0, 6.0, 9.0])
    pc = np.array([150.0, 600.0])
    r = pt.rocket(1, 2, of[:, None], pc, 12.0, model="shifting")
    for i, o in enumerate(of):
        for j, p in enumerate(pc):
            reference = cea(pt.propellant(1), 298.15, pt.propellant(2), o, p, 12.0, "shifting")
            assert abs(r.isp[i, j] / reference["isp"] - 1) <= LIMITS["isp"]
            assert abs(r.cstar[i, j] / reference["cstar"] - 1) <= LIMITS["cstar"]


# --- a finite-area combustor, freezing at the throat, an exit by its pressure ratio,
# transport properties ---------------------------------------------------------------

FEED_K = {158: 90.17, 136: 20.27}  # the cryogens' feed temperatures; the others 298.15 K
TRANSPORT_LIMITS = {"viscosity": 1e-4, "conductivity_frozen": 1e-4, "prandtl_frozen": 1e-4,
                    "conductivity_equilibrium": 5e-4, "prandtl_equilibrium": 5e-4}
# Beyond LIMITS: the pressure at the combustor end and the area ratio at an exit set by its
# pressure ratio (CEA's tolerance on its area ratios near the throat).
STATION_LIMITS = {"p": 1e-4, "area_ratio": 2e-4}

# oxidiser, fuel, O/F, chamber (injector) pressure (psi), exit (("area", A/At) or
# ("pressure", pc/pe)), contraction ratio (None: infinite area), model
EXTENDED = [
    (158, 136, 6.0, 1000.0, ("area", 40.0), 3.0, "shifting"),
    (158, 136, 4.0, 300.0, ("pressure", 200.0), None, "throat"),
    (158, 136, 5.0, 100.0, ("area", 10.0), None, "frozen"),
    (1, 2, 7.0, 300.0, ("pressure", 50.0), 1.5, "shifting"),
    (1, 2, 7.0, 500.0, ("area", 10.0), None, "throat"),
    (1, 2, 4.0, 300.0, ("pressure", 100.0), 2.0, "throat"),
    (1, 2, 5.0, 300.0, ("pressure", 50.0), None, "frozen"),
    (157, 107, 2.2, 500.0, ("area", 20.0), 5.0, "shifting"),
]


def cea_stations(ox, fuel, of, pc_psi, exit, cr, model):
    """CEA's problem with transport, at full precision: its C*, and per station (chamber or
    injector, [combustor end], throat, exit) p (atm), area ratio, Isp (s) and the transport
    properties (uPa s, W/(m K)); None without a full result."""
    lines = ["reac"]
    for k, (p, share) in enumerate(((ox, of / (of + 1.0)), (fuel, 1.0 / (of + 1.0)))):
        formula = " ".join(f"{s} {c!r}" for s, c in p.elements.items())
        lines.append(f" name R{k + 1} {formula} wt%={float('%.12g' % (100 * share))!r} "
                     f"h,kj/mol={p.enthalpy!r} t(k)={FEED_K.get(p.number, 298.15)!r}")
    if model == "shifting":
        kind = "equilibrium"
    else:
        kind = "frozen nfz=%d" % (1 if model == "frozen" else (3 if cr else 2))
    lines.append(f"prob case=x, rocket {kind} p,bar={pc_psi * BAR_PER_PSI!r},")
    lines.append(f"   {'supar' if exit[0] == 'area' else 'pi/p'}={exit[1]!r},")
    if cr:
        lines.append(f"   fac ac/at={cr!r},")
    lines += ["   ", "output siunits transport", "end"]
    # Printed output on: without it this build of CEA reads past the end of its scratch
    # file in the transport properties of some systems.
    r, p = CEA.solve_lines(lines, ("spim", "app", "aeat", "vmoc"), ("ppp", "ttt"),
                           ("vis", "confro", "coneql", "prfro", "preql"), printed=True)
    t = CEA.py_cea.trpts
    count = 4 if cr else 3
    if not (r.cstr > 0 and r.spim[count - 1] > 0 and all(p.ppp[i] > 0 for i in range(count))):
        return None
    if exit[0] == "area" and abs(r.aeat[count - 1] - exit[1]) > 1e-3 * exit[1]:
        return None
    stations = []
    for i in range(count):
        s = {"p": float(p.ppp[i]) / 1.01325, "area_ratio": float(r.aeat[i]),
             "viscosity": float(t.vis[i]) * 100.0, "conductivity_frozen": float(t.confro[i]) * 0.1,
             "prandtl_frozen": float(t.prfro[i])}
        if model == "shifting":
            s["conductivity_equilibrium"] = float(t.coneql[i]) * 0.1
            s["prandtl_equilibrium"] = float(t.preql[i])
        stations.append(s)
    isp = float(r.spim[count - 1]) / G0
    cstar = float(r.cstr)
    return {"isp": isp, "cstar": cstar, "cf": isp * G0 / cstar,
            "p_exit": stations[-1]["p"], "stations": stations}


@pytest.mark.parametrize("point", EXTENDED, ids=lambda p: "-".join(map(str, p)))
def test_rocket_problems_beyond_one_exit_against_cea(point):
    ox, fuel, of, pc, exit, cr, model = point
    reference = cea_stations(pt.propellant(ox), pt.propellant(fuel), of, pc, exit, cr, model)
    assert reference is not None, "CEA gives no full result here: choose another point"
    by_area = exit[0] == "area"
    r = pt.rocket(ox, fuel, of, pc, exit[1] if by_area else None,
                  pressure_ratio=None if by_area else exit[1], contraction_ratio=cr,
                  model=model, transport=True)
    assert r.ok, r.error
    ours = {"isp": r.isp, "cstar": r.cstar, "cf": r.cf, "p_exit": r.exit.p}
    for name, limit in LIMITS.items():
        deviation = abs(float(ours[name]) / reference[name] - 1.0)
        assert deviation <= limit, (name, float(ours[name]), reference[name], deviation)
    stations = [r.chamber] + ([r.combustor_end] if cr else []) + [r.throat, r.exit]
    checked = dict(TRANSPORT_LIMITS)
    if cr:
        checked["p"] = STATION_LIMITS["p"]
    if not by_area:
        checked["area_ratio"] = STATION_LIMITS["area_ratio"]
    for k, (station, theirs) in enumerate(zip(stations, reference["stations"])):
        for name, limit in checked.items():
            if name not in theirs:
                assert np.isnan(getattr(station, name)), (k, name)  # not of this model
                continue
            if name == "area_ratio" and k < len(stations) - 1:
                continue
            if name == "p" and not (cr and k == 1):
                continue
            deviation = abs(float(getattr(station, name)) / theirs[name] - 1.0)
            assert deviation <= limit, (k, name, float(getattr(station, name)), theirs[name],
                                        deviation)
