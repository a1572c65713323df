"""What users of farm schedulers rely on every day, end to end against a
real ztfarm: automatic retries, the job's environment and directory,
listing active jobs by default, and a wait that outlasts a farm restart."""

from __future__ import annotations

import threading
import time

import pytest

import zeft
from conftest import Farm, _ztfarm_program


@pytest.mark.parametrize("fields, items", [
    ({"retries": 3, "retry_delay": 7}, ["1"]),
    ({"frames": "1-3", "retries": 3, "retry_delay": 7}, ["1", "2", "3"]),
    ({"retries": 3, "retry_delay": 7, "frames": "1-3"}, ["1", "2", "3"]),
])
def test_retries_reach_every_work_item(farm, fields, items):
    job = zeft.Job(name="retried", command="true", **fields)
    assert [(w.name, w.retry, w.retrydelay) for w in job.agenda] == [(n, 3, 7) for n in items]
    assert (job.retries, job.retry_delay) == (3, 7)
    [sent] = zeft.submit(job)
    assert zeft.wait(sent.id, every=0.1, timeout=90) == {sent.id: zeft.Status.COMPLETE}
    back = zeft.job(sent.id)
    assert (back.retries, back.retry_delay) == (3, 7)
    assert sorted(w.name for w in back.agenda) == items


def test_a_job_without_retries_has_no_item_made_for_them():
    assert zeft.Job(command="true").agenda == []
    assert zeft.Job(command="true", retries=0).agenda == []


@pytest.mark.parametrize("case", ["as submitted", "env", "chdir", "export"])
def test_the_command_sees_its_environment_and_directory(farm, tmp_path, monkeypatch, case):
    there = tmp_path / "there"
    there.mkdir()
    monkeypatch.setenv("ZTU_A", "from the submitter")
    monkeypatch.chdir(tmp_path)
    fields = {
        "as submitted": {},
        "env": {"env": {"ZTU_B": "b c"}},
        "chdir": {"chdir": str(there)},
        "export": {"flags": zeft.JobFlag.EXPORT_ENVIRONMENT, "env": {"ZTU_B": "over"}},
    }[case]
    expected = {
        "as submitted": f"{tmp_path}|unset|unset",
        "env": f"{tmp_path}|unset|b c",
        "chdir": f"{there}|unset|unset",
        "export": f"{tmp_path}|from the submitter|over",
    }[case]
    [job] = zeft.submit(zeft.Job(name="seen", command='echo "seen:$PWD|${ZTU_A-unset}|${ZTU_B-unset}"', **fields))
    assert zeft.wait(job.id, every=0.1, timeout=90) == {job.id: zeft.Status.COMPLETE}
    seen = [line[5:] for line in zeft.log(job.id).splitlines() if line.startswith("seen:")]
    assert seen == [expected]
    assert zeft.job(job.id).chdir == str(there if case == "chdir" else tmp_path)


@pytest.mark.parametrize("fields, error, text", [
    ({"env": {"": "x"}}, ValueError, "Job.env: no name: '' (empty, or holds '=' or NUL)"),
    ({"env": {"A=B": "x"}}, ValueError, "Job.env: no name: 'A=B' (empty, or holds '=' or NUL)"),
    ({"env": {"A\0B": "x"}}, ValueError, "Job.env: no name: 'A\\x00B' (empty, or holds '=' or NUL)"),
    ({"env": {"A": "x\0y"}}, ValueError, "Job.env: the value of A holds a NUL byte"),
    ({"env": {"A": 1}}, TypeError, "Job.env: the value of A: expected str, got int"),
    ({"env": {1: "x"}}, TypeError, "Job.env: a name: expected str, got int"),
    ({"chdir": "relative/dir"}, ValueError, "Job.chdir: not an absolute directory: 'relative/dir'"),
    ({"chdir": "/nonexistent-zeft-dir"}, ValueError, "Job.chdir: no such directory: /nonexistent-zeft-dir"),
    ({"retries": -1}, ValueError, "Job.retries: -1 is not from 0 to 2147483647"),
    ({"retry_delay": 1.5}, TypeError, "Job.retry_delay: expected int, got float"),
])
def test_bad_environment_directory_and_retries_are_refused(fields, error, text):
    with pytest.raises(error) as e:
        zeft.Job(command="true", **fields)
    assert str(e.value) == text


