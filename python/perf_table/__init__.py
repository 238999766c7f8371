"""Rocket performance from Python: our equilibrium calculator and the table tool's tables.

The calculator (``cpropep``) solves chemical equilibrium in the chamber and
expands the products through the nozzle, frozen at the chamber composition
or in shifting equilibrium; this package calls it in-process, many points
per call on all processors, with NumPy arrays in and out::

    import perf_table as pt
    r = pt.rocket("nitrous oxide", "htpb", of=[5, 6, 7], pc=500, area_ratio=5)
    r.isp             # s, one value per O/F
    r.exit.p          # atm

It also reads, looks up and writes the tool's table files (25 O/F by 17
chamber pressures, 23,800 bytes): :func:`read_table`, :func:`at`,
:func:`make_table`.

Units: pressures in atm (chamber pressure given in psi unless ``pc_unit``
says otherwise), temperatures in K, Isp in s, C* and velocities in m/s
(C* of a table file in ft/s, as the file holds it), cp in kJ/(kg K),
enthalpy in kJ/mol as fed (the heat of formation at 298.15 K for a reactant
fed at 298.15 K).
"""

from __future__ import annotations

import numbers
import os
from typing import Dict, Iterable, List, Mapping, Optional, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "Propellant",
    "propellant",
    "propellants",
    "blend",
    "rocket",
    "RocketResult",
    "Station",
    "read_table",
    "at",
    "make_table",
    "NoSolutionError",
    "OF_VALUES",
    "PC_VALUES",
    "TABLE_DTYPE",
    "DATA_FOLDER",
]

#: The folder of the calculator's data shipped with the package:
#: ``thermo.dat``, ``propellants.csv`` and the table tool's ``fuel.csv``.
DATA_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

#: The table's 25 oxidiser-to-fuel mass ratios, ascending.
OF_VALUES = np.array(_core.OF_VALUES)
#: The table's 17 chamber pressures, psi, ascending.
PC_VALUES = np.array(_core.CP_VALUES)
#: One table record: O/F, chamber pressure (psi), area ratio, Isp (s),
#: C* (ft/s), Cf and exit pressure (atm), little-endian binary64 each.
TABLE_DTYPE = np.dtype([(f, "<f8") for f in ("of", "cp", "nzr", "isp", "cs", "cf", "ep")])

_PC_UNITS = {"psi": "psi", "bar": "bar", "mpa": "MPa", "atm": "atm"}
_MODELS = ("frozen", "shifting")


class NoSolutionError(RuntimeError):
    """A table could not be made: a grid point has no solution."""


_calculators: Dict[str, "_core.Calculator"] = {}


def _calculator(folder: Optional[str] = None) -> "_core.Calculator":
    """The calculator on the data of a folder (default: the package's), opened once."""
    path = os.path.abspath(folder if folder is not None else DATA_FOLDER)
    calc = _calculators.get(path)
    if calc is None:
        calc = _core.Calculator(path)
        _calculators[path] = calc
    return calc


# ---------------------------------------------------------------------------
# Propellants


def _count_text(count: float) -> str:
    return np.format_float_positional(float(count), trim="-")


