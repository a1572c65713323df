"""zeft's records: fields from the field tables, both forms through the
library's codec, checked against bytes and texts written out by hand (the
same the C++ record tests pin)."""

from __future__ import annotations

import copy
import datetime as dt
import struct

import pytest

import zeft

# The library's epoch, 2000-01-01 05:00:00 UTC: a time of value N is N
# seconds after it.
EPOCH = 946702800


def when(value: int) -> dt.datetime:
    return dt.datetime.fromtimestamp(EPOCH + value, tz=dt.timezone.utc)


def h(text: str) -> bytes:
    return bytes.fromhex(text.replace(" ", ""))


# A work item's items, default and filled (tests/common/job/ZtWorkTest.cpp).
STATUS0 = "00 00 00 02 00 00 00 08 00 01 00 01 00 00 00 00"
ADDRESS0 = "00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00"
TIME0 = "00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"
MAC0 = "00 00 00 9b 00 00 00 08 00 01 00 03 00 00 00 00"
WORK_DEFAULT = h(
    "00 00 00 01"
    "00 01 00 03 00 00 00 00" "00 02 00 01 ff ff ff ff" "00 03 00 03 00 00 00 00"
    "00 04 00 04 " + STATUS0 + "00 05 00 04 " + ADDRESS0 +
    "00 06 00 01 ff ff ff ff" "00 07 00 03 00 00 00 00" "00 08 00 01 ff ff ff ff"
    "00 09 00 03 00 00 00 00" "00 0a 00 01 00 00 00 00" "00 13 00 01 00 00 00 00"
    "00 0b 00 01 00 00 00 00" "00 0c 00 03 00 00 00 00" "00 0d 00 01 00 00 00 00"
    "00 0e 00 04 " + TIME0 + "00 0f 00 01 00 00 00 00" "00 10 00 04 " + TIME0 +
    "00 11 00 04 " + TIME0 + "00 12 00 04 " + MAC0 + "00 14 00 01 00 00 00 00")
WORK_FILLED = h(
    "00 00 00 01"
    "00 01 00 03 00 00 00 04 31 2d 31 30"
    "00 02 00 01 00 00 00 02"
    "00 03 00 03 00 00 00 05 6e 6f 64 65 37"
    "00 04 00 04 00 00 00 02 00 00 00 08 00 01 00 01 00 00 01 50"
    "00 05 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 01"
    "00 06 00 01 00 00 00 0c"
    "00 07 00 03 00 00 00 01 64"
    "00 08 00 01 00 00 00 05"
    "00 09 00 03 00 00 00 01 72"
    "00 0a 00 01 00 00 00 03"
    "00 13 00 01 00 00 00 1e"
    "00 0b 00 01 00 00 00 01"
    "00 0c 00 03 00 00 00 01 78"
    "00 0d 00 01 00 00 00 32"
    "00 0e 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 64"
    "00 0f 00 01 00 00 00 09"
    "00 10 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 5a"
    "00 11 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 6e"
    "00 12 00 04 00 00 00 9b 00 00 00 19 00 01 00 03 00 00 00 11"
    "30 30 3a 31 31 3a 32 32 3a 33 33 3a 34 34 3a 35 35"
    "00 14 00 01 00 00 00 14")


def filled_work() -> zeft.Work:
    return zeft.Work(
        name="1-10", sub_id=2, host="node7", status=zeft.Status.RUNNING, address="10.0.0.1",
        pid=12, data="d", id=5, result="r", retry=3, retrydelay=30, count=1, dependency="x",
        percent=50, last_update=when(100), seq=9, time_start=when(90), time_complete=when(110),
        mac_address="00:11:22:33:44:55", time_cumulative=20)


def str_item(tag: int, text: str) -> bytes:
    b = text.encode()
    return struct.pack(">hhi", tag, 3, len(b)) + b


def int_item(tag: int, value: int) -> bytes:
    return struct.pack(">hhi", tag, 1, value)


def time_item(tag: int, value: int) -> bytes:
    return struct.pack(">hhii", tag, 4, 0x21, 8) + int_item(1, value)


VARIABLE_BYTES = (b"\x00\x00\x00\x01" + int_item(1, 1234) + str_item(2, "frame") +
                  str_item(3, "12 & <13>") + int_item(4, 1) + time_item(5, 500))
VARIABLE_XML = ("<version>1</version>\n"
                "<object type = 'variable'>\n"
                "\t<pid>1234</pid>\n"
                "\t<name>frame</name>\n"
                "\t<value>12 &amp; &lt;13&gt;</value>\n"
                "\t<cls>1</cls>\n"
                "\t<last_update>\n"
                "\t\t<object type = 'time'>\n"
                "\t\t\t<value>500</value>\n"
                "\t\t</object>\n"
                "\t</last_update>\n"
                "</object>")