@pytest.mark.parametrize("fields, record, shown", [
    ({"time_limit": 3600, "item_time_limit": 60}, (3600, 60), (3600, 60)),
    ({"item_time_limit": 5}, (-1, 5), (None, 5)),
    ({"time_limit": 0, "item_time_limit": None}, (-1, -1), (None, None)),
    ({}, (-1, -1), (None, None)),
])
def test_time_limits_are_the_jobs_timeouts(fields, record, shown):
    job = zeft.Job(command="true", **fields)
    assert (job.timeout, job.agenda_timeout) == record
    assert (job.time_limit, job.item_time_limit) == shown


@pytest.mark.parametrize("fields, error, text", [
    ({"time_limit": -1}, ValueError, "Job.time_limit: -1 is not from 0 to 2147483647"),
    ({"item_time_limit": 1.5}, TypeError, "Job.item_time_limit: expected int or None, got float"),
    ({"item_time_limit": True}, TypeError, "Job.item_time_limit: expected int or None, got bool"),
])
def test_bad_time_limits_are_refused(fields, error, text):
    with pytest.raises(error) as e:
        zeft.Job(command="true", **fields)
    assert str(e.value) == text


def test_an_item_past_its_time_limit_fails_and_says_why(farm):
    [job] = zeft.submit(zeft.Job(name="limited", command="exec sleep 30", frames="1", item_time_limit=1))
    assert zeft.wait(job.id, every=0.1, timeout=90) == {job.id: zeft.Status.FAILED}
    back = zeft.job(job.id)
    assert back.item_time_limit == 1
    assert [(w.status, w.result) for w in back.agenda] == [(zeft.Status.FAILED, "ran past its time limit of 1 s")]


def test_a_label_holding_nul_is_refused_before_sending():
    with pytest.raises(ValueError, match="submit: Job.label holds a NUL byte"):
        zeft.submit(zeft.Job(command="true", label="a\0b"))


def test_jobs_lists_active_jobs_unless_told_otherwise(farm, tmp_path):
    gate = tmp_path / "gate"
    [ended] = zeft.submit(zeft.Job(name="listed", command="true"))
    assert zeft.wait(ended.id, every=0.1, timeout=90)[ended.id] is zeft.Status.COMPLETE
    [held] = zeft.submit(zeft.Job(name="listed", command=f"timeout 60 sh -c 'until [ -e {gate} ]; do sleep 0.1; done'"))
    [after] = zeft.submit(zeft.Job(name="listed", command="true", dependency=f"done-job-{held.id}"))
    cases = [
        ({}, [held.id, after.id]),
        ({"done": True}, [ended.id]),
        ({"all": True}, [ended.id, held.id, after.id]),
        ({"all": True, "limit": 1}, [after.id]),
        ({"status": "blocked"}, [after.id]),
    ]
    try:
        for options, ids in cases:
            assert [j.id for j in zeft.jobs(name="listed", **options)] == ids, options
        for bad, error in [({"done": True, "all": True}, ValueError), ({"limit": 0}, ValueError),
                           ({"limit": "2"}, TypeError), ({"status": "failed", "done": True}, ValueError)]:
            with pytest.raises(error):
                zeft.jobs(**bad)
    finally:
        gate.touch()
    assert zeft.wait(held.id, after.id, every=0.1, timeout=90) == {held.id: zeft.Status.COMPLETE,
                                                                   after.id: zeft.Status.COMPLETE}


def test_wait_outlasts_a_farm_restart(tmp_path):
    program = _ztfarm_program()
    data = tmp_path / "data"
    first = Farm(program, data, slots=1)
    second = None
    try:
        client = zeft.Client(first.where, timeout=5)
        [job] = client.submit(zeft.Job(name="outlasts", command="sleep 2"))
        got = {}

        def wait() -> None:
            try:
                got["result"] = client.wait(job.id, every=0.2, timeout=120)
            except Exception as e:  # noqa: BLE001 - told to the test below
                got["error"] = e

        waiter = threading.Thread(target=wait)
        waiter.start()
        time.sleep(0.5)
        first.stop()
        time.sleep(1.5)
        second = Farm(program, data, slots=1, port=first.port)
        waiter.join(150)
        assert not waiter.is_alive()
        assert got == {"result": {job.id: zeft.Status.COMPLETE}}

        # Away for good: the wait's own time-out ends it.
        [long] = client.submit(zeft.Job(name="outlasts", command="sleep 60"))
        second.stop()
        start = time.monotonic()
        with pytest.raises(zeft.ZtTimeoutError, match="the farm does not answer"):
            client.wait(long.id, every=0.2, timeout=2)
        assert time.monotonic() - start < 30
    finally:
        first.stop()
        if second is not None:
            second.stop()
