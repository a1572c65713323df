"""zeft's API end to end against a real ztfarm in a temporary data folder."""

from __future__ import annotations

import datetime as dt
import logging
import threading
import time

import pytest

import zeft


def test_ping_and_time(farm):
    zeft.ping()
    now = zeft.time()
    assert abs((now - dt.datetime.now(dt.timezone.utc)).total_seconds()) < 60
    assert zeft.Client(farm.where).time().tzinfo is dt.timezone.utc


def test_submit_wait_and_read_the_log(farm):
    [job] = zeft.submit(zeft.Job(name="hello", command="echo frame $ZT_FRAME_NUMBER", frames="1-3"))
    assert job.id > 0 and job.name == "hello"
    assert zeft.wait(job.id, every=0.1, timeout=60) == {job.id: zeft.Status.COMPLETE}
    out = zeft.log(job.id)
    assert sorted(line for line in out.splitlines() if line.startswith("frame ")) == ["frame 1", "frame 2", "frame 3"]
    items = zeft.work(job.id)
    assert sorted(w.name for w in items) == ["1", "2", "3"]
    assert all(w.status is zeft.Status.COMPLETE and isinstance(w.time_complete, dt.datetime) for w in items)
    info = zeft.job(job.id)
    assert info.status is zeft.Status.COMPLETE and info.user
    assert [j.id for j in zeft.jobs(id=job.id, all=True)] == [job.id]
    assert job.id in [j.id for j in zeft.jobs(status=zeft.Status.COMPLETE)]
    lines = zeft.history(job.id)
    assert lines[0].job_id == job.id and lines[0].comment.startswith("submitted (by ")
    assert isinstance(lines[0].stamp, dt.datetime)


def test_one_items_output_alone_as_zt_log_id_item_reads_it(farm):
    # Each item writes a line that looks like the library's own and one
    # that does not end; only what its command wrote comes back.
    [job] = zeft.submit(zeft.Job(name="items", frames="1-3", command=(
        "echo out $ZT_FRAME_NUMBER; echo 'INFO: mine'; printf 'err %s' $ZT_FRAME_NUMBER >&2; "
        "[ $ZT_FRAME_NUMBER != 2 ]")))
    assert zeft.wait(job.id, every=0.1, timeout=60) == {job.id: zeft.Status.FAILED}
    for n in "123":
        assert zeft.log(job.id, item=n) == f"out {n}\nINFO: mine\n"
        assert zeft.log(job.id, stderr=True, item=n) == f"err {n}"
    client = zeft.Client(farm.where)
    assert client.log(job.id, item="2", stderr=True) == "err 2"
    # The whole log holds the library's lines too.
    assert "COMMAND: " in zeft.log(job.id) and "COMMAND: " not in zeft.log(job.id, item="1")
    with pytest.raises(zeft.ZtNotFoundError) as e:
        zeft.log(job.id, item="4")
    assert e.value.text == f"log: job {job.id} has no item 4"
    with pytest.raises(zeft.ZtNotFoundError) as e:
        zeft.log(NO_JOB, item="1")
    assert e.value.text == f"log: no job {NO_JOB}"
    with pytest.raises(TypeError):
        zeft.log(job.id, item=1)  # type: ignore[arg-type]


def test_a_failing_job_ends_failed_and_writes_its_error_log(farm):
    [job] = zeft.submit(zeft.Job(name="sad", command="echo oops >&2; false"))
    assert zeft.wait(job.id, every=0.1, timeout=60) == {job.id: zeft.Status.FAILED}
    assert "oops\n" in zeft.log(job.id, stderr=True)


def test_kill_ends_a_running_job(farm):
    [job] = zeft.submit(zeft.Job(name="sleeper", command="sleep 60"))
    deadline = time.monotonic() + 30
    while zeft.job(job.id).status is not zeft.Status.RUNNING:
        assert time.monotonic() < deadline, "the job never ran"
        time.sleep(0.1)
    assert zeft.kill(job.id) == [job.id]
    assert zeft.wait(job.id, every=0.1, timeout=30) == {job.id: zeft.Status.KILLED}
    assert zeft.retry(job.id) == [job.id]
    assert zeft.kill(job.id) == [job.id]
    assert zeft.remove(job.id) == [job.id]
    with pytest.raises(KeyError):
        zeft.job(job.id)


