"""Checks of the caller's arguments before the library sees them: paths and
text as the C strings it takes, integers that are integers."""

import numbers
import operator
import os
import sys

INT_MAX = 2**31 - 1


def path_arg(value, what, optional=False):
    """A path (str, bytes or os.PathLike) as the narrow bytes the library opens."""
    if value is None:
        if optional:
            return None
        # Refused here: the library would only print a line and fail.
        raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), not None")
    if sys.platform == "win32":
        # The library opens files with the narrow Windows calls, which read the
        # ANSI code page; os.fsencode would give UTF-8 there. Strict: a name the
        # code page cannot hold raises instead of becoming another name.
        raw = os.fsdecode(value).encode("mbcs")
    else:
        raw = os.fsencode(value)
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL character")
    return raw


def text_arg(text):
    """Text (str, or UTF-8 bytes-like) as NUL-free UTF-8 bytes."""
    # memoryview, not bytes(): bytes(5) would be five NUL bytes, not an error.
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(memoryview(text))
    if b"\0" in raw:
        raise ValueError("text contains a NUL character")
    return raw


def name_arg(value, what):
    """A name (str) as NUL-free UTF-8 bytes."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    raw = value.encode("utf-8")
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL character")
    return raw


def int_arg(value, what, low, high):
    """An integer from low to high. True, 1.5 or "2" are refused rather than
    turned into a number the caller did not write."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not a bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{what} {number} is not {low} to {high}")
    return number


def number_arg(value, what, low, high):
    """A real number from low to high, as a float. True is refused, as by
    int_arg; NaN is outside every range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    number = float(value)
    if not low <= number <= high:
        raise ValueError(f"{what} {value} is not {low:g} to {high:g}")
    return number


def ssml_arg(ssml):
    """The synth parameters' ssml of ssml=: True markup, False plain text
    always, None markup only when the text begins with "<speak"."""
    if ssml is None:
        return 0
    if ssml is True:
        return 1
    if ssml is False:
        return -1
    raise TypeError(f"ssml must be True, False or None, not {type(ssml).__name__}")
