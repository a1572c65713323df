"""ztfarm's web monitor in a real browser: the pages show what the farm holds
and follow it live, actions go through the farm's own requests, and nothing a
user wrote runs as script."""
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.request

import pytest
from selenium.webdriver.common.keys import Keys
from conftest import axe, http, screenshot, skip_outside_ci, view_as, wait_for
from selenium.common.exceptions import StaleElementReferenceException

XSS = "<img src=x onerror=alert(1)>"


def session_cookie(driver) -> str:
    for c in driver.get_cookies():
        if c["name"] == "ztweb":
            return c["value"]
    return ""


def row_text(driver, job_id: int) -> str:
    # The page redraws its rows as the farm changes: a row found may be gone
    # by the time it is read, and is then looked up again.
    for _ in range(20):
        try:
            rows = driver.find_elements("css selector", f'#jobs tbody tr[data-id="{job_id}"]')
            return rows[0].text if rows else ""
        except StaleElementReferenceException:
            time.sleep(0.01)
    return ""


def click(driver, selector: str):
    """Clicks what the CSS selector finds, found again while the page redraws it."""
    for _ in range(50):
        try:
            driver.find_element("css selector", selector).click()
            return
        except StaleElementReferenceException:
            time.sleep(0.02)
    raise AssertionError(f"{selector} was redrawn at every click")


def progress(driver, job_id: int):
    """'done+failed/total' of the job's row, as two numbers; None without a row."""
    for _ in range(20):
        try:
            rows = driver.find_elements("css selector", f'#jobs tbody tr[data-id="{job_id}"] small')
            if not rows:
                return None
            ended, total = rows[0].text.split("/")
            return int(ended), int(total)
        except StaleElementReferenceException:
            time.sleep(0.01)
    return None


# Within a second of a change the page shows it.  The moment is taken in the
# browser (an observer of the table notes when each row's status first
# reads as it does, and when a row goes), so that neither the test's own
# polling nor WebDriver's round trips count; the browser's start is bounded
# apart, generously, for a loaded machine.
LIVE_BOUND = 1.0

WATCH_ROWS = """
window.zt_events = [];
window.zt_progress = {};
const last = new Map();
const look = () => {
  const now = Date.now(), present = new Set();
  for (const tr of document.querySelectorAll('#jobs tbody tr[data-id]')) {
    const id = tr.dataset.id, cell = tr.querySelector('td.status [data-state]');
    const bar = tr.querySelector('td.progress small');
    present.add(id);
    if (bar) {
      const seen = window.zt_progress[id] = window.zt_progress[id] || [];
      if (seen[seen.length - 1] !== bar.textContent) seen.push(bar.textContent);
    }
    if (cell && last.get(id) !== cell.dataset.state) {
      last.set(id, cell.dataset.state);
      window.zt_events.push([now, Number(id), cell.dataset.state]);
    }
  }
  for (const id of [...last.keys()])
    if (!present.has(id)) { last.delete(id); window.zt_events.push([now, Number(id), 'gone']); }
};
new MutationObserver(look).observe(document.getElementById('jobs'), {childList: true, subtree: true});
look();
"""


def live_page(farm, browser):
    """The jobs page, every job shown, live, its rows watched (WATCH_ROWS)."""
    browser.get(farm.url + "/?whose=all")
    assert wait_for(lambda: browser.find_element("id", "live").text == "live", 30), "no live updates"
    browser.execute_script(WATCH_ROWS)


def shown_after(browser, since: float, job: int, status=None, timeout: float = 10, asked: float = 0):
    """Seconds from since (time.time(): when zt returned) until the page
    first showed the job's row (with that status, or 'gone') after asked
    (when zt was started), as the browser noted it; None when it did not
    within timeout."""
    def seen():
        for at, who, what in browser.execute_script("return window.zt_events"):
            if who == job and (status is None or what == status) and at / 1000 >= asked:
                return at / 1000 - since
        return None
    got = wait_for(lambda: seen() is not None, timeout)
    return seen() if got else None


