"""zeft: the Zeft compute farm from Python, over the libzt client library.

Records (:class:`Job`, :class:`Work` (a work item), :class:`Subjob` (a job
instance), :class:`Host`, :class:`Variable`, :class:`History`, :class:`Log`,
:class:`JobGraph`, :class:`JobLink`) carry the fields of the library's
record tables as attributes, with Python types: ``str``, ``int``,
``datetime`` for times (UTC; ``None`` for no time), :class:`Status` for
statuses and :class:`JobFlag` for job flags.  Their binary and XML forms
(``to_bytes``/``from_bytes``, ``to_xml``/``from_xml``) are the library's own.

The API: :func:`ping`, :func:`time`, :func:`submit`, :func:`jobs`,
:func:`job`, :func:`work`, :func:`log`, :func:`history`, the control
commands (:func:`kill`, :func:`hold`, :func:`release`, :func:`set_priority`,
:func:`top`, :func:`bottom`, :func:`pause`, :func:`resume`, :func:`retry`,
:func:`retry_items`, :func:`resubmit`, :func:`remove`: one for each of the
library's command rows that has a Python name), :func:`set_variable`, :func:`get_variable`, :func:`delete_variable`,
:func:`wait`, :func:`hosts`, and the same as methods of :class:`Client`,
which names its supervisor and time-out.  The module functions find the
supervisor as the library does (``ZT_SUPERVISOR``, the client
configuration, discovery).

Threads: every call runs on a library session of its own (its supervisor,
time-out and last error) with the GIL released, so calls from several
threads run at the same time.  zeft never changes the process environment.

The library's own lines (connection failures, "ERROR: ..." lines) go to
Python's logging as records of the logger ``zeft``, never to standard
output; with no logging set up, Python writes those of level WARNING and
above to standard error.

Failures raise :class:`ZtError` (number and text from the library), or its
subclasses :class:`ZtRefusedError`, :class:`ZtNotFoundError` (an id that names
no job; a LookupError too), :class:`ZtConnectionError` and
:class:`ZtTimeoutError`.
"""

from __future__ import annotations

import datetime as _dt
import enum as _enum
import fnmatch as _fnmatch
import os as _os
import re as _re
import time as _time
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from zeft._errors import ZtConnectionError, ZtError, ZtNotFoundError, ZtRefusedError, ZtTimeoutError
from zeft import _zeft

# The tree's one version number, as the library, zt, ztfarm and kip carry it.
__version__: str = _zeft.__version__

# With the control commands' names, added below from the command rows.
__all__ = [
    "Client", "Counts", "History", "Host", "Job", "JobFlag", "JobGraph", "JobLink", "Log", "Status",
    "Subjob", "Variable", "Work", "ZtConnectionError", "ZtError", "ZtNotFoundError", "ZtRefusedError",
    "ZtTimeoutError", "delete_variable", "get_variable", "grant", "history", "hosts", "job", "jobs",
    "log", "ping", "revoke", "set_variable", "submit", "time", "users", "wait", "work",
]


def _enum_name(text: str) -> str:
    return "".join(c if c.isalnum() else "_" for c in text).upper()


Status = _enum.IntEnum(
    "Status", [(_enum_name(name), code) for name, code in _zeft._status_codes])
Status.__doc__ = """The status of a job, a job instance or a work item (the library's codes
and names; a code with bit 0x100 set is active, any other is done)."""
Status.__module__ = __name__


def _status_done(self: Any) -> bool:
    """True when the status is done (not active)."""
    return not (int(self) & 0x100)


Status.done = property(_status_done)  # type: ignore[attr-defined]

JobFlag = _enum.IntFlag(
    "JobFlag", [(_enum_name(name), bit) for name, bit in _zeft._job_flags])
JobFlag.__doc__ = "The flags of a job (the library's job flag names and bits)."
JobFlag.__module__ = __name__


def _to_status(code: int) -> Union["Status", int]:
    try:
        return Status(code)
    except ValueError:
        return code


def _from_status(value: Any) -> int:
    if isinstance(value, str):
        try:
            return int(Status[value.upper()])
        except KeyError:
            raise ValueError(f"no status named {value!r}") from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"expected Status, int or a status name, got {type(value).__name__}")
    return int(value)


def _to_time(seconds: Optional[int]) -> Optional[_dt.datetime]:
    if seconds is None:
        return None
    return _dt.datetime.fromtimestamp(seconds, tz=_dt.timezone.utc)


def _from_time(value: Any) -> Optional[int]:
    if value is None:
        return None
    if isinstance(value, _dt.datetime):
        if value.tzinfo is None:
            raise ValueError("a naive datetime: give its time zone (e.g. datetime.timezone.utc)")
        return int(value.timestamp())
    raise TypeError(f"expected datetime or None, got {type(value).__name__}")


# How each kind of field reads and writes (raw value <-> Python value).
_CONVERT = {
    "status": (_to_status, _from_status),
    "time": (_to_time, _from_time),
}