HISTORY_BYTES = h("00 00 00 01  00 01 00 01 00 00 00 2a  00 02 00 01 00 00 00 03"
                  "00 04 00 04 00 00 00 21 00 00 00 08  00 01 00 01 00 00 03 e8"
                  "00 03 00 03 00 00 00 05 78 20 28 79 29  00 05 00 03 00 00 00 02 66 37")
HISTORY_XML = ("<version>1</version>\n"
               "<object type = 'history'>\n"
               "\t<job_id>42</job_id>\n"
               "\t<sub_id>3</sub_id>\n"
               "\t<stamp>\n"
               "\t\t<object type = 'time'>\n"
               "\t\t\t<value>1000</value>\n"
               "\t\t</object>\n"
               "\t</stamp>\n"
               "\t<comment>x (y)</comment>\n"
               "\t<work_id>f7</work_id>\n"
               "</object>")
LINK_BYTES = b"\x00\x00\x00\x01" + str_item(1, "a") + str_item(2, "b")
LINK_XML = "<version>1</version>\n<object type = 'job_link'>\n\t<start>a</start>\n\t<end>b</end>\n</object>"

# (name, record as built in Python, its pinned binary form, its pinned XML form or None)
PINNED = [
    ("work default", zeft.Work, WORK_DEFAULT, None),
    ("work filled", filled_work, WORK_FILLED, None),
    ("variable", lambda: zeft.Variable(pid=1234, name="frame", value="12 & <13>", cls=1,
                                       last_update=when(500)), VARIABLE_BYTES, VARIABLE_XML),
    ("history", lambda: zeft.History(job_id=42, sub_id=3, stamp=when(1000), comment="x (y)",
                                     work_id="f7"), HISTORY_BYTES, HISTORY_XML),
    ("job link", lambda: zeft.JobLink(start="a", end="b"), LINK_BYTES, LINK_XML),
]


@pytest.mark.parametrize("name,make,packed,xml", PINNED, ids=[p[0] for p in PINNED])
def test_forms_match_the_pinned_bytes_and_texts(name, make, packed, xml):
    record = make()
    assert record.to_bytes() == packed
    back = type(record).from_bytes(packed)
    assert back == record
    assert back.to_bytes() == packed
    if xml is not None:
        assert record.to_xml() == xml
        assert type(record).from_xml(xml) == record
    assert type(record).from_xml(record.to_xml()) == record


def test_work_fields_read_from_the_pinned_bytes():
    w = zeft.Work.from_bytes(WORK_FILLED)
    assert (w.name, w.sub_id, w.host, w.status, w.address, w.pid) == ("1-10", 2, "node7", zeft.Status.RUNNING, "10.0.0.1", 12)
    assert isinstance(w.status, zeft.Status)
    assert (w.last_update, w.time_start, w.time_complete) == (when(100), when(90), when(110))
    assert w.mac_address == "00:11:22:33:44:55"
    blank = zeft.Work.from_bytes(WORK_DEFAULT)
    assert (blank.sub_id, blank.status, blank.time_start, blank.address) == (-1, zeft.Status.NONE, None, "")


def test_fields_are_the_table_rows_in_encode_order():
    # The XML element order of the work item's table (ZtWorkTest.cpp).
    assert zeft.Work._field_names == (
        "name", "sub_id", "host", "status", "address", "pid", "data", "id", "result", "retry",
        "retrydelay", "count", "dependency", "percent", "last_update", "seq", "time_start",
        "time_complete", "mac_address", "time_cumulative")
    assert (zeft.Work.type_number, zeft.Work.xml_name) == (14, "work")
    assert (zeft.Job.type_number, zeft.Job.xml_name) == (1, "job")
    assert (zeft.Subjob.type_number, zeft.JobGraph.xml_name) == (4, "job_graph")
    for name in ("id", "name", "status", "agenda", "subjobs", "time_submit", "flags", "label", "dependency"):
        assert name in zeft.Job._field_names


def test_every_prefix_of_a_binary_form_decodes_or_is_refused():
    for n in range(len(WORK_FILLED)):
        try:
            zeft.Work.from_bytes(WORK_FILLED[:n])
        except ValueError:
            assert n < 8


@pytest.mark.parametrize("data,why", [
    (b"", "fewer than 4 bytes"),
    (b"\x00\x00\x00", "fewer than 4 bytes"),
    (b"\x00\x00\x00\x01", "a version word only"),
    (b"\x00\x00\x00\x02\x00\x01\x00\x01\x00\x00\x00\x05", "a version other than 1"),
])
def test_what_is_not_a_binary_form(data, why):
    with pytest.raises(ValueError, match=why):
        zeft.Work.from_bytes(data)