class Propellant:
    """A propellant: one reactant, or a blend of several by mass.

    ``Propellant(name, formula, enthalpy_kj_mol)`` makes one of your own:
    ``formula`` as the propellant list writes it (``"C 7.337 H 10.982 O 0.058"``,
    element symbols in any case, each followed by its count per mole) or a
    mapping ``{"C": 7.337, "H": 10.982, "O": 0.058}``; ``enthalpy_kj_mol`` the
    reactant's enthalpy as fed, kJ per mole of the formula (its heat of
    formation at 298.15 K when fed at 298.15 K). The elements are checked
    against the thermodynamic data: an unknown one is a ``ValueError``.

    Rows of the shipped list come from :func:`propellant`; blends from
    :func:`blend`.

    Attributes:
        name: the name (the list's rows are upper case).
        formula: the formula text (``"N 2 O 1"``; a blend's ``"blend 3 80% 10 20%"``).
        enthalpy: kJ/mol as fed; ``None`` for a blend (its components' count).
        number: the row number in ``propellants.csv``, or ``None`` for your own.
        density: g/cm^3 as the list gives it, or ``None``.
        elements: ``{symbol: count per mole}``; empty for a blend.
        parts: a blend's parts as given, ``((propellant, mass percent), ...)``.
        components: a blend's reactants, blends within it resolved,
            ``((propellant, mass fraction), ...)`` (fractions add up to 1);
            empty for a single reactant.
    """

    __slots__ = ("name", "formula", "enthalpy", "number", "density", "elements", "parts",
                 "components", "_mixture", "_key")

    def __init__(self, name: str, formula: Union[str, Mapping[str, float]],
                 enthalpy_kj_mol: float) -> None:
        if not isinstance(name, str) or not name:
            raise ValueError("a propellant needs a name")
        if isinstance(formula, Mapping):
            formula = " ".join(f"{symbol} {_count_text(count)}" for symbol, count in formula.items())
        if not isinstance(formula, str):
            raise TypeError("formula must be a text such as \"C 2 H 6 O 1\" or a mapping")
        enthalpy = float(enthalpy_kj_mol)
        if not np.isfinite(enthalpy):
            raise ValueError(f"enthalpy {enthalpy_kj_mol!r} kJ/mol is not a finite number")
        mixture = _calculator().formula_mixture(name, formula, enthalpy)
        ((_, elements, _, _),) = mixture.components()
        self._set(name=name, formula=" ".join(formula.split()), enthalpy=enthalpy, number=None,
                  density=None, elements=dict(elements), parts=(), components=(),
                  mixture=mixture, key=("own", name, tuple(elements), enthalpy))

    def _set(self, *, name, formula, enthalpy, number, density, elements, parts, components,
             mixture, key) -> None:
        for attr, value in (("name", name), ("formula", formula), ("enthalpy", enthalpy),
                            ("number", number), ("density", density), ("elements", elements),
                            ("parts", parts), ("components", components),
                            ("_mixture", mixture), ("_key", key)):
            object.__setattr__(self, attr, value)

    @classmethod
    def _make(cls, **fields) -> "Propellant":
        p = cls.__new__(cls)
        p._set(**fields)
        return p

    def __setattr__(self, attr, value):
        raise AttributeError("a Propellant cannot be changed")

    @property
    def is_blend(self) -> bool:
        """Whether the propellant is a blend of others."""
        return bool(self.parts)

    def __eq__(self, other) -> bool:
        return isinstance(other, Propellant) and self._key == other._key

    def __hash__(self) -> int:
        return hash(self._key)

    def __repr__(self) -> str:
        if self.number is not None:
            return f"<Propellant {self.number} {self.name!r}: {self.formula}>"
        if self.is_blend:
            return f"<Propellant {self.name!r}>"
        return f"Propellant({self.name!r}, {self.formula!r}, {self.enthalpy!r})"


def _resolve(blend_parts: Tuple[Tuple[Propellant, float], ...]) -> Tuple[Tuple[Propellant, float], ...]:
    """A blend's reactants and their mass fractions, as the calculator resolves a blend row:
    depth first, each propellant once with the sum of its shares, in order of first appearance."""
    root = object()
    parts_of = {root: blend_parts}
    share = {root: 0.0}
    order: List[Propellant] = []
    finished = []
    stack = [[root, 0]]
    while stack:
        frame = stack[-1]
        row, i = frame
        parts = parts_of[row] if row is root else row.parts
        if i == len(parts):
            finished.append(row)
            stack.pop()
            continue
        frame[1] = i + 1
        part = parts[i][0]
        if part in share:
            continue
        share[part] = 0.0
        if part.is_blend:
            stack.append([part, 0])
        else:
            order.append(part)
    share[root] = 1.0
    for row in reversed(finished):
        parts = parts_of[row] if row is root else row.parts
        total = 0.0
        for _, percent in parts:
            total += percent
        whole = share[row]
        for part, percent in parts:
            share[part] += whole * (percent / total)
    return tuple((p, share[p]) for p in order)


_rows: Optional[Dict[int, Propellant]] = None
_row_order: List[Propellant] = []


