"""Signing in a browser elsewhere: the browser shows a code of its own, and
zt web CODE, run by its user, opens the web monitor there as that account,
over HTTPS (ztfarm --tls) on a second loopback address, as a browser on
another machine would use it.  No address or code another account makes
can sign this browser in as them."""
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
from conftest import Farm, axe, http, skip_outside_ci, wait_for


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
        # Codes live a minute here: long enough on a loaded machine, short
        # enough to be told from the 5 minutes of a farm that is not told.
        f = Farm(folder, web="127.0.0.2", more=["--listen", "127.0.0.2", "--tls", "--tls-cert", str(cert),
                                                "--tls-key", str(key)],
                 env={"ZTFARM_WEB_LOGIN_SECONDS": "60"})
        try:
            yield f
        finally:
            f.stop()


def session_of(browser) -> dict:
    return browser.execute_async_script(
        "const done = arguments[0];"
        "fetch('/api/session').then(r => r.json()).then(done, e => done({error: String(e)}));")


def signin_code(farm, jar: dict) -> str:
    """A sign-in code as a browser's page asks for one (jar keeps its cookie)."""
    headers = {"Cookie": "; ".join(f"{k}={v}" for k, v in jar.items())} if jar else {}
    status, got, body = http(farm.url + "/api/signin", "POST", headers, b"")
    assert status == 200, (status, body)
    if "Set-Cookie" in got:
        name, value = got["Set-Cookie"].split(";")[0].split("=", 1)
        jar[name] = value
    return json.loads(body)["code"]


def signin_state(farm, jar: dict):
    status, got, body = http(farm.url + "/api/signin", headers={"Cookie": "; ".join(f"{k}={v}" for k, v in jar.items())})
    assert status == 200, (status, body)
    return json.loads(body)["state"], got.get("Set-Cookie", "")


def test_a_browser_signs_in_by_its_code_as_who_confirms_it(tls_farm, browser):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        skip_outside_ci("needs root and setpriv to ask as a second account")
    farm = tls_farm
    theirs = farm.submit("--name", "root's", "--frames", "1-50", "--", "sleep 2")
    # zt web names the monitor; the browser's sign-in page (where a browser
    # elsewhere is sent without a session) shows its code.
    assert farm.zt("web", as_user=nobody()).stdout.strip() == farm.url + "/"
    browser.get(farm.url + "/signin")
    code = wait_for(lambda: re.fullmatch(r"[2-9A-Z]{4}-[2-9A-Z]{4}-[2-9A-Z]{4}",
                                         browser.find_element("id", "code").text) and
                    browser.find_element("id", "code").text, 30)
    assert code, browser.find_element("id", "code").text
    got = farm.zt("web", code.lower(), as_user=nobody())
    assert f"now acts as nobody" in got.stdout, got.stdout
    assert wait_for(lambda: browser.current_url == farm.url + "/", 30), browser.current_url
    assert wait_for(lambda: browser.find_element("id", "live").text == "live", 30), "no live updates over HTTPS"
    browser.get(farm.url + "/signin")
    assert wait_for(lambda: re.fullmatch(r"[2-9A-Z]{4}-[2-9A-Z]{4}-[2-9A-Z]{4}",
                                         browser.find_element("id", "code").text), 30)
    axe(browser, "the sign-in page")
    assert session_of(browser)["user"] == "nobody"
    # Used once, the code opens nothing more.
    again = farm.zt("web", code, as_user=nobody(), check=False)
    assert again.returncode != 0 and "no browser shows the code" in again.stderr, again
    # The session acts with nobody's rights, judged job by job: of a bulk
    # hold of root's job and its own, root's is refused and its own held.
    mine = int(farm.zt("submit", "--name", "nobody's", "--frames", "1-50", "--", "sleep 2",
                       as_user=nobody()).stdout.split()[0])
    browser.get(f"{farm.url}/?whose=all")
    for job in (theirs, mine):
        assert wait_for(lambda: browser.find_elements("css selector", f'#jobs tr[data-id="{job}"]'), 30)
        browser.find_element("css selector", f'#jobs tr[data-id="{job}"] td.pick input').click()
    assert browser.find_element("id", "selected").text == "2 selected"
    browser.find_element("id", "bulk-hold").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: len(browser.find_elements("css selector", "#answers li")) == 2, 10)
    answers = {li.get_attribute("data-id"): (li.get_attribute("data-answer"), li.text)
               for li in browser.find_elements("css selector", "#answers li")}
    assert answers[str(theirs)][0] == "refused" and "access denied" in answers[str(theirs)][1], answers
    assert answers[str(mine)][0] == "done", answers
    assert farm.job(theirs)["status"] != "blocked"
    assert farm.job(mine)["status"] == "blocked"
    # The code is shown by the browser alone: never in the farm's log.
    assert code not in farm.log()


