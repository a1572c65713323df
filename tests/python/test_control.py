"""zeft's control calls: one for each command row of the library that has a
Python name, checked by walking the rows, and each call's effect on a real
ztfarm's jobs (status, priority, run order, new jobs, items run again)."""

from __future__ import annotations

import pathlib
import time

import pytest

import zeft
from zeft import _zeft

ROOT = pathlib.Path(__file__).resolve().parents[2]
NO_JOB = 99999


def test_every_command_row_is_a_method_a_function_and_typed():
    stub = (ROOT / "python" / "zeft" / "__init__.pyi").read_text()
    names = []
    for tag, targets, call, answer, name, phrase in _zeft._command_rows:
        names.append(name)
        assert targets in ("jobs", "work") and call in ("ids", "modify", "bump")
        assert answer in ("acted on", "new jobs")
        method = getattr(zeft.Client, name)
        assert method.__doc__.startswith(phrase[0].upper() + phrase[1:]), name
        assert getattr(zeft, name).__doc__ == method.__doc__
        assert name in zeft.__all__
        assert f"\n    def {name}(self, " in stub and f"\ndef {name}(" in stub, name
    assert {"kill", "pause", "resume", "retry", "remove", "hold", "release", "set_priority", "top", "bottom",
            "resubmit", "retry_items"} <= set(names)
    assert len(names) == len(set(names))


def _until(what, seconds: float = 60) -> None:
    deadline = time.monotonic() + seconds
    while not what():
        assert time.monotonic() < deadline, "gave up waiting"
        time.sleep(0.05)


def test_each_call_changes_the_jobs_it_names(farm, tmp_path):
    # The gate holds both slots, each item until its own file appears: with
    # the first open, the queued jobs run one at a time.
    order = tmp_path / "order"
    [gate] = zeft.submit(zeft.Job(name="gate", frames="1-2", command=(
        f"timeout 60 sh -c 'until [ -e {tmp_path}/g$ZT_FRAME_NUMBER ]; do sleep 0.1; done'")))
    _until(lambda: zeft.job(gate.id).counts.running == 2)
    a, b, c, h = zeft.submit([zeft.Job(name=f"py-{n}", priority=50, command=f"echo {n} >> {order}")
                              for n in "abch"])

    def priority(j: zeft.Job) -> int:
        return zeft.job(j.id).priority

    assert zeft.set_priority(b.id, 20) is None
    assert priority(b) == 20
    assert zeft.top(c.id) == [c.id]
    assert priority(c) < 20
    assert zeft.bottom(b.id) == [b.id]
    assert all(priority(b) > priority(j) for j in (a, c, h))
    assert zeft.hold(h.id) == [h.id]
    assert zeft.job(h.id).status is zeft.Status.BLOCKED
    assert zeft.hold(h.id) == []  # held already: left as it is

    (tmp_path / "g1").touch()
    assert zeft.wait(a.id, b.id, c.id, every=0.1, timeout=60) == {j.id: zeft.Status.COMPLETE for j in (a, b, c)}
    assert order.read_text().split() == ["c", "a", "b"]
    assert zeft.job(h.id).status is zeft.Status.BLOCKED
    assert zeft.release(h.id) == [h.id]
    assert zeft.wait(h.id, every=0.1, timeout=60) == {h.id: zeft.Status.COMPLETE}

    [fresh] = zeft.resubmit(a.id)
    assert fresh > h.id and zeft.job(fresh).name == "py-a"
    assert zeft.wait(fresh, every=0.1, timeout=60) == {fresh: zeft.Status.COMPLETE}
    assert order.read_text().split() == ["c", "a", "b", "h", "a"]
    (tmp_path / "g2").touch()
    zeft.wait(gate.id, every=0.1, timeout=60)


