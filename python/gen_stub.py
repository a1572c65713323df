"""Writes zeft/__init__.pyi, the type stub of the zeft package, from the
package as built: the record classes' fields come from the library's field
tables at import, so the stub is made from them rather than by hand.

    PYTHONPATH=build/plain/python /usr/bin/python3 python/gen_stub.py > python/zeft/__init__.pyi

tests/python/test_typing.py checks that the stub in the tree is this
program's output.
"""

from __future__ import annotations

import inspect
import os
import sys
from typing import Any, Callable, List

# The package as built, not the sources beside this program.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import zeft  # noqa: E402

_KIND_TYPES = {
    "int": "int", "byte": "int", "long": "int", "float": "float", "str": "str", "char": "str",
    "address": "str", "mac_address": "str", "state": "int", "status": "Status",
    "time": "Optional[datetime.datetime]",
}

_RECORDS = ["Work", "Subjob", "Variable", "Host", "History", "Log", "JobLink", "Job", "JobGraph"]


def _field_type(cls: Any, name: str, kind: str) -> str:
    if name == "flags" and cls in (zeft.Job, zeft.JobGraph):
        return "JobFlag"
    if kind.startswith("list:"):
        return f"List[{kind[5:]}]"
    return _KIND_TYPES[kind]


def _signature(f: Callable[..., Any], drop_self: bool = False) -> str:
    sig = inspect.signature(f)
    parts: List[str] = []
    star_done = False
    for i, p in enumerate(sig.parameters.values()):
        if drop_self and i == 0:
            parts.append("self")
            continue
        text = p.name
        if p.kind is p.VAR_POSITIONAL:
            text = "*" + text
            star_done = True
        elif p.kind is p.VAR_KEYWORD:
            text = "**" + text
        elif p.kind is p.KEYWORD_ONLY and not star_done:
            parts.append("*")
            star_done = True
        if p.annotation is not p.empty:
            text += f": {p.annotation}"
        if p.default is not p.empty:
            text += " = ..."
        parts.append(text)
    ret = sig.return_annotation
    return f"({', '.join(parts)}) -> {ret if ret is not sig.empty else 'None'}"


def main() -> None:
    out = [
        "# The type stub of zeft: written by python/gen_stub.py from the package as built.",
        "import datetime",
        "import datetime as _dt",
        "import enum",
        "from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Union",
        "",
        "from zeft._errors import ZtConnectionError as ZtConnectionError",
        "from zeft._errors import ZtError as ZtError",
        "from zeft._errors import ZtNotFoundError as ZtNotFoundError",
        "from zeft._errors import ZtRefusedError as ZtRefusedError",
        "from zeft._errors import ZtTimeoutError as ZtTimeoutError",
        "",
        "__version__: str",
        "",
        "class Status(enum.IntEnum):",
    ]
    for member in zeft.Status:
        out.append(f"    {member.name} = {int(member)}")
    out += ["    @property", "    def done(self) -> bool: ...", "", "class JobFlag(enum.IntFlag):"]
    for member in zeft.JobFlag:
        out.append(f"    {member.name} = {int(member)}")
    out += ["", "class Counts(NamedTuple):"]
    for field in zeft.Counts._fields:
        out.append(f"    {field}: int")
    for name in _RECORDS:
        cls = getattr(zeft, name)
        out += ["", f"class {name}:", "    type_number: int", "    xml_name: str"]
        fields = cls._fields()
        for field, _, kind in fields:
            out.append(f"    {field}: {_field_type(cls, field, kind)}")
        if name == "Work":
            out += ["    @property", "    def exit_status(self) -> Optional[int]: ...",
                    "    @property", "    def run_time(self) -> Optional[float]: ..."]
        if name == "Job":
            out += ["    @property", "    def counts(self) -> Counts: ...",
                    "    package: Dict[str, str]", "    command: str",
                    "    env: Dict[str, str]", "    chdir: str", "    retries: int", "    retry_delay: int",
                    "    time_limit: Optional[int]", "    item_time_limit: Optional[int]",
                    "    @property", "    def frames(self) -> None: ...",
                    "    @frames.setter", "    def frames(self, frames: str) -> None: ..."]
        args = ", ".join(f"{f}: {_field_type(cls, f, k)} = ..." for f, _, k in fields)
        if name == "Job":
            args += (", package: Mapping[str, str] = ..., command: str = ..., frames: str = ..., "
                     "env: Mapping[str, str] = ..., chdir: str = ..., retries: int = ..., retry_delay: int = ..., "
                     "time_limit: Optional[int] = ..., item_time_limit: Optional[int] = ...")
        out.append(f"    def __init__(self, *, {args}) -> None: ...")
        out += [
            "    def to_bytes(self) -> bytes: ...",
            "    def to_xml(self) -> str: ...",
            f"    @staticmethod",
            f"    def from_bytes(data: bytes) -> {name}: ...",
            f"    @staticmethod",
            f"    def from_xml(text: str) -> {name}: ...",
            "    def to_dict(self) -> Dict[str, Any]: ...",
            f"    def __copy__(self) -> {name}: ...",
        ]
        if name == "JobGraph":
            out += ["    def add_job(self, job: Job) -> None: ...",
                    "    def add_link(self, start: str, end: str) -> None: ...",
                    "    def compile(self) -> List[Job]: ..."]
    out += ["", "class Client:",
            "    def __init__(self, supervisor: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...",
            "    supervisor: Optional[str]",
            "    timeout: Optional[float]"]
    for name, f in inspect.getmembers(zeft.Client, inspect.isfunction):
        if name.startswith("_"):
            continue
        out.append(f"    def {name}{_signature(f, drop_self=True)}: ...")
    out.append("")
    for name in zeft.__all__:
        f = getattr(zeft, name)
        if inspect.isfunction(f):
            out.append(f"def {name}{_signature(f)}: ...")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
