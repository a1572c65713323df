"""Fixtures of the DRMAA tests through Debian's own clients, python3-drmaa
and snakemake, unchanged: one ztfarm for the whole run, libdrmaa of the
build named by DRMAA_LIBRARY_PATH as those clients read it, zt beside it.

Which clients run is the release's: Debian 12 ships python3-drmaa, and
snakemake runs both through it (--drmaa) and through zt (--cluster);
Debian 13 ships no python3-drmaa (nor another binding that loads a
libdrmaa of its choosing), so there only snakemake's --cluster mode runs
and the rest is left out of the list, said at the run's end.  On a
release this table does not know, what is installed runs.

Run with the programs of a build (not a sanitized one: the clients are
Debian's Python, which loads the library):
    ZT_DRMAA_LIBRARY=build/plain/drmaa/libdrmaa.so.1 ZT_DRMAA_ZTFARM=build/plain/farm/ztfarm \\
        ZT_DRMAA_ZT=build/plain/cli/zt /usr/bin/python3 -m pytest tests/drmaa/python
"""

from __future__ import annotations

import importlib.util
import os
import pathlib
import subprocess
import tempfile
import time
from typing import Iterator

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]

# The clients of each Debian release (as scripts/install-deps installs
# them): "python3-drmaa" the Python binding, "drmaa" and "cluster"
# snakemake's two modes.
RELEASE_CLIENTS = {
    "12": {"python3-drmaa", "drmaa", "cluster"},
    "13": {"cluster"},
}
ALL_CLIENTS = {"python3-drmaa", "drmaa", "cluster"}


def _release() -> str:
    try:
        fields = dict(line.split("=", 1) for line in
                      pathlib.Path("/etc/os-release").read_text().splitlines() if "=" in line)
    except OSError:
        return ""
    if fields.get("ID", "").strip('"') != "debian":
        return ""
    return fields.get("VERSION_ID", "").strip('"')


def _binding_installed() -> bool:
    return importlib.util.find_spec("drmaa") is not None


RELEASE = _release()
if RELEASE in RELEASE_CLIENTS:
    CLIENTS = RELEASE_CLIENTS[RELEASE]
else:
    CLIENTS = ALL_CLIENTS if _binding_installed() else {"cluster"}
# A release that ships the binding runs it: its absence there is a fault of
# the machine, which the import says.
collect_ignore = [] if "python3-drmaa" in CLIENTS else ["test_python_drmaa.py"]


def pytest_terminal_summary(terminalreporter) -> None:
    left_out = sorted(ALL_CLIENTS - CLIENTS)
    where = f"Debian {RELEASE}" if RELEASE else "this system"
    said = {"python3-drmaa": "python3-drmaa", "drmaa": "snakemake --drmaa", "cluster": "snakemake --cluster"}
    terminalreporter.write_line(
        f"DRMAA clients on {where}: {', '.join(said[c] for c in sorted(CLIENTS))}"
        + (f"; not shipped here, left out: {', '.join(said[c] for c in left_out)}" if left_out else ""))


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
                [ZTFARM, "--data", str(data), "--port", "0", "--worker-port", "0", "--slots", "4", "--web", "off"]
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


@pytest.fixture(scope="session")
def clients() -> set:
    """The clients of this release: "python3-drmaa", and snakemake's modes
    "drmaa" and "cluster"."""
    return CLIENTS


@pytest.fixture
def work(tmp_path: pathlib.Path) -> pathlib.Path:
    """A folder of the test's own under the home (the farm's jobs run as
    this user)."""
    return tmp_path
