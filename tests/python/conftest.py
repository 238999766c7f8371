"""Shared settings of the Python package's tests."""
import os

import pytest


def _folder(variable: str, fallback: str) -> str:
    return os.environ.get(variable) or os.path.abspath(
        os.path.join(os.path.dirname(__file__), "..", "..", fallback))


@pytest.fixture(scope="session")
def run_dir() -> str:
    """The build's run folder: perf_table, fuel.csv and cpropep/."""
    return _folder("PERF_TABLE_RUN_DIR", "build/run")


@pytest.fixture(scope="session")
def source_dir() -> str:
    """The checkout's root."""
    return _folder("PERF_TABLE_SOURCE_DIR", ".")
