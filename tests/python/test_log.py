"""The library's own lines (connection failures, "ERROR: ..." lines) reach
Python's logging as records of the logger ``zeft``, never standard output;
a refused connection is not said to have timed out."""

from __future__ import annotations

import logging
import os
import subprocess
import sys

import pytest

import zeft
from zeft import _log

SCRIPT = """
import sys, zeft
try:
    zeft.Client(sys.argv[1], timeout=float(sys.argv[2])).ping()
except zeft.ZtError as e:
    print(type(e).__name__)
"""


@pytest.mark.parametrize("where,error", [
    ("refused", "ZtConnectionError"),
    ("no-such-host.invalid:7", "ZtConnectionError"),
    ("silent", "ZtTimeoutError"),
])
def test_the_librarys_lines_never_reach_standard_output(peer_supervisor, closed_port, where, error):
    if where == "refused":
        where = f"127.0.0.1:{closed_port}"
    elif where == "silent":
        where = peer_supervisor(None).where
    run = subprocess.run([sys.executable, "-c", SCRIPT, where, "0.5"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, timeout=60, env=dict(os.environ))
    assert run.stdout == f"{error}\n"


def test_a_refused_connection_is_logged_to_zeft_without_a_time_out(closed_port, caplog):
    caplog.set_level(logging.INFO, logger="zeft")
    with pytest.raises(zeft.ZtConnectionError):
        zeft.Client(f"127.0.0.1:{closed_port}", timeout=5).ping()
    lines = [(r.name, r.levelname, r.getMessage()) for r in caplog.records]
    connect = f"connect() host[127.0.0.1] port[{closed_port}] "
    assert ("zeft", "INFO", connect + "failed: Connection refused") in lines
    assert ("zeft", "ERROR", "ERROR: unable to establish tcp connection with 127.0.0.1 - unable to connect "
            "to host.") in lines
    assert not [line for line in lines if "timed out" in line[2]]


MARK = "[Dec 15, 2026 9:05:01] node7[4242]: "


@pytest.mark.parametrize("messages,lines", [
    # A refusal: the "timed out" line before its cause is dropped.
    ([MARK + "connect() host[10.0.0.1] port[7] timed out\n", MARK + "connect() host[10.0.0.1] port[7] failed: "
      "Connection refused\n"], ["connect() host[10.0.0.1] port[7] failed: Connection refused"]),
    # A real time-out stays.
    ([MARK + "connect() host[10.0.0.1] port[7] timed out\n", "ERROR: unable to establish tcp connection\n"],
     ["connect() host[10.0.0.1] port[7] timed out", "ERROR: unable to establish tcp connection"]),
    # The cause of another connection does not drop it.
    ([MARK + "connect() host[a] port[1] timed out\n", MARK + "connect() host[b] port[1] failed: x\n"],
     ["connect() host[a] port[1] timed out", "connect() host[b] port[1] failed: x"]),
    (["no mark here\n", "two\nlines\n"], ["no mark here", "two", "lines"]),
], ids=["refused", "timed-out", "other-host", "plain"])
def test_lines_as_logged(messages, lines, caplog):
    # Each text goes to the library's debug stream as one message, as the
    # library writes its own, and comes out as zeft's log records.
    caplog.set_level(logging.INFO, logger="zeft")
    zeft._zeft._debug_write(messages)
    assert [r.getMessage() for r in caplog.records if r.name == "zeft"] == lines


@pytest.mark.parametrize("line,level", [
    ("ERROR: data returned blank", logging.ERROR),
    ("WARNING: retrying in 5 seconds", logging.WARNING),
    ("connect() host[a] port[1] failed: x", logging.INFO),
])
def test_a_lines_level(line, level):
    assert _log._level(line) == level
