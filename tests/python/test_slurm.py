"""zeft against a ztfarm that hands its work to Slurm (--backend slurm): the
single-node Slurm of `scripts/slurm-node start DIR`, named by ZT_SLURM_NODE=DIR
(as root; skipped without it).  Everything is seen through zeft's calls,
but for the files the jobs' commands write into their own folder."""

from __future__ import annotations

import os
import pathlib
import shlex
import subprocess
import time
from typing import Callable, Dict, Iterator

import pytest

import zeft
from conftest import Farm, _ztfarm_program, skip_outside_ci

# How long a test waits for Slurm to run or end its work (a loaded machine).
WAIT = 60


def _node_env() -> Dict[str, str]:
    """The NAME=VALUE lines (values maybe in double quotes) of the node's env
    file; skips the test when there is no node or the file names no
    SLURM_CONF."""
    node = os.environ.get("ZT_SLURM_NODE", "")
    if not node:
        skip_outside_ci("no Slurm node: start one with scripts/slurm-node start DIR and set ZT_SLURM_NODE=DIR (as root)")
    values: Dict[str, str] = {}
    try:
        lines = (pathlib.Path(node) / "env").read_text().splitlines()
    except OSError:
        lines = []
    for line in lines:
        name, eq, value = line.partition("=")
        if not eq or name.startswith("#") or " " in name:
            continue
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        values[name] = value
    if not values.get("SLURM_CONF"):
        skip_outside_ci(f"the Slurm node's env file ({node}/env) names no SLURM_CONF")
    return values


class SlurmFarm:
    """A ztfarm --backend slurm in a fresh folder and a zeft client of it."""

    def __init__(self, folder: pathlib.Path, node: Dict[str, str]) -> None:
        self.node = node
        env = dict(os.environ, SLURM_CONF=node["SLURM_CONF"], ZT_SLURM_PREFIX=node.get("ZT_SLURM_PREFIX", ""))
        # Its start asks Slurm's controller: slower than a local farm's.
        self.farm = Farm(_ztfarm_program(), folder / "data", slots=1, extra=["--worker-port", "0", "--backend", "slurm"],
                         env=env, start_seconds=60)
        self.client = zeft.Client(self.farm.where, timeout=30)

    def slurm(self, *args: str) -> str:
        """One of Slurm's commands, run as ztfarm runs them; its output."""
        argv = shlex.split(self.node.get("ZT_SLURM_PREFIX", "")) + list(args)
        env = dict(os.environ, SLURM_CONF=self.node["SLURM_CONF"])
        try:
            r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            return ""
        return r.stdout

    def cancel_its_arrays(self) -> None:
        """Cancels what this farm left in Slurm: the arrays whose comment
        (ztfarm:HANDLE:N) names a folder of its data folder's."""
        mine = self.farm.data / "slurm"
        for line in self.slurm("squeue", "-h", "-t", "all", "--me", "-o", "%F|%k").splitlines():
            array, _, comment = line.partition("|")
            handle = comment[len("ztfarm:"):].partition(":")[0]
            if comment.startswith("ztfarm:") and handle and (mine / handle).exists():
                self.slurm("scancel", array)

    def stop(self) -> None:
        self.cancel_its_arrays()
        self.farm.stop()


@pytest.fixture
def slurm_farm(tmp_path: pathlib.Path) -> Iterator[SlurmFarm]:
    node = _node_env()
    f = SlurmFarm(tmp_path, node)
    try:
        yield f
    finally:
        f.stop()


def until(what: Callable[[], bool], why: str, seconds: float = WAIT) -> None:
    deadline = time.monotonic() + seconds
    while not what():
        assert time.monotonic() < deadline, f"gave up waiting: {why}"
        time.sleep(0.2)


def history_text(client: zeft.Client, job_id: int) -> str:
    return "\n".join(line.comment for line in client.history(job_id))