def test_a_job_submitted_with_zt_appears_live_and_its_bar_moves(farm, browser):
    live_page(farm, browser)
    asked = time.time()
    # The last item outlasts the others by seconds: the bar rests part way
    # long enough to be read however loaded the machine is.
    job = farm.submit("--name", "bar moves", "--frames", "1-4", "--",
                      'if [ "$ZT_FRAME_NUMBER" = 4 ]; then sleep 4; else sleep 0.5; fi')
    returned = time.time()
    appeared = shown_after(browser, returned, job, asked=asked)
    assert appeared is not None, "the job never appeared"
    # zt may still be ending when the page shows the job: both moments told.
    print(f"job appeared on the page {(appeared + returned - asked) * 1000:.0f} ms after zt submit started, "
          f"{appeared * 1000:.0f} ms after it returned")
    assert appeared < LIVE_BOUND, f"the job took {appeared:.2f} s to appear"
    assert "bar moves" in row_text(browser, job)
    # Every count the bar showed, as the browser saw it drawn.
    def shown():
        return browser.execute_script(f"return window.zt_progress['{job}'] || []")
    assert wait_for(lambda: progress(browser, job) == (4, 4), 60), f"the bar stopped at {shown()}"
    ended = {int(p.split("/")[0]) for p in shown()}
    assert len(ended) >= 2, f"the bar jumped straight to its end: {shown()}"
    assert "complete" in row_text(browser, job)
    screenshot(browser, "web-jobs.png")


def test_a_hold_and_a_removal_by_zt_reach_the_page_within_a_second(farm, browser):
    live_page(farm, browser)
    job = farm.submit("--name", "held then gone", "--frames", "1-20", "--", "sleep 2")
    other = farm.submit("--name", "stays", "--frames", "1-20", "--", "sleep 2")
    assert shown_after(browser, 0, other, timeout=30) is not None, "the jobs never appeared"
    for verb, status in [("hold", "held"), ("remove", "gone")]:
        asked = time.time()
        farm.zt(verb, str(job))
        returned = time.time()
        took = shown_after(browser, returned, job, status, asked=asked)
        assert took is not None, f"zt {verb}: the page never showed {status}"
        print(f"zt {verb}: the page showed {status} {(took + returned - asked) * 1000:.0f} ms after zt started, "
              f"{took * 1000:.0f} ms after it returned")
        assert took < LIVE_BOUND, f"zt {verb}: {took:.2f} s"
    # The other job is still there, as it was.
    assert "stays" in row_text(browser, other)


def test_item_cells_open_a_log_that_follows_new_lines(farm, browser):
    job = farm.submit("--name", "cells", "--frames", "1-3", "--",
                      'echo "first of $ZT_FRAME_NUMBER"; sleep 2; echo "mark $(date +%s.%N)"; echo next; sleep 3')
    browser.get(f"{farm.url}/job?id={job}")
    cells = wait_for(lambda: len(browser.find_elements("css selector", "#cells .cell")) == 3 and
                     browser.find_elements("css selector", "#cells .cell"), 30)
    assert cells, "no item cells"
    assert wait_for(lambda: browser.find_elements("css selector", '#cells .cell.running[data-item="1"]'), 30), \
        "item 1 never shown running"
    # The browser notes when the marked line is first on the page.
    browser.execute_script("""
      const pre = document.getElementById('log-text');
      new MutationObserver(() => {
        if (!window.zt_mark && pre.textContent.includes('mark ')) window.zt_mark = Date.now();
      }).observe(pre, {childList: true, characterData: true, subtree: true});""")
    click(browser, '#cells .cell[data-item="1"]')
    pre = browser.find_element("id", "log-text")
    assert wait_for(lambda: "first of 1" in pre.text, 10), f"log shows {pre.text!r}"
    # The last line an item wrote shows once the next one comes (it may be the
    # job type's own, as zt log holds it back too): "next" follows at once.
    assert wait_for(lambda: "mark " in pre.text, 10), f"log shows {pre.text!r}"
    written = float(re.search(r"mark (\d+\.\d+)", pre.text).group(1))
    late = browser.execute_script("return window.zt_mark") / 1000 - written
    print(f"a log line was on the page {late * 1000:.0f} ms after the command wrote it")
    assert late < LIVE_BOUND, f"the line came {late:.2f} s after it was written"
    # Colours follow the items' status.
    assert wait_for(lambda: browser.find_elements("css selector", '#cells .cell.done[data-item="1"]'), 30)
    assert wait_for(lambda: pre.get_attribute("data-ended") == "true", 10), "the log never ended"
    screenshot(browser, "web-job.png")