def test_retry_items_runs_the_items_named_again(farm):
    [job] = zeft.submit(zeft.Job(name="items", frames="1-3", command="test $ZT_FRAME_NUMBER != 2"))
    assert zeft.wait(job.id, every=0.1, timeout=60) == {job.id: zeft.Status.FAILED}
    assert zeft.retry_items(job.id, "2") == ["2"]
    zeft.wait(job.id, every=0.1, timeout=60)
    items = {w.name: w for w in zeft.work(job.id)}
    assert (items["2"].count, items["1"].count) == (1, 0)
    assert items["2"].status is zeft.Status.FAILED
    # An item that did not fail is not run again; one the job lacks is an error.
    assert zeft.retry_items(job.id, "1", "3") == []
    with pytest.raises(zeft.ZtNotFoundError) as e:
        zeft.retry_items(job.id, "2", "zz")
    assert e.value.text == f"retry_items: job {job.id} has no item zz"


def test_name_and_user_pick_the_jobs_as_zt_does(farm, tmp_path):
    gate = tmp_path / "gate"
    wait = f"timeout 60 sh -c 'until [ -e {gate} ]; do sleep 0.1; done'"
    a, b, other = zeft.submit([zeft.Job(name=n, command=wait) for n in ("shot42a", "shot42b", "shot7")])
    assert zeft.hold(name="shot42*") == [a.id, b.id]
    assert [zeft.job(j.id).status for j in (a, b)] == [zeft.Status.BLOCKED, zeft.Status.BLOCKED]
    assert zeft.job(other.id).status is not zeft.Status.BLOCKED
    # Ids and a selection together, each job once; a selection of nothing is
    # not found, as a user of no jobs is.
    assert zeft.release(a.id, name="shot42*") == [a.id, b.id]
    with pytest.raises(zeft.ZtNotFoundError, match=r"kill: no job of user .* has a name that matches nomatch\*"):
        zeft.kill(name="nomatch*")
    with pytest.raises(zeft.ZtNotFoundError, match="kill: no job of user nobody-here"):
        zeft.kill(user="nobody-here")
    with pytest.raises(TypeError, match="kill: name: expected str, got int"):
        zeft.kill(name=4)  # type: ignore[arg-type]
    assert sorted(zeft.kill(name="shot*")) == sorted([a.id, b.id, other.id])
    gate.touch()


@pytest.mark.parametrize("call", [
    lambda: zeft.hold(NO_JOB), lambda: zeft.release(NO_JOB), lambda: zeft.top(NO_JOB),
    lambda: zeft.bottom(NO_JOB), lambda: zeft.resubmit(NO_JOB), lambda: zeft.set_priority(NO_JOB, 5),
    lambda: zeft.retry_items(NO_JOB, "1"),
], ids=["hold", "release", "top", "bottom", "resubmit", "set_priority", "retry_items"])
def test_an_id_of_no_job_is_not_found(farm, call):
    with pytest.raises(zeft.ZtNotFoundError) as e:
        call()
    assert e.value.number == 3063 and e.value.text.endswith(f": no job {NO_JOB}")


@pytest.mark.parametrize("call, error, text", [
    (lambda: zeft.set_priority(1, -1), ValueError, "set_priority: -1 is no priority"),
    (lambda: zeft.set_priority(1, 2**31), ValueError, "set_priority: 2147483648 is no priority"),
    (lambda: zeft.set_priority(1, "5"), TypeError, "set_priority: a priority is an int, got str"),
    (lambda: zeft.hold(), ValueError, "hold: no job id"),
    (lambda: zeft.top("3"), TypeError, "top: a job id is an int, got str"),
    (lambda: zeft.retry_items(1), ValueError, "retry_items: no work item"),
    (lambda: zeft.retry_items(1, 2), TypeError, "retry_items: a work item is named by a str, got int"),
], ids=["negative", "too-large", "str-priority", "no-id", "str-id", "no-item", "int-item"])
def test_bad_arguments_are_refused_before_any_request(call, error, text):
    with pytest.raises(error, match=text):
        call()