def test_frames_run_as_one_array_and_each_item_ends_complete(slurm_farm, tmp_path):
    zt = slurm_farm.client
    [job] = zt.submit(zeft.Job(name="frames", frames="1-4", chdir=str(tmp_path), command=(
        "echo frame $ZT_FRAME_NUMBER; echo frame $ZT_FRAME_NUMBER > out.$ZT_FRAME_NUMBER")))
    assert zt.wait(job.id, every=0.2, timeout=WAIT) == {job.id: zeft.Status.COMPLETE}, slurm_farm.farm.log()
    items = zt.work(job.id)
    assert sorted(w.name for w in items) == ["1", "2", "3", "4"]
    assert all((w.status, w.exit_status) == (zeft.Status.COMPLETE, 0) and w.time_start for w in items)
    for n in "1234":
        assert (tmp_path / f"out.{n}").read_text() == f"frame {n}\n"
        assert zt.log(job.id, item=n) == f"frame {n}\n"
    # The whole job's log: each item's part, in item order.
    command = "echo frame $ZT_FRAME_NUMBER; echo frame $ZT_FRAME_NUMBER > out.$ZT_FRAME_NUMBER"
    assert zt.log(job.id) == "".join(
        f"got work: {job.id}:{n} - running\nCOMMAND: {command}\nframe {n}\n" for n in "1234")
    assert all(w.host for w in items)
    assert zt.job(job.id).counts == zeft.Counts(waiting=0, running=0, done=4, failed=0)
    history = history_text(zt, job.id)
    # Each item has its started line, also one that ended between two polls.
    assert "handed over (to Slurm as job" in history, history
    assert history.count("complete (by Slurm, exit status 0)") == 4, history
    assert history.count("started (by Slurm)") == 4, history
    [host] = zt.hosts()
    assert host.stats.startswith("slots=") and "state=" in host.stats


def test_a_failing_item_is_retried_by_slurm_then_fails(slurm_farm, tmp_path):
    zt = slurm_farm.client
    [job] = zt.submit(zeft.Job(name="sad", retries=2, chdir=str(tmp_path),
                               command="echo try >> tries; echo oops >&2; exit 4"))
    assert zt.wait(job.id, every=0.2, timeout=WAIT) == {job.id: zeft.Status.FAILED}, slurm_farm.farm.log()
    assert (tmp_path / "tries").read_text() == "try\n" * 3
    [item] = zt.work(job.id)
    assert (item.status, item.exit_status) == (zeft.Status.FAILED, 4)
    history = history_text(zt, job.id)
    assert "retried (2 time(s), by Slurm)" in history, history


def test_kill_ends_running_work_and_hold_keeps_a_job_until_release(slurm_farm, tmp_path):
    zt = slurm_farm.client
    # Each item writes its shell's pid, then becomes the sleep.
    [long] = zt.submit(zeft.Job(name="long", frames="1-2", chdir=str(tmp_path),
                                command="echo $$ > pid.$ZT_FRAME_NUMBER; exec sleep 300"))
    # first ends once told to (a file; at most a minute); held waits for it.
    graph = zeft.JobGraph(name="pair")
    graph.add_job(zeft.Job(name="first", label="first", chdir=str(tmp_path), command=(
        "for i in $(seq 600); do [ -e go ] && exit 0; sleep 0.1; done; exit 1")))
    graph.add_job(zeft.Job(name="held", label="held", chdir=str(tmp_path), command="echo ran > held.out"))
    graph.add_link("first", "held")
    jobs = {j.label: j.id for j in zt.submit(graph)}
    assert zt.hold(jobs["held"]) == [jobs["held"]]
    assert zt.job(jobs["held"]).status is zeft.Status.BLOCKED

    until(lambda: [w.status for w in zt.work(long.id)] == [zeft.Status.RUNNING] * 2, "long's items run")
    until(lambda: all((tmp_path / f"pid.{n}").exists() for n in "12"), "long's items write their pids")
    pids = [int((tmp_path / f"pid.{n}").read_text()) for n in "12"]
    assert zt.kill(long.id) == [long.id]
    assert zt.job(long.id).status is zeft.Status.KILLED

    def gone(pid: int) -> bool:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        return False

    until(lambda: all(gone(p) for p in pids), "Slurm ends the killed items' processes")
    until(lambda: [w.status for w in zt.work(long.id)] == [zeft.Status.KILLED] * 2, "long's items are killed")

    (tmp_path / "go").touch()
    assert zt.wait(jobs["first"], every=0.2, timeout=WAIT) == {jobs["first"]: zeft.Status.COMPLETE}
    # A few of ztfarm's polls of Slurm after first's end: held stays held.
    time.sleep(2)
    assert zt.job(jobs["held"]).status is zeft.Status.BLOCKED
    assert not (tmp_path / "held.out").exists()
    assert zt.release(jobs["held"]) == [jobs["held"]]
    assert zt.wait(jobs["held"], every=0.2, timeout=WAIT) == {jobs["held"]: zeft.Status.COMPLETE}
    assert (tmp_path / "held.out").read_text() == "ran\n"
    assert zt.job(long.id).status is zeft.Status.KILLED
