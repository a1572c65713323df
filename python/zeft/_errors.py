"""The errors that zeft raises (re-exported by the zeft package)."""

import importlib
from typing import Dict, List, Optional, Tuple, Type

# The library's error list (src/utils/diag/ZtErrorNumbers.h) as the
# extension module gives it: (number, name, class) per row, class one of
# "refused", "not found", "time-out", "connection", or None.
_zeft = importlib.import_module("zeft._zeft")
_ERROR_LIST: List[Tuple[int, str, Optional[str]]] = list(_zeft._error_list)


class ZtError(Exception):
    """A failed call: the library's error number and text.

    ``number`` is the library's error number (its rows in
    src/utils/diag/ZtErrorNumbers.h), -1 when the library named none (no
    reply came); ``text`` what failed and the library's error text.
    """

    def __init__(self, number: int, text: str) -> None:
        super().__init__(number, text)
        self.number = number
        self.text = text

    def __str__(self) -> str:
        return f"{self.text} (error {self.number})"


class ZtRefusedError(ZtError):
    """The supervisor refused the request (a refusal reply, error 2054)."""


class ZtNotFoundError(ZtError, KeyError):
    """What a call names does not exist (no such job): a LookupError (and a
    KeyError) too.  ``number`` is the library's 3063 ("couldn't find
    jobs(s).") or 3061 (hosts); ``text`` names what is missing."""


class ZtConnectionError(ZtError, ConnectionError):
    """The supervisor could not be reached (no connection, no reply)."""


class ZtTimeoutError(ZtError, TimeoutError):
    """The supervisor did not answer within the time-out, or jobs did not
    end within the time a wait was given."""


# The exception class of each class of the list; a number of a class not
# here, or of none, raises plain ZtError.
_CLASSES: Dict[str, Type[ZtError]] = {
    "refused": ZtRefusedError,
    "not found": ZtNotFoundError,
    "time-out": ZtTimeoutError,
    "connection": ZtConnectionError,
}
_BY_NUMBER: Dict[int, Type[ZtError]] = {
    number: _CLASSES[cls] for number, _, cls in _ERROR_LIST if cls in _CLASSES}


def _raise(number: int, text: str, waited_ms: int, timeout_ms: int, answered: bool = False) -> ZtError:
    """The error for a failed call (used by the extension module).

    Without an error number from the library, a call that lasted its whole
    time-out timed out; one after which the supervisor still answered a
    ping got a reply it could not take (plain ZtError, number -1); any
    other such call found no supervisor.
    """
    if number in _BY_NUMBER:
        return _BY_NUMBER[number](number, text)
    if number < 0:
        if answered:
            return ZtError(number, text)
        if timeout_ms > 0 and waited_ms >= timeout_ms:
            return ZtTimeoutError(number, text.replace("no reply from", "no reply in time from"))
        return ZtConnectionError(number, text)
    return ZtError(number, text)