# The ranges of the integer kinds of the field tables.
_INT_RANGES = {
    "int": (-2**31, 2**31 - 1),
    "state": (-2**31, 2**31 - 1),
    "byte": (0, 255),
    "long": (-2**63, 2**63 - 1),
}


def _checked(owner: str, name: str, kind: str, value: Any) -> Any:
    """The value for a field of that kind, or TypeError / ValueError naming
    the field when it cannot be one."""
    where = f"{owner}.{name}"
    if kind in _INT_RANGES:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{where}: expected int, got {type(value).__name__}")
        low, high = _INT_RANGES[kind]
        if not low <= value <= high:
            raise ValueError(f"{where}: {value} is out of range ({low} to {high})")
        return int(value)
    if kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{where}: expected float, got {type(value).__name__}")
        return float(value)
    if kind in ("str", "char", "address", "mac_address") and not isinstance(value, str):
        raise TypeError(f"{where}: expected str, got {type(value).__name__}")
    if kind.startswith("list:"):
        if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__"):
            raise TypeError(f"{where}: expected a list of {kind[5:]}, got {type(value).__name__}")
        value = list(value)
        for item in value:
            if type(item).__name__ != kind[5:] or not hasattr(item, "to_bytes"):
                raise TypeError(f"{where}: expected a list of {kind[5:]}, got an item of {type(item).__name__}")
    return value


def _field_property(name: str, index: int, kind: str, flags: bool) -> property:
    to_py, from_py = _CONVERT.get(kind, (None, None))
    if flags:
        to_py, from_py = JobFlag, None

    def get(self: Any) -> Any:
        raw = self._get(index)
        return to_py(raw) if to_py else raw

    def set_(self: Any, value: Any) -> None:
        owner = type(self).__name__
        try:
            raw = from_py(value) if from_py else value
        except (TypeError, ValueError) as e:
            raise type(e)(f"{owner}.{name}: {e}") from None
        raw_kind = "int" if flags or kind in ("status", "time") else kind
        if raw is not None or kind != "time":
            raw = _checked(owner, name, raw_kind, raw)
        self._set(index, raw)

    return property(get, set_, doc=f"The record's field {name} ({kind}).")


def _record_init(cls: Any) -> Any:
    base_init = cls.__init__

    def __init__(self: Any, **fields: Any) -> None:
        base_init(self)
        for name, value in fields.items():
            if not hasattr(type(self), name):
                raise TypeError(f"{type(self).__name__} has no field {name!r}")
            setattr(self, name, value)

    __init__.__doc__ = f"A new {cls.__name__} with the given fields set (the others at their defaults)."
    return __init__


def _record_repr(self: Any) -> str:
    blank = type(self)()
    shown = []
    for name in type(self)._field_names:
        value = getattr(self, name)
        if value != getattr(blank, name):
            shown.append(f"{name}={value!r}")
    return f"{type(self).__name__}({', '.join(shown)})"


def _record_eq(self: Any, other: object) -> bool:
    if type(other) is not type(self):
        return NotImplemented
    return bool(self.to_bytes() == other.to_bytes())  # type: ignore[attr-defined]


def _plain(value: Any) -> Any:
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if hasattr(value, "to_dict"):
        return value.to_dict()
    return value


def _record_to_dict(self: Any) -> Dict[str, Any]:
    return {name: _plain(getattr(self, name)) for name in type(self)._field_names}


def _dress(cls: Any, doc: str) -> Any:
    """Gives a bound record class its fields as properties, generated from
    the record's field table, and the common methods."""
    names = []
    for name, index, kind in cls._fields():
        setattr(cls, name, _field_property(name, index, kind, name == "flags" and cls in (_zeft.Job, _zeft.JobGraph)))
        names.append(name)
    cls._field_names = tuple(names)
    cls.__init__ = _record_init(cls)
    cls.__repr__ = _record_repr
    cls.__eq__ = _record_eq
    cls.__hash__ = None
    cls.to_dict = _record_to_dict
    cls.to_dict.__doc__ = "The fields as a dict (records inside as dicts too)."
    cls.__doc__ = doc + (f"\n\nRecord type {cls.type_number}, XML name {cls.xml_name!r}; "
                         f"fields: {', '.join(names)}.")
    cls.__module__ = __name__
    return cls


Work = _dress(_zeft.Work, "A work item of a job (one frame or one named piece of its agenda).")
Subjob = _dress(_zeft.Subjob, "A job instance: one process of a job on a host.")
Variable = _dress(_zeft.Variable, "A variable: class (cls) 1 a job's (pid the job id), 2 global.")
Host = _dress(_zeft.Host, "A host of the farm as the supervisor reports it.")
History = _dress(_zeft.History, "One line of a job's history.")
Log = _dress(_zeft.Log, "A piece of a job's standard output or error log.")
JobLink = _dress(_zeft.JobLink, "A link of a job graph: the job labelled start before the one labelled end.")
Job = _dress(_zeft.Job, "A job: what to run (its type, command, work items) and its state.\n\n"
             "priority: ztfarm runs the jobs of smaller priority numbers first (0 before 50).")
JobGraph = _dress(_zeft.JobGraph, "Jobs with links between their labels; submitted in dependency order.")


