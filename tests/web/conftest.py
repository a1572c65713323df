"""Fixtures of the web monitor's tests: a real ztfarm serving its monitor on a
port the system chooses, zt to submit and look, and a real headless Chromium
driven by Debian's python3-selenium.

Run through ctest (tests/web/CMakeLists.txt) or by hand:
    ZT_WEB_ZTFARM=build/asan/farm/ztfarm ZT_WEB_ZT=build/asan/cli/zt \\
        python3 -m pytest -q tests/web
ZT_WEB_SCREENSHOTS=DIR keeps each page's screenshot there (docs/images).
"""
import json
import os
import re
import shutil
import ssl
import signal
import stat
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
# zt_private_mounts (tests/support/PrivateMounts.cpp): a program run where
# the way to the build's programs is open to every account.
PRIVATE_MOUNTS = os.environ.get("ZT_PRIVATE_MOUNTS", "")


def in_ci() -> bool:
    return os.environ.get("CI", "") not in ("", "0", "false")


def skip_outside_ci(reason: str):
    """A test that cannot set up what it needs here: skipped, but failed in
    CI (CI=true), so that a run never passes on what it did not check."""
    if in_ci():
        pytest.fail(f"in CI a test that cannot set up what it needs fails (outside CI it is skipped): {reason}")
    pytest.skip(reason)


def closed_to_others(path: str) -> str:
    """The first folder on the way to path that other accounts may not pass through; "" when none is."""
    folder = os.path.dirname(os.path.abspath(path))
    parts = folder.strip("/").split("/")
    for n in range(1, len(parts) + 1):
        step = "/" + "/".join(parts[:n])
        try:
            if not os.stat(step).st_mode & stat.S_IXOTH:
                return step
        except OSError:
            return ""
    return ""


def reachable_by_others(command: list, program: str) -> list:
    """command, run where other accounts reach program: as it is, or through
    zt_private_mounts where a folder on the way is closed to them (a tree
    in root's home)."""
    if os.geteuid() != 0 or not closed_to_others(program):
        return command
    if not PRIVATE_MOUNTS:
        skip_outside_ci(f"other accounts cannot reach {program}: {closed_to_others(program)} is closed to them")
    return [PRIVATE_MOUNTS, "--open-way", program, *command]


def _program(env: str, default: str) -> str:
    p = os.environ.get(env, str(ROOT / default))
    if not os.access(p, os.X_OK):
        pytest.fail(f"no program at {p} (set {env})")
    return str(Path(p).resolve())


class Farm:
    """ztfarm as a child process: supervisor port and web port both chosen by
    the system, a fresh data folder; ended with its session at the end."""

    def __init__(self, folder: Path, slots: int = 2, web: str = "127.0.0.1", more=(), env=None):
        self.ztfarm = _program("ZT_WEB_ZTFARM", "build/asan/farm/ztfarm")
        self.zt_program = _program("ZT_WEB_ZT", "build/asan/cli/zt")
        self.data = folder / "data"
        self.log_path = folder / "ztfarm.log"
        args = [self.ztfarm, "--data", str(self.data), "--port", "0", "--worker-port", "0",
                "--slots", str(slots), "--web", f"{web}:0", *more]
        if os.geteuid() == 0:
            args.append("--allow-root-jobs")
        # Its jobs may run as other accounts.
        args = reachable_by_others(args, self.ztfarm)
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(args, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                            start_new_session=True, env=dict(os.environ, **(env or {})))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                self.port = int((self.data / "ztfarm.port").read_text())
                self.web = int((self.data / "ztfarm.web").read_text())
                break
            except (OSError, ValueError):
                if self.process.poll() is not None:
                    raise RuntimeError(f"ztfarm ended at start:\n{self.log()}")
                time.sleep(0.05)
        else:
            raise RuntimeError(f"ztfarm did not listen within 30 s:\n{self.log()}")
        self.tls = "--tls" in more
        self.url = f"{'https' if self.tls else 'http'}://{web}:{self.web}"
        self.supervisor = f"127.0.0.1:{self.port}"
        if self.tls:
            # This host's clients speak plain on the port the start line names.
            m = re.search(r"its jobs on 127\.0\.0\.1:(\d+)", self.log())
            if not m:
                raise RuntimeError(f"ztfarm named no plain port:\n{self.log()}")
            self.supervisor = f"127.0.0.1:{m.group(1)}"

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def zt(self, *args: str, check: bool = True, as_user=None) -> subprocess.CompletedProcess:
        """zt against the farm; as_user (uid, gid): as that account (setpriv)."""
        env = dict(os.environ, ZT_SUPERVISOR=self.supervisor)
        command = [self.zt_program, *args]
        if as_user:
            env["HOME"] = "/"
            command = reachable_by_others(["setpriv", "--reuid", str(as_user[0]), "--regid", str(as_user[1]),
                                           "--clear-groups", *command], self.zt_program)
        got = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60, cwd="/")
        if check and got.returncode != 0:
            raise AssertionError(f"zt {' '.join(args)}: {got.returncode}\n{got.stdout}{got.stderr}")
        return got

    def submit(self, *args: str) -> int:
        return int(self.zt("submit", *args).stdout.split()[0])

    def job(self, job_id: int) -> dict:
        got = json.loads(self.zt("--json", "job", str(job_id)).stdout)
        return got[0] if isinstance(got, list) else got

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=20)