def test_hold_from_the_page_holds_the_job(farm, browser):
    # Long enough to be running still however slow the machine (a job that
    # ended offers no hold).
    job = farm.submit("--name", "to hold", "--frames", "1-20", "--", "sleep 30")
    browser.get(f"{farm.url}/job?id={job}")
    assert wait_for(lambda: browser.find_element("id", "status").text, 30)
    browser.find_element("id", "do-hold").click()
    # Asked first; "Cancel" leaves it be, and so does Esc.
    assert wait_for(lambda: browser.find_element("id", "confirm-no"), 10)
    axe(browser, "the job page asking before a hold")
    browser.find_element("id", "confirm-no").click()
    wait_for(lambda: browser.find_element("id", "do-hold"), 10).click()
    assert wait_for(lambda: browser.find_element("id", "confirm-no"), 10)
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    assert wait_for(lambda: not browser.find_elements("id", "confirm"), 10), "Esc left the dialog open"
    # Another action after it is asked for on its own: the one Esc left is not pending.
    time.sleep(0.3)
    assert farm.job(job)["status"] != "blocked"
    browser.find_element("id", "do-hold").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: "hold: done" in browser.find_element("id", "message").text, 10), \
        browser.find_element("id", "message").text
    assert farm.job(job)["status"] == "blocked"
    assert wait_for(lambda: browser.find_element("css selector", "#status [data-state]").get_attribute("data-state")
                    == "held", 10)
    # A held job offers release, not hold.
    assert wait_for(lambda: browser.find_elements("id", "do-release"), 10)
    assert not browser.find_elements("id", "do-hold")
    browser.find_element("id", "do-release").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: "release: done" in browser.find_element("id", "message").text, 10)
    assert farm.job(job)["status"] != "blocked"
    assert wait_for(lambda: browser.find_elements("id", "priority"), 10)
    browser.find_element("id", "priority").send_keys("7")
    browser.find_element("id", "do-priority").click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: "priority: done" in browser.find_element("id", "message").text, 10)
    assert farm.job(job)["priority"] == 7


def test_actions_without_the_session_token_are_refused(farm, browser):
    job = farm.submit("--name", "forged", "--frames", "1-20", "--", "sleep 30")
    browser.get(farm.url + "/")
    cookie = wait_for(lambda: session_cookie(browser), 30)
    assert cookie
    token = json.loads(http(farm.url + "/api/session", headers={"Cookie": f"ztweb={cookie}"})[2])["token"]
    body = json.dumps({"verb": "kill", "id": job}).encode()
    base = {"Cookie": f"ztweb={cookie}", "Content-Type": "application/json"}
    rows = [
        ("no token", base, 403),
        ("a wrong token", dict(base, **{"X-Zt-Token": "0" * len(token)}), 403),
        ("a token of no length", dict(base, **{"X-Zt-Token": ""}), 403),
        ("no session", {"Content-Type": "application/json", "X-Zt-Token": token}, 401),
        ("another site's name", dict(base, **{"X-Zt-Token": token, "Host": "evil.example:80"}), 421),
        # Names that begin as this machine's are another site's all the same.
        ("a name under localhost", dict(base, **{"X-Zt-Token": token, "Host": f"localhost.attacker.example:{farm.web}"}),
         421),
        ("a name under 127.0.0.1", dict(base, **{"X-Zt-Token": token, "Host": f"127.0.0.1.attacker.example:{farm.web}"}),
         421),
        ("this name and another port", dict(base, **{"X-Zt-Token": token, "Host": f"localhost:{farm.web}0"}), 421),
        ("no port", dict(base, **{"X-Zt-Token": token, "Host": "localhost"}), 421),
    ]
    for name, headers, status in rows:
        got = http(farm.url + "/api/action", "POST", headers, body)
        assert got[0] == status, f"{name}: {got[0]} {got[2]!r}"
        assert farm.job(job)["status"] != "killed", name
    # A form of another page cannot even reach the cookie: SameSite=Strict, HttpOnly.
    raw = http(farm.url + "/")[1]
    assert "HttpOnly" in raw["Set-Cookie"] and "SameSite=Strict" in raw["Set-Cookie"]
    # The same request with the token is taken.
    got = http(farm.url + "/api/action", "POST", dict(base, **{"X-Zt-Token": token}), body)
    assert got[0] == 200, got
    assert json.loads(got[2])["acted"] == [job], got
    assert wait_for(lambda: farm.job(job)["status"] == "killed", 60), farm.job(job)["status"]