def _job_package(self: Any) -> Dict[str, str]:
    return dict(self._package_get())


def _job_set_package(self: Any, values: Mapping[str, str]) -> None:
    self._package_set(dict(values))


Job.package = property(_job_package, _job_set_package,
                       doc="The job's package: its named values (kept compact in the field data).")


def _job_command(self: Any) -> str:
    return str(self._package_get().get("cmdline", ""))


def _job_set_command(self: Any, command: str) -> None:
    values = self._package_get()
    values["cmdline"] = command
    self._package_set(values)


Job.command = property(_job_command, _job_set_command,
                       doc="The command of a cmdline job: run with /bin/sh -c once per work item.")


def _job_set_frames(self: Any, frames: str) -> None:
    if not isinstance(frames, str):
        raise TypeError(f"Job.frames: expected str, got {type(frames).__name__}")
    # As zt takes --frames: an empty text sets no items, one that names no
    # frame is refused, a frame named twice is one item.
    numbers = list(dict.fromkeys(_zeft._frames(frames))) if frames else []
    if frames and not numbers:
        raise ValueError(f"Job.frames: frames names no frame: {frames}")
    downward = _zeft._frames_downward(frames) if frames else None
    if downward:
        a, b = downward
        raise ValueError(f"Job.frames: frames has a range that runs downward ({a}-{b}; write {b}-{a}): {frames}")
    # The new items keep the retries set before them.
    retries, delay = _job_retries(self), _job_retry_delay(self)
    self.agenda = [Work(name=str(n), retry=retries, retrydelay=delay) for n in numbers]


Job.frames = property(None, _job_set_frames,
                      doc="Write only: one work item per frame of a range text such as '1-10x2' "
                          "(a frame named twice, as in '1,1,2', is one item).")


def _job_retries(self: Any) -> int:
    return max((w.retry for w in self.agenda), default=0)


def _job_retry_delay(self: Any) -> int:
    return max((w.retrydelay for w in self.agenda), default=0)


def _set_every_item(self: Any, label: str, field: str, value: Any) -> None:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"Job.{label}: expected int, got {type(value).__name__}")
    if not 0 <= value < 2**31:
        raise ValueError(f"Job.{label}: {value} is not from 0 to {2**31 - 1}")
    items = self.agenda
    if not items and value > 0:
        # A setting of each item: a job without items gets its one item,
        # "1", as the farm would name it, to carry it.
        items = [Work(name="1")]
    for w in items:
        setattr(w, field, value)
    self.agenda = items


Job.retries = property(_job_retries, lambda self, n: _set_every_item(self, "retries", "retry", n),
                       doc="Automatic retries of a failed work item (the work items' field retry; 0: none).")
Job.retry_delay = property(_job_retry_delay,
                           lambda self, s: _set_every_item(self, "retry_delay", "retrydelay", s),
                           doc="Seconds before each automatic retry (the work items' field retrydelay).")


def _limit_get(field: str) -> Any:
    def get(self: Any) -> Optional[int]:
        seconds = getattr(self, field)
        return seconds if seconds > 0 else None
    return get


def _limit_set(label: str, field: str) -> Any:
    def set_(self: Any, seconds: Optional[int]) -> None:
        # None or 0: none (the record's -1).
        if seconds is None:
            seconds = 0
        if isinstance(seconds, bool) or not isinstance(seconds, int):
            raise TypeError(f"Job.{label}: expected int or None, got {type(seconds).__name__}")
        if not 0 <= seconds < 2**31:
            raise ValueError(f"Job.{label}: {seconds} is not from 0 to {2**31 - 1}")
        setattr(self, field, seconds if seconds > 0 else -1)
    return set_


Job.time_limit = property(_limit_get("timeout"), _limit_set("time_limit", "timeout"),
                          doc="Seconds the job may run from its start (the job's field timeout; None: "
                              "none): past them its work is ended and it fails.  The start is its first "
                              "job process's, so that process's own start and the time between items count.")
Job.item_time_limit = property(_limit_get("agenda_timeout"), _limit_set("item_time_limit", "agenda_timeout"),
                               doc="Seconds each work item may run (the job's field agenda_timeout; None: "
                                   "none): past them it is ended and fails, retried while it has retries.")


def _env_name_error(name: Any) -> Optional[str]:
    if not isinstance(name, str):
        return f"a name: expected str, got {type(name).__name__}"
    if not name or "=" in name or "\0" in name:
        return f"no name: {name!r} (empty, or holds '=' or NUL)"
    return None


def _job_env(self: Any) -> Dict[str, str]:
    out: Dict[str, str] = {}
    for k, v in self._env_get():
        out.setdefault(k, v)  # the first of a name, as every lookup takes it
    return out


def _job_set_env(self: Any, values: Mapping[str, str]) -> None:
    if not isinstance(values, Mapping):
        raise TypeError(f"Job.env: expected a mapping of str to str, got {type(values).__name__}")
    pairs = []
    for k, v in values.items():
        error = _env_name_error(k)
        if error:
            raise (ValueError if isinstance(k, str) else TypeError)(f"Job.env: {error}")
        if not isinstance(v, str):
            raise TypeError(f"Job.env: the value of {k}: expected str, got {type(v).__name__}")
        if "\0" in v:
            raise ValueError(f"Job.env: the value of {k} holds a NUL byte")
        pairs.append((k, v))
    self._env_set(pairs)


