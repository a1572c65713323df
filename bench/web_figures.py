#!/usr/bin/python3
"""Figures of ztfarm's web monitor, in a real headless Chromium:
  - first render of the jobs page at 10,000 jobs (Navigation Timing: from the
    navigation's start until the first rows of the farm's jobs are in the
    table, as an observer the browser installs before the page's own
    scripts sees them), median of 5 loads;
  - /metrics at 100,000 items and more, median of 20 scrapes;
  - the dispatch rate of 2,000 items of one job, beside 5,000 ended jobs the
    farm holds (ZT_WEB_BENCH_HELD), with no browser and with five pages
    watching live.
Usage: bench/web_figures.py ZTFARM ZT   (as root: --no-sandbox for Chromium)
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ZTFARM, ZT = sys.argv[1], sys.argv[2]


def start_farm(folder: Path, slots: int):
    data = folder / "data"
    args = [ZTFARM, "--data", str(data), "--port", "0", "--worker-port", "0", "--slots", str(slots),
            "--web", "127.0.0.1:0", "--max-items", "200000"]
    if os.geteuid() == 0:
        args.append("--allow-root-jobs")
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(folder / "log", "ab"), start_new_session=True)
    for _ in range(600):
        try:
            return p, int((data / "ztfarm.port").read_text()), int((data / "ztfarm.web").read_text())
        except (OSError, ValueError):
            time.sleep(0.05)
    raise RuntimeError("ztfarm did not start")


def zt(port, *args, stdin=None):
    env = dict(os.environ, ZT_SUPERVISOR=f"127.0.0.1:{port}")
    return subprocess.run([ZT, *args], env=env, capture_output=True, text=True, check=True, input=stdin).stdout


def submit_file(port, folder: Path, jobs):
    # In files of 1,000 jobs (ZT_WEB_BENCH_SUBMIT_SLICE), so that the pages
    # see the jobs arrive in steps, as they do on a farm in use.
    step = int(os.environ.get("ZT_WEB_BENCH_SUBMIT_SLICE", "1000"))
    for at in range(0, len(jobs), step):
        f = folder / "jobs.json"
        f.write_text(json.dumps({"jobs": jobs[at:at + step]}))
        zt(port, "submit", str(f))


def browser():
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    o.add_argument("--headless=new")
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.add_argument("--disable-dev-shm-usage")
    o.add_argument("--window-size=1400,1000")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)


def wait(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.05)
    raise RuntimeError("timed out")


# Runs in every document before its own scripts: notes the moment the first
# row of a job is in the jobs table (performance.now(): milliseconds from
# the navigation's start).
ROWS_SEEN = """
new MutationObserver((changes, observer) => {
  if (document.querySelector('#jobs tbody tr')) {
    window.zt_rows_at = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true});
"""


def first_render(port, web, folder):
    # One job runs for ever (one slot), 9,999 wait behind it: 10,000 active.
    began = time.monotonic()
    submit_file(port, folder, [{"name": "long", "command": "sleep 100000", "frames": "1"}] +
                [{"name": f"render shot {i:05d}", "command": "true", "frames": "1"} for i in range(9999)])
    print(f"(10,000 jobs submitted in {time.monotonic() - began:.1f} s)")
    d = browser()
    d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": ROWS_SEEN})
    times = []
    try:
        for _ in range(5):
            d.get(f"http://127.0.0.1:{web}/")
            drawn = wait(lambda: d.execute_script("return window.zt_rows_at && "
                                                  "document.querySelectorAll('#jobs tbody tr').length"), 60)
            t = d.execute_script("return window.zt_rows_at")
            count = d.find_element("id", "count").text
            times.append(t)
        nav = d.execute_script("const n = performance.getEntriesByType('navigation')[0];"
                               "return [n.domContentLoadedEventEnd, n.loadEventEnd, n.transferSize];")
    finally:
        d.quit()
    return statistics.median(times), count, drawn, nav


def metrics_time(web):
    url = f"http://127.0.0.1:{web}/metrics"
    urllib.request.urlopen(url, timeout=60).read()
    time.sleep(1)
    samples = []
    for _ in range(20):
        t = time.perf_counter()
        body = urllib.request.urlopen(url, timeout=60).read()
        samples.append((time.perf_counter() - t) * 1000)
    items = sum(float(l.split()[-1]) for l in body.decode().splitlines() if l.startswith("ztfarm_items{"))
    return statistics.median(samples), items


def dispatch_rate(watchers: int, items: int = 2000) -> float:
    held = int(os.environ.get("ZT_WEB_BENCH_HELD", "5000"))
    with tempfile.TemporaryDirectory(prefix="zt-web-bench-") as folder:
        folder = Path(folder)
        p, port, web = start_farm(folder, 4)
        drivers = []
        try:
            # A farm holds its ended jobs for days: the pages' look at the
            # farm is paid for all of them.
            if held:
                submit_file(port, folder, [{"name": f"ended {i:05d}", "command": "sleep 1", "frames": "1"}
                                           for i in range(held)])
                zt(port, "kill", "--name", "ended *")
            if watchers:
                d = browser()
                drivers.append(d)
                for i in range(watchers):
                    if i:
                        d.switch_to.new_window("tab")
                    d.get(f"http://127.0.0.1:{web}/")
                    wait(lambda: d.find_element("id", "live").text == "live", 60)
            began = time.monotonic()
            job = zt(port, "submit", "--frames", f"1-{items}", "--", "true").split()[0]
            zt(port, "wait", job)
            return items / (time.monotonic() - began)
        finally:
            for d in drivers:
                d.quit()
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=30)


def main():
    # ZT_WEB_BENCH_DISPATCH_ONLY=1: the dispatch figure alone.
    if os.environ.get("ZT_WEB_BENCH_DISPATCH_ONLY") != "1":
        page_figures()
    dispatch_figures()


def page_figures():
    with tempfile.TemporaryDirectory(prefix="zt-web-bench-") as folder:
        folder = Path(folder)
        p, port, web = start_farm(folder, 1)
        try:
            render, count, rows, nav = first_render(port, web, folder)
            print(f"jobs page at 10,000 jobs: first render {render:.0f} ms after navigation start "
                  f"({rows} rows drawn, '{count}'); DOMContentLoaded {nav[0]:.0f} ms, load {nav[1]:.0f} ms")
            zt(port, "submit", "--name", "big", "--frames", "1-100000", "--", "true")
            ms, items = metrics_time(web)
            print(f"/metrics at {items:.0f} items: {ms:.2f} ms (median of 20)")
        finally:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=60)


def dispatch_figures():
    # Rounds in turn, so that a machine whose load drifts weighs on both.
    rounds = int(os.environ.get("ZT_WEB_BENCH_ROUNDS", "3"))
    none, five = [], []
    for _ in range(rounds):
        none.append(dispatch_rate(0))
        five.append(dispatch_rate(5))
    a, b = statistics.median(none), statistics.median(five)
    print(f"dispatch of 2,000 items on 4 slots beside {os.environ.get('ZT_WEB_BENCH_HELD', '5000')} ended jobs, "
          f"medians of {rounds} rounds in turn: {a:.0f} items/s with no "
          f"browser, {b:.0f} items/s with five pages watching ({100 * (a - b) / a:+.1f} % slower); rounds "
          f"{[round(x) for x in none]} and {[round(x) for x in five]}")


if __name__ == "__main__":
    main()