def _load_rows() -> Dict[int, Propellant]:
    global _rows
    if _rows is not None:
        return _rows
    calc = _calculator()
    raw = {r["number"]: r for r in calc.rows()}
    made: Dict[int, Propellant] = {}

    def make(number: int) -> Propellant:
        if number in made:
            return made[number]
        r = raw[number]
        parts = tuple((make(n), pct) for n, pct in r["parts"])
        try:
            mixture = calc.row_mixture(number)
        except ValueError:
            mixture = None  # unusable with the data: refused when used
        p = Propellant._make(
            name=r["name"], formula=r["formula_text"],
            enthalpy=None if parts else r["enthalpy"], number=number, density=r["density"],
            elements=dict(r["formula"]), parts=parts,
            components=_resolve(parts) if parts else (), mixture=mixture,
            key=("row", number))
        made[number] = p
        return p

    _row_order.clear()
    for number in raw:
        _row_order.append(make(number))
    _rows = made
    return made


def propellants() -> List[Propellant]:
    """Every row of the shipped propellant list, ``propellants.csv``, in file order."""
    _load_rows()
    return list(_row_order)


def _fuel_table_rows(path: str) -> List[List[str]]:
    """The rows of a fuel table (``fuel.csv``) as the table tool reads it: ``#`` starts a
    comment, blank lines are skipped, blanks belong to the fields; the first row must be
    the heading ``fuel,N,A,K,Density,cpropep``."""
    rows = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            text = line.rstrip("\n").split("#", 1)[0]
            if not text.strip():
                continue
            rows.append(text.split(",")[:6])
    heading = ["fuel", "N", "A", "K", "Density", "cpropep"]
    if not rows or rows[0] != heading:
        raise ValueError(f"{path}: the first row is not the heading {','.join(heading)}")
    return rows[1:]


def _fuel_table_number(path: str, name: str) -> Tuple[str, int]:
    """The row of ``name`` (any case; the first that matches) in a fuel table: its name and
    the propellant list's number in its ``cpropep`` column."""
    for row in _fuel_table_rows(path):
        if row[0].lower() == name.lower():
            text = row[5].strip() if len(row) > 5 else ""
            digits = ""
            for ch in text.lstrip("+"):
                if not ch.isdigit():
                    break
                digits += ch
            if not digits or int(digits) <= 0:
                raise ValueError(f"{path}: row {row[0]!r} has no propellant number")
            return row[0], int(digits)
    raise KeyError(f"fuel {name!r} is not found in {path}")


def propellant(key: Union[int, str, Propellant]) -> Propellant:
    """A row of the shipped propellant list (``calculator/data/propellants.csv``).

    ``key`` is the row's number (``2``, or ``"2"``), its name in any case
    (``"htpb"``, ``"Nitrous Oxide"``: the first row of that name, in file
    order), or a fuel name of the table tool's ``fuel.csv`` (``"paraffin"``:
    the row its ``cpropep`` column names). A :class:`Propellant` is returned
    as it is. Raises ``KeyError`` when there is no such row, ``ValueError``
    when the row's elements are not in the thermodynamic data.
    """
    if isinstance(key, Propellant):
        return key
    rows = _load_rows()
    found: Optional[Propellant] = None
    if isinstance(key, numbers.Integral) and not isinstance(key, bool):
        found = rows.get(int(key))
        if found is None:
            raise KeyError(f"propellant number {int(key)} is not in propellants.csv")
    elif isinstance(key, str):
        text = key.strip()
        if text.isdigit():
            return propellant(int(text))
        wanted = " ".join(text.upper().split())
        for p in _row_order:
            if p.name == wanted:
                found = p
                break
        if found is None:
            try:
                _, number = _fuel_table_number(os.path.join(DATA_FOLDER, "fuel.csv"), text)
            except KeyError:
                raise KeyError(f"no propellant named {key!r} in propellants.csv or fuel.csv") from None
            found = propellant(number)
    else:
        raise TypeError(f"a propellant is named by its number or name, not {key!r}")
    if found._mixture is None:
        _calculator().row_mixture(found.number)  # raises ValueError with the reason
    return found