Job.env = property(_job_env, _job_set_env,
                   doc="The job's own environment variables, laid over its process's when it runs "
                       "(with JobFlag.EXPORT_ENVIRONMENT, over all of the submitter's).")


def _job_chdir(self: Any) -> str:
    return str(self._cwd_get())


def _job_set_chdir(self: Any, directory: str) -> None:
    if not isinstance(directory, str):
        raise TypeError(f"Job.chdir: expected str, got {type(directory).__name__}")
    if directory and (not directory.startswith("/") or "\0" in directory):
        raise ValueError(f"Job.chdir: not an absolute directory: {directory!r}")
    if directory and not _os.path.isdir(directory):
        raise ValueError(f"Job.chdir: no such directory: {directory}")
    self._cwd_set(directory)


Job.chdir = property(_job_chdir, _job_set_chdir,
                     doc="The directory the job's commands run in: an absolute directory that exists; "
                         "empty: the folder it is submitted from.")
Job._field_names = Job._field_names + ("package", "env", "chdir", "retries", "retry_delay", "time_limit",
                                       "item_time_limit")


class Counts(NamedTuple):
    """A job's work items by where they stand: waiting to run (or held),
    running, done (ended well) and failed (failed or killed)."""

    waiting: int
    running: int
    done: int
    failed: int


# Active statuses of an item whose process runs; done statuses that are no failure.
_RUNNING = frozenset({Status.RUNNING, Status.SUSPENDED, Status.DYING, Status.EXITING, Status.REGISTERING})
_DONE_WELL = frozenset({Status.COMPLETE, Status.WARNING, Status.SAVED})


def _job_counts(self: Any) -> Counts:
    waiting = running = done = failed = 0
    for w in self.agenda:
        code = int(w.status)  # a code of no Status name is an int
        if code in _RUNNING:
            running += 1
        elif code & 0x100 or code == Status.NONE:  # the active bit, or not yet given one
            waiting += 1
        elif code in _DONE_WELL:
            done += 1
        else:
            failed += 1
    return Counts(waiting, running, done, failed)


Job.counts = property(_job_counts, doc="The job's work items counted: waiting, running, done, failed (:class:`Counts`).")

# What the cmdline job type writes in an item's result: its command's exit
# status (-1: ended by a signal) and run time in seconds.
_RESULT = _re.compile(r"(?:^|\s)exit=(-?\d+) seconds=(\d+(?:\.\d+)?)(?:\s|$)")


def _work_exit_status(self: Any) -> Optional[int]:
    found = _RESULT.search(self.result)
    return int(found.group(1)) if found else None


def _work_run_time(self: Any) -> Optional[float]:
    found = _RESULT.search(self.result)
    return float(found.group(2)) if found else None


Work.exit_status = property(_work_exit_status, doc="The exit status of the item's command (-1: ended by a "
                            "signal), read from its result; None when the result does not tell.")
Work.run_time = property(_work_run_time, doc="How long the item's command ran, in seconds, read from its "
                         "result; None when the result does not tell.")


def _graph_add_job(self: Any, job: Any) -> None:
    """Appends a copy of the job (give it a label that links name)."""
    self.job_list = self.job_list + [job]


def _graph_add_link(self: Any, start: str, end: str) -> None:
    """The job labelled ``start`` must be done before the one labelled ``end``."""
    self.job_link_list = self.job_link_list + [JobLink(start=start, end=end)]


def _graph_compile(self: Any) -> List[Any]:
    """The plain list of jobs the graph stands for (each job's dependency
    names the labels it waits for)."""
    return list(self._compile())


JobGraph.add_job = _graph_add_job
JobGraph.add_link = _graph_add_link
JobGraph.compile = _graph_compile


# The library's number for "couldn't find jobs(s)."
_JOBS_NOT_FOUND = next(n for n, name, _ in _zeft._error_list if name == "JobsNotFound")


def _ids(verb: str, ids: Iterable[Any]) -> List[int]:
    """Job ids as ints; TypeError / ValueError naming the call for one that is none."""
    out = []
    for i in ids:
        if isinstance(i, bool) or not isinstance(i, int):
            raise TypeError(f"{verb}: a job id is an int, got {type(i).__name__}")
        if not 0 < i < 2**31:
            raise ValueError(f"{verb}: {i} is no job id (1 to {2**31 - 1})")
        out.append(int(i))
    return out


