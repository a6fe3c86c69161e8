"""The library's diagnostic lines sent to a Python function."""

from . import _native_api
from ._library import load_library

_callback = None  # kept alive while the library holds it


def set_log_handler(handler):
    """Sends the library's diagnostic lines to handler(level, line) instead
    of standard error: level 0 error, 1 warning, 2 info; line without its
    newline. None restores standard error. The handler may be called from any
    thread that calls into the library (the binding's long calls run on
    threads of their own, so that Ctrl-C reaches the caller, not the handler)."""
    global _callback
    lib = load_library()
    if handler is None:
        lib.kelvomar_set_log_callback(_native_api.LOG_FN(), None)
        _callback = None
        return

    def deliver(level, line, _user):
        try:
            handler(level, line.decode(errors="replace"))
        except BaseException:  # never across the C frames
            pass

    callback = _native_api.LOG_FN(deliver)
    lib.kelvomar_set_log_callback(callback, None)
    _callback = callback
