"""make_table() writes, byte for byte, the table that the tool writes for the same fuel
and area ratio: every fuel of the run folder's fuel.csv, at area ratios 5 and 40."""
import filecmp
import os
import subprocess

import pytest

import perf_table as pt


def shipped_fuels(run_dir):
    names = []
    with open(os.path.join(run_dir, "fuel.csv")) as f:
        for line in f:
            fields = line.split("#", 1)[0].strip()
            if fields:
                names.append(fields.split(",")[0])
    return names[1:]  # past the heading


@pytest.mark.parametrize("area_ratio", [5, 40])
def test_tables_are_the_tools(run_dir, tmp_path, area_ratio):
    fuels = shipped_fuels(run_dir)
    assert len(fuels) >= 17
    different = []
    for fuel in fuels:
        tool = tmp_path / f"{fuel}.tool.tab"
        subprocess.run([os.path.join(run_dir, "perf_table"), str(tool), str(area_ratio), fuel],
                       cwd=run_dir, check=True)
        ours = tmp_path / f"{fuel}.tab"
        pt.make_table(ours, fuel, area_ratio, run_folder=run_dir)
        if not filecmp.cmp(tool, ours, shallow=False):
            different.append(fuel)
    assert different == []


def test_package_data_makes_the_same_tables(run_dir, tmp_path):
    """The package's own data is the run folder's: the same table without run_folder."""
    tool = tmp_path / "tool.tab"
    subprocess.run([os.path.join(run_dir, "perf_table"), str(tool), "12.5", "HTPBAL"],
                   cwd=run_dir, check=True)
    pt.make_table(tmp_path / "ours.tab", "htpbal", 12.5)
    assert filecmp.cmp(tool, tmp_path / "ours.tab", shallow=False)
