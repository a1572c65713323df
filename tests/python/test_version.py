"""zeft tells the tree's one version, the one project() in CMakeLists.txt gives the
library's soname, the Debian packages and every program's --version."""

from __future__ import annotations

import pathlib
import re

import zeft

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_version_is_the_trees():
    found = re.search(r"^project\(zeft VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M)
    assert found, "CMakeLists.txt has no project(zeft VERSION ...)"
    assert zeft.__version__ == found.group(1)
    assert zeft.__version__ == zeft._zeft.__version__