def blend(parts: Mapping[Union[Propellant, int, str], float], name: Optional[str] = None) -> Propellant:
    """A blend of propellants by mass: ``blend({"paraffin": 80, "aluminium": 20})``.

    ``parts`` maps each propellant (a :class:`Propellant`, or a number or
    name for :func:`propellant`) to its percentage of the blend's mass:
    above 0, at most 100, adding up to 100 (within 1e-6), each propellant
    once. Parts may be blends themselves. The blend burns as the list's
    blend rows do: its reactants are its parts' reactants, each once with
    the sum of its mass shares. ``name`` defaults to the parts and their
    percentages.
    """
    if not isinstance(parts, Mapping) or not parts:
        raise ValueError("a blend needs a mapping of propellants to mass percentages")
    given: List[Tuple[Propellant, float]] = []
    for key, percent in parts.items():
        p = propellant(key)
        pct = float(percent)
        if not (0.0 < pct <= 100.0):
            raise ValueError(f"{p.name}: {percent!r}% is not above 0 and at most 100")
        if any(p == q for q, _ in given):
            raise ValueError(f"{p.name} is named twice in the blend")
        given.append((p, pct))
    total = 0.0
    for _, pct in given:
        total += pct
    if abs(total - 100.0) > 1e-6:
        raise ValueError(f"the blend's percentages add up to {total:g}, not 100")
    given_t = tuple(given)
    components = _resolve(given_t)
    for p, _ in components:
        if p._mixture is None:
            _calculator().row_mixture(p.number)  # raises ValueError with the reason
    mixture = _core.combine([(p._mixture, fraction) for p, fraction in components])
    label = name if name is not None else " + ".join(f"{p.name} {pct:g}%" for p, pct in given_t)
    formula = "blend " + " ".join(
        f"{p.number if p.number is not None else p.name} {pct:g}%" for p, pct in given_t)
    return Propellant._make(name=label, formula=formula, enthalpy=None, number=None,
                            density=None, elements={}, parts=given_t, components=components,
                            mixture=mixture, key=("blend", tuple((p._key, pct) for p, pct in given_t)))


# ---------------------------------------------------------------------------
# Rocket performance

_STATION_FIELDS = ("p", "t", "molar_mass", "gamma", "cp", "sound_speed", "mach", "area_ratio",
                   "velocity", "density", "enthalpy", "entropy", "condensed")
assert len(_STATION_FIELDS) == _core.STATION_FIELDS


class Station:
    """The state at one nozzle station (chamber, throat or exit); every field an array of
    the call's broadcast shape, NaN where the point has no solution.

    Attributes:
        p: pressure, atm.
        t: temperature, K.
        molar_mass: g/mol of the whole mixture, condensed products included.
        gamma: isentropic exponent, (d ln p / d ln rho) at constant entropy.
        cp: specific heat at constant pressure, kJ/(kg K).
        sound_speed: m/s.
        mach: Mach number (0 in the chamber).
        area_ratio: area over the throat's (0 for the chamber, 1 at the throat).
        velocity: m/s.
        density: kg/m^3, the whole mixture over the gas's volume.
        enthalpy: kJ/kg.
        entropy: kJ/(kg K).
        condensed: mass fraction of condensed products.

    In a frozen expansion gamma, cp and the sound speed are those of the chamber
    composition held fixed, the chamber's included; in a shifting one, those with the
    reactions in equilibrium.
    """

    __slots__ = ("_values", "_first", "_shape")

    def __init__(self, values: np.ndarray, first: int, shape: Tuple[int, ...]) -> None:
        self._values = values
        self._first = first
        self._shape = shape

    def _field(self, k: int) -> np.ndarray:
        return self._values[self._first + k].reshape(self._shape)

    def __repr__(self) -> str:
        return "Station(" + ", ".join(f"{f}={getattr(self, f)!r}" for f in _STATION_FIELDS[:3]) + ", ...)"


_STATION_DOCS = {
    "p": "Pressure, atm.",
    "t": "Temperature, K.",
    "molar_mass": "Molar mass of the whole mixture, condensed products included, g/mol.",
    "gamma": "Isentropic exponent (d ln p / d ln rho) at constant entropy.",
    "cp": "Specific heat at constant pressure, kJ/(kg K).",
    "sound_speed": "Sound speed, m/s.",
    "mach": "Mach number (0 in the chamber).",
    "area_ratio": "Area over the throat's (0 for the chamber, 1 at the throat).",
    "velocity": "Flow velocity, m/s.",
    "density": "Density, kg/m^3: the whole mixture over the gas's volume.",
    "enthalpy": "Enthalpy, kJ/kg.",
    "entropy": "Entropy, kJ/(kg K).",
    "condensed": "Mass fraction of condensed products.",
}
for _k, _f in enumerate(_STATION_FIELDS):
    setattr(Station, _f, property(lambda self, _k=_k: self._field(_k), doc=_STATION_DOCS[_f]))