class Client:
    """The API with a supervisor and time-out of its own.

    ``supervisor`` names the host (``"host"`` or ``"host:port"``), the one
    supervisor every call talks to; ``None`` finds it as the library does.
    ``timeout`` is in seconds; ``None`` takes the configured client
    time-out.  Every call runs on a session of its own with the GIL
    released (calls from several threads run at once), and raises
    :class:`ZtError` on failure.
    """

    def __init__(self, supervisor: Optional[str] = None, timeout: Optional[float] = None) -> None:
        self._target = _zeft._Target()
        self.supervisor = supervisor
        self.timeout = timeout

    @property
    def supervisor(self) -> Optional[str]:
        """The supervisor this client names; None: found as the library finds it."""
        return self._target.supervisor or None

    @supervisor.setter
    def supervisor(self, host: Optional[str]) -> None:
        self._target.supervisor = host or ""

    @property
    def timeout(self) -> Optional[float]:
        """The time-out of each call in seconds; None: the configured one."""
        return self._target.timeout / 1000.0 if self._target.timeout > 0 else None

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        if seconds is not None and (isinstance(seconds, bool) or not isinstance(seconds, (int, float))):
            raise TypeError(f"Client.timeout: expected seconds (float), got {type(seconds).__name__}")
        if seconds is not None and seconds <= 0:
            raise ValueError("a time-out is more than 0 seconds")
        self._target.timeout = 0 if seconds is None else max(1, int(seconds * 1000))

    def __repr__(self) -> str:
        return f"Client(supervisor={self.supervisor!r}, timeout={self.timeout!r})"

    def ping(self) -> None:
        """Asks the supervisor whether it is alive; raises when it does not answer."""
        _zeft._ping(self._target)

    def time(self) -> _dt.datetime:
        """Now on the supervisor's clock (UTC)."""
        when = _to_time(_zeft._time(self._target))
        assert when is not None
        return when

    def submit(self, what: Union[Job, JobGraph, Iterable[Job]]) -> List[Job]:
        """Submits a job, a list of jobs or a job graph (compiled into its
        jobs); answers the jobs as the supervisor took them, with their ids."""
        if isinstance(what, JobGraph):
            jobs = what.compile()
        elif isinstance(what, Job):
            jobs = [what]
        elif isinstance(what, (str, bytes)) or not hasattr(what, "__iter__"):
            raise TypeError(f"submit: expected a Job, a JobGraph or a list of Jobs, got {type(what).__name__}")
        else:
            jobs = list(what)
        for j in jobs:
            if not isinstance(j, Job):
                raise TypeError(f"submit: expected a list of Jobs, got an item of {type(j).__name__}")
            # Cut at a NUL on its way, a label could name another job in a
            # dependency term.
            if "\0" in j.label:
                raise ValueError(f"submit: Job.label holds a NUL byte: {j.label!r}")
        if not jobs:
            raise ValueError("nothing to submit")
        return list(_zeft._submit(self._target, jobs))

    def users(self) -> List[Dict[str, str]]:
        """The farm's accounts and their rights, as ``{"user": ..., "rights":
        ...}`` (rights: permission names joined by commas); every account's
        for an administrator, one's own for anyone else."""
        return [{"user": u, "rights": r} for u, r in _zeft._users(self._target)]

    def grant(self, user: str, rights: str) -> None:
        """Gives the account the rights (permission names joined by commas,
        e.g. ``"kill,remove"``); administrators only, else
        :class:`ZtRefusedError` ("access denied")."""
        self._permissions("grant", user, rights)

    def revoke(self, user: str, rights: str) -> None:
        """Takes the rights from the account (as :meth:`grant` names them)."""
        self._permissions("revoke", user, rights)

    def _permissions(self, method: str, user: str, rights: str) -> None:
        if not isinstance(user, str) or not user:
            raise ValueError(f"{method}: user: expected an account name, got {user!r}")
        if not isinstance(rights, str):
            raise TypeError(f"{method}: rights: expected str, got {type(rights).__name__}")
        bits = _zeft._permission_bits(rights)
        if bits == 0:
            raise ValueError(f"{method}: rights: no permission named in {rights!r}")
        _zeft._permissions(self._target, method, user, bits)

    def jobs(self, *, all: bool = False, done: bool = False, limit: Optional[int] = None,
             **filters: Union[str, int, Status]) -> List[Job]:
        """The jobs still to end (active) that match every filter, in the
        order of their ids, e.g. ``jobs(user="ann")``, ``jobs(priority=">50")``.
        ``done=True`` lists the ended ones instead, ``all=True`` both, and a
        ``status`` filter the jobs of that status; ``limit`` keeps the newest
        that many.  Which filters exist is the supervisor's to say; an
        unknown one raises :class:`ZtError`."""
        if "status" in filters and (done or all):
            raise ValueError("jobs: a status filter, or done/all, not both")
        if done and all:
            raise ValueError("jobs: done or all, not both")
        if limit is not None and (isinstance(limit, bool) or not isinstance(limit, int)):
            raise TypeError(f"jobs: limit: expected int, got {type(limit).__name__}")
        if limit is not None and limit < 1:
            raise ValueError(f"jobs: limit: {limit} is not 1 or more")
        pairs: List[Tuple[str, str]] = []
        for name, value in filters.items():
            text = value.name.lower() if isinstance(value, Status) else str(value)
            pairs.append((name, text))
        if "status" not in filters and not all:
            pairs.append(("status", "done" if done else "active"))
        found = sorted(_zeft._jobs(self._target, pairs), key=lambda j: int(j.id))
        return found[-limit:] if limit is not None else found

    def _found(self, verb: str, ids: Sequence[int]) -> Dict[int, Job]:
        """The jobs of the ids; ZtNotFoundError naming every id of no job."""
        found = {j.id: j for j in _zeft._jobs(self._target, [("id", ",".join(str(i) for i in ids))])
                 if j.id in ids}
        missing = [i for i in dict.fromkeys(ids) if i not in found]
        if missing:
            what = f"no job {missing[0]}" if len(missing) == 1 else f"no jobs {', '.join(map(str, missing))}"
            raise ZtNotFoundError(_JOBS_NOT_FOUND, f"{verb}: {what}")
        return found

    def job(self, id: int) -> Job:
        """The job of that id, with its work items (each with its result:
        ``exit_status``, ``run_time``), instances and ``counts``;
        :class:`ZtNotFoundError` (a KeyError too) when there is none."""
        [i] = _ids("job", [id])
        return self._found("job", [i])[i]

    def work(self, id: int) -> List[Work]:
        """The work items of the job of that id; :class:`ZtNotFoundError` when there is no such job."""
        [i] = _ids("work", [id])
        return list(self._found("work", [i])[i].agenda)

    def hosts(self) -> List[Host]:
        """The hosts of the farm."""
        return list(_zeft._hosts(self._target))

    def logs(self, id: int, stderr: bool = False) -> List[Log]:
        """The pieces of the job's standard output (or error) log as records;
        :class:`ZtNotFoundError` when there is no such job."""
        [i] = _ids("log", [id])
        pieces = list(_zeft._logs(self._target, i, bool(stderr)))
        self._check_told("log", [i], [i] if pieces else [])
        return pieces

    def log(self, id: int, stderr: bool = False, item: Optional[str] = None) -> str:
        """The job's standard output (or error) log as one text; with
        ``item`` (a work item's name), that item's command's own output
        alone, as ``zt log ID:ITEM`` shows it.  :class:`ZtNotFoundError`
        when there is no such job or the job has no such item."""
        if item is None:
            return "".join(piece.data for piece in self.logs(id, stderr))
        [i] = _ids("log", [id])
        if not isinstance(item, str):
            raise TypeError(f"log: a work item is named by a str, got {type(item).__name__}")
        found = _zeft._item_log(self._target, i, item, bool(stderr))
        if found is None:
            self._found("log", [i])
        known, text = found
        if not known:
            raise ZtNotFoundError(_JOBS_NOT_FOUND, f"log: job {i} has no item {item}")
        return str(text)

    def history(self, *ids: int) -> List[History]:
        """The history lines of the jobs, oldest first; :class:`ZtNotFoundError`
        naming the ids of no job."""
        checked = _ids("history", ids)
        lines = list(_zeft._history(self._target, checked))
        self._check_told("history", checked, {line.job_id for line in lines})
        return lines

    def _check_told(self, verb: str, ids: Sequence[int], told: Iterable[int]) -> None:
        """Asks after the ids the supervisor's answer did not name: those
        of no job raise ZtNotFoundError (the others exist, and the answer
        had nothing for them)."""
        rest = [i for i in dict.fromkeys(ids) if i not in set(told)]
        if rest:
            self._found(verb, rest)

    def _command(self, verb: str, tag: int, ids: Sequence[int], new_jobs: bool) -> List[int]:
        """Sends a job command's row for the ids; answers the ids of the
        result (acted on, or the new jobs: then one job at a time, so that
        an id of no job is told from one the supervisor did not act on)."""
        checked = _ids(verb, ids)
        if not checked:
            raise ValueError(f"{verb}: no job id")
        if not new_jobs:
            done = list(_zeft._command(self._target, tag, checked))
            self._check_told(verb, checked, done)
            return done
        made: List[int] = []
        for i in dict.fromkeys(checked):
            got = list(_zeft._command(self._target, tag, [i]))
            self._check_told(verb, [i], [i] if got else [])
            made += got
        return made

    def _picked(self, verb: str, ids: Sequence[int], name: Optional[str], user: Optional[str]) -> List[int]:
        """The ids given, then, with a name glob or a user, the jobs ``zt
        VERB --name/--user`` picks: the user's (the caller's own when user
        is None) whose names match the glob; ZtNotFoundError when none
        does."""
        for what, value in (("name", name), ("user", user)):
            if value is not None and not isinstance(value, str):
                raise TypeError(f"{verb}: {what}: expected str, got {type(value).__name__}")
        picked = list(ids)
        if name is None and user is None:
            return picked
        who = user if user is not None else str(_zeft._current_user())
        found = [j.id for j in sorted(_zeft._jobs(self._target, [("user", who)]), key=lambda j: int(j.id))
                 if name is None or _fnmatch.fnmatchcase(j.name, name)]
        if not found:
            what = f"no job of user {who}" + (f" has a name that matches {name}" if name is not None else "")
            raise ZtNotFoundError(_JOBS_NOT_FOUND, f"{verb}: {what}")
        return list(dict.fromkeys(picked + found))

    def _set_priority(self, verb: str, job_id: int, priority: int) -> None:
        [i] = _ids(verb, [job_id])
        if isinstance(priority, bool) or not isinstance(priority, int):
            raise TypeError(f"{verb}: a priority is an int, got {type(priority).__name__}")
        if not 0 <= priority < 2**31:
            raise ValueError(f"{verb}: {priority} is no priority (0 to {2**31 - 1}; smaller runs first)")
        done = list(_zeft._set_priority(self._target, [i], priority))
        self._check_told(verb, [i], done)

    def _command_work(self, verb: str, tag: int, job_id: int, items: Sequence[str]) -> List[str]:
        """Sends a work command's row for the job's items; answers the names
        of the items acted on.  ZtNotFoundError for no such job or item."""
        [i] = _ids(verb, [job_id])
        if not items:
            raise ValueError(f"{verb}: no work item")
        for item in items:
            if not isinstance(item, str):
                raise TypeError(f"{verb}: a work item is named by a str, got {type(item).__name__}")
        done = list(_zeft._command_work(self._target, tag, i, list(items)))
        rest = [n for n in dict.fromkeys(items) if n not in done]
        if rest:
            names = {w.name for w in self._found(verb, [i])[i].agenda}
            unknown = [n for n in rest if n not in names]
            if unknown:
                raise ZtNotFoundError(_JOBS_NOT_FOUND, f"{verb}: job {i} has no item {', '.join(unknown)}")
        return done

    def set_variable(self, name: str, value: str, job: Optional[int] = None) -> None:
        """Sets a global variable, or the job's when ``job`` is its id."""
        owner = self._owner("set variable", job)
        v = Variable(name=name, value=value, cls=1 if job is not None else 2, pid=owner)
        _zeft._set_variable(self._target, v)

    def _owner(self, verb: str, job: Optional[int]) -> int:
        """The job id of a job's variable (checked to name a job), 0 for a global one."""
        if job is None:
            return 0
        [i] = _ids(verb, [job])
        self._found(verb, [i])
        return i

    def get_variable(self, name: str, job: Optional[int] = None) -> Optional[str]:
        """The value of a global variable (or the job's); None when it is not set."""
        owner = 0 if job is None else _ids("get variable", [job])[0]
        found = _zeft._get_variable(self._target, owner, 1 if job is not None else 2, name)
        if found is None and job is not None:
            self._found("get variable", [owner])
        return None if found is None else str(found.value)

    def delete_variable(self, name: str, job: Optional[int] = None) -> None:
        """Deletes a global variable (or the job's)."""
        _zeft._delete_variable(self._target, self._owner("delete variable", job), 1 if job is not None else 2, name)

    def wait(self, *ids: int, every: float = 1.0, timeout: Optional[float] = None) -> Dict[int, Status]:
        """Waits until every job has ended; answers each job's final status.
        Asks every ``every`` seconds (more than 0); raises :class:`ZtTimeoutError` when
        ``timeout`` seconds pass first, :class:`ZtNotFoundError` for an id of
        no job.  A farm that does not answer (a restart) is asked again
        until the time-out (with none, for ever).  Sleeps with the GIL
        released."""
        if not ids:
            raise ValueError("wait: no job id")
        for label, seconds in (("every", every), ("timeout", timeout)):
            if seconds is None and label == "timeout":
                continue
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
                raise TypeError(f"wait: {label}: expected seconds (float), got {type(seconds).__name__}")
            if not seconds > 0:
                raise ValueError(f"wait: {label}: {seconds} is not more than 0 seconds")
        wanted = list(dict.fromkeys(_ids("wait", ids)))
        deadline = None if timeout is None else _time.monotonic() + timeout
        ended: Dict[int, Status] = {}
        unreached: Optional[ZtError] = None
        while True:
            pending = [i for i in wanted if i not in ended]
            try:
                found = self._found("wait", pending)
                unreached = None
            except (ZtConnectionError, ZtTimeoutError) as e:
                # A farm that does not answer (a restart) is asked again,
                # within the wait's own time-out.
                found = {}
                unreached = e
            for i, j in found.items():
                if not int(j.status) & 0x100:  # the active bit
                    ended[i] = j.status
            if len(ended) == len(wanted):
                return {i: ended[i] for i in wanted}
            if deadline is not None and _time.monotonic() >= deadline:
                left = sorted(set(wanted) - set(ended))
                if unreached is not None:
                    raise ZtTimeoutError(-1, f"wait: jobs {left} not seen to end after {timeout} s: "
                                             f"the farm does not answer ({unreached.text})")
                # Each as last seen: a blocked job is not running.
                seen = ", ".join(f"job {i} {found[i].status.name.lower()}" if i in found else f"job {i}"
                                 for i in left)
                raise ZtTimeoutError(-1, f"wait: not ended after {timeout} s: {seen}")
            pause = every if deadline is None else max(0.0, min(every, deadline - _time.monotonic()))
            _time.sleep(pause)