@pytest.fixture
def farm():
    with tempfile.TemporaryDirectory(prefix="zt-web-") as folder:
        f = Farm(Path(folder))
        try:
            yield f
        finally:
            f.stop()


@pytest.fixture(scope="session")
def chromium():
    """One headless Chromium for the whole run (its start is the slow part
    of a test); each test gets it fresh by the browser fixture."""
    if not CHROMIUM or not CHROMEDRIVER:
        skip_outside_ci("chromium and chromium-driver are not installed (scripts/install-deps installs them)")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="zt-chromium-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        options.add_argument("--headless=new")
        # As root (tests in containers) Chromium will not start its sandbox,
        # which needs an unprivileged user: --no-sandbox is required there.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_argument("--disable-gpu")
        options.add_argument("--disable-dev-shm-usage")
        options.add_argument("--window-size=1400,1000")
        options.add_argument(f"--user-data-dir={profile}")
        # The HTTPS tests' certificate is one the test made itself.
        options.set_capability("acceptInsecureCerts", True)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.set_page_load_timeout(60)
        driver.set_script_timeout(60)
        try:
            yield driver
        finally:
            driver.quit()


@pytest.fixture
def browser(chromium):
    """The shared Chromium on a blank page: no cookie, no log, no emulation
    left by the test before."""
    chromium.get("about:blank")
    chromium.delete_all_cookies()
    chromium.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    chromium.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    chromium.get_log("browser")
    yield chromium
    chromium.get("about:blank")


def wait_for(what, timeout: float, every: float = 0.02):
    """Calls what() until it answers something true, at most timeout seconds;
    that answer, or None."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            got = what()
        except Exception:  # the page is between two renders
            got = None
        if got:
            return got
        if time.monotonic() >= deadline:
            return None
        time.sleep(every)


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def http(url: str, method: str = "GET", headers=None, body: bytes = None):
    """One HTTP(S) exchange, redirects not followed (the test's own
    self-signed certificate taken): (status, headers, body)."""
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    opener = urllib.request.build_opener(_NoRedirect, urllib.request.HTTPSHandler(context=context))
    try:
        with opener.open(request, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def screenshot(driver, name: str):
    folder = os.environ.get("ZT_WEB_SCREENSHOTS")
    if folder:
        Path(folder).mkdir(parents=True, exist_ok=True)
        driver.save_screenshot(str(Path(folder) / name))


AXE = ROOT / "tests/web/node_modules/axe-core/axe.min.js"


def axe(driver, where: str):
    """Runs axe-core (scripts/install-deps installs it with npm) on the page
    as it stands and fails on any violation, each named with its nodes."""
    if not AXE.exists():
        skip_outside_ci(f"no axe-core at {AXE}: scripts/install-deps installs it")
    if not driver.execute_script("return !!window.axe"):
        driver.execute_script(AXE.read_text())
    found = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']})"
        ".then(r => done(r.violations.map(v => [v.id, v.impact, v.help, v.nodes.slice(0, 5).map(n => n.target.join(' ')"
        " + ': ' + (n.failureSummary || '').split('\\n').slice(1, 2).join(''))])), e => done([['error', '', String(e), []]]));")
    assert not found, f"{where}: axe found " + "; ".join(f"{v[0]} ({v[1]}): {v[2]} at {v[3]}" for v in found)


def view_as(driver, width: int = 1400, dark: bool = False):
    """The window as a phone of that width (touch, mobile viewport) or a
    desktop, in the dark or the light palette."""
    if width < 600:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    else:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
