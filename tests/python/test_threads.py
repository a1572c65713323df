"""Calls from several threads: each runs on a session of its own, so they
wait for the supervisor at the same time, and none of them changes the
process environment that other threads read meanwhile."""

from __future__ import annotations

import ctypes
import os
import select
import subprocess
import sys
import threading
import time
from typing import Dict, Iterator, List, Optional

import pytest

import zeft
from conftest import message, stream_frame

THREADS = 8
DELAY = 0.2  # seconds the supervisor fixture takes over each request


# The supervisor fixture's program: a child process of its own, so that it
# never waits for the calling process's GIL, and one thread that serves
# every connection from one select loop, so that replies due together go
# out together.  argv: the reply frame in hex and the delay in seconds.  It
# writes its port on the first line, answers each request `delay` seconds
# after it arrived whole, until its standard input ends (or 60 s pass), then
# writes how many requests it answered.
_SERVER = r"""
import os, select, socket, struct, sys, time

frame, delay = bytes.fromhex(sys.argv[1]), float(sys.argv[2])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)
pending = {}  # connection: [bytes so far, when its reply is due]
served = 0
end = time.monotonic() + 60
while time.monotonic() < end:
    due = [d for _, d in pending.values() if d is not None]
    wait = max(0.0, min(due) - time.monotonic()) if due else 0.05
    readable, _, _ = select.select([listener, 0] + list(pending), [], [], min(wait, 0.05))
    if 0 in readable and not os.read(0, 4096):
        break
    if listener in readable:
        conn, _ = listener.accept()
        pending[conn] = [b"", None]
    for conn in [r for r in readable if r in pending]:
        part = conn.recv(65536)
        if not part:
            conn.close()
            del pending[conn]
            continue
        entry = pending[conn]
        entry[0] += part
        whole = len(entry[0]) >= 9 and len(entry[0]) >= 9 + struct.unpack(">bii", entry[0][:9])[1]
        if whole and entry[1] is None:
            entry[1] = time.monotonic() + delay
    now = time.monotonic()
    for conn, (_, when) in list(pending.items()):
        if when is not None and now >= when:
            conn.sendall(frame)
            served += 1
            conn.close()
            del pending[conn]
for conn in pending:
    conn.close()
print(served, flush=True)
"""


class SlowPeerSupervisorFixture:
    """Plays the supervisor on 127.0.0.1 in a child process, answering
    every request with the reply `delay` seconds after it arrived, so that
    requests that arrive together are answered together.  Every wait is
    bounded; the child ends with the fixture (close() gives the number of
    requests it answered)."""

    def __init__(self, reply: bytes, delay: float) -> None:
        self._child = subprocess.Popen([sys.executable, "-c", _SERVER, stream_frame(reply).hex(), str(delay)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self._child.stdout], [], [], 20)
        line = self._child.stdout.readline() if ready else ""
        if not line.strip().isdigit():
            self._child.kill()
            self._child.wait(10)
            raise RuntimeError("the supervisor fixture wrote no port within 20 s")
        self.port = int(line)
        self.served: Optional[int] = None

    @property
    def where(self) -> str:
        return f"127.0.0.1:{self.port}"

    def close(self) -> int:
        if self.served is None:
            try:
                out, _ = self._child.communicate("", timeout=20)
                self.served = int(out.split()[-1]) if out.split() else -1
            except subprocess.TimeoutExpired:
                self._child.kill()
                self._child.wait(10)
                self.served = -1
        return self.served


@pytest.fixture
def slow_peer_supervisor() -> Iterator[type]:
    """Makes SlowPeerSupervisorFixture objects and closes them after the test."""
    made: List[SlowPeerSupervisorFixture] = []

    class Factory(SlowPeerSupervisorFixture):
        def __init__(self, reply: bytes, delay: float) -> None:
            super().__init__(reply, delay)
            made.append(self)

    yield Factory
    for p in made:
        p.close()