_default = Client()


def ping() -> None:
    """Asks the supervisor whether it is alive; raises when it does not answer."""
    _default.ping()


def time() -> _dt.datetime:
    """Now on the supervisor's clock (UTC)."""
    return _default.time()


def submit(what: Union[Job, JobGraph, Iterable[Job]]) -> List[Job]:
    """Submits a job, a list of jobs or a job graph; answers the jobs taken, with their ids."""
    return _default.submit(what)


def users() -> List[Dict[str, str]]:
    """The farm's accounts and their rights (see :meth:`Client.users`)."""
    return _default.users()


def grant(user: str, rights: str) -> None:
    """Gives the account the rights (see :meth:`Client.grant`)."""
    _default.grant(user, rights)


def revoke(user: str, rights: str) -> None:
    """Takes the rights from the account (see :meth:`Client.revoke`)."""
    _default.revoke(user, rights)


def jobs(*, all: bool = False, done: bool = False, limit: Optional[int] = None,
         **filters: Union[str, int, Status]) -> List[Job]:
    """The jobs still to end that match every filter (see :meth:`Client.jobs`)."""
    return _default.jobs(all=all, done=done, limit=limit, **filters)


def job(id: int) -> Job:
    """The job of that id; KeyError when there is none."""
    return _default.job(id)


