"""The README's trade-study example runs as written and draws its PNG."""
import os
import re
import subprocess
import sys

import pytest


def test_readme_trade_study(source_dir, tmp_path):
    pytest.importorskip("matplotlib", reason="matplotlib is not installed "
                        "(Debian: apt-get install python3-matplotlib)")
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    found = re.search(r"<!-- python trade study -->\n```python\n(.*?)```", readme, re.S)
    assert found, "the README's trade-study example is missing"
    (tmp_path / "example.py").write_text(found.group(1))
    subprocess.run([sys.executable, "example.py"], cwd=tmp_path, check=True)
    png = (tmp_path / "isp_trade.png").read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 20000
