"""The library's own lines as log records of the logger ``zeft``.

libzt writes its diagnostics (connection failures, "ERROR: ..." lines) to
its debug stream, which goes to standard output; under zeft the extension
module keeps them instead and hands them here after each call, so that a
script's standard output holds only what it prints.  Each line becomes one
record: ERROR for a line that begins "ERROR", WARNING for "WARNING", INFO
for the others.  The stream's own mark (date, host and process id) is left
out, as a record carries its own.  The lines come through the library's own
filter (ZtDebugFilter, installed by the extension module), which drops the
"timed out" line that a connection refused at once writes before its cause.
"""

import logging
import re
from typing import List, Sequence

logger = logging.getLogger("zeft")

_MARK = re.compile(r"^\[[A-Z][a-z]{2} \d{1,2}, \d{4} \d{1,2}:\d{2}:\d{2}\] [^\s\[]*\[\d+\]: ")


def _lines(messages: Sequence[str]) -> List[str]:
    """The lines of the messages, marks left out."""
    return [_MARK.sub("", line) for m in messages for line in m.rstrip("\n").split("\n")]


def _level(line: str) -> int:
    if line.startswith("ERROR"):
        return logging.ERROR
    if line.startswith("WARNING"):
        return logging.WARNING
    return logging.INFO


def _emit(messages: Sequence[str]) -> None:
    """Logs the library's messages (called by the extension module)."""
    for line in _lines(messages):
        if line:
            logger.log(_level(line), "%s", line)
