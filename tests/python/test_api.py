"""The package's interface: propellants, blends, rocket() over arrays, tables."""
import math
import os
import shutil
import signal
import stat

import numpy as np
import pytest

import perf_table as pt
from perf_table import _core

G0 = 9.80665


def fields(result):
    """Every array of a result, by name, for comparisons of whole results."""
    out = {name: getattr(result, name) for name in ("isp", "isp_vacuum", "cstar", "cf")}
    for station in ("chamber", "throat", "exit"):
        for name in ("p", "t", "molar_mass", "gamma", "cp", "sound_speed", "mach",
                     "area_ratio", "velocity", "density", "enthalpy", "entropy", "condensed"):
            out[station + "." + name] = getattr(getattr(result, station), name)
    return out


def assert_same_bits(a, b):
    fa, fb = fields(a), fields(b)
    for name in fa:
        np.testing.assert_array_equal(fa[name], fb[name], err_msg=name)


# --- propellants --------------------------------------------------------------

@pytest.mark.parametrize("key, number", [
    (2, 2), ("2", 2), ("htpb", 2), ("HTPB", 2),
    ("  Nitrous   oxide ", 1),     # the first of the rows of that name (1, 201-207)
    ("paraffin", 3),               # a fuel of fuel.csv, through its cpropep column
    ("alwax", 312),
    (np.int64(158), 158),
])
def test_propellant_lookup(key, number):
    assert pt.propellant(key).number == number


@pytest.mark.parametrize("key, error", [
    (99999, KeyError), ("no such propellant", KeyError), (2.5, TypeError), (None, TypeError),
])
def test_propellant_lookup_refused(key, error):
    with pytest.raises(error):
        pt.propellant(key)


def test_propellant_rows_carry_the_list():
    htpb = pt.propellant(2)
    assert (htpb.name, htpb.formula, htpb.enthalpy) == ("HTPB", "C 7.337 H 10.982 O 0.058", 5.0208)
    assert htpb.elements == {"C": 7.337, "H": 10.982, "O": 0.058}
    assert not htpb.is_blend and htpb.components == ()
    alwax = pt.propellant(312)
    assert alwax.is_blend and alwax.enthalpy is None
    assert alwax.formula == "blend 3 80% 10 20%"
    assert [(p.number, f) for p, f in alwax.components] == [(3, 0.8), (10, 0.2)]
    assert len(pt.propellants()) == len({p.number for p in pt.propellants()})


def test_own_propellant_is_the_row_it_copies():
    row = pt.propellant(2)
    by_text = pt.Propellant("my htpb", "c 7.337 h 10.982 o 0.058", 5.0208)
    by_map = pt.Propellant("my htpb", {"C": 7.337, "H": 10.982, "O": 0.058}, 5.0208)
    assert by_text == by_map and by_text.elements == row.elements
    of, pc = np.array([1.0, 3.0, 7.0]), np.array([[50.0], [800.0]])
    for model in ("frozen", "shifting"):
        assert_same_bits(pt.rocket(1, by_text, of, pc, 5, model=model),
                         pt.rocket(1, row, of, pc, 5, model=model))


@pytest.mark.parametrize("formula, why", [
    ("XX 1", "unknown element"),
    ("C", ""),
    ("C 1, H 2", "comma"),
    ("C -1", ""),
    ("C 1 C 2", ""),
    ("blend 2 50% 3 50%", "blend"),
])
def test_own_propellant_refused(formula, why):
    with pytest.raises(ValueError, match=why):
        pt.Propellant("bad", formula, 0.0)


def test_blend_burns_as_the_list_blend():
    mine = pt.blend({"paraffin": 80, pt.propellant("aluminium"): 20})
    assert [(p.number, f) for p, f in mine.components] == [(3, 0.8), (10, 0.2)]
    of, pc = np.linspace(1.5, 8, 6), 400.0
    for model in ("frozen", "shifting"):
        assert_same_bits(pt.rocket(1, mine, of, pc, [[3], [40]], model=model),
                         pt.rocket(1, 312, of, pc, [[3], [40]], model=model))


