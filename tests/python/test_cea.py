"""rocket() against NASA CEA (Debian's rocketcea) at a handful of points, frozen at the
chamber and in shifting equilibrium, fed the same formulas and enthalpies as fed.
CEA is run at full precision: input lines of its own with pressures in bar and SI
output, every output cleared before each point."""
import numpy as np
import pytest

import perf_table as pt

pytest.importorskip("rocketcea", reason="rocketcea (NASA CEA) is not installed "
                    "(Debian: apt-get install rocketcea)")
from rocketcea import py_cea  # noqa: E402
from rocketcea.cea_obj import CEA_Obj  # noqa: E402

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
    for n, line in enumerate(lines, 1):
        py_cea.setinpline(n, line + " ")
    for n in range(len(lines) + 1, 60):
        py_cea.setinpline(n, "    ")
    r, p = py_cea.rockt, py_cea.prtout
    r.spim[:] = 0.0
    r.app[:] = 0.0
    r.aeat[:] = 0.0
    p.ppp[:] = 0.0
    p.ttt[:] = 0.0
    r.cstr = 0.0
    py_cea.py_cea(CEA_Obj(oxName="LOX", fuelName="RP-1").pathPrefix, "f.inp ", 0, 1)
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