def test_a_script_in_a_job_name_is_shown_as_text(farm, browser):
    job = farm.submit("--name", XSS, "--frames", "1", "--", f"echo '{XSS}'")
    # A name that would turn the text after it round shows the control as a mark.
    turned = farm.submit("--name", "shot\u202egpj.exe", "--frames", "1", "--", "true")
    for path in ["/?whose=all", f"/job?id={job}", "/farm"]:
        browser.get(farm.url + path)
        if path.startswith("/?"):
            assert wait_for(lambda: row_text(browser, job), 30)
            assert browser.find_element("css selector", f'#jobs tr[data-id="{job}"] td.name').text == XSS
            assert wait_for(lambda: row_text(browser, turned), 30)
            name = browser.find_element("css selector", f'#jobs tr[data-id="{turned}"] td.name bdi')
            assert name.text.replace("\n", "") == "shotU+202Egpj.exe", name.text
            assert "\u202e" not in name.get_attribute("textContent")
        elif path.startswith("/job"):
            assert wait_for(lambda: browser.find_element("css selector", "#title .name").text == XSS, 30)
            wait_for(lambda: browser.find_elements("css selector", '#cells .cell.done'), 30)
            browser.find_element("css selector", '#cells .cell').click()
            assert wait_for(lambda: XSS in browser.find_element("id", "log-text").text, 10)
        time.sleep(0.5)
        # No element was made of the text, no alert opened, nothing ran.
        assert browser.execute_script("return document.querySelectorAll('img').length") == 0, path
        with pytest.raises(Exception):
            browser.switch_to.alert.text
        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"{path}: {errors}"
    # Every response says where script may come from: the page's own files only.
    headers = http(farm.url + "/")[1]
    policy = headers["Content-Security-Policy"]
    assert "script-src 'self'" in policy and "unsafe-inline" not in policy and "default-src 'none'" in policy


def test_metrics_pass_promtool_and_their_counters_move(farm):
    promtool = subprocess.run(["which", "promtool"], capture_output=True, text=True).stdout.strip()
    if not promtool:
        skip_outside_ci("promtool is not installed (Debian's prometheus; scripts/install-deps installs it)")
    def scrape(accept=None):
        status, headers, body = http(farm.url + "/metrics", headers={"Accept": accept} if accept else {})
        assert status == 200
        return headers, body.decode()
    def value(text, name):
        m = re.search(rf"^{name} (\S+)$", text, re.M)
        return float(m.group(1)) if m else None
    _, before = scrape()
    check = subprocess.run([promtool, "check", "metrics"], input=before, capture_output=True, text=True, timeout=60)
    assert check.returncode == 0, check.stdout + check.stderr
    job = farm.submit("--name", "counted", "--frames", "1-3", "--", "true")
    assert wait_for(lambda: farm.job(job)["status"] == "complete", 60)
    _, after = scrape()
    check = subprocess.run([promtool, "check", "metrics"], input=after, capture_output=True, text=True, timeout=60)
    assert check.returncode == 0, check.stdout + check.stderr
    assert value(after, "ztfarm_items_started_total") - value(before, "ztfarm_items_started_total") == 3
    assert value(after, "ztfarm_items_ended_total") - value(before, "ztfarm_items_ended_total") == 3
    assert value(after, "ztfarm_item_run_seconds_count") >= 3
    assert re.search(r'^ztfarm_requests_total\{tag="ZT_MSG_SUBMIT",outcome="ok"\} 1', after, re.M)
    # The job zt saw end counts as ended in the scrape that follows, at once.
    assert 'ztfarm_jobs{status="complete"} 1' in after, after
    # No label carries an id or a text a user wrote.
    assert "counted" not in after and not re.search(r'\{[^}]*(job|id)=', after)
    headers, open_text = scrape("application/openmetrics-text; version=1.0.0")
    assert headers["Content-Type"].startswith("application/openmetrics-text")
    assert open_text.endswith("# EOF\n")
    assert "# TYPE ztfarm_items_started counter" in open_text


def test_the_farm_page(farm, browser):
    job = farm.submit("--name", "farm page", "--frames", "1-6", "--", "sleep 0.3")
    # It waits for the job above to fail, which it does not.
    never = farm.submit("--name", "never on the farm page", "--after", f"afternotok:{job}", "--", "true")
    browser.get(farm.url + "/farm")
    assert wait_for(lambda: browser.find_element("tag name", "body").get_attribute("data-loaded") == "true", 30)
    facts = browser.find_element("id", "facts").text
    assert "local" in facts and "Slots" in facts and "(2)" in facts
    # Why a job waits, as an operator says it, beside the job.
    reason = f'#reasons tr:has(a[href="/job?id={never}"])'
    said = f"never met job {job} complete (waited for it to fail or be killed)"
    assert wait_for(lambda: browser.find_element("css selector", reason).text.endswith(said), 60), \
        browser.find_element("css selector", "#reasons").text
    assert browser.find_element("css selector", f'{reason} td:last-child a').get_attribute("href").endswith(
        f"/job?id={job}")
    # The next look after the items ended, for the picture.
    assert wait_for(lambda: farm.job(job)["status"] == "complete", 60)
    assert wait_for(lambda: "0 in use" in browser.find_element("id", "facts").text, 30), \
        browser.find_element("id", "facts").text
    screenshot(browser, "web-farm.png")


