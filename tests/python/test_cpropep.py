"""rocket() against the calculator's own report: the deck that lists the same problem
(`cpropep -f`) prints every value rocket() gives, to its printed digits."""
import os
import subprocess

import numpy as np
import pytest

import perf_table as pt
from perf_table import _core

# oxidiser, fuel, O/F, chamber pressure and its unit, area ratio, model, ions
PROBLEMS = [
    (1, 2, 7.0, 300.0, "psi", 5.0, "frozen", False),
    (1, 2, 1.0, 30.0, "psi", 40.0, "shifting", False),     # solid carbon in the chamber
    (1, 2, 1.0, 30.0, "psi", 40.0, "frozen", False),
    (158, 160, 2.5, 1000.0, "psi", 40.0, "shifting", False),
    (1, 312, 5.0, 50.0, "bar", 10.0, "frozen", False),     # a blend row
    (1, 315, 4.0, 2.0, "MPa", 20.0, "shifting", True),     # magnesium, ions
    (1, 1, 3.0, 100.0, "atm", 3.0, "shifting", False),     # one propellant on both sides
    (157, 107, 2.2, 750.0, "psi", 25.0, "frozen", False),
]

ROWS = {  # report row -> (station field, or a whole-result field per column)
    "Pressure (atm)": "p", "Temperature (K)": "t", "Density (kg/m^3)": "density",
    "Enthalpy (kJ/kg)": "enthalpy", "Entropy (kJ/(kg K))": "entropy",
    "Molar mass (g/mol)": "molar_mass", "Cp (kJ/(kg K))": "cp", "Gamma": "gamma",
    "Sound speed (m/s)": "sound_speed", "Mach number": "mach", "Velocity (m/s)": "velocity",
    "Condensed (kg/kg)": "condensed", "Area ratio": "area_ratio",
}


def report_values(text):
    """The results block of a one-problem report: {row: [chamber, throat, exit]} texts."""
    lines = text.splitlines()
    head = next(i for i, l in enumerate(lines) if l.strip().startswith("Chamber"))
    starts = [lines[head].index(w) for w in ("Chamber", "Throat", "Exit")]
    values = {}
    for line in lines[head + 1:]:
        if not line.strip():
            break
        label = line[:starts[0]].strip()
        cells = [line[a:b].strip() for a, b in zip(starts, starts[1:] + [len(line)])]
        values[label] = cells
    return values


@pytest.mark.parametrize("problem", PROBLEMS, ids=lambda p: "-".join(map(str, p)))
def test_rocket_prints_as_the_report(problem, run_dir, tmp_path):
    ox, fuel, of, pc, unit, eps, model, ions = problem
    fuel_line = f"+{ox} {of:g} g\n+{fuel} 1 g\n"
    deck = ("Propellant\n" + fuel_line + "\n" + ("FR" if model == "frozen" else "EQ") + "\n"
            f"+chamber_pressure {pc:g} {unit}\n+supersonic_area_ratio {eps:g}\n"
            + ("+ions\n" if ions else ""))
    (tmp_path / "deck").write_text(deck)
    report = subprocess.run([os.path.join(run_dir, "cpropep", "cpropep"), "-f",
                             str(tmp_path / "deck")], capture_output=True, text=True, check=True)
    printed = report_values(report.stdout)

    r = pt.rocket(ox, fuel, of, pc, eps, model=model, ions=ions, pc_unit=unit)
    assert r.ok, r.error
    stations = (r.chamber, r.throat, r.exit)
    for label, field in ROWS.items():
        for k, station in enumerate(stations):
            if printed[label][k] == "":
                continue  # the chamber's area ratio
            assert _core.format_value(float(getattr(station, field))) == printed[label][k], \
                (label, k)
    exits = {"Isp/g (s)": r.isp, "Vacuum Isp (s)": r.isp_vacuum, "C* (m/s)": r.cstar,
             "Cf": r.cf}
    for label, value in exits.items():
        assert _core.format_value(float(value)) == printed[label][2], label
