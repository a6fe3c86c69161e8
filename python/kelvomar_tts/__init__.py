"""kelvomar-tts from Python: text to 16-bit mono WAV files, and the HTTP service.

    from kelvomar_tts import Voice

    with Voice("voices/demo/demo.onnx") as voice:      # demo.onnx.json beside it
        voice.speak("Hello world.", "hello.wav")
        voice.speak("Slower.", "slow.wav", speed=1.5)

The engine is process-wide: it holds one voice per process, and its calls
(loading, speaking, releasing, serving) must not overlap. This module enforces
both rules: a second Voice while one is open raises TtsError, and a call made
while another engine call is still running (for example speak() while a
Server runs in a thread) raises TtsError instead of corrupting the engine.
Only the stop of a running service may come from another thread.

The library writes its diagnostics (progress and error lines) to standard
error; a TtsError says which call failed, and those lines say why.

The library is found from an explicit path (load_library(path) before the
first Voice or Server), then the environment variable KELVOMAR_TTS_LIBRARY,
then the installed locations (see load_library).
"""

import atexit
import os
import socket
import sys
import threading
import time

from ._library import DECLARATIONS, ENV_LIBRARY, TtsError, candidates, library_path, load_library

__all__ = [
    "Voice", "Server", "serve_in_thread", "TtsError", "load_library", "library_path",
    "candidates", "DECLARATIONS", "ENV_LIBRARY",
]
__version__ = "1.0.0"

# Held for the whole of every engine call; a Server holds it while it runs.
_engine = threading.Lock()
_state = threading.Lock()  # guards the two records below
_open_voice = None
_running_server = None

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1


def _busy():
    return TtsError(
        "another kelvomar-tts call is running (the engine's calls must not overlap; "
        "a running Server holds the engine until it is stopped)")


class _EngineCall:
    """Runs one engine call, refusing instead of waiting if another is running."""

    def __enter__(self):
        if not _engine.acquire(blocking=False):
            raise _busy()

    def __exit__(self, *exc):
        _engine.release()


def _path_arg(value, what, optional=False):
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


def _text_arg(text):
    # memoryview, not bytes(): bytes(5) would be five NUL bytes, not an error.
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(memoryview(text))
    if b"\0" in raw:
        raise ValueError("text contains a NUL character")
    return raw


class Voice:
    """One loaded voice: an ONNX model and its JSON configuration.

    Voice(model, config=None, espeak_data=None, library=None)

    model:       path of the .onnx file (str or os.PathLike).
    config:      path of the JSON configuration; None for model + ".json".
    espeak_data: espeak-ng's data directory; None for espeak-ng's default.
    library:     path of libkelvomar-tts, if it must be named explicitly.

    The voice is loaded when the object is made and released by close() or at
    the end of a with block. Only one Voice can be open in a process.
    """

    def __init__(self, model, config=None, espeak_data=None, library=None):
        global _open_voice
        self._lib = load_library(library)
        self._closed = True
        self.model = model
        args = (_path_arg(model, "model"), _path_arg(config, "config", optional=True),
                _path_arg(espeak_data, "espeak_data", optional=True))
        with _state:
            if _open_voice is not None:
                raise TtsError(
                    f"a voice is already open in this process ({_open_voice.model!r}); "
                    "the engine holds one voice at a time: close it first")
            with _EngineCall():
                if self._lib.tts_load_model(*args) != 0:
                    self._lib.tts_cleanup()  # releases whatever the failed load acquired
                    raise TtsError(
                        f"cannot load voice {os.fsdecode(os.fspath(model))!r}; "
                        "the library's diagnostics on standard error say why")
            self._closed = False
            _open_voice = self

    @property
    def closed(self):
        return self._closed

    def speak(self, text, path, speed=1.0, speaker=-1):
        """Speaks text (str, or UTF-8 bytes) into a WAV file at path and returns path.

        speed:   the model's length scale for this call when greater than 0
                 and not 1.0 (larger is slower); otherwise the voice's own.
        speaker: speaker number for multi-speaker voices; -1 for none.
        Raises TtsError when no file was written (an existing file at path is
        then left as it was)."""
        if self._closed:
            raise TtsError("this voice is closed")
        speaker = int(speaker)
        if not _INT_MIN <= speaker <= _INT_MAX:
            raise ValueError(f"speaker {speaker} does not fit a C int")
        raw_text, raw_path = _text_arg(text), _path_arg(path, "path")
        with _EngineCall():
            status = self._lib.tts_to_file(raw_text, raw_path, float(speed), speaker)
        if status != 0:
            raise TtsError(
                f"cannot speak into {os.fsdecode(os.fspath(path))!r}; "
                "the library's diagnostics on standard error say why")
        return path

    def close(self):
        """Releases the voice (tts_cleanup). Safe to call more than once."""
        global _open_voice
        with _state:
            if self._closed:
                return
            with _EngineCall():
                self._lib.tts_cleanup()
            self._closed = True
            _open_voice = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<kelvomar_tts.Voice {self.model!r} {state}>"