def test_nested_blend_resolves_as_the_calculator(tmp_path):
    """The package resolves blends itself; the calculator resolves blend rows. A list with
    the same nested blends as rows gives the same reactants and shares."""
    data = tmp_path / "data"
    data.mkdir()
    shutil.copy(os.path.join(pt.DATA_FOLDER, "thermo.dat"), data)
    with open(os.path.join(pt.DATA_FOLDER, "propellants.csv")) as f:
        text = f.read()
    text += ("901,NESTED A,blend 312 50% 2 30% 10 20%,,1\n"
             "902,NESTED B,blend 901 40% 314 35% 137 25%,,1\n")
    (data / "propellants.csv").write_text(text)
    rows = _core.Calculator(str(data)).row_mixture(902).components()
    mine = pt.blend({pt.blend({312: 50, 2: 30, 10: 20}): 40, 314: 35, 137: 25})
    assert [(p.name, f) for p, f in mine.components] == [(name, f) for name, _, _, f in rows]
    assert math.isclose(sum(f for _, f in mine.components), 1.0, rel_tol=1e-15)


@pytest.mark.parametrize("parts, why", [
    ({2: 50, 3: 40}, "add up"),
    ({2: 100, 3: 0}, "above 0"),
    ({2: 120, 3: -20}, "at most 100"),
    ({2: 50, "htpb": 50}, "twice"),
    ({}, "mapping"),
])
def test_blend_refused(parts, why):
    with pytest.raises(ValueError, match=why):
        pt.blend(parts)


# --- rocket() -------------------------------------------------------------------

def test_rocket_broadcasts_and_matches_single_points():
    of = np.array([[2.0], [6.0], [9.5]])
    pc = np.array([100.0, 300.0, 1000.0, 250.0])
    r = pt.rocket(1, 2, of, pc, 8.0, model="shifting")
    assert r.shape == (3, 4)
    for name, value in fields(r).items():
        assert value.shape == (3, 4), name
    for i in range(3):
        for j in range(4):
            one = pt.rocket(1, 2, float(of[i, 0]), float(pc[j]), 8.0, model="shifting")
            assert one.shape == ()
            for name, value in fields(one).items():
                assert value == fields(r)[name][i, j], name


def test_rocket_result_is_consistent():
    """The fields are where they belong: relations every solution obeys."""
    of, pc, eps = np.meshgrid([2.0, 5.0, 8.0], [100.0, 900.0], [3.0, 40.0], indexing="ij")
    for model in ("frozen", "shifting"):
        r = pt.rocket("nitrous oxide", "paraffin", of, pc, eps, model=model)
        assert r.ok.all(), r.error
        np.testing.assert_allclose(r.isp * G0, r.cf * r.cstar, rtol=1e-12)
        np.testing.assert_allclose(r.exit.velocity, r.isp * G0, rtol=1e-12)
        np.testing.assert_allclose(r.chamber.p, pc / 14.695948775513449, rtol=1e-12)
        np.testing.assert_allclose(r.throat.mach, 1.0, rtol=1e-6)
        np.testing.assert_array_equal(r.chamber.mach, 0.0)
        np.testing.assert_allclose(r.exit.area_ratio, eps, rtol=1e-9)
        assert (r.chamber.p > r.throat.p).all() and (r.throat.p > r.exit.p).all()
        assert (r.chamber.t > r.exit.t).all() and (r.isp_vacuum > r.isp).all()
    frozen = pt.rocket(1, 3, of, pc, eps)
    shifting = pt.rocket(1, 3, of, pc, eps, model="shifting")
    # (at small area ratios frozen Isp may lie above shifting Isp, in CEA too)
    assert (shifting.isp[..., 1] >= frozen.isp[..., 1]).all()


def test_points_without_solution_leave_the_others_alone():
    of = np.array([7.0, -1.0, 7.0, 7.0, np.nan, 7.0])
    pc = np.array([300.0, 300.0, 0.0, 300.0, 300.0, 300.0])
    eps = np.array([5.0, 5.0, 5.0, 0.5, 5.0, 5.0])
    r = pt.rocket(1, 2, of, pc, eps)
    good = pt.rocket(1, 2, 7.0, 300.0, 5.0)
    assert r.ok.tolist() == [True, False, False, False, False, True]
    for name, value in fields(r).items():
        assert np.isnan(value[~r.ok]).all(), name
        assert (value[r.ok] == fields(good)[name]).all(), name
    assert r.error[0] == "" and "O/F" in r.error[1] and "pressure" in r.error[2]
    assert "area ratio" in r.error[3] and "O/F" in r.error[4]


