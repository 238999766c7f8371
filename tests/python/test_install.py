"""The package installs as its users install it: `pip install --no-build-isolation .`
from a copy of the checkout into a fresh virtual environment (offline), and
`cmake --install` into a prefix; each copy imports and computes what the build's does."""
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

import perf_table as pt

CHECK = ("import perf_table as pt, sys; "
         "print(pt.__file__); print(repr(float(pt.rocket(1, 2, 7.0, 300.0, 5.0).isp)))")


def clean_env():
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONNOUSERSITE="1")
    return env


def checkout_copy(source_dir, into):
    """The checkout's tracked files (without its build folders)."""
    listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        for name in listed.stdout.decode().split("\0"):
            if name and os.path.isfile(os.path.join(source_dir, name)):
                os.makedirs(os.path.join(into, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(os.path.join(source_dir, name), os.path.join(into, name))
    else:
        shutil.copytree(source_dir, into, dirs_exist_ok=True, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build*", "__pycache__"))


def expected_isp():
    return repr(float(pt.rocket(1, 2, 7.0, 300.0, 5.0).isp))


def test_pip_install_into_a_fresh_venv(source_dir, tmp_path):
    if importlib.util.find_spec("ensurepip") is None:
        pytest.skip("venv cannot install pip here (Debian: apt-get install python3-venv)")
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    checkout = tmp_path / "checkout"
    checkout_copy(source_dir, checkout)
    env = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env)], check=True)
    subprocess.run([str(env / "bin" / "pip"), "install", "--no-build-isolation", "."],
                   cwd=checkout, env=clean_env(), check=True)
    shutil.rmtree(checkout)  # the install needs nothing of the checkout
    out = subprocess.run([str(env / "bin" / "python"), "-c", CHECK], cwd=tmp_path,
                         env=clean_env(), capture_output=True, text=True, check=True)
    where, isp = out.stdout.split()
    assert where.startswith(str(env)) and isp == expected_isp()


def test_cmake_install_into_a_prefix(tmp_path):
    build = os.environ.get("PERF_TABLE_BUILD_DIR")
    if not build:
        pytest.skip("PERF_TABLE_BUILD_DIR names no build folder")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    site = prefix / "lib" / version / "site-packages"
    env = clean_env()
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", CHECK], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True)
    where, isp = out.stdout.split()
    assert where == str(site / "perf_table" / "__init__.py") and isp == expected_isp()
