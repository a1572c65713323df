"""zt web: a one-time address that opens the web monitor as the account that
asked for it, over HTTPS (ztfarm --tls) on a second loopback address, as a
browser on another machine would use it."""
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from conftest import Farm, http, skip_outside_ci, wait_for


def nobody():
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


@pytest.fixture
def tls_farm():
    if not shutil.which("openssl"):
        skip_outside_ci("the openssl program is not installed: no certificate for the test")
    with tempfile.TemporaryDirectory(prefix="zt-web-tls-") as folder:
        folder = Path(folder)
        cert, key = folder / "server.pem", folder / "server.key"
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2",
                               "-subj", "/CN=ztfarm-test"], capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            skip_outside_ci(f"openssl cannot make a certificate: {made.stderr}")
        # One-time addresses live 15 s here, so that the test sees one expire.
        f = Farm(folder, web="127.0.0.2", more=["--listen", "127.0.0.2", "--tls", "--tls-cert", str(cert),
                                                "--tls-key", str(key)],
                 env={"ZTFARM_WEB_LOGIN_SECONDS": "15"})
        try:
            yield f
        finally:
            f.stop()


def address(farm, as_user=None) -> str:
    got = farm.zt("web", as_user=as_user)
    url = got.stdout.strip()
    assert re.fullmatch(rf"https://127\.0\.0\.2:{farm.web}/login\?key=[0-9a-f]{{64}}", url), url
    return url


def session_of(browser) -> dict:
    return browser.execute_async_script(
        "const done = arguments[0];"
        "fetch('/api/session').then(r => r.json()).then(done, e => done({error: String(e)}));")


def test_an_address_opens_one_session_as_its_caller(tls_farm, browser):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        skip_outside_ci("needs root and setpriv to ask as a second account")
    farm = tls_farm
    theirs = farm.submit("--name", "root's", "--frames", "1-50", "--", "sleep 2")
    url = address(farm, as_user=nobody())
    browser.get(url)
    # Spent, the address leads to the jobs page, and leaves the address bar.
    assert wait_for(lambda: browser.current_url == farm.url + "/", 30), browser.current_url
    # A second use, within its life, opens nothing, in any browser.
    status, headers, body = http(url)
    assert status == 403 and "Set-Cookie" not in headers, (status, headers, body)
    assert wait_for(lambda: browser.find_element("id", "live").text == "live", 30), "no live updates over HTTPS"
    assert session_of(browser)["user"] == "nobody"
    # The session acts with nobody's rights: root's job is not theirs to hold.
    browser.get(f"{farm.url}/job?id={theirs}")
    assert wait_for(lambda: browser.find_element("id", "status").text, 30)
    browser.find_element("id", "do-hold").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: "access denied" in browser.find_element("id", "message").text, 10), \
        browser.find_element("id", "message").text
    assert farm.job(theirs)["status"] != "blocked"
    # Their own job they may.
    mine = int(farm.zt("submit", "--name", "nobody's", "--frames", "1-50", "--", "sleep 2",
                       as_user=nobody()).stdout.split()[0])
    browser.get(f"{farm.url}/job?id={mine}")
    assert wait_for(lambda: browser.find_element("id", "status").text, 30)
    browser.find_element("id", "do-hold").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: "hold: done" in browser.find_element("id", "message").text, 10), \
        browser.find_element("id", "message").text
    assert farm.job(mine)["status"] == "blocked"
    # The secret is shown by zt alone: never in the farm's log.
    assert url.split("key=")[1] not in farm.log()


def test_used_expired_and_forged_addresses_are_refused(tls_farm):
    farm = tls_farm
    me = pwd.getpwuid(os.geteuid()).pw_name
    used = address(farm)
    status, headers, _ = http(used)
    assert status == 303 and headers["Location"] == "/", (status, headers)
    cookie = headers["Set-Cookie"]
    for attribute in ("HttpOnly", "SameSite=Strict", "Secure"):
        assert attribute in cookie, cookie
    session = json.loads(http(farm.url + "/api/session", headers={"Cookie": cookie.split(";")[0]})[2])
    assert session["user"] == me
    # Used once, it is spent at once (well within its life).
    status, headers, body = http(used)
    assert status == 403 and "Set-Cookie" not in headers, ("used once already", status, body)
    expired = address(farm)
    time.sleep(16)
    # Late, it is refused when used (before any new address clears it out).
    status, headers, body = http(expired)
    assert status == 403 and "Set-Cookie" not in headers, ("expired", status, body)
    fresh = address(farm)
    rows = [
        ("expired", expired),
        ("forged", re.sub(r"key=.*", "key=" + "0" * 64, fresh)),
        ("one character changed", fresh[:-1] + ("0" if fresh[-1] != "0" else "1")),
        ("empty", re.sub(r"key=.*", "key=", fresh)),
        ("no key", re.sub(r"\?key=.*", "", fresh)),
    ]
    for name, url in rows:
        status, headers, body = http(url)
        assert status == 403, f"{name}: {status} {body!r}"
        assert "Set-Cookie" not in headers, name
    # The forgeries spent nothing: the real address still opens its session.
    assert http(fresh)[0] == 303


def test_the_web_monitor_beyond_loopback_needs_tls(tmp_path):
    ztfarm = os.environ.get("ZT_WEB_ZTFARM", str(Path(__file__).resolve().parents[2] / "build/asan/farm/ztfarm"))
    got = subprocess.run([ztfarm, "--data", str(tmp_path / "data"), "--port", "0", "--worker-port", "0",
                          "--web", "0.0.0.0:0"], capture_output=True, text=True, timeout=60)
    assert got.returncode == 1, got.stderr
    assert "--web 0.0.0.0:0 reaches beyond this host" in got.stderr and "give --tls" in got.stderr, got.stderr