def test_a_silent_or_slow_browser_costs_only_its_connection(farm, browser):
    # Connections that never finish their request, and live updates never read.
    silent = []
    for _ in range(20):
        s = socket.create_connection(("127.0.0.1", farm.web), timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1")
        silent.append(s)
    for _ in range(5):
        s = socket.create_connection(("127.0.0.1", farm.web), timeout=10)
        cookie_status = http(farm.url + "/")[1]["Set-Cookie"].split(";")[0]
        s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{farm.web}\r\nCookie: {cookie_status}\r\n\r\n".encode())
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        silent.append(s)
    # Followers of a log that grows by megabytes, never read.
    chatty = farm.submit("--name", "chatty", "--frames", "1", "--", "yes chatty | head -c 3000000; sleep 20")
    for _ in range(3):
        s = socket.create_connection(("127.0.0.1", farm.web), timeout=10)
        cookie_status = http(farm.url + "/")[1]["Set-Cookie"].split(";")[0]
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        s.sendall(f"GET /api/log-events?id={chatty}&item=1 HTTP/1.1\r\nHost: 127.0.0.1:{farm.web}\r\n"
                  f"Cookie: {cookie_status}\r\n\r\n".encode())
        silent.append(s)
    try:
        started = time.monotonic()
        assert farm.zt("ping").returncode == 0
        job = farm.submit("--name", "meanwhile", "--frames", "1-2", "--", "true")
        assert wait_for(lambda: farm.job(job)["status"] == "complete", 60)
        browser.get(farm.url + "/")
        assert wait_for(lambda: browser.find_element("id", "live").text == "live", 30)
        took = time.monotonic() - started
        assert took < 30, f"the farm and the page took {took:.1f} s beside silent browsers"
    finally:
        for s in silent:
            s.close()


def test_the_farm_orders_the_window_each_way(farm):
    ids = [farm.submit("--name", f"ordered {name}", "--priority", str(priority), "--", "true")
           for name, priority in [("B", 5), ("a", 1), ("c", 3)]]
    cookie = http(farm.url + "/")[1]["Set-Cookie"].split(";")[0]
    # The monitor takes a fresh look at the farm a moment after a change:
    # until it holds all three jobs there is no order to judge.
    listing = f"{farm.url}/api/jobs?whose=all&q=ordered"
    assert wait_for(lambda: json.loads(http(listing, headers={"Cookie": cookie})[2])["total"] == 3, 30, 0.1)
    for sort, way, want in [("id", "asc", ids), ("id", "desc", ids[::-1]),
                            ("name", "asc", [ids[1], ids[0], ids[2]]), ("name", "desc", [ids[2], ids[0], ids[1]]),
                            ("priority", "desc", [ids[0], ids[2], ids[1]]), ("priority", "asc", [ids[1], ids[2], ids[0]])]:
        status, _, body = http(f"{farm.url}/api/jobs?whose=all&q=ordered&sort={sort}&dir={way}",
                               headers={"Cookie": cookie})
        assert status == 200, body
        assert json.loads(body)["order"] == want, (sort, way, body)


def test_each_account_has_its_own_session(farm):
    """A browser of another account on the same machine is known as that
    account, and a session cookie of root's is no session of its."""
    if os.geteuid() != 0 or not subprocess.run(["which", "setpriv"], capture_output=True).stdout:
        skip_outside_ci("needs root and setpriv to act as a second account")
    status, headers, _ = http(farm.url + "/")
    cookie = headers["Set-Cookie"].split(";")[0]
    assert json.loads(http(farm.url + "/api/session", headers={"Cookie": cookie})[2])["user"] == "root"
    script = f"""
import json, urllib.request, urllib.error
def get(path, cookie=None):
    r = urllib.request.Request("{farm.url}" + path, headers={{"Cookie": cookie}} if cookie else {{}})
    try:
        with urllib.request.urlopen(r, timeout=30) as a:
            return a.status, a.headers.get("Set-Cookie", ""), a.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, "", e.read().decode()
print(json.dumps([get("/api/session", "{cookie}")[0], get("/api/session", get("/")[1].split(";")[0])[2]]))
"""
    got = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", sys.executable, "-c", script],
                         capture_output=True, text=True, timeout=60, cwd="/")
    assert got.returncode == 0, got.stderr
    root_cookie_status, own_session = json.loads(got.stdout)
    assert root_cookie_status == 401
    assert json.loads(own_session)["user"] == "nobody"
