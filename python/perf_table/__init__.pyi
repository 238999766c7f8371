# Type stubs of perf_table. Units: see each function's docstring.
import os
from typing import Dict, List, Mapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_ArrayLike = npt.ArrayLike
_Key = Union["Propellant", int, str]
_Path = Union[str, os.PathLike]

DATA_FOLDER: str
OF_VALUES: np.ndarray
PC_VALUES: np.ndarray
TABLE_DTYPE: np.dtype

class NoSolutionError(RuntimeError): ...

class Propellant:
    name: str
    formula: str
    enthalpy: Optional[float]          # kJ/mol as fed; None for a blend
    number: Optional[int]
    density: Optional[float]           # g/cm^3
    elements: Dict[str, float]
    parts: Tuple[Tuple["Propellant", float], ...]        # (propellant, mass percent)
    components: Tuple[Tuple["Propellant", float], ...]   # (reactant, mass fraction)
    def __init__(self, name: str, formula: Union[str, Mapping[str, float]],
                 enthalpy_kj_mol: float) -> None: ...
    @property
    def is_blend(self) -> bool: ...

def propellant(key: _Key) -> Propellant: ...
def propellants() -> List[Propellant]: ...
def blend(parts: Mapping[_Key, float], name: Optional[str] = ...) -> Propellant: ...

class Station:
    @property
    def p(self) -> np.ndarray: ...            # atm
    @property
    def t(self) -> np.ndarray: ...            # K
    @property
    def molar_mass(self) -> np.ndarray: ...   # g/mol
    @property
    def gamma(self) -> np.ndarray: ...
    @property
    def cp(self) -> np.ndarray: ...           # kJ/(kg K)
    @property
    def sound_speed(self) -> np.ndarray: ...  # m/s
    @property
    def mach(self) -> np.ndarray: ...
    @property
    def area_ratio(self) -> np.ndarray: ...
    @property
    def velocity(self) -> np.ndarray: ...     # m/s
    @property
    def density(self) -> np.ndarray: ...      # kg/m^3
    @property
    def enthalpy(self) -> np.ndarray: ...     # kJ/kg
    @property
    def entropy(self) -> np.ndarray: ...      # kJ/(kg K)
    @property
    def condensed(self) -> np.ndarray: ...    # mass fraction

class RocketResult:
    shape: Tuple[int, ...]
    chamber: Station
    throat: Station
    exit: Station
    @property
    def isp(self) -> np.ndarray: ...          # s
    @property
    def isp_vacuum(self) -> np.ndarray: ...   # s
    @property
    def cstar(self) -> np.ndarray: ...        # m/s
    @property
    def cf(self) -> np.ndarray: ...
    @property
    def error(self) -> np.ndarray: ...        # str, "" where solved
    @property
    def ok(self) -> np.ndarray: ...           # bool

def rocket(oxidiser: _Key, fuel: _Key, of: _ArrayLike, pc: _ArrayLike,
           area_ratio: Optional[_ArrayLike] = ..., *, pressure_ratio: Optional[_ArrayLike] = ...,
           model: str = ..., ions: bool = ..., contraction_ratio: Optional[_ArrayLike] = ...,
           transport: bool = ..., pc_unit: str = ..., threads: Optional[int] = ...) -> RocketResult: ...

def read_table(path: _Path) -> np.ndarray: ...
def at(table: Union[np.ndarray, _Path], of: _ArrayLike, pc: _ArrayLike) -> np.ndarray: ...
def make_table(path: _Path, fuel: _Key, area_ratio: float, oxidiser: _Key = ...,
               model: str = ..., run_folder: Optional[_Path] = ...,
               threads: Optional[int] = ...) -> np.ndarray: ...
