"""The errors that zeft raises (re-exported by the zeft package)."""

# Error numbers of the library (src/utils/diag/ZtErrorNumbers.h) that mean
# the network waited too long, and those that mean no connection was made.
_TIMEOUT_NUMBERS = frozenset({5, 9, 15, 22, 28})
_CONNECTION_NUMBERS = frozenset({3, 10, 11, 12, 13, 14, 32, 35, 37, 38, 39, 40})
# The library's number for a refusal reply (tag 3): "access denied".
_REFUSED = 2054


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


class ZtConnectionError(ZtError, ConnectionError):
    """The supervisor could not be reached (no connection, no reply)."""


class ZtTimeoutError(ZtError, TimeoutError):
    """The supervisor did not answer within the time-out, or jobs did not
    end within the time a wait was given."""


def _raise(number: int, text: str, waited_ms: int, timeout_ms: int, answered: bool = False) -> ZtError:
    """The error for a failed call (used by the extension module).

    Without an error number from the library, a call that lasted its whole
    time-out timed out; one after which the supervisor still answered a
    ping got a reply it could not take (plain ZtError, number -1); any
    other such call found no supervisor.
    """
    if number == _REFUSED:
        return ZtRefusedError(number, text)
    if number in _TIMEOUT_NUMBERS:
        return ZtTimeoutError(number, text)
    if number in _CONNECTION_NUMBERS:
        return ZtConnectionError(number, text)
    if number < 0:
        if answered:
            return ZtError(number, text)
        if timeout_ms > 0 and waited_ms >= timeout_ms:
            return ZtTimeoutError(number, text.replace("no reply from", "no reply in time from"))
        return ZtConnectionError(number, text)
    return ZtError(number, text)