def test_no_address_or_code_of_another_account_signs_a_browser_in(tls_farm):
    """Login CSRF: whatever another account makes, a link to open, a code
    it confirmed, the victim's browser gets no session of theirs."""
    farm = tls_farm
    me = pwd.getpwuid(os.geteuid()).pw_name
    # The attacker's own browser, signed in as them.
    attacker = {}
    theirs = signin_code(farm, attacker)
    assert "now acts as" in farm.zt("web", theirs).stdout
    state, cookie = signin_state(farm, attacker)
    assert state == "open" and "ztweb=" in cookie, (state, cookie)
    for attribute in ("HttpOnly", "SameSite=Strict", "Secure"):
        assert attribute in cookie, cookie
    assert json.loads(http(farm.url + "/api/session", headers={"Cookie": cookie.split(";")[0]})[2])["user"] == me
    # What zt web prints holds no secret to plant, and the old one-time
    # addresses open nothing.
    assert "key=" not in farm.zt("web").stdout
    for url in ["/login?key=" + "0" * 64, "/login"]:
        status, headers, body = http(farm.url + url)
        assert status == 410 and "Set-Cookie" not in headers, (url, status, body)
    # The victim's browser: its code is its own, and codes that are not its
    # own (the attacker's, used; forged; empty) open nothing of anyone's.
    victim = {}
    code = signin_code(farm, victim)
    assert code != theirs and signin_code(farm, victim) == code, "a browser keeps its code while it waits"
    for name, guess in [("used already", theirs), ("forged", "2222-2222-2222"), ("one changed", code[:-1] + ("2" if code[-1] != "2" else "3"))]:
        got = farm.zt("web", guess, check=False)
        assert got.returncode != 0 and "no browser shows the code" in got.stderr, (name, got)
        assert signin_state(farm, victim) == ("waiting", ""), name
    # Another browser's cookie-less look at the state says nothing of it.
    assert signin_state(farm, {})[0] == "unknown"
    # Late, a code opens nothing (a farm whose codes live 2 s).
    with tempfile.TemporaryDirectory(prefix="zt-web-late-") as folder:
        quick = Farm(Path(folder), env={"ZTFARM_WEB_LOGIN_SECONDS": "2"})
        try:
            late = {}
            code = signin_code(quick, late)
            # The browser is told when its code has expired; only then is it tried.
            assert wait_for(lambda: signin_state(quick, late)[0] in ("expired", "unknown"), 30)
            got = quick.zt("web", code, check=False)
            assert got.returncode != 0 and "no browser shows the code" in got.stderr, got
            assert signin_state(quick, late)[0] in ("expired", "unknown")
        finally:
            quick.stop()


def test_the_web_monitor_beyond_loopback_needs_tls(tmp_path):
    ztfarm = os.environ.get("ZT_WEB_ZTFARM", str(Path(__file__).resolve().parents[2] / "build/asan/farm/ztfarm"))
    got = subprocess.run([ztfarm, "--data", str(tmp_path / "data"), "--port", "0", "--worker-port", "0",
                          "--web", "0.0.0.0:0"], capture_output=True, text=True, timeout=60)
    assert got.returncode == 1, got.stderr
    assert "--web 0.0.0.0:0 reaches beyond this host" in got.stderr and "give --tls" in got.stderr, got.stderr