def work(id: int) -> List[Work]:
    """The work items of the job of that id."""
    return _default.work(id)


def hosts() -> List[Host]:
    """The hosts of the farm."""
    return _default.hosts()


def log(id: int, stderr: bool = False, item: Optional[str] = None) -> str:
    """The job's standard output (or error) log as one text; with ``item``,
    that work item's own output (see :meth:`Client.log`)."""
    return _default.log(id, stderr, item)


def history(*ids: int) -> List[History]:
    """The history lines of the jobs."""
    return _default.history(*ids)


def set_variable(name: str, value: str, job: Optional[int] = None) -> None:
    """Sets a global variable, or the job's."""
    _default.set_variable(name, value, job)


def get_variable(name: str, job: Optional[int] = None) -> Optional[str]:
    """A global variable's value (or the job's); None when not set."""
    return _default.get_variable(name, job)


def delete_variable(name: str, job: Optional[int] = None) -> None:
    """Deletes a global variable (or the job's)."""
    _default.delete_variable(name, job)


def wait(*ids: int, every: float = 1.0, timeout: Optional[float] = None) -> Dict[int, Status]:
    """Waits until the jobs have ended; answers their final statuses."""
    return _default.wait(*ids, every=every, timeout=timeout)


# --- the control commands: a method of Client and a module function for
# each command row of the library's tag list that has a Python name
# (_zeft._command_rows: tag, targets, call, answer, name, help), so that a
# new row is a new call here.

