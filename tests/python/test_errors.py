"""zeft's errors: refusals, error replies, time-outs and connection
failures, from a peer that plays the supervisor over the frame format."""

from __future__ import annotations

import struct
import time

import pytest

import zeft
from conftest import int_item, message, record_item

REFUSAL = message(3)
# An error reply: tag 4 with an error record (type 175) of number 3063.
ERROR_REPLY = message(4, 175, record_item(3, 175, int_item(1, 3063)))


@pytest.mark.parametrize("call", [
    lambda c: c.ping(),
    lambda c: c.jobs(),
    lambda c: c.kill(7),
    lambda c: c.submit(zeft.Job(name="x", command="true")),
], ids=["ping", "jobs", "kill", "submit"])
def test_a_peer_that_never_answers_times_out(peer_supervisor, call):
    peer = peer_supervisor(None)
    client = zeft.Client(peer.where, timeout=0.5)
    start = time.monotonic()
    with pytest.raises(zeft.ZtTimeoutError) as e:
        call(client)
    assert isinstance(e.value, TimeoutError) and isinstance(e.value, zeft.ZtError)
    assert time.monotonic() - start < 10


@pytest.mark.parametrize("verb,tag", [("kill", 207), ("pause", 216), ("resume", 217), ("retry", 220), ("remove", 201)])
def test_a_refused_command_raises_refused(peer_supervisor, verb, tag):
    peer = peer_supervisor(REFUSAL)
    with pytest.raises(zeft.ZtRefusedError) as e:
        getattr(zeft.Client(peer.where, timeout=5), verb)(7)
    assert e.value.number == 2054 and e.value.text == f"{verb}: access denied"
    assert peer.request_tags() == [tag]


# The control calls from the command rows: each request's tag, its content's
# record type (30 a command, 48 a modify command, 69 a bump command) and,
# for a bump command, its direction (tag 11: 1 top, 2 bottom).
@pytest.mark.parametrize("call,name,tag,content,extra", [
    (lambda c: c.hold(7), "hold", 210, 30, b""),
    (lambda c: c.release(7), "release", 215, 30, b""),
    (lambda c: c.top(7), "top", 223, 69, struct.pack(">hhi", 11, 1, 1)),
    (lambda c: c.bottom(7), "bottom", 223, 69, struct.pack(">hhi", 11, 1, 2)),
    (lambda c: c.set_priority(7, 12), "set_priority", 211, 48, b""),
    (lambda c: c.resubmit(7), "resubmit", 221, 30, b""),
    (lambda c: c.retry_items(7, "a"), "retry_items", 604, 30, b""),
], ids=["hold", "release", "top", "bottom", "set_priority", "resubmit", "retry_items"])
def test_each_control_call_sends_its_rows_request(peer_supervisor, call, name, tag, content, extra):
    peer = peer_supervisor(REFUSAL)
    with pytest.raises(zeft.ZtRefusedError) as e:
        call(zeft.Client(peer.where, timeout=5))
    assert e.value.text == f"{name}: access denied"
    assert peer.request_tags() == [tag]
    assert struct.pack(">hhi", 4, 1, content) in peer.requests[0]
    assert extra in peer.requests[0]


def test_a_refused_query_is_an_error_but_no_connection_failure(peer_supervisor):
    # The library takes a refusal of a query as a reply that is no list and
    # names no error; zeft still tells it as the refusal it was, and the
    # supervisor is there, so it is not a connection failure.
    peer = peer_supervisor({100: REFUSAL, 400: message(1)})
    with pytest.raises(zeft.ZtRefusedError) as e:
        zeft.Client(peer.where, timeout=5).jobs()
    assert not isinstance(e.value, ConnectionError)
    assert (e.value.number, e.value.text) == (2054, "jobs: access denied")
    assert peer.request_tags() == [100]


@pytest.mark.parametrize("call,name,tag", [
    (lambda c: c.ping(), "ping", 400),
    (lambda c: c.log(7), "log", 104),
    (lambda c: c.log(7, stderr=True), "log (stderr)", 105),
    (lambda c: c.logs(7), "log", 104),
], ids=["ping", "log", "error log", "logs"])
def test_a_refused_ping_or_log_raises_refused(peer_supervisor, call, name, tag):
    # Neither call of the library reads a refusal as one; zeft does.
    peer = peer_supervisor(REFUSAL)
    with pytest.raises(zeft.ZtRefusedError) as e:
        call(zeft.Client(peer.where, timeout=5))
    assert (e.value.number, e.value.text) == (2054, f"{name}: access denied")
    assert peer.request_tags() == [tag]


def test_a_refused_submission_carries_its_reason(peer_supervisor):
    peer = peer_supervisor(message(3, 175, record_item(3, 175, int_item(1, 3057))))
    with pytest.raises(zeft.ZtError) as e:
        zeft.Client(peer.where, timeout=5).submit(zeft.Job(name="x", command="true"))
    assert (e.value.number, e.value.text) == (3057, "submit: supervisor not accepting jobs.")


def text_item(tag: int, text: str) -> bytes:
    data = text.encode()
    return struct.pack(">hhi", tag, 3, len(data)) + data


# ztfarm's refusal: tag 3 with an error record of number 2054 whose value
# ERROR (its macros, a string hash) holds the reason.
REASON = "ZT_MSG_SUBMIT: this ztfarm does not serve bob"
REFUSAL_WITH_REASON = message(3, 175, record_item(3, 175, int_item(1, 2054) + record_item(
    2, 98, record_item(1, 56, int_item(1, 1) + text_item(10, "ERROR") + text_item(30, REASON)))))