def test_results_do_not_depend_on_threads():
    of, pc = np.meshgrid(np.linspace(1, 12, 23), [30.0, 200.0, 800.0, 1500.0], indexing="ij")
    for model in ("frozen", "shifting"):
        one = pt.rocket(1, 314, of, pc, 10, model=model, threads=1)
        for threads in (3, None, 64):
            assert_same_bits(pt.rocket(1, 314, of, pc, 10, model=model, threads=threads), one)


@pytest.mark.parametrize("unit, value", [
    ("psi", 300.0), ("bar", 300.0 * 0.06894757293168361), ("MPa", 300.0 * 0.006894757293168361),
    ("mpa", 300.0 * 0.006894757293168361), ("atm", 300.0 / 14.695948775513449),
])
def test_pressure_units(unit, value):
    r = pt.rocket(1, 2, 7.0, value, 5.0, pc_unit=unit)
    np.testing.assert_allclose(r.chamber.p, 300.0 / 14.695948775513449, rtol=1e-14)
    np.testing.assert_allclose(r.isp, pt.rocket(1, 2, 7.0, 300.0, 5.0).isp, rtol=1e-12)


@pytest.mark.parametrize("kwargs, error", [
    (dict(pressure_ratio=40.0), NotImplementedError),
    (dict(contraction_ratio=3.0), NotImplementedError),
    (dict(transport=True), NotImplementedError),
    (dict(model="throat"), NotImplementedError),
    (dict(model="equilibrium"), ValueError),
    (dict(pc_unit="kPa"), ValueError),
    (dict(threads=0), ValueError),
])
def test_rocket_options_refused(kwargs, error):
    with pytest.raises(error):
        pt.rocket(1, 2, 7.0, 300.0, 5.0, **kwargs)


def test_rocket_needs_an_exit():
    with pytest.raises(TypeError, match="area_ratio"):
        pt.rocket(1, 2, 7.0, 300.0)


def test_ions_change_an_ionising_system():
    kno3 = pt.blend({15: 65, 17: 35})
    plain = pt.rocket(kno3, kno3, 1.0, 1000.0, 10.0, model="shifting")
    ions = pt.rocket(kno3, kno3, 1.0, 1000.0, 10.0, model="shifting", ions=True)
    assert plain.ok and ions.ok
    assert plain.isp != ions.isp and math.isclose(plain.isp, ions.isp, rel_tol=1e-2)


# --- tables -----------------------------------------------------------------------

@pytest.fixture(scope="module")
def htpb_table(tmp_path_factory):
    path = tmp_path_factory.mktemp("table") / "htpb.tab"
    written = pt.make_table(path, "htpb", 5)
    return path, written


def test_read_table(htpb_table):
    path, written = htpb_table
    table = pt.read_table(path)
    assert table.shape == (25, 17) and table.dtype == pt.TABLE_DTYPE
    np.testing.assert_array_equal(table, written)
    np.testing.assert_array_equal(table["of"][:, 0], pt.OF_VALUES)
    np.testing.assert_array_equal(table["cp"][0], pt.PC_VALUES)
    assert (table["nzr"] == 5.0).all()
    r = pt.rocket(1, 2, table["of"], table["cp"], 5.0)
    np.testing.assert_allclose(table["isp"], r.isp, rtol=1e-9)
    np.testing.assert_allclose(table["cs"], r.cstar / 0.3048, rtol=1e-9)
    np.testing.assert_allclose(table["ep"], r.exit.p, rtol=1e-9)


def _damaged(data, record, field, value):
    array = np.frombuffer(data, dtype=pt.TABLE_DTYPE).copy()
    array[record][field] = value
    return array.tobytes()


