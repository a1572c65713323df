"""The web monitor as an operator triages a farm with it: true logs, why an
item failed, what a job waits for and what waits for it, rows patched in
place, keys, the view in the address, phones, the dark palette, axe-core on
every page, and the limits one account cannot push onto others."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

import pytest
from conftest import axe, http, screenshot, view_as, wait_for
from selenium.webdriver.common.keys import Keys


def submit_file(farm, tmp_path, jobs) -> list:
    path = tmp_path / "jobs.json"
    path.write_text(json.dumps({"jobs": jobs}))
    return [int(x) for x in farm.zt("submit", str(path)).stdout.split()]


def log_text(browser) -> str:
    return browser.execute_script("return document.getElementById('log-text').textContent")


def test_a_long_log_a_failed_item_and_colours(farm, browser, tmp_path):
    # Item 1 writes 3 MB, then a last line a moment later; item 2 fails on
    # standard error with status 3; item 3 is killed by SIGKILL (137, as
    # the kernel's OOM killer ends one); item 4 writes colours.
    command = ('case $ZT_FRAME_NUMBER in '
               '1) yes 0123456789abcdef | head -c 3000000; sleep 1; echo LAST-LINE;; '
               '2) echo "cannot open scene.abc" >&2; exit 3;; '
               '3) kill -9 $$;; '
               r"4) printf '\033[1;31mRED\033[0m then \033[32mgreen\033[0m \033[38;2;20;30;200mdeep\033[0m plain\n';; "
               'esac')
    job = farm.submit("--name", "triage", "--frames", "1-4", "--", command)
    browser.get(f"{farm.url}/job?id={job}&item=1")
    pre = browser.find_element("id", "log-text")
    # The newest line of a 3 MB log is there, and the view stays at its end.
    assert wait_for(lambda: pre.get_attribute("data-ended") == "true", 60), log_text(browser)[-200:]
    text = log_text(browser)
    assert text.rstrip().endswith("LAST-LINE"), text[-200:]
    assert "left out" in text, "a long log's first event is its end, said so"
    assert browser.execute_script("const p = document.getElementById('log-text');"
                                  "return p.scrollTop + p.clientHeight >= p.scrollHeight - 8"), "not at the end"
    # The failed items: exit status and reason beside each, failed first on the page.
    assert wait_for(lambda: len(browser.find_elements("css selector", "#failures tbody tr")) == 2, 30)
    exits = {r.get_attribute("data-item"): r.find_element("css selector", "td.exit").text
             for r in browser.find_elements("css selector", "#failures tbody tr")}
    assert exits == {"2": "exit status 3", "3": "killed by signal 9 (exit status 137)"}, exits
    # Its standard error, asked for by the failed item's own link.
    browser.find_element("css selector", '#failures tr[data-item="2"] button').click()
    assert wait_for(lambda: "cannot open scene.abc" in log_text(browser), 30), log_text(browser)
    assert "stream=stderr" in browser.current_url and "item=2" in browser.current_url
    assert "exit status 3" in browser.find_element("id", "log-facts").text
    # Colours as styled text: no escape left, the red bold word in its span.
    browser.find_element("css selector", '#cells .cell[data-item="4"]').click()
    browser.find_element("id", "log-stdout").click()
    assert wait_for(lambda: "plain" in log_text(browser), 30), log_text(browser)
    assert "\x1b" not in log_text(browser) and "[31m" not in log_text(browser)
    red = browser.find_element("css selector", "#log-text span.fg1.b")
    assert red.text == "RED"
    # A 24-bit colour as the span's own style, made light enough to read on the log's ground.
    deep = browser.execute_script(
        "return [...document.querySelectorAll('#log-text span')].filter(s => s.textContent === 'deep')"
        ".map(s => [s.getAttribute('class'), s.style.color])")
    assert len(deep) == 1 and deep[0][1].startswith("rgb(") and deep[0][1] != "rgb(20, 30, 200)", deep
    assert "[38;2" not in log_text(browser)
    # Found in place.
    browser.find_element("id", "log-find").send_keys("green")
    assert wait_for(lambda: browser.find_element("id", "log-found").text == "1 found", 10)
    assert browser.find_element("css selector", "#log-text mark").text == "green"
    axe(browser, "a job's page with a failed item and a coloured log")
    # A failed item is retried on its own, as zt retry JOB:ITEM does.
    browser.find_element("css selector", '#failures tr[data-item="2"] button.retry-item').click()
    wait_for(lambda: browser.find_element("id", "confirm-yes"), 10).click()
    assert wait_for(lambda: browser.find_element("id", "message").text == "retry: done", 10), \
        browser.find_element("id", "message").text
    assert wait_for(lambda: "(run 2)" in browser.find_element("css selector", '#failures tr[data-item="2"]').text, 30)
    view_as(browser, dark=True)
    axe(browser, "the same, dark")
    screenshot(browser, "web-job-dark.png")
    view_as(browser)


def test_a_label_dependency_is_named_by_its_job_both_ways(farm, browser, tmp_path):
    # Seven jobs first, so that the digits of "shot_7" name a job that is there.
    for _ in range(7):
        farm.submit("--name", "filler", "--", "true")
    first, after, other = submit_file(farm, tmp_path, [
        {"name": "lighting", "label": "shot_7", "command": "sleep 30"},
        {"name": "comp", "after": ["shot_7"], "command": "true"},
        {"name": "grade", "after": ["shot_7"], "command": "true"},
    ])
    browser.get(f"{farm.url}/job?id={after}")

    def upstream():
        return [(li.get_attribute("data-id"), li.text) for li in browser.find_elements("css selector", "#upstream li")]
    # The job waited for starts when a slot is free: a loaded farm may show it queued a while.
    up = wait_for(lambda: (lambda u: u if u and "running" in u[0][1] else None)(upstream()), 60)
    assert up, upstream()
    assert [u[0] for u in up] == [str(first)], up
    assert "lighting" in up[0][1], up
    # The reason as an operator says it, the job it names a link to that job.
    state = wait_for(lambda: browser.find_element("css selector", "#status [data-state]"), 10)
    assert state.get_attribute("data-state") == "waiting", state.get_attribute("outerHTML")
    assert state.text.endswith(f"waiting for job {first} to complete"), state.text
    link = state.find_element("css selector", "a")
    assert link.get_attribute("href").endswith(f"/job?id={first}") and link.text == f"job {first}"
    browser.get(f"{farm.url}/job?id={first}")
    assert wait_for(lambda: len(browser.find_elements("css selector", "#downstream li[data-id]")) == 2, 30)
    down = sorted(li.get_attribute("data-id") for li in browser.find_elements("css selector", "#downstream li"))
    assert down == sorted([str(after), str(other)]), down
    axe(browser, "a job's page with its dependencies")


def test_rows_are_patched_in_place_and_keys_and_the_address_hold_the_view(farm, browser):
    busy = farm.submit("--name", "busy", "--frames", "1-3000", "--", "true")
    quiet = farm.submit("--name", "quiet", "--", "sleep 60")
    farm.zt("hold", str(farm.submit("--name", "held back", "--", "true")))
    browser.get(f"{farm.url}/?whose=all")
    assert wait_for(lambda: browser.find_elements("css selector", f'#jobs tr[data-id="{quiet}"]'), 30)
    # The failed and retrying ahead of the rest: the order the farm sends.
    held = '#chips button[data-state="held"]'
    assert wait_for(lambda: browser.find_element("css selector", held).text == "held 1", 30), \
        browser.find_element("css selector", held).text
    # The held job's reason as an operator says it.
    assert wait_for(lambda: browser.find_element("css selector", f'#jobs tr[data-id="{quiet + 1}"] td.status').text
                    == "held until released", 30), \
        browser.find_element("css selector", f'#jobs tr[data-id="{quiet + 1}"]').get_attribute("outerHTML")
    # Keys: / to search, arrows through rows.
    body = browser.find_element("tag name", "body")
    body.send_keys("/")
    assert browser.switch_to.active_element.get_attribute("id") == "name"
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    browser.find_element("css selector", f'#jobs tr[data-id="{busy}"] td.user').click()
    browser.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    focused = browser.switch_to.active_element
    assert focused.tag_name == "tr" and focused.get_attribute("data-id") != str(busy)
    browser.execute_script("window.zt_focused = document.activeElement;"
                           "window.zt_versions = 0; let v = document.body.dataset.version;"
                           "new MutationObserver(() => { if (document.body.dataset.version !== v) {"
                           "  v = document.body.dataset.version; ++window.zt_versions;"
                           "  if (document.activeElement !== window.zt_focused) window.zt_lost = (window.zt_lost || 0) + 1; }"
                           "}).observe(document.body, {attributes: true});")
    # 100 updates of the page (the busy job's row each time) keep the row
    # focused, the very element, never redrawn.
    got = wait_for(lambda: browser.execute_script("return window.zt_versions") >= 100, 120, every=0.5)
    assert got, f"only {browser.execute_script('return window.zt_versions')} updates came"
    assert browser.execute_script("return document.activeElement === window.zt_focused && !window.zt_lost"), \
        browser.execute_script("return [window.zt_lost, document.activeElement.outerHTML.slice(0, 80)]")
    # The view is the address: a chip and an order, kept across a reload.
    browser.find_element("css selector", held).click()
    browser.find_element("css selector", '#jobs th[data-key="name"] button').click()
    assert wait_for(lambda: "state=held" in browser.current_url and "sort=name" in browser.current_url, 10), \
        browser.current_url
    browser.refresh()
    assert wait_for(lambda: browser.find_element("css selector", '#chips button[data-state="held"]')
                    .get_attribute("aria-pressed") == "true", 30)
    assert browser.find_element("css selector", '#jobs th[data-key="name"]').get_attribute("aria-sort") == "ascending"
    assert wait_for(lambda: [tr.get_attribute("data-id") for tr in
                             browser.find_elements("css selector", "#jobs tbody tr")] == [str(quiet + 1)], 30)
    # Enter opens the focused row's job.
    row = browser.find_element("css selector", "#jobs tbody tr")
    row.click()
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    assert wait_for(lambda: browser.current_url.endswith(f"/job?id={quiet + 1}"), 10), browser.current_url


def test_phones_and_the_dark_palette(farm, browser, tmp_path):
    failed = farm.submit("--name", "a failed render of a long name that wraps", "--frames", "1-2", "--",
                         "echo no licence >&2; exit 2")
    farm.submit("--name", "comp", "--frames", "1-8", "--", "sleep 30")
    assert wait_for(lambda: farm.job(failed)["status"] == "failed", 60)
    for width, dark, name in [(1400, False, "web-jobs.png"), (1400, True, "web-jobs-dark.png"),
                              (390, False, "web-jobs-phone.png"), (390, True, "web-jobs-phone-dark.png")]:
        view_as(browser, width, dark)
        for path, ready in [("/?whose=all", "#jobs tbody tr"), (f"/job?id={failed}&item=1&stream=stderr", "#failures tr"),
                            ("/farm", "#reasons tr")]:
            browser.get(farm.url + path)
            assert wait_for(lambda: browser.find_elements("css selector", ready), 30), path
            if path.startswith("/job"):
                assert wait_for(lambda: "no licence" in log_text(browser), 30)
            wide = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
            assert wide[0] <= wide[1], f"{path} at {width} px scrolls sideways: {wide}"
            # Each page in each palette; on a phone the jobs page too (its
            # cards are a layout of their own).
            if width > 600 or path.startswith("/?"):
                axe(browser, f"{path} at {width} px{' dark' if dark else ''}")
            if path.startswith("/?"):
                screenshot(browser, name)
            elif width == 390 and not dark and path.startswith("/job"):
                screenshot(browser, "web-job-phone.png")
    view_as(browser)


def as_nobody(script: str, timeout: float = 120) -> subprocess.CompletedProcess:
    return subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", sys.executable, "-c",
                           script], capture_output=True, text=True, timeout=timeout, cwd="/")


def test_one_account_cannot_lock_out_or_log_out_another(farm):
    """Another account's idle connections and cookie-less requests cost
    that account alone: root's session and pages stay."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        if os.environ.get("CI") == "true":
            pytest.fail("needs root and setpriv to act as a second account")
        pytest.skip("needs root and setpriv to act as a second account")
    status, headers, _ = http(farm.url + "/")
    cookie = headers["Set-Cookie"].split(";")[0]
    script = f"""
import socket, sys, time, urllib.request
held = []
for _ in range(64):
    s = socket.create_connection(("127.0.0.1", {farm.web}), timeout=10)
    held.append(s)
# 1,005 cookie-less requests, each a session of this account.
for _ in range(1005):
    try:
        urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:{farm.web}/api/session"), timeout=10).read()
    except Exception:
        pass
print("ready", flush=True)
sys.stdin.readline()
"""
    holder = subprocess.Popen(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", sys.executable,
                               "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/")
    try:
        assert holder.stdout.readline().strip() == "ready"
        # Root's browser still gets its pages and its session holds.
        started = time.monotonic()
        got = http(farm.url + "/api/session", headers={"Cookie": cookie})
        assert got[0] == 200 and json.loads(got[2])["user"] == "root", got
        assert http(farm.url + "/")[0] == 200
        assert time.monotonic() - started < 10
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