@pytest.mark.parametrize("text,why", [
    ("<object type = 'work'></object>", "no version element"),
    ("<version>2</version><object type = 'work'></object>", "a version other than 1"),
    ("<version>1</version><object", "not well-formed XML"),
])
def test_what_is_not_an_xml_form(text, why):
    with pytest.raises(ValueError, match=why):
        zeft.Work.from_xml(text)


def test_a_text_that_xml_cannot_hold_raises_the_library_error():
    w = zeft.Work(name="a\x01b")
    with pytest.raises(zeft.ZtError) as e:
        w.to_xml()
    assert e.value.number == 100002
    assert "couldn't write name of work as xml" in e.value.text
    # The binary form carries any bytes, those that are not UTF-8 included.
    odd = zeft.Work(name="a\x01b\udcff")
    back = zeft.Work.from_bytes(odd.to_bytes())
    assert back.name == "a\x01b\udcff"
    assert odd.to_bytes()[8:18] == h("00 00 00 04 61 01 62 ff 00 02")


def test_job_nests_its_work_items_package_and_flags():
    job = zeft.Job(name="comp", command="render $ZT_FRAME_NUMBER", frames="1-5x2",
                   flags=zeft.JobFlag.EXPORT_ENVIRONMENT, status=zeft.Status.PENDING)
    assert [w.name for w in job.agenda] == ["1", "3", "5"]
    assert job.command == "render $ZT_FRAME_NUMBER"
    assert job.package == {"cmdline": "render $ZT_FRAME_NUMBER"}
    assert job.flags == zeft.JobFlag.EXPORT_ENVIRONMENT and isinstance(job.flags, zeft.JobFlag)
    back = zeft.Job.from_xml(job.to_xml())
    assert back == job and back.agenda == job.agenda
    assert zeft.Job.from_bytes(job.to_bytes()) == job
    # Lists are copies: changing one read changes nothing in the record.
    items = job.agenda
    items[0].name = "99"
    assert job.agenda[0].name == "1"
    job.agenda = items
    assert job.agenda[0].name == "99"


def test_repr_equality_to_dict_and_copies():
    w = zeft.Work(name="7", status=zeft.Status.FAILED)
    assert repr(w) == "Work(name='7', status=<Status.FAILED: 32>)"
    assert w == zeft.Work(name="7", status=32) == zeft.Work(name="7", status="failed")
    assert w != zeft.Work(name="8", status=32)
    assert w != "7"
    d = zeft.Job(name="j", frames="1").to_dict()
    assert d["name"] == "j" and d["agenda"][0]["name"] == "1" and d["status"] is zeft.Status.NONE
    c = copy.copy(w)
    c.name = "8"
    assert w.name == "7" and copy.deepcopy(w) == w


def test_a_graph_compiles_into_jobs_that_wait_for_their_links():
    g = zeft.JobGraph(name="shot")
    for label in ("render", "comp"):
        g.add_job(zeft.Job(name=label, label=label, command="true"))
    g.add_link("render", "comp")
    assert [l.to_dict() for l in g.job_link_list] == [{"start": "render", "end": "comp"}]
    assert zeft.JobGraph.from_bytes(g.to_bytes()) == g
    jobs = {j.label: j for j in g.compile()}
    assert jobs["comp"].dependency == "done-job-render"
    assert jobs["render"].dependency == ""


@pytest.mark.parametrize("field,value,error", [
    ("status", "runnin", ValueError),
    ("status", 1.5, TypeError),
    ("name", b"bytes", TypeError),
    ("time_start", dt.datetime(2026, 1, 1), ValueError),
    ("time_start", 5, TypeError),
])
def test_wrong_values_are_refused(field, value, error):
    with pytest.raises(error):
        setattr(zeft.Work(), field, value)


def test_unknown_fields_are_refused():
    with pytest.raises(TypeError, match="no field 'colour'"):
        zeft.Work(colour="red")


def test_status_and_flag_names_are_the_library_ones():
    assert [(s.name, int(s)) for s in zeft.Status][:4] == [("NONE", 0), ("SAVED", 5), ("COMPLETE", 16), ("WARNING", 21)]
    assert zeft.Status.RUNNING == 336 and not zeft.Status.RUNNING.done and zeft.Status.KILLED.done
    assert zeft.JobFlag.UNINTERRUPTIBLE == 1 and zeft.JobFlag.GRID == 4