class Server:
    """The library's HTTP service (tts_start_server) on a thread of its own.

    Server(port, library=None). start() starts it and returns once it accepts
    connections; stop() asks it to stop (tts_shutdown), waits for its thread
    and returns tts_start_server's result (0 after a normal stop). As a
    context manager it starts on entry and stops on exit. The service answers
    on all IPv4 interfaces; "/tts" needs an open Voice. While it runs, it
    holds the engine: Voice calls from other threads raise TtsError.
    """

    def __init__(self, port, library=None):
        port = int(port)
        if not 1 <= port <= 65535:
            raise ValueError(f"port {port} is not between 1 and 65535")
        self.port = port
        self._lib = load_library(library)
        self._thread = None
        self.result = None

    def _run(self):
        global _running_server
        try:
            self.result = self._lib.tts_start_server(self.port)
        finally:
            with _state:
                if _running_server is self:
                    _running_server = None
            _engine.release()

    def start(self, timeout=10.0):
        """Starts the service thread; raises TtsError if it could not start."""
        global _running_server
        if self._thread is not None:
            raise TtsError("this server was already started")
        with _state:
            if not _engine.acquire(blocking=False):
                raise _busy()
            _running_server = self
        thread = threading.Thread(target=self._run, name=f"kelvomar-tts:{self.port}", daemon=True)
        try:
            thread.start()
        except BaseException:
            # No thread, so no _run to give the engine back: do it here.
            with _state:
                if _running_server is self:
                    _running_server = None
            _engine.release()
            raise
        self._thread = thread
        deadline = time.monotonic() + timeout
        while True:
            # A failed start (port in use) ends the thread at once.
            self._thread.join(0.02)
            if not self._thread.is_alive():
                raise TtsError(
                    f"the service could not start on port {self.port}; "
                    "the library's diagnostics on standard error say why")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1.0):
                    return self
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise TtsError(f"the service did not answer on port {self.port}")

    @property
    def running(self):
        return self._thread is not None and self._thread.is_alive()

    def stop(self, timeout=30.0):
        """Stops the service (tts_shutdown) and joins its thread. Returns the
        result of tts_start_server. Safe to call more than once."""
        if self._thread is None:
            return self.result
        if self._thread.is_alive():
            self._lib.tts_shutdown()
            self._thread.join(timeout)
            if self._thread.is_alive():
                raise TtsError(f"the service on port {self.port} did not stop in {timeout} s")
        return self.result

    def __enter__(self):
        if self._thread is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        return f"<kelvomar_tts.Server port={self.port} {'running' if self.running else 'stopped'}>"


def serve_in_thread(port, library=None):
    """Starts the HTTP service on a thread and returns the running Server;
    call its stop() to end it."""
    return Server(port, library=library).start()


@atexit.register
def _release_at_exit():
    server, voice = _running_server, _open_voice
    if server is not None:
        try:
            server.stop(timeout=5.0)
        except TtsError:
            return  # the engine is still in use; leave it to the process exit
    if voice is not None:
        voice.close()