del _k, _f


class RocketResult:
    """The results of :func:`rocket`: each field an array of the call's broadcast shape.

    Attributes:
        isp: specific impulse, s: exit velocity over g0 = 9.80665 m/s^2 (not vacuum Isp).
        isp_vacuum: vacuum specific impulse, s: (u + pe Ae / mdot) / g0.
        cstar: characteristic velocity C*, m/s.
        cf: thrust coefficient, exit velocity over C*.
        chamber, throat, exit: :class:`Station` of each.
        error: why each point has no solution, ``""`` where it has one.
        ok: ``True`` where the point has a solution.
        shape: the broadcast shape of the call's arguments.

    A point without a solution is NaN in every field.
    """

    __slots__ = ("_values", "_errors", "shape", "chamber", "throat", "exit")

    def __init__(self, values: np.ndarray, errors: Optional[List[str]], shape: Tuple[int, ...]) -> None:
        self._values = values
        self._errors = errors
        self.shape = shape
        per = _core.STATION_FIELDS
        self.chamber = Station(values, 4, shape)
        self.throat = Station(values, 4 + per, shape)
        self.exit = Station(values, 4 + 2 * per, shape)

    @property
    def isp(self) -> np.ndarray:
        """Specific impulse, s: exit velocity over g0 = 9.80665 m/s^2."""
        return self._values[0].reshape(self.shape)

    @property
    def isp_vacuum(self) -> np.ndarray:
        """Vacuum specific impulse, s: (exit velocity + pe Ae / mdot) / g0."""
        return self._values[1].reshape(self.shape)

    @property
    def cstar(self) -> np.ndarray:
        """Characteristic velocity C* = pc At / mdot, m/s."""
        return self._values[2].reshape(self.shape)

    @property
    def cf(self) -> np.ndarray:
        """Thrust coefficient: exit velocity over C* (dimensionless)."""
        return self._values[3].reshape(self.shape)

    @property
    def error(self) -> np.ndarray:
        """Why each point has no solution (text), ``""`` where it has one."""
        n = self._values.shape[1]
        errors = self._errors if self._errors is not None else [""] * n
        return np.array(errors, dtype=str if n else "<U1").reshape(self.shape)

    @property
    def ok(self) -> np.ndarray:
        """``True`` where the point has a solution."""
        if self._errors is None:
            return np.ones(self.shape, dtype=bool)
        return np.array([not e for e in self._errors], dtype=bool).reshape(self.shape)

    def __repr__(self) -> str:
        return f"RocketResult(shape={self.shape}, isp={self.isp!r})"


_SCALARS = (float, int)


def _not_yet(feature: str) -> NotImplementedError:
    return NotImplementedError(
        f"{feature} is not available in this version of the calculator")


def _as_points(value) -> np.ndarray:
    return np.asarray(value, dtype=np.float64)