_NOT_FOUND_NOTE = ("Ids of no job raise :class:`ZtNotFoundError` naming them (the jobs that exist are "
                   "acted on all the same).")


def _command_calls(tag: int, targets: str, call: str, answer: str, name: str, phrase: str) -> Tuple[Any, Any]:
    """The method of Client and the module function for one command row."""
    said = phrase[0].upper() + phrase[1:]
    if call == "modify":
        def method(self: Client, job_id: int, priority: int) -> None:
            self._set_priority(name, job_id, priority)

        def function(job_id: int, priority: int) -> None:
            _default._set_priority(name, job_id, priority)

        doc = f"{said}: the job's new priority.  :class:`ZtNotFoundError` when there is no such job."
    elif targets == "work":
        def method(self: Client, job_id: int, *items: str) -> List[str]:
            return self._command_work(name, tag, job_id, items)

        def function(job_id: int, *items: str) -> List[str]:
            return _default._command_work(name, tag, job_id, items)

        doc = (f"{said}: the job's work items by name; answers the names of those acted on.  "
               ":class:`ZtNotFoundError` for no such job or item (an item whose state the command does "
               "not apply to is left as it is).")
    else:
        new_jobs = answer == "new jobs"

        verb = name

        def method(self: Client, *ids: int, name: Optional[str] = None,
                   user: Optional[str] = None) -> List[int]:
            return self._command(verb, tag, self._picked(verb, ids, name, user), new_jobs)

        def function(*ids: int, name: Optional[str] = None, user: Optional[str] = None) -> List[int]:
            return _default._command(verb, tag, _default._picked(verb, ids, name, user), new_jobs)

        told = "answers the new jobs' ids, in order" if new_jobs else "answers the ids acted on"
        doc = (f"{said}; {told}.  ``name`` (a glob) and ``user`` add the user's jobs whose names match, "
               f"the caller's own without ``user``, as ``zt {verb} --name/--user`` picks them.  "
               f"{_NOT_FOUND_NOTE}")
    for f in (method, function):
        f.__name__ = name
        f.__doc__ = doc
        f.__module__ = __name__
    method.__qualname__ = f"Client.{name}"
    function.__qualname__ = name
    return method, function


for _row in _zeft._command_rows:
    _method, _function = _command_calls(*_row)
    setattr(Client, _row[4], _method)
    globals()[_row[4]] = _function
    __all__.append(_row[4])
__all__.sort()
del _row, _method, _function
