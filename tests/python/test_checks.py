"""zeft refuses values of the wrong type or range as Python errors that
name the field or the call, before anything reaches the library or the
supervisor."""

from __future__ import annotations

import pytest

import zeft


@pytest.mark.parametrize("make,error,text", [
    (lambda: zeft.Job(priority="high"), TypeError, "Job.priority: expected int, got str"),
    (lambda: zeft.Job(priority=2**40), ValueError, "Job.priority: 1099511627776 is out of range"),
    (lambda: zeft.Job(priority=True), TypeError, "Job.priority: expected int, got bool"),
    (lambda: zeft.Job(name=5), TypeError, "Job.name: expected str, got int"),
    (lambda: zeft.Job(frames="abc"), ValueError, "Job.frames: frames names no frame: abc"),
    (lambda: zeft.Job(frames="2,5-3"), ValueError,
     "Job.frames: frames has a range that runs downward (5-3; write 3-5): 2,5-3"),
    (lambda: zeft.Job(frames=3), TypeError, "Job.frames: expected str, got int"),
    (lambda: zeft.Job(agenda="1-3"), TypeError, "Job.agenda: expected a list of Work, got str"),
    (lambda: zeft.Job(agenda=[zeft.Job()]), TypeError, "Job.agenda: expected a list of Work, got an item of Job"),
    (lambda: zeft.Job(status="happy"), ValueError, "Job.status: no status named 'happy'"),
    (lambda: zeft.Job(time_submit=2**40), TypeError, "Job.time_submit: expected datetime or None, got int"),
    (lambda: zeft.Host(state="up"), TypeError, "Host.state: expected int, got str"),
    (lambda: zeft.Job(flags="export"), TypeError, "Job.flags: expected int, got str"),
    (lambda: zeft.Work(percent=1.5), TypeError, "Work.percent: expected int, got float"),
    (lambda: zeft.submit("echo hi"), TypeError,
     "submit: expected a Job, a JobGraph or a list of Jobs, got str"),
    (lambda: zeft.submit([zeft.Job(), "echo hi"]), TypeError, "submit: expected a list of Jobs, got an item of str"),
    (lambda: zeft.wait(1, every=0), ValueError, "wait: every: 0 is not more than 0 seconds"),
    (lambda: zeft.wait(1, every=-1.0), ValueError, "wait: every: -1.0 is not more than 0 seconds"),
    (lambda: zeft.wait(1, timeout=0), ValueError, "wait: timeout: 0 is not more than 0 seconds"),
    (lambda: zeft.wait(1, every="1"), TypeError, "wait: every: expected seconds (float), got str"),
    (lambda: zeft.kill("12"), TypeError, "kill: a job id is an int, got str"),
    (lambda: zeft.kill(0), ValueError, "kill: 0 is no job id"),
    (lambda: zeft.job(2**31), ValueError, "job: 2147483648 is no job id"),
    # True and False are ints to Python, but no number field means them.
    (lambda: zeft.Job(status=True), TypeError, "Job.status: expected Status, int or a status name, got bool"),
    (lambda: zeft.Job(status=False), TypeError, "Job.status: expected Status, int or a status name, got bool"),
    (lambda: zeft.Job(retries=True), TypeError, "Job.retries: expected int, got bool"),
    (lambda: zeft.Job(retry_delay=False), TypeError, "Job.retry_delay: expected int, got bool"),
    (lambda: zeft.Work(retry=True), TypeError, "Work.retry: expected int, got bool"),
    (lambda: zeft.Work(status=True), TypeError, "Work.status: expected Status, int or a status name, got bool"),
    (lambda: zeft.Host(state=True), TypeError, "Host.state: expected int, got bool"),
    (lambda: zeft.Job(flags=True), TypeError, "Job.flags: expected int, got bool"),
    (lambda: zeft.Job(time_submit=True), TypeError, "Job.time_submit: expected datetime or None, got bool"),
    (lambda: zeft.set_priority(1, True), TypeError, "set_priority: a priority is an int, got bool"),
    (lambda: zeft.kill(True), TypeError, "kill: a job id is an int, got bool"),
    (lambda: zeft.jobs(limit=True), TypeError, "jobs: limit"),
    (lambda: zeft.wait(1, every=True), TypeError, "wait: every: expected seconds (float), got bool"),
    (lambda: zeft.Client(timeout=True), TypeError, "Client.timeout: expected seconds (float), got bool"),
    (lambda: zeft.Client(timeout="5"), TypeError, "Client.timeout: expected seconds (float), got str"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_a_wrong_value_is_a_python_error_naming_its_field(make, error, text):
    with pytest.raises(error) as e:
        make()
    assert type(e.value) is error
    assert str(e.value).startswith(text), str(e.value)


@pytest.mark.parametrize("frames,names", [
    ("1-3", ["1", "2", "3"]),
    ("1-10x4", ["1", "5", "9"]),
    ("5,3,4", ["5", "3", "4"]),
    ("", []),
])
def test_frames_make_one_item_per_frame_as_zt_does(frames, names):
    assert [w.name for w in zeft.Job(frames=frames).agenda] == names


def test_a_refused_value_leaves_the_record_as_it_was():
    job = zeft.Job(priority=7, frames="1-2")
    for field, value in (("priority", "high"), ("priority", 2**31), ("frames", "x")):
        with pytest.raises((TypeError, ValueError)):
            setattr(job, field, value)
    assert job.priority == 7 and [w.name for w in job.agenda] == ["1", "2"]


@pytest.mark.parametrize("result,exit_status,run_time", [
    ("exit=0 seconds=0.214", 0, 0.214),
    ("exit=3 seconds=12.000", 3, 12.0),
    ("exit=-1 seconds=1.5", -1, 1.5),
    ("", None, None),
    ("rendered 3 layers", None, None),
    ("exit=x seconds=1", None, None),
])
def test_an_items_result_gives_its_exit_status_and_run_time(result, exit_status, run_time):
    w = zeft.Work(result=result)
    assert (w.exit_status, w.run_time) == (exit_status, run_time)


@pytest.mark.parametrize("statuses,counts", [
    ([], (0, 0, 0, 0)),
    (["PENDING", "BLOCKED", "PAUSED"], (3, 0, 0, 0)),
    (["RUNNING", "SUSPENDED"], (0, 2, 0, 0)),
    (["COMPLETE", "FAILED", "KILLED", "COMPLETE"], (0, 0, 2, 2)),
    (["PENDING", "RUNNING", "COMPLETE", "FAILED"], (1, 1, 1, 1)),
    ([0x1ff, 0x0ff], (1, 0, 0, 1)),  # codes of no name: active, done
])
def test_counts_tell_failed_items_from_done_ones(statuses, counts):
    job = zeft.Job(agenda=[zeft.Work(name=str(i), status=s) for i, s in enumerate(statuses)])
    assert job.counts == zeft.Counts(*counts)


@pytest.mark.parametrize("record,field", [
    (zeft.Job, "status"), (zeft.Job, "priority"), (zeft.Job, "time_submit"), (zeft.Work, "retry"),
    (zeft.Work, "status"), (zeft.Host, "state"),
])
@pytest.mark.parametrize("value", [True, False])
def test_the_raw_field_setter_refuses_a_bool_as_well(record, field, value):
    # Under the checked attributes, the extension's own setter of a field
    # by its row: a bool is refused there too, never stored as 1 or 0.
    rows = {name: index for name, index, _ in record._fields()}
    r = record()
    before = r.to_bytes()
    with pytest.raises(TypeError, match="got bool"):
        r._set(rows[field], value)
    assert r.to_bytes() == before