def test_pause_holds_work_until_resume(farm, tmp_path):
    # Its items wait for a file that is made only once the pause is in: the
    # job cannot end before the pause arrives, however slow the machine.
    go = tmp_path / "go"
    wait_for_go = f"i=0; while [ ! -e {go} ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done"
    [job] = zeft.submit(zeft.Job(name="held", command=wait_for_go, frames="1-3"))
    assert zeft.pause(job.id) == [job.id]
    assert zeft.job(job.id).status is zeft.Status.SUSPENDED
    go.touch()
    # What had started ends; what had not stays waiting while paused.
    deadline = time.monotonic() + 60
    while any(w.status is zeft.Status.RUNNING for w in zeft.work(job.id)) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(1)
    items = zeft.work(job.id)
    assert not any(w.status is zeft.Status.RUNNING for w in items)
    assert any(w.status is not zeft.Status.COMPLETE for w in items)
    assert zeft.job(job.id).status is zeft.Status.SUSPENDED
    assert zeft.resume(job.id) == [job.id]
    assert zeft.wait(job.id, every=0.1, timeout=60) == {job.id: zeft.Status.COMPLETE}


def test_a_graph_runs_in_dependency_order(farm, tmp_path):
    order = tmp_path / "order"
    graph = zeft.JobGraph(name="shot")
    for label in ("publish", "composite", "render"):
        graph.add_job(zeft.Job(name=label, label=label, command=f"sleep 0.3; echo {label} >> {order}"))
    graph.add_link("render", "composite")
    graph.add_link("composite", "publish")
    graph.add_link("render", "publish")
    jobs = zeft.submit(graph)
    assert [j.label for j in jobs] == ["publish", "composite", "render"]
    ids = [j.id for j in jobs]
    assert zeft.job(ids[0]).status is zeft.Status.BLOCKED
    assert zeft.wait(*ids, every=0.1, timeout=90) == {i: zeft.Status.COMPLETE for i in ids}
    assert order.read_text() == "render\ncomposite\npublish\n"


@pytest.mark.parametrize("job", [False, True], ids=["global", "job"])
def test_variables_are_set_read_and_deleted(farm, job):
    owner = None
    if job:
        [j] = zeft.submit(zeft.Job(name="holder", command="true"))
        owner = j.id
    zeft.set_variable("colour", "red & <blue>", job=owner)
    assert zeft.get_variable("colour", job=owner) == "red & <blue>"
    zeft.delete_variable("colour", job=owner)
    assert zeft.get_variable("colour", job=owner) is None


def test_an_error_reply_raises_its_text(farm):
    with pytest.raises(zeft.ZtError) as e:
        zeft.jobs(colour="red")
    assert type(e.value) is zeft.ZtError
    assert e.value.text == "jobs: unknown filter: colour"


def test_hosts_and_a_named_client(farm, monkeypatch):
    monkeypatch.delenv("ZT_SUPERVISOR")
    client = zeft.Client(farm.where, timeout=5)
    [host] = client.hosts()
    assert host.stats.startswith("slots=2 busy=")
    assert client.supervisor == farm.where and client.timeout == 5.0


def test_threads_share_the_library_one_call_at_a_time(farm):
    got: list = []
    errors: list = []

    def submit_some() -> None:
        try:
            for _ in range(5):
                got.extend(j.id for j in zeft.submit(zeft.Job(name="t", command="true")))
                zeft.ping()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=submit_some) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors and len(got) == 20 and len(set(got)) == 20
    zeft.wait(*got, every=0.2, timeout=90)


def test_wait_gives_up_after_its_timeout(farm):
    [job] = zeft.submit(zeft.Job(name="long", command="sleep 30"))
    start = time.monotonic()
    with pytest.raises(zeft.ZtTimeoutError, match=f"not ended after 0.5 s: job {job.id} (running|pending)"):
        zeft.wait(job.id, every=0.1, timeout=0.5)
    assert time.monotonic() - start < 5
    # One held is said to be blocked, not running.
    zeft.hold(job.id)
    with pytest.raises(zeft.ZtTimeoutError, match=f"job {job.id} blocked"):
        zeft.wait(job.id, every=0.1, timeout=0.3)
    zeft.kill(job.id)


