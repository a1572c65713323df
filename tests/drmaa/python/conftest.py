"""Fixtures of the DRMAA tests through Debian's own clients, python3-drmaa
and snakemake, unchanged: one ztfarm for the whole run, libdrmaa of the
build named by DRMAA_LIBRARY_PATH as those clients read it, zt beside it.

Run with the programs of a build (not a sanitized one: the clients are
Debian's Python, which loads the library):
    ZT_DRMAA_LIBRARY=build/plain/drmaa/libdrmaa.so.1 ZT_DRMAA_ZTFARM=build/plain/farm/ztfarm \\
        ZT_DRMAA_ZT=build/plain/cli/zt /usr/bin/python3 -m pytest tests/drmaa/python
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import tempfile
import time
from typing import Iterator

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]


def _program(variable: str, default: str) -> str:
    path = os.environ.get(variable, str(ROOT / default))
    if not os.access(path, os.R_OK):
        pytest.fail(f"no {default} at {path} (set {variable})")
    return str(pathlib.Path(path).resolve())


LIBRARY = _program("ZT_DRMAA_LIBRARY", "build/plain/drmaa/libdrmaa.so.1")
ZTFARM = _program("ZT_DRMAA_ZTFARM", "build/plain/farm/ztfarm")
ZT = _program("ZT_DRMAA_ZT", "build/plain/cli/zt")

# What the clients read, before any of them is imported: the library, a
# home of their own, the farm (set once it listens).
HOME = pathlib.Path(tempfile.mkdtemp(prefix="zt-drmaa-home-"))
os.environ["HOME"] = str(HOME)
os.environ["DRMAA_LIBRARY_PATH"] = LIBRARY
os.environ["PATH"] = str(pathlib.Path(ZT).parent) + ":" + os.environ.get("PATH", "/usr/bin:/bin")
for v in ("ZT_DOMAIN", "ZT_CREDENTIAL", "ZTJOBID", "ZTSUBID", "ZTPGRPID", "ZT_DIR"):
    os.environ.pop(v, None)


class Farm:
    """ztfarm on 127.0.0.1, a port of the system's choosing, 4 slots."""

    def __init__(self, data: pathlib.Path) -> None:
        data.mkdir(parents=True)
        self.log_path = data.parent / "ztfarm.log"
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [ZTFARM, "--data", str(data), "--port", "0", "--slots", "4", "--web", "off"]
                + (["--allow-root-jobs"] if os.geteuid() == 0 else []),
                stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        port_file = data / "ztfarm.port"
        deadline = time.monotonic() + 20
        self.port = 0
        while time.monotonic() < deadline and not self.port:
            if self.process.poll() is not None:
                raise RuntimeError("ztfarm ended at start:\n" + self.log())
            try:
                self.port = int(port_file.read_text().strip() or 0)
            except (OSError, ValueError):
                time.sleep(0.02)
        if not self.port:
            self.stop()
            raise RuntimeError("ztfarm wrote no port:\n" + self.log())

    @property
    def where(self) -> str:
        return f"127.0.0.1:{self.port}"

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture(scope="session")
def farm() -> Iterator[Farm]:
    f = Farm(HOME / "farm" / "data")
    os.environ["ZT_SUPERVISOR"] = f.where
    yield f
    f.stop()


@pytest.fixture
def work(tmp_path: pathlib.Path) -> pathlib.Path:
    """A folder of the test's own under the home (the farm's jobs run as
    this user)."""
    return tmp_path
