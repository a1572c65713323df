#!/usr/bin/python3
"""The web monitor's goals, its pages against another build's (the pages of
before, say) in the same run, each on a farm of its own:
  - the first row of the jobs page at 10,000 jobs (Navigation Timing, median
    of 5 loads) and the first message of the jobs' stream (its bytes as sent,
    and gzipped when the browser takes it);
  - Lighthouse (bench/web/node_modules, scripts/install-deps --bench)
    performance, accessibility and best practices: desktop, each page at 276
    jobs and the jobs page at 10,000; mobile, the jobs page at 276;
  - a tab's CPU (its renderer's, from /proc) and memory (the renderer's
    proportional set size) over ZT_WEB_BENCH_MINUTES (10) minutes: the jobs
    page at 10,000 jobs while a job's items come and go, and a job's page
    following an item that prints 20 lines a second.
Usage: bench/web_goals.py ZTFARM ZT [OLD_ZTFARM]   (as root: --no-sandbox)
Set ZT_WEB_BENCH_SKIP to a comma list of first,lighthouse,tab to leave parts out.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib
from pathlib import Path

from web_figures import ROWS_SEEN, browser  # the moment the first row is in the table; a headless Chromium

HERE = Path(__file__).resolve().parent
ZT = sys.argv[2]
BUILDS = [("new", sys.argv[1])] + ([("old", sys.argv[3])] if len(sys.argv) > 3 else [])
SKIP = set(filter(None, os.environ.get("ZT_WEB_BENCH_SKIP", "").split(",")))
LIGHTHOUSE = HERE / "web/node_modules/.bin/lighthouse"


class Farm:
    def __init__(self, ztfarm: str, folder: Path, slots: int = 4):
        data = folder / "data"
        args = [ztfarm, "--data", str(data), "--port", "0", "--worker-port", "0", "--slots", str(slots),
                "--web", "127.0.0.1:0", "--max-items", "200000"]
        if os.geteuid() == 0:
            args.append("--allow-root-jobs")
        self.folder = folder
        self.p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(folder / "log", "ab"),
                                  start_new_session=True)
        for _ in range(600):
            try:
                self.port = int((data / "ztfarm.port").read_text())
                self.web = int((data / "ztfarm.web").read_text())
                break
            except (OSError, ValueError):
                time.sleep(0.05)
        else:
            raise RuntimeError("ztfarm did not start")
        self.url = f"http://127.0.0.1:{self.web}"

    def zt(self, *args):
        env = dict(os.environ, ZT_SUPERVISOR=f"127.0.0.1:{self.port}")
        return subprocess.run([ZT, *args], env=env, capture_output=True, text=True, check=True).stdout

    def submit(self, jobs):
        ids = []
        for at in range(0, len(jobs), 1000):
            f = self.folder / "jobs.json"
            f.write_text(json.dumps({"jobs": jobs[at:at + 1000]}))
            ids += [int(x) for x in self.zt("submit", str(f)).split()]
        return ids

    def stop(self):
        os.killpg(self.p.pid, signal.SIGTERM)
        self.p.wait(timeout=60)


def operators_farm(farm: Farm, jobs: int):
    """A farm as operators have it: renders, failures, held, label
    dependencies, and the rest waiting."""
    made = [{"name": "long", "command": "sleep 100000", "frames": "1"},
            {"name": "fails", "command": "echo no licence >&2; exit 3", "frames": "1-4"},
            {"name": "lit", "label": "lgt", "command": "sleep 100000", "frames": "1"},
            {"name": "comp", "after": ["lgt"], "command": "true", "frames": "1-10"}]
    made += [{"name": f"render shot {i:05d}", "command": "true", "frames": "1-4"} for i in range(jobs - len(made))]
    ids = farm.submit(made)
    farm.zt("hold", *map(str, ids[-20:]))
    return ids


def wait(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            got = what()
        except Exception:
            got = None
        if got:
            return got
        time.sleep(0.05)
    raise RuntimeError("timed out")


def first_row(farm: Farm):
    d = browser()
    d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": ROWS_SEEN})
    times = []
    try:
        for _ in range(5):
            d.get(farm.url + "/")
            wait(lambda: d.execute_script("return window.zt_rows_at"), 60)
            times.append(d.execute_script("return window.zt_rows_at"))
    finally:
        d.quit()
    return statistics.median(times)


def first_message(farm: Farm, path: str):
    """The first event of the page's own stream: its bytes as they are, and
    as sent gzipped (what came until it was whole)."""
    cookie = urllib.request.urlopen(farm.url + "/", timeout=30).headers["Set-Cookie"].split(";")[0]
    sizes = []
    for accept in ("identity", "gzip"):
        r = urllib.request.urlopen(urllib.request.Request(farm.url + path, headers={
            "Cookie": cookie, "Accept-Encoding": accept}), timeout=60)
        inflate = zlib.decompressobj(31) if r.headers.get("Content-Encoding") == "gzip" else None
        raw, text = 0, b""
        while True:
            chunk = r.read1(65536)
            if not chunk:
                break
            raw += len(chunk)
            text += inflate.decompress(chunk) if inflate else chunk
            at = text.find(b"event:")
            if at >= 0 and text.find(b"\n\n", at) >= 0:
                break
        first = text[text.find(b"event:"):]
        first = first[:first.find(b"\n\n") + 2]
        sizes.append(raw if inflate else len(first))
        r.close()
    return sizes


def lighthouse(url: str, mobile: bool):
    if not LIGHTHOUSE.exists():
        return None
    flags = "--headless=new --disable-dev-shm-usage" + (" --no-sandbox" if os.geteuid() == 0 else "")
    with tempfile.TemporaryDirectory() as out:
        args = [str(LIGHTHOUSE), url, "--quiet", "--output=json", f"--output-path={out}/r.json",
                f"--chrome-flags={flags}", "--only-categories=performance,accessibility,best-practices",
                "--max-wait-for-load=60000"]
        if not mobile:
            args.append("--preset=desktop")
        try:
            subprocess.run(args, env=dict(os.environ, CHROME_PATH="/usr/bin/chromium"), capture_output=True,
                           timeout=300)
        except subprocess.TimeoutExpired:
            return None  # a machine too loaded to finish a run: not measured
        try:
            r = json.loads(Path(out, "r.json").read_text())
        except (OSError, ValueError):
            return None
    c = r["categories"]
    return tuple(round(100 * (c[k]["score"] or 0)) for k in ("performance", "accessibility", "best-practices"))


def renderers(driver):
    """The renderer processes of this driver's browser."""
    root = driver.service.process.pid
    parent, cmd = {}, {}
    for p in Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            stat = (p / "stat").read_text()
            parent[int(p.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
            cmd[int(p.name)] = (p / "cmdline").read_bytes()
        except (OSError, ValueError):
            continue
    out = []
    for pid, c in cmd.items():
        if b"--type=renderer" not in c or b"--extension-process" in c:
            continue
        up = pid
        for _ in range(10):
            up = parent.get(up, 0)
            if up == root:
                out.append(pid)
                break
    return out


def usage(pids):
    cpu, pss = 0.0, 0
    tick = os.sysconf("SC_CLK_TCK")
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            cpu += (int(fields[11]) + int(fields[12])) / tick
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss += int(line.split()[1]) * 1024
        except OSError:
            pass
    return cpu, pss


def tab_over_time(name, url, minutes, results, ready):
    d = browser()
    try:
        d.get(url)
        wait(lambda: d.execute_script(ready), 120)
        time.sleep(30)  # settled
        pids = renderers(d)
        c0, m0 = usage(pids)
        t0 = time.monotonic()
        mems = [m0]
        for _ in range(minutes):
            time.sleep(60)
            mems.append(usage(pids)[1])
        c1, m1 = usage(pids)
        results[name] = (100 * (c1 - c0) / (time.monotonic() - t0), m0, m1, max(mems), min(mems))
    finally:
        d.quit()


def main():
    minutes = int(os.environ.get("ZT_WEB_BENCH_MINUTES", "10"))
    load = os.getloadavg()[0]
    print(f"(load average {load:.1f} on {os.cpu_count()} cores at the start)")
    folders, farms = {}, {}
    try:
        for label, ztfarm in BUILDS:
            folders[label] = tempfile.TemporaryDirectory(prefix=f"zt-web-goals-{label}-")
            farms[label] = Farm(ztfarm, Path(folders[label].name))
        if "lighthouse" not in SKIP:
            for label, farm in farms.items():
                ids = operators_farm(farm, 276)
                time.sleep(3)
                for page, path, mobile in [("jobs", "/", False), ("job", f"/job?id={ids[1]}", False),
                                           ("farm", "/farm", False), ("jobs, mobile", "/", True)]:
                    print(f"{label}: Lighthouse {page} at 276 jobs (perf/a11y/best): "
                          f"{lighthouse(farm.url + path, mobile)}", flush=True)
        for label, farm in farms.items():
            farm.submit([{"name": f"render shot {i:05d}", "command": "true", "frames": "1"}
                         for i in range(10000 - (276 if "lighthouse" not in SKIP else 0))])
        time.sleep(5)
        if "first" not in SKIP:
            for label, farm in farms.items():
                # The page's own request (pages without a window take the count as any other argument).
                raw, zipped = first_message(farm, "/api/events?count=100")
                print(f"{label}: first message of the jobs' stream at 10,000 jobs: {raw / 1024:.1f} KB, "
                      f"{zipped / 1024:.1f} KB gzipped; first row {first_row(farm):.0f} ms (median of 5)",
                      flush=True)
                if "lighthouse" not in SKIP:
                    print(f"{label}: Lighthouse jobs at 10,000 jobs: {lighthouse(farm.url + '/', False)}",
                          flush=True)
        if "tab" not in SKIP:
            results, threads = {}, []
            for label, farm in farms.items():
                # One item printing 20 lines a second (first, so that it runs),
                # and items coming and going beside it.
                printer = int(farm.zt("submit", "--priority", "0", "--name", "printer", "--", "for i in $(seq 1 100000); do "
                                      "printf '\\033[32mline\\033[0m %d %s\\n' $i \"$(date +%T.%N)\"; sleep 0.05; done").split()[0])
                farm.zt("submit", "--priority", "0", "--name", "churn", "--frames", "1-100000", "--", "sleep 0.2")
                time.sleep(2)
                threads.append(threading.Thread(target=tab_over_time, args=(
                    f"{label} jobs", farm.url + "/", minutes, results,
                    "return document.querySelectorAll('#jobs tbody tr').length")))
                threads.append(threading.Thread(target=tab_over_time, args=(
                    f"{label} log", f"{farm.url}/job?id={printer}", minutes, results,
                    "document.querySelector('#cells .cell') && document.querySelector('#cells .cell').click();"
                    "return document.getElementById('log-text').textContent.length > 0")))
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for name, (cpu, m0, m1, most, least) in sorted(results.items()):
                print(f"{name}: renderer CPU {cpu:.1f} % of a core over {minutes} min; memory "
                      f"{m0 / 2**20:.0f} -> {m1 / 2**20:.0f} MiB ({100 * (m1 - m0) / m0:+.0f} %, "
                      f"range {least / 2**20:.0f}-{most / 2**20:.0f})", flush=True)
    finally:
        for farm in farms.values():
            farm.stop()
        for f in folders.values():
            f.cleanup()


if __name__ == "__main__":
    main()