class EnvironmentWatcher:
    """A thread that reads the process environment in a loop (at most
    `limit` rounds, at most `seconds`) until stopped: Python's copy
    (os.environ) and the C library's own (getenv), which is what a library
    call that wrote the environment would change.  `changes` lists what it
    saw differ from the first reading."""

    NAMES = (b"ZT_SUPERVISOR", b"ZT_DOMAIN", b"ZT_DIR", b"HOME")

    def __init__(self, limit: int = 100000, seconds: float = 30) -> None:
        self._libc = ctypes.CDLL(None)
        self._libc.getenv.restype = ctypes.c_char_p
        self._libc.getenv.argtypes = [ctypes.c_char_p]
        self.first_environ = dict(os.environ)
        self.first_c = self._c()
        self.changes: List[str] = []
        self.rounds = 0
        self._limit, self._seconds = limit, seconds
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _c(self) -> Dict[bytes, Optional[bytes]]:
        return {n: self._libc.getenv(n) for n in self.NAMES}

    def _watch(self) -> None:
        deadline = time.monotonic() + self._seconds
        while not self._stop.is_set() and self.rounds < self._limit and time.monotonic() < deadline:
            self.rounds += 1
            if dict(os.environ) != self.first_environ:
                self.changes.append("os.environ")
            now = self._c()
            if now != self.first_c:
                self.changes.append(f"getenv: {now}")
            if self.changes:
                return
            # Short pauses, so that the calling threads get the GIL at once.
            time.sleep(0.0005)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(10)


def pings_together(clients: List[zeft.Client]) -> float:
    """Pings on one thread per client, all let go at once; the seconds
    from then until the last ping returned.  Raises what a ping raised."""
    ready = threading.Barrier(len(clients) + 1, timeout=30)
    ended: List[float] = []
    failures: List[BaseException] = []

    def run(c: zeft.Client) -> None:
        try:
            ready.wait()
            c.ping()
            ended.append(time.monotonic())
        except BaseException as e:  # noqa: BLE001 - raised below
            failures.append(e)

    threads = [threading.Thread(target=run, args=(c,)) for c in clients]
    for t in threads:
        t.start()
    ready.wait()
    start = time.monotonic()
    for t in threads:
        t.join(30)
    if failures:
        raise failures[0]
    assert len(ended) == len(clients)
    return max(ended) - start


def test_calls_of_several_threads_wait_for_the_supervisor_together(slow_peer_supervisor, monkeypatch):
    # The process's own supervisor is elsewhere: only the clients' own
    # sessions reach the fixture.
    monkeypatch.setenv("ZT_SUPERVISOR", "127.0.0.1:1")
    peer = slow_peer_supervisor(message(1), DELAY)
    client = zeft.Client(peer.where, timeout=30)

    # One call's time, taken the same way as the calls together (a thread
    # let go and its return): the middle of three.
    one = sorted(pings_together([client]) for _ in range(3))[1]
    assert one >= DELAY

    watcher = EnvironmentWatcher()
    # Half on the shared client, half on clients of their own.
    together = pings_together([client if i % 2 else zeft.Client(peer.where, timeout=30) for i in range(THREADS)])
    watcher.stop()

    assert peer.close() == 3 + THREADS
    # One after another they would take THREADS times one call.
    assert together < 2 * one, f"{THREADS} calls took {together:.3f} s, one alone {one:.3f} s"
    assert watcher.rounds > 0
    assert watcher.changes == []
    assert os.environ["ZT_SUPERVISOR"] == "127.0.0.1:1"


def test_a_failing_call_on_one_thread_leaves_the_others_their_answers(slow_peer_supervisor, closed_port):
    peer = slow_peer_supervisor(message(1), DELAY)
    good, dead = zeft.Client(peer.where, timeout=30), zeft.Client(f"127.0.0.1:{closed_port}", timeout=5)
    results: Dict[str, object] = {}

    def run(name: str, c: zeft.Client) -> None:
        try:
            c.ping()
            results[name] = "answered"
        except zeft.ZtError as e:
            results[name] = e

    threads = [threading.Thread(target=run, args=(f"good{i}", good)) for i in range(3)]
    threads += [threading.Thread(target=run, args=(f"dead{i}", dead)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert all(results[f"good{i}"] == "answered" for i in range(3)), results
    assert all(isinstance(results[f"dead{i}"], zeft.ZtConnectionError) for i in range(3)), results
