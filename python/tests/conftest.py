"""Shared helpers for the binding's tests.

The engine and espeak-ng are process-wide, so every test that touches the
library runs in a forked child of its own (@isolated): a failure in one test
cannot leave a voice or a service behind for the next, and each test starts
with the library not yet loaded."""

import contextlib
import functools
import os
import select
import signal
import socket
import sys
import tempfile
import time
import traceback
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DEMO_VOICE = Path(os.environ.get("KELVOMAR_TTS_DEMO_VOICE", REPO / "voices/demo/demo.onnx"))
HEADER = REPO / "include/kelvomar_tts.h"
NATIVE_HEADER = REPO / "include/kelvomar.h"
CHILD_TIMEOUT = 120.0


def isolated(fn):
    """Runs the test in a forked child and reports its assertion or error."""

    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:  # child
            os.close(r)
            code, message = 0, b""
            try:
                fn(*args, **kwargs)
            except BaseException:
                code, message = 1, traceback.format_exc().encode()
            try:
                sys.stdout.flush()
                sys.stderr.flush()
                os.write(w, message)
            finally:
                os._exit(code)
        os.close(w)
        chunks, deadline = [], time.monotonic() + CHILD_TIMEOUT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                os.close(r)
                pytest.fail(f"test process did not finish in {CHILD_TIMEOUT} s", pytrace=False)
            ready, _, _ = select.select([r], [], [], left)
            if ready:
                chunk = os.read(r, 65536)
                if not chunk:
                    break
                chunks.append(chunk)
        os.close(r)
        _, status = os.waitpid(pid, 0)
        message = b"".join(chunks).decode(errors="replace")
        if message or status != 0:
            pytest.fail(message or f"test process ended with status {status}", pytrace=False)

    return wrapper


class StderrCapture:
    text = ""


@contextlib.contextmanager
def library_stderr():
    """Captures what is written to file descriptor 2 (the library's lines)."""
    cap = StderrCapture()
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as tmp:
        os.dup2(tmp.fileno(), 2)
        try:
            yield cap
        finally:
            sys.stderr.flush()
            os.dup2(saved, 2)
            os.close(saved)
            tmp.seek(0)
            cap.text = tmp.read().decode(errors="replace")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]
