"""A small program that uses zeft as a farm pipeline would; mypy --strict
checks it against the package's stub (tests/python/test_typing.py)."""

from __future__ import annotations

import datetime
from typing import Dict, List, Optional

import zeft


def submit_shot(client: zeft.Client, frames: str) -> List[int]:
    graph = zeft.JobGraph(name="shot", priority=50)
    render = zeft.Job(name="render", label="render", command="render $ZT_FRAME_NUMBER", frames=frames)
    render.flags = zeft.JobFlag.EXPORT_ENVIRONMENT
    graph.add_job(render)
    graph.add_job(zeft.Job(name="comp", label="comp", command="comp"))
    graph.add_link("render", "comp")
    return [job.id for job in client.submit(graph)]


def report(client: zeft.Client, ids: List[int]) -> Dict[int, str]:
    ended: Dict[int, zeft.Status] = client.wait(*ids, every=2.0, timeout=3600.0)
    out: Dict[int, str] = {}
    for job_id, status in ended.items():
        job = client.job(job_id)
        started: Optional[datetime.datetime] = job.time_start
        items: List[zeft.Work] = job.agenda
        done = sum(1 for w in items if w.status.done)
        out[job_id] = f"{status.name.lower()} {done}/{len(items)} since {started}"
    return out


def outcome(client: zeft.Client, job_id: int) -> str:
    counts: zeft.Counts = client.job(job_id).counts
    slowest: float = max((w.run_time or 0.0 for w in client.work(job_id)), default=0.0)
    codes: List[Optional[int]] = [w.exit_status for w in client.work(job_id)]
    return f"{counts.done} done, {counts.failed} failed, slowest {slowest} s, exits {codes}"


def safely(client: zeft.Client) -> Optional[str]:
    try:
        client.ping()
        client.set_variable("colour", "red")
        return client.get_variable("colour")
    except zeft.ZtRefusedError as e:
        return f"refused: {e.number}"
    except zeft.ZtTimeoutError:
        return None
    except zeft.ZtNotFoundError as e:
        return f"gone: {e.text}"
    except zeft.ZtError as e:
        return e.text


def steer(client: zeft.Client, job_id: int) -> List[int]:
    client.hold(job_id)
    client.set_priority(job_id, 10)
    moved: List[int] = client.top(job_id) + zeft.bottom(job_id) + client.release(job_id)
    again: List[str] = zeft.retry_items(job_id, "3", "5")
    return moved + client.resubmit(job_id) + [len(again)]


def forms(work: zeft.Work) -> zeft.Work:
    again: zeft.Work = zeft.Work.from_xml(work.to_xml())
    raw: bytes = again.to_bytes()
    return zeft.Work.from_bytes(raw)


if __name__ == "__main__":
    c = zeft.Client("127.0.0.1", timeout=10.0)
    print(report(c, submit_shot(c, "1-10")), safely(c), forms(zeft.Work(name="1")))
