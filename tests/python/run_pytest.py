"""Runs pytest on the Python package's tests as ctest starts them.

    python3 run_pytest.py PACKAGE_FOLDER TEST_FILE [pytest arguments...]

PACKAGE_FOLDER holds the built package (perf_table/ with its extension); it
goes first on the module path, for this process and the programs it starts.
Exits 77 (ctest's "skipped") with a line saying why when pytest or NumPy is
missing, and when every test of the file was skipped (pytest has said why).
"""
import importlib.util
import os
import sys


def main() -> int:
    if len(sys.argv) < 3:
        print("usage: run_pytest.py PACKAGE_FOLDER TEST_FILE [pytest arguments...]")
        return 2
    for module, package in (("pytest", "python3-pytest"), ("numpy", "python3-numpy")):
        if importlib.util.find_spec(module) is None:
            print(f"skipped: {module} is not installed for {sys.executable} "
                  f"(Debian: apt-get install {package})")
            return 77
    package_folder = os.path.abspath(sys.argv[1])
    sys.path.insert(0, package_folder)
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [package_folder] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    import pytest

    class Outcomes:
        passed = skipped = 0

        def pytest_runtest_logreport(self, report):
            if report.when == "call" and report.passed:
                self.passed += 1
            elif report.skipped:
                self.skipped += 1

    outcomes = Outcomes()
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs"] + sys.argv[2:],
                         plugins=[outcomes])
    if status == 0 and outcomes.passed == 0 and outcomes.skipped > 0:
        return 77
    return status


if __name__ == "__main__":
    sys.exit(main())