def rocket(oxidiser: Union[Propellant, int, str], fuel: Union[Propellant, int, str], of, pc,
           area_ratio=None, *, pressure_ratio=None, model: str = "frozen", ions: bool = False,
           contraction_ratio=None, transport: bool = False, pc_unit: str = "psi",
           threads: Optional[int] = None) -> RocketResult:
    """Rocket performance of ``oxidiser`` burnt with ``fuel`` at many operating points.

    Args:
        oxidiser, fuel: propellants: :class:`Propellant` objects, or numbers or names
            for :func:`propellant`. The same propellant on both sides is one reactant.
        of: oxidiser-to-fuel mass ratio, above 0 (array-like).
        pc: chamber pressure in ``pc_unit``, above 0 (array-like).
        area_ratio: nozzle exit area over throat area, at least 1 (array-like).
            ``of``, ``pc`` and ``area_ratio`` broadcast against each other as NumPy
            arrays do.
        pressure_ratio: chamber over exit pressure, in place of ``area_ratio``
            (not available yet: ``NotImplementedError``).
        model: ``"frozen"`` (composition frozen at the chamber's), ``"shifting"``
            (equilibrium at every station) or ``"throat"`` (frozen at the throat;
            not available yet).
        ions: include the ionised species and the electron among the products.
        contraction_ratio: combustor area over throat area for a finite-area
            combustor (not available yet).
        transport: viscosity, conductivity and Prandtl number (not available yet).
        pc_unit: ``"psi"`` (default), ``"bar"``, ``"MPa"`` or ``"atm"``.
        threads: threads to solve on; default every processor this process may use.
            The results do not depend on it.

    Returns:
        A :class:`RocketResult` of the broadcast shape: ``isp`` and ``isp_vacuum`` (s),
        ``cstar`` (m/s), ``cf``, and ``chamber``, ``throat``, ``exit`` stations (``p``
        in atm, ``t`` in K, ...). A point without a solution (or with an argument out of
        range) is NaN in every field, its reason in ``result.error``; the other points
        are unaffected.

    Each point is ``of`` grams of oxidiser with 1 g of fuel, solved as the calculator
    solves the deck that lists them (``cpropep -f``), to the same bits.
    """
    if pressure_ratio is not None:
        raise _not_yet("an exit set by its pressure ratio (pressure_ratio=)")
    if contraction_ratio is not None:
        raise _not_yet("a finite-area combustor (contraction_ratio=)")
    if transport:
        raise _not_yet("transport properties (transport=True)")
    if model == "throat":
        raise _not_yet('expansion frozen at the throat (model="throat")')
    if model not in _MODELS:
        raise ValueError(f'model must be "frozen", "shifting" or "throat", not {model!r}')
    if area_ratio is None:
        raise TypeError("rocket() needs area_ratio, the exit area over the throat area")
    unit = _PC_UNITS.get(pc_unit.lower()) if isinstance(pc_unit, str) else None
    if unit is None:
        raise ValueError(f'pc_unit must be "psi", "bar", "MPa" or "atm", not {pc_unit!r}')
    n_threads = 0 if threads is None else int(threads)
    if n_threads < 0 or (threads is not None and n_threads == 0):
        raise ValueError(f"threads must be 1 or more, not {threads!r}")
    ox = propellant(oxidiser)
    fu = propellant(fuel)
    if type(of) in _SCALARS and type(pc) in _SCALARS and type(area_ratio) in _SCALARS:
        shape: Tuple[int, ...] = ()
        a = np.array([of], dtype=np.float64)
        b = np.array([pc], dtype=np.float64)
        c = np.array([area_ratio], dtype=np.float64)
    else:
        a, b, c = np.broadcast_arrays(_as_points(of), _as_points(pc), _as_points(area_ratio))
        shape = a.shape
        a, b, c = a.ravel(), b.ravel(), c.ravel()
    values, errors = _calculator().rocket(ox._mixture, fu._mixture, ox == fu, a, b, unit, c,
                                          model, bool(ions), n_threads)
    return RocketResult(values, errors, shape)


# ---------------------------------------------------------------------------
# Table files


def _table_array(table) -> np.ndarray:
    if isinstance(table, (str, bytes, os.PathLike)):
        return read_table(table)
    array = np.asarray(table)
    if array.dtype != TABLE_DTYPE or array.size != _core.TABLE_BYTES // TABLE_DTYPE.itemsize:
        raise ValueError("a table is an array of 25 x 17 records of TABLE_DTYPE (see read_table)")
    return np.ascontiguousarray(array)


def read_table(path: Union[str, os.PathLike]) -> np.ndarray:
    """Reads a table file: a structured array of shape (25, 17), one record per O/F
    (:data:`OF_VALUES`, rows) and chamber pressure (:data:`PC_VALUES`, psi, columns).

    Fields: ``of``, ``cp`` (psi), ``nzr`` (area ratio), ``isp`` (s), ``cs`` (C*, ft/s),
    ``cf`` and ``ep`` (exit pressure, atm).

    The file is checked as the C reader (``perf_table/reader.h``) checks it: 23,800
    bytes, O/F and pressure fields on the fixed grid, one area ratio in every record;
    otherwise ``ValueError`` saying why. A file that cannot be opened is an ``OSError``.
    """
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    with open(path, "rb"):
        pass  # the reasons a file cannot be opened, as OSError
    data = _core.read_table(path)
    return np.frombuffer(data, dtype=TABLE_DTYPE).reshape(len(OF_VALUES), len(PC_VALUES)).copy()


