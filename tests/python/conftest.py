"""Fixtures of the zeft tests: a real ztfarm in a temporary data folder and a
peer that plays the supervisor over the stream frame format.

Run with the package and ztfarm of a build:
    PYTHONPATH=build/plain/python ZEFT_TEST_ZTFARM=build/plain/farm/ztfarm \\
        /usr/bin/python3 -m pytest tests/python
"""

from __future__ import annotations

import os
import pathlib
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import zlib
from typing import Dict, Iterator, List, Mapping, Optional, Sequence, Union

import pytest

# A home of their own for every test, before the library reads anything.
_HOME = tempfile.mkdtemp(prefix="zeft-home-")
os.environ["HOME"] = _HOME

import zeft  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def skip_outside_ci(reason: str) -> None:
    """A test that cannot set up what it needs here: skipped, but failed in
    CI (CI=true), so that a run never passes on what it did not check."""
    if os.environ.get("CI", "") not in ("", "0", "false"):
        pytest.fail(f"in CI a test that cannot set up what it needs fails (outside CI it is skipped): {reason}")
    pytest.skip(reason)


def _ztfarm_program() -> str:
    program = os.environ.get("ZEFT_TEST_ZTFARM", str(ROOT / "build/plain/farm/ztfarm"))
    if not os.access(program, os.X_OK):
        pytest.fail(f"no ztfarm at {program} (set ZEFT_TEST_ZTFARM)")
    return program


class Farm:
    """A ztfarm child process on 127.0.0.1 with a port the system chooses
    and a data folder of its own; it dies with the test session.  extra:
    further options (e.g. a backend); env: its environment (default: ours)."""

    def __init__(self, program: str, data: pathlib.Path, slots: int = 2, port: int = 0,
                 extra: Sequence[str] = (), env: Optional[Mapping[str, str]] = None,
                 start_seconds: float = 20) -> None:
        self.data = data
        data.mkdir(parents=True, exist_ok=True)
        self.log_path = data.parent / "ztfarm.log"
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [program, "--data", str(data), "--port", str(port), "--slots", str(slots), "--web", "off"]
            # A worker port of its own: ztfarm refuses to start beside
            # another program on the default one.
            + ([] if "--worker-port" in extra else ["--worker-port", "0"])
            + (["--allow-root-jobs"] if os.geteuid() == 0 else []) + list(extra),
            env=None if env is None else dict(env), stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()
        port_file = data / "ztfarm.port"
        # On a restart on the same data folder the file is the last one's
        # until this one has bound its port.
        port_file.unlink(missing_ok=True)
        deadline = time.monotonic() + start_seconds
        self.port = 0
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"ztfarm ended at start:\n{self.log()}")
            try:
                self.port = int(port_file.read_text().strip() or 0)
            except (OSError, ValueError):
                self.port = 0
            if self.port > 0:
                break
            time.sleep(0.02)
        if self.port <= 0:
            self.stop()
            raise RuntimeError(f"ztfarm wrote no port within {start_seconds:g} s:\n{self.log()}")

    @property
    def where(self) -> str:
        return f"127.0.0.1:{self.port}"

    def log(self) -> str:
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    def stop(self) -> None:
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)


@pytest.fixture(scope="session")
def farm(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Farm]:
    """A ztfarm with two slots; ZT_SUPERVISOR names it for the session."""
    f = Farm(_ztfarm_program(), tmp_path_factory.mktemp("farm") / "data")
    os.environ["ZT_SUPERVISOR"] = f.where
    try:
        yield f
    finally:
        os.environ.pop("ZT_SUPERVISOR", None)
        f.stop()


# --- the supervisor played by hand ------------------------------------------
#
# A stream frame: marker 2, the compressed and the uncompressed body length
# (big-endian 32-bit), then the body as one zlib stream.  The body is a
# message record: the version word 1, then items of tag (16 bits), kind
# (16 bits: 1 int, 3 text, 4 record) and value; a record item holds its
# type number, its length and its own items.

def int_item(tag: int, value: int) -> bytes:
    return struct.pack(">hhi", tag, 1, value)


def record_item(tag: int, type_number: int, items: bytes) -> bytes:
    return struct.pack(">hhii", tag, 4, type_number, len(items)) + items


def message(tag: int, content_type: int = 0, content: bytes = b"") -> bytes:
    """A reply message: its tag, the content's type and the content item."""
    body = b"\x00\x00\x00\x01" + int_item(1, tag)
    if content:
        body += int_item(4, content_type) + content
    return body + int_item(7, 530)


def stream_frame(body: bytes) -> bytes:
    packed = zlib.compress(body)
    return struct.pack(">bii", 2, len(packed), len(body)) + packed


class PeerSupervisorFixture:
    """Plays the supervisor on 127.0.0.1: reads each request frame and
    answers with the scripted reply bytes (None: reads and never answers),
    one reply for every request or one per request tag (a dict; a tag not
    in it gets no answer).  Every wait is bounded; the thread ends with the
    fixture."""

    def __init__(self, reply: Union[None, bytes, Dict[int, bytes]]) -> None:
        self.reply = reply
        self.requests: List[bytes] = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._held: List[socket.socket] = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def where(self) -> str:
        return f"127.0.0.1:{self.port}"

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

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(0.2)
            self._held.append(conn)
            header = self._read(conn, 9)
            if len(header) < 9:
                continue
            _, packed_length, _ = struct.unpack(">bii", header)
            packed = self._read(conn, packed_length)
            try:
                self.requests.append(zlib.decompress(packed))
            except zlib.error:
                self.requests.append(b"")
            reply = self.reply
            if isinstance(reply, dict):
                reply = reply.get(self.request_tags()[-1])
            if reply is not None:
                conn.sendall(stream_frame(reply))

    def request_tags(self) -> List[int]:
        """The tag (item 1) of each request received."""
        tags = []
        for body in self.requests:
            tag, kind, value = struct.unpack(">hhi", body[4:12])
            tags.append(value if (tag, kind) == (1, 1) else -1)
        return tags

    def close(self) -> None:
        self._stop.set()
        self._thread.join(5)
        for c in self._held:
            c.close()
        self._listener.close()


@pytest.fixture
def peer_supervisor() -> Iterator[type]:
    """Makes PeerSupervisorFixture objects and closes them after the test."""
    made: List[PeerSupervisorFixture] = []

    class Factory(PeerSupervisorFixture):
        def __init__(self, reply: Union[None, bytes, Dict[int, bytes]]) -> None:
            super().__init__(reply)
            made.append(self)

    yield Factory
    for p in made:
        p.close()


@pytest.fixture
def closed_port() -> int:
    """A port on 127.0.0.1 that nobody listens on (held bound, not listening)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    yield port  # type: ignore[misc]
    s.close()