@pytest.mark.parametrize("change, why", [
    (lambda d: d[:-1], "23799 bytes"),
    (lambda d: d + b"\0", "bytes"),
    (lambda d: b"", "0 bytes"),
    (lambda d: _damaged(d, 3, "of", 1.25), "OF"),
    (lambda d: _damaged(d, 20, "cp", 31.0), "CP"),
    (lambda d: _damaged(d, 424, "nzr", 6.0), "NZR"),
])
def test_read_table_refused(htpb_table, tmp_path, change, why):
    bad = tmp_path / "bad.tab"
    bad.write_bytes(change(htpb_table[0].read_bytes()))
    with pytest.raises(ValueError, match=why):
        pt.read_table(bad)


def test_read_table_missing(tmp_path):
    with pytest.raises(FileNotFoundError):
        pt.read_table(tmp_path / "none.tab")


def test_lookup(htpb_table):
    table = htpb_table[1]
    # At grid points: the records themselves.
    found = pt.at(table, table["of"], table["cp"])
    np.testing.assert_array_equal(found, table)
    # Between them: bilinear in O/F and pressure.
    i, j = 10, 7
    of = 0.3 * table["of"][i, j] + 0.7 * table["of"][i + 1, j]
    cp = 0.6 * table["cp"][i, j] + 0.4 * table["cp"][i, j + 1]
    q = pt.at(table, [of, 100.5, 1.0], [cp, 800.0, 29.0])
    corners = table["isp"][i:i + 2, j:j + 2]
    expected = (corners[0, 0] * 0.3 * 0.6 + corners[1, 0] * 0.7 * 0.6
                + corners[0, 1] * 0.3 * 0.4 + corners[1, 1] * 0.7 * 0.4)
    assert math.isclose(q["isp"][0], expected, rel_tol=1e-12)
    assert q["of"][0] == of and q["cp"][0] == cp and q["nzr"][0] == 5.0
    assert np.isnan(q["isp"][1:]).all() and q["of"][1] == 100.5 and q["cp"][2] == 29.0


def test_make_table_replaces_whole_and_keeps_mode(tmp_path):
    path = tmp_path / "t.tab"
    path.write_bytes(b"old table")
    os.chmod(path, 0o640)
    pt.make_table(path, "paraffin", 40)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert pt.read_table(path)["nzr"][0, 0] == 40.0
    link = tmp_path / "link.tab"
    link.symlink_to(path)
    pt.make_table(link, "htpb", 5.0000005)  # recorded as the calculator was given it
    assert link.is_symlink() and pt.read_table(path)["nzr"][0, 0] == 5.0
    before = path.read_bytes()
    for fuel, error in (("no such fuel", KeyError), ("htpb", ValueError)):
        with pytest.raises(error):
            pt.make_table(link, fuel, 5 if error is KeyError else 0.5)
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["link.tab", "t.tab"]


def test_make_table_unwritable(tmp_path):
    folder = tmp_path / "ro"
    folder.mkdir()
    os.chmod(folder, 0o500)
    try:
        if os.access(folder, os.W_OK):
            pytest.skip("running as a user who may write anywhere")
        with pytest.raises(PermissionError):
            pt.make_table(folder / "t.tab", "htpb", 5)
    finally:
        os.chmod(folder, 0o700)


def test_make_table_keeps_the_interpreters_signals(tmp_path):
    handlers = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE)}
    pt.make_table(tmp_path / "a.tab", "htpb", 5)
    pt.make_table(tmp_path / "b.tab", "htpb", 5)
    assert {s: signal.getsignal(s) for s in handlers} == handlers
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)


def test_shifting_table(tmp_path):
    table = pt.make_table(tmp_path / "s.tab", "htpb", 40, model="shifting")
    r = pt.rocket(1, 2, table["of"], table["cp"], 40, model="shifting")
    np.testing.assert_allclose(table["isp"], r.isp, rtol=1e-9)
    np.testing.assert_allclose(table["cf"], r.cf, rtol=1e-9)
    with pytest.raises(NotImplementedError):
        pt.make_table(tmp_path / "t.tab", "htpb", 40, model="throat")


def test_documented():
    """Every public function and class says what it takes and gives, with units."""
    for name in pt.__all__:
        obj = getattr(pt, name)
        if callable(obj):
            assert obj.__doc__ and len(obj.__doc__) > 40, name
    for name in ("rocket", "read_table", "at", "make_table"):
        doc = getattr(pt, name).__doc__
        assert "psi" in doc or "atm" in doc or "s)" in doc, name