def at(table, of, pc) -> np.ndarray:
    """Looks up a table between its grid points, as the C reader's ``pt_table_at`` does.

    Args:
        table: a table from :func:`read_table` (or a file's path).
        of: oxidiser-to-fuel mass ratio, 1 to 100 (array-like).
        pc: chamber pressure, psi, 30 to 800 (array-like); broadcasts with ``of``.

    Returns:
        A structured array of :data:`TABLE_DTYPE` of the broadcast shape: bilinear
        interpolation in O/F and pressure between the four enclosing records, linear
        along one axis when the other is on the grid, the record itself at a grid point.
        ``of`` and ``cp`` are the arguments and ``nzr`` the table's area ratio. Beyond the
        grid (or for NaN) every other field is NaN.
    """
    data = _table_array(table).tobytes()
    a, b = np.broadcast_arrays(_as_points(of), _as_points(pc))
    values = _core.table_at(data, a.ravel(), b.ravel())
    return values.view(TABLE_DTYPE).reshape(a.shape)


def _pair_number(key, folder_fuel_csv: str) -> Tuple[str, int]:
    if isinstance(key, str):
        return _fuel_table_number(folder_fuel_csv, key)
    p = propellant(key)
    if p.number is None:
        raise ValueError(f"{p.name}: a table is made of rows of the propellant list")
    return p.name, p.number


def make_table(path: Union[str, os.PathLike], fuel: Union[str, int, Propellant], area_ratio: float,
               oxidiser: Union[str, int, Propellant] = "nitrous", model: str = "frozen",
               run_folder: Optional[Union[str, os.PathLike]] = None,
               threads: Optional[int] = None) -> np.ndarray:
    """Writes the table file of ``fuel`` at ``area_ratio``, byte for byte what
    ``perf_table <path> <area_ratio> <fuel>`` writes (frozen).

    Args:
        path: the table file to write. It is replaced whole or not at all, as the tool
            replaces it: written to a temporary file beside it, flushed to disk and renamed
            over it (a symbolic link stays a link; a device or pipe is written directly).
        fuel, oxidiser: names in the run folder's ``fuel.csv`` (any case; the oxidiser is
            its row ``nitrous`` by default), or rows of the propellant list (a number or a
            :class:`Propellant` from :func:`propellant`).
        area_ratio: nozzle exit area over throat area, at least 1; the calculator is given
            it with six decimals, and the table records that value.
        model: ``"frozen"`` (the tool's: frozen at the chamber) or ``"shifting"``
            (a table the tool does not make: shifting equilibrium).
        run_folder: a run folder (``fuel.csv`` and ``cpropep/`` with ``thermo.dat`` and
            ``propellants.csv``), as the tool reads it; default the package's own data.
        threads: threads to solve on (default: as the calculator's grid mode chooses).

    Returns:
        The table written, as :func:`read_table` returns it.

    Raises:
        NoSolutionError: a grid point has no solution (no file is written).
        KeyError: the fuel or oxidiser is not in ``fuel.csv``.
        OSError: the file cannot be written (it is left as it was).
    """
    if model == "throat":
        raise _not_yet('expansion frozen at the throat (model="throat")')
    if model not in _MODELS:
        raise ValueError(f'model must be "frozen" or "shifting", not {model!r}')
    ratio = float(area_ratio)
    if not (ratio >= 1.0) or not np.isfinite(ratio):
        raise ValueError(f"area ratio {area_ratio!r} is not a number of 1 or more")
    if run_folder is None:
        fuel_csv, data_folder = os.path.join(DATA_FOLDER, "fuel.csv"), DATA_FOLDER
    else:
        folder = os.fspath(run_folder)
        fuel_csv = os.path.join(folder, "fuel.csv")
        data_folder = os.path.join(folder, "cpropep")
    fuel_name, fuel_number = _pair_number(fuel, fuel_csv)
    _, oxidiser_number = _pair_number(oxidiser, fuel_csv)
    n_threads = 0 if threads is None else int(threads)
    if threads is not None and n_threads < 1:
        raise ValueError(f"threads must be 1 or more, not {threads!r}")
    calc = _calculator(data_folder)
    try:
        data = calc.grid_table(oxidiser_number, fuel_number, fuel_name, ratio, model, n_threads)
    except RuntimeError as e:
        raise NoSolutionError(str(e)) from None
    _core.replace_file(os.fspath(path), data)
    return np.frombuffer(data, dtype=TABLE_DTYPE).reshape(len(OF_VALUES), len(PC_VALUES)).copy()
