"""Calls from several threads: each runs on a session of its own, so they
wait for the supervisor at the same time, and none of them changes the
process environment that other threads read meanwhile."""

from __future__ import annotations

import ctypes
import os
import socket
import struct
import threading
import time
import zlib
from typing import Dict, Iterator, List, Optional

import pytest

import zeft
from conftest import message, stream_frame

THREADS = 8
DELAY = 0.2  # seconds the supervisor fixture takes over each request


class SlowPeerSupervisorFixture:
    """Plays the supervisor on 127.0.0.1, answering every request with the
    reply bytes after `delay` seconds; each connection is served by a
    thread of its own, so requests that arrive together are answered
    together.  Every wait is bounded; the threads end with the fixture."""

    def __init__(self, reply: bytes, delay: float) -> None:
        self.reply = reply
        self.delay = delay
        self.served = 0
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._threads: List[threading.Thread] = []
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    @property
    def where(self) -> str:
        return f"127.0.0.1:{self.port}"

    def _accept(self) -> None:
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _read(self, conn: socket.socket, n: int) -> bytes:
        got = b""
        deadline = time.monotonic() + 10
        while len(got) < n and time.monotonic() < deadline and not self._stop.is_set():
            try:
                part = conn.recv(n - len(got))
            except socket.timeout:
                continue
            if not part:
                break
            got += part
        return got

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            conn.settimeout(0.1)
            header = self._read(conn, 9)
            if len(header) < 9:
                return
            _, packed_length, _ = struct.unpack(">bii", header)
            zlib.decompress(self._read(conn, packed_length))
            if self._stop.wait(self.delay):
                return
            with self._lock:
                self.served += 1
            conn.sendall(stream_frame(self.reply))

    def close(self) -> None:
        self._stop.set()
        self._accepting.join(5)
        for t in self._threads:
            t.join(5)
        self._listener.close()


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


def test_calls_of_several_threads_wait_for_the_supervisor_together(slow_peer_supervisor, monkeypatch):
    # The process's own supervisor is elsewhere: only the clients' own
    # sessions reach the fixture.
    monkeypatch.setenv("ZT_SUPERVISOR", "127.0.0.1:1")
    peer = slow_peer_supervisor(message(1), DELAY)
    client = zeft.Client(peer.where, timeout=30)

    # One call alone, the best of three.
    alone = []
    for _ in range(3):
        start = time.monotonic()
        client.ping()
        alone.append(time.monotonic() - start)
    one = min(alone)
    assert one >= DELAY

    watcher = EnvironmentWatcher()
    ready = threading.Barrier(THREADS + 1, timeout=30)
    failures: List[BaseException] = []
    ended: List[float] = []

    def run(c: zeft.Client) -> None:
        try:
            ready.wait()
            c.ping()
            ended.append(time.monotonic())
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    # Half on the shared client, half on clients of their own.
    threads = [threading.Thread(target=run, args=(client if i % 2 else zeft.Client(peer.where, timeout=30),))
               for i in range(THREADS)]
    for t in threads:
        t.start()
    ready.wait()
    start = time.monotonic()
    for t in threads:
        t.join(30)
    elapsed = time.monotonic() - start
    watcher.stop()

    assert not failures
    assert len(ended) == THREADS
    assert peer.served == 3 + THREADS
    # One after another they would take THREADS times one call.
    assert elapsed < 2 * one, f"{THREADS} calls took {elapsed:.3f} s, one alone {one:.3f} s"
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