@pytest.mark.parametrize("call,name", [
    (lambda c: c.submit(zeft.Job(name="x", command="true")), "submit"),
    (lambda c: c.jobs(), "jobs"),
    (lambda c: c.kill(7), "kill"),
], ids=["submit", "jobs", "kill"])
def test_a_refusal_says_the_farms_reason_and_nothing_else(peer_supervisor, capfd, call, name):
    # Whether the library's call reads the refusal (a submission) or not (a
    # listing, a command), it is the refusal (2054) with its reason, and
    # the library writes no line of a reply it could not read.
    peer = peer_supervisor(REFUSAL_WITH_REASON)
    with pytest.raises(zeft.ZtRefusedError) as e:
        call(zeft.Client(peer.where, timeout=5))
    assert (e.value.number, e.value.text) == (2054, f"{name}: access denied: {REASON}")
    assert "ERROR:" not in capfd.readouterr().err


def test_an_error_reply_carries_the_peers_number_and_text(peer_supervisor):
    peer = peer_supervisor(ERROR_REPLY)
    with pytest.raises(zeft.ZtError) as e:
        zeft.Client(peer.where, timeout=5).jobs(user="ann")
    assert type(e.value) is zeft.ZtNotFoundError and isinstance(e.value, LookupError)
    assert (e.value.number, e.value.text) == (3063, "jobs: couldn't find jobs(s).")
    assert str(e.value) == "jobs: couldn't find jobs(s). (error 3063)"


@pytest.mark.parametrize("call", [lambda c: c.ping(), lambda c: c.jobs(),
                                  lambda c: c.submit(zeft.Job(name="x", command="true"))],
                         ids=["ping", "jobs", "submit"])
def test_no_supervisor_on_the_port_is_a_connection_failure(closed_port, call):
    client = zeft.Client(f"127.0.0.1:{closed_port}", timeout=5)
    with pytest.raises(zeft.ZtConnectionError) as e:
        call(client)
    assert isinstance(e.value, ConnectionError)


@pytest.mark.parametrize("number,text,cls", [
    (5, "tcp send socket timed out", zeft.ZtTimeoutError),
    (28, "udp receive socket timed out", zeft.ZtTimeoutError),
    (35, "unable to connect to host", zeft.ZtConnectionError),
    (12, "unable to resolve host name", zeft.ZtConnectionError),
    (2054, "access denied", zeft.ZtRefusedError),
    (4062, "Unable to launch job.", zeft.ZtError),
    (3063, "couldn't find jobs(s).", zeft.ZtNotFoundError),
    (100001, "general error", zeft.ZtError),
], ids=lambda v: str(v) if isinstance(v, int) else None)
def test_an_error_numbers_class_follows_the_librarys_list(peer_supervisor, number, text, cls):
    peer = peer_supervisor(message(4, 175, record_item(3, 175, int_item(1, number))))
    with pytest.raises(zeft.ZtError) as e:
        zeft.Client(peer.where, timeout=5).jobs()
    assert type(e.value) is cls
    assert (e.value.number, e.value.text) == (number, f"jobs: {text}")


def test_the_error_list_is_the_librarys_rows_with_their_class():
    rows = {number: (name, cls) for number, name, cls in zeft._zeft._error_list}
    assert rows[2054] == ("AccessDenied", "refused")
    assert rows[3063] == ("JobsNotFound", "not found")
    assert rows[15] == ("TcpReceiveTimeout", "time-out")
    assert rows[37] == ("ConnectReason", "connection")
    assert rows[100000] == ("Text", None)
    assert [n for n, _, _ in zeft._zeft._error_list] == sorted(rows)


def test_a_named_supervisor_leaves_the_process_settings_as_they_were(peer_supervisor, monkeypatch):
    import os
    monkeypatch.setenv("ZT_SUPERVISOR", "127.0.0.1:1")
    peer = peer_supervisor(message(1))
    zeft.Client(peer.where, timeout=5).ping()
    assert os.environ["ZT_SUPERVISOR"] == "127.0.0.1:1"
    assert zeft._zeft._supervisor() == ""
    assert peer.request_tags() == [400]


def test_the_peer_fixture_frames_what_it_sends():
    # The frame header: marker 2, compressed and plain lengths.
    body = message(3)
    assert body[:4] == b"\x00\x00\x00\x01" and struct.unpack(">hhi", body[4:12]) == (1, 1, 3)


def test_every_class_of_the_error_list_has_its_exception():
    from zeft import _errors
    classes = {cls for _, _, cls in zeft._zeft._error_list if cls is not None}
    assert classes == set(_errors._CLASSES)
    for number, _, cls in zeft._zeft._error_list:
        if number < 0:  # no number: told by the time the call took
            continue
        raised = _errors._raise(number, "x", 0, 0)
        assert type(raised) is (_errors._CLASSES[cls] if cls else zeft.ZtError), number


# A global variable set or deleted that the supervisor refused or answered
# with an error was not changed: zeft says so.
@pytest.mark.parametrize("reply,error,number", [
    (REFUSAL, zeft.ZtRefusedError, 2054),
    (ERROR_REPLY, zeft.ZtError, 3063),
], ids=["refused", "error reply"])
@pytest.mark.parametrize("call,tag", [
    (lambda c: c.set_variable("colour", "red"), 901),
    (lambda c: c.delete_variable("colour"), 902),
], ids=["set", "delete"])
def test_a_refused_variable_change_raises(peer_supervisor, reply, error, number, call, tag):
    peer = peer_supervisor({901: reply, 902: reply})
    with pytest.raises(error) as e:
        call(zeft.Client(peer.where, timeout=5))
    assert e.value.number == number
    assert peer.request_tags() == [tag]