def rss_kib() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_no_leak_across_ten_thousand_calls(farm, closed_port, monkeypatch):
    # The failed pings log their lines; pytest's log capture would keep
    # every record and grow, so here they end at the logger.
    monkeypatch.setattr(logging.getLogger("zeft"), "propagate", False)
    monkeypatch.setattr(logging.getLogger("zeft"), "handlers", [logging.NullHandler()])
    [job] = zeft.submit(zeft.Job(name="leak", command="echo hi", frames="1-2"))
    zeft.wait(job.id, every=0.1, timeout=60)
    gone = zeft.Client(f"127.0.0.1:{closed_port}", timeout=1)

    def round_(i: int) -> None:
        if i % 4 == 0:
            zeft.ping()
        elif i % 4 == 1:
            zeft.job(job.id).to_xml()
        elif i % 4 == 2:
            zeft.Job.from_bytes(zeft.Job(name="x", frames="1-3").to_bytes())
        else:
            with pytest.raises(zeft.ZtConnectionError):
                gone.ping()

    for i in range(2000):  # warm up: pools and caches reach their size
        round_(i)
    before = rss_kib()
    for i in range(10000):
        round_(i)
    grown = rss_kib() - before
    print(f"RSS {before} KiB, grown by {grown} KiB over 10,000 calls")
    assert grown < 4096


NO_JOB = 99999


@pytest.mark.parametrize("call", [
    lambda: zeft.kill(NO_JOB), lambda: zeft.pause(NO_JOB), lambda: zeft.resume(NO_JOB),
    lambda: zeft.retry(NO_JOB), lambda: zeft.remove(NO_JOB), lambda: zeft.history(NO_JOB),
    lambda: zeft.log(NO_JOB), lambda: zeft.log(NO_JOB, stderr=True), lambda: zeft.job(NO_JOB),
    lambda: zeft.work(NO_JOB), lambda: zeft.wait(NO_JOB, every=0.1, timeout=10),
    lambda: zeft.get_variable("colour", job=NO_JOB), lambda: zeft.set_variable("colour", "red", job=NO_JOB),
    lambda: zeft.delete_variable("colour", job=NO_JOB),
], ids=["kill", "pause", "resume", "retry", "remove", "history", "log", "log-stderr", "job", "work", "wait",
        "get_variable", "set_variable", "delete_variable"])
def test_an_id_of_no_job_is_not_found(farm, call):
    with pytest.raises(zeft.ZtNotFoundError) as e:
        call()
    assert isinstance(e.value, LookupError) and isinstance(e.value, zeft.ZtError)
    assert e.value.number == 3063 and e.value.text.endswith(f": no job {NO_JOB}")


def test_ids_of_no_job_are_named_and_the_others_acted_on(farm):
    [job] = zeft.submit(zeft.Job(name="held", command="sleep 30"))
    with pytest.raises(zeft.ZtNotFoundError) as e:
        zeft.kill(NO_JOB, job.id, NO_JOB + 1)
    assert e.value.text == f"kill: no jobs {NO_JOB}, {NO_JOB + 1}"
    assert zeft.wait(job.id, every=0.1, timeout=30) == {job.id: zeft.Status.KILLED}
    # A job that exists but had nothing to act on is no error.
    zeft.resume(job.id)


def test_counts_and_each_items_exit_status_and_run_time(farm):
    [job] = zeft.submit(zeft.Job(name="mixed", command="sleep 0.3; exit $((ZT_FRAME_NUMBER % 3))", frames="1-3"))
    assert zeft.job(job.id).counts.done == 0
    zeft.wait(job.id, every=0.1, timeout=60)
    done = zeft.job(job.id)
    assert done.counts == zeft.Counts(waiting=0, running=0, done=1, failed=2)
    items = {w.name: w for w in done.agenda}
    assert {name: (w.status, w.exit_status) for name, w in items.items()} == {
        "1": (zeft.Status.FAILED, 1), "2": (zeft.Status.FAILED, 2), "3": (zeft.Status.COMPLETE, 0)}
    assert all(w.run_time is not None and 0.3 <= w.run_time < 30 for w in items.values())


def test_smaller_priority_numbers_run_first(farm, tmp_path):
    # A gate holds both slots: its first item ends soon and frees one slot,
    # its second holds the other, so the queued jobs run one at a time.
    order = tmp_path / "order"
    [gate] = zeft.submit(zeft.Job(name="gate", command="sleep $((ZT_FRAME_NUMBER == 1 ? 1 : 60))", frames="1-2"))
    deadline = time.monotonic() + 30
    while zeft.job(gate.id).counts.running < 2:
        assert time.monotonic() < deadline, "the gate never held both slots"
        time.sleep(0.05)
    jobs = zeft.submit([zeft.Job(name=f"p{p}", priority=p, command=f"echo {p} >> {order}") for p in (90, 10, 50)])
    zeft.wait(*[j.id for j in jobs], every=0.1, timeout=60)
    zeft.kill(gate.id)
    assert order.read_text().split() == ["10", "50", "90"]
