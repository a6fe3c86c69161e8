"""Shared helpers for the binding's tests.

espeak-ng and the log callback are process-wide, so every test that touches
the library runs in a forked child of its own (@isolated): a failure in one
test cannot leave a voice or a service behind for the next, and each test
starts with the library not yet loaded."""

import array
import contextlib
import functools
import json
import os
import select
import signal
import socket
import sys
import tempfile
import threading
import time
import traceback
import wave
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DEMO_VOICE = Path(os.environ.get("KELVOMAR_TTS_DEMO_VOICE", REPO / "voices/demo/demo.onnx"))
HEADER = REPO / "include/kelvomar_tts.h"
NATIVE_HEADER = REPO / "include/kelvomar.h"
CHILD_TIMEOUT = 120.0
SAMPLE_RATE = json.loads(Path(str(DEMO_VOICE) + ".json").read_text())["audio"]["sample_rate"]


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


@contextlib.contextmanager
def watched_stderr(on_text=None):
    """Sends file descriptor 2 through a pipe read by a thread, which calls
    on_text(all text so far) after each read; yields the capture, whose text
    is complete after the block."""
    cap = StderrCapture()
    sys.stderr.flush()
    r, w = os.pipe()
    saved = os.dup(2)
    os.dup2(w, 2)
    os.close(w)
    parts = []

    def read():
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                return
            parts.append(chunk)
            if on_text is not None:
                on_text(b"".join(parts).decode(errors="replace"))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        yield cap
    finally:
        sys.stderr.flush()
        os.dup2(saved, 2)  # closes the pipe's last writer: the reader ends
        os.close(saved)
        reader.join(10)
        os.close(r)
        cap.text = b"".join(parts).decode(errors="replace")


def read_wav(path):
    """(channels, sample width, rate, frames) of a WAV file, read by the standard library."""
    with wave.open(os.fspath(path), "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()


def check_demo_wav(path):
    """The frame count of a WAV file of the demo voice's format."""
    channels, width, rate, frames = read_wav(path)
    assert (channels, width, rate) == (1, 2, SAMPLE_RATE)
    return frames


def wav_samples(path):
    with wave.open(os.fspath(path), "rb") as w:
        return as_array(w.readframes(w.getnframes()))


def as_array(samples):
    """numpy samples or bytes of them as a list of ints."""
    if isinstance(samples, (bytes, bytearray)):
        a = array.array("h")
        a.frombytes(samples)
        return list(a)
    return samples.tolist()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]
