"""zeft's stub and docstrings: the stub in the tree is the one the package
as built gives, mypy --strict accepts it and a typed program using it (and
refuses a wrong use), and every public name says what it does."""

from __future__ import annotations

import inspect
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import zeft

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON = ROOT / "python"


def test_the_stub_is_the_generated_one():
    out = subprocess.run([sys.executable, str(PYTHON / "gen_stub.py")], capture_output=True, text=True,
                         timeout=60, check=True)
    assert out.stdout == (PYTHON / "zeft" / "__init__.pyi").read_text(), \
        "python/zeft/__init__.pyi is stale: run python/gen_stub.py (see its header)"


def mypy(tmp_path: pathlib.Path, *args: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, MYPYPATH=str(PYTHON))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(tmp_path / "cache"), *args],
                          capture_output=True, text=True, timeout=180, env=env, cwd=tmp_path)


@pytest.fixture
def has_mypy() -> None:
    if shutil.which("mypy") is None and subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                                       capture_output=True).returncode != 0:
        pytest.fail("mypy is missing (scripts/install-deps installs it)")


def test_mypy_strict_accepts_the_stub_and_a_typed_program(tmp_path, has_mypy):
    bad = tmp_path / "wrong_use.py"
    bad.write_text("import zeft\n"
                   "w = zeft.Work(name='1')\n"
                   "w.status = 'running'\n"
                   "n: str = zeft.job(1).id\n")
    # The stub and zeft._errors are checked as the program imports them.
    good = mypy(tmp_path, str(ROOT / "tests/python/typed_usage.py"))
    assert good.returncode == 0, good.stdout + good.stderr
    wrong = mypy(tmp_path, str(bad))
    assert wrong.returncode == 1
    assert "wrong_use.py:3: error: Incompatible types in assignment" in wrong.stdout
    assert "wrong_use.py:4: error: Incompatible types in assignment" in wrong.stdout


def public_names():
    for name in zeft.__all__:
        obj = getattr(zeft, name)
        yield name, obj
        if inspect.isclass(obj):
            for attr, value in vars(obj).items():
                if attr.startswith("_"):
                    continue
                if isinstance(value, (property, staticmethod)) or callable(value):
                    yield f"{name}.{attr}", getattr(obj, attr) if not isinstance(value, property) else value


def test_every_public_name_has_a_docstring():
    missing = [name for name, obj in public_names()
               if not isinstance(obj, int) and not (getattr(obj, "__doc__", None) or "").strip()]
    assert missing == []
    assert "session of its own" in zeft.__doc__ and "GIL released" in zeft.__doc__
    assert "session of its own" in zeft.Client.__doc__ and "GIL" in zeft.Client.__doc__
