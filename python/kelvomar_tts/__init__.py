"""kelvomar-tts from Python: text to 16-bit mono audio in memory, as a stream
sentence by sentence, or in WAV files; and the HTTP service.

    from kelvomar_tts import Voice

    with Voice("voices/demo/demo.onnx") as voice:      # demo.onnx.json beside it
        samples, rate = voice.synthesize("Hello world. How are you?")
        for chunk in voice.stream("A long text. Sentence by sentence."):
            play(chunk.samples, chunk.sample_rate)
        voice.speak("Hello world.", "hello.wav")
        voice.speak("Slower.", "slow.wav", speed=1.5)

synthesize(), stream() and a voice's facts use the library's native
interface: one voice may serve several threads at once, and with
Voice(..., engine=False) any number of voices may be open at once. Their
failures raise NativeError (a TtsError) with the library's status code and
message.

speak() and Server use the process-wide engine of the seven C functions: it
holds one voice per process, and its calls (loading, speaking, releasing,
serving) must not overlap. This module enforces both rules: a second
engine=True Voice while one is open raises TtsError, and a call made while
another engine call is still running (for example speak() while a Server
runs in a thread) raises TtsError instead of corrupting the engine. Only the
stop of a running service may come from another thread.

The library writes its diagnostics (progress and error lines) to standard
error, or to the handler given to set_log_handler().

The library is found from an explicit path (load_library(path) before the
first Voice or Server), then the environment variable KELVOMAR_TTS_LIBRARY,
then the installed locations (see load_library).
"""

import atexit
import collections
import contextlib
import ctypes
import os
import queue
import socket
import sys
import threading
import time

from . import _native_api
from ._library import DECLARATIONS, ENV_LIBRARY, TtsError, candidates, library_path, load_library
from ._native_api import NATIVE_DECLARATIONS, NativeError

__all__ = [
    "Voice", "Chunk", "Server", "serve_in_thread", "set_log_handler", "TtsError", "NativeError",
    "load_library", "library_path", "candidates", "DECLARATIONS", "NATIVE_DECLARATIONS",
    "ENV_LIBRARY",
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


# What the synthesis calls hand back. samples: a numpy int16 array when numpy
# can be imported, else bytes of 16-bit samples in the machine's byte order.
Chunk = collections.namedtuple(
    "Chunk", "samples sample_rate sentence_index sentence_count text is_last split_parts")
Chunk.__doc__ = """One sentence of a stream: its samples (and the pause after it, but
for the last), its index from 0, the text's sentence count, the sentence's
text, whether it is the last, and into how many model runs it was split (0:
one)."""

_END = object()  # the stream's producer is done


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _samples(pointer, count):
    """A copy of count int16 samples at a C pointer, as numpy or bytes."""
    numpy = _numpy()
    if numpy is None:
        return ctypes.string_at(pointer, 2 * count) if count else b""
    out = numpy.empty(count, dtype=numpy.int16)
    if count:
        ctypes.memmove(out.ctypes.data, pointer, 2 * count)
    return out


class Voice:
    """One loaded voice: an ONNX model and its JSON configuration.

    Voice(model, config=None, espeak_data=None, library=None, *, engine=True,
          threads=0)

    model:       path of the .onnx file (str or os.PathLike).
    config:      path of the JSON configuration; None for model + ".json".
    espeak_data: espeak-ng's data directory; None for espeak-ng's default.
    library:     path of libkelvomar-tts, if it must be named explicitly.
    engine:      True: the voice is also the process-wide engine's (the seven
                 C functions), for speak() and a Server's "/tts"; only one
                 such Voice can be open in a process. False: a voice of the
                 native interface alone; any number may be open at once.
    threads:     ONNX Runtime threads per model run of synthesize() and
                 stream(); 0 for one per core.

    synthesize(), stream() and the facts (sample_rate, speakers, ...) use the
    native interface (include/kelvomar.h): they may be called from several
    threads at once, also while a Server runs. With engine=True its handle is
    loaded at their first use. Their failures raise NativeError, a TtsError
    with the library's status code.

    The voice is loaded when the object is made and released by close() or at
    the end of a with block.
    """

    def __init__(self, model, config=None, espeak_data=None, library=None, *, engine=True,
                 threads=0):
        global _open_voice
        self._lib = load_library(library)
        self._closed = True
        self.model = model
        self._engine = bool(engine)
        self._handle = None
        self._threads = int(threads)
        if not 0 <= self._threads <= _INT_MAX:
            raise ValueError(f"threads {threads} is not 0 or more")
        self._args = (_path_arg(model, "model"), _path_arg(config, "config", optional=True),
                      _path_arg(espeak_data, "espeak_data", optional=True))
        # Native calls running on the handle; close() waits for them.
        self._use = threading.Condition()
        self._running = 0
        self._streams = set()  # the stop events of running streams
        if not self._engine:
            self._handle = self._load_handle()
            self._closed = False
            return
        with _state:
            if _open_voice is not None:
                raise TtsError(
                    f"a voice is already open in this process ({_open_voice.model!r}); "
                    "the engine holds one voice at a time: close it first")
            with _EngineCall():
                if self._lib.tts_load_model(*self._args) != 0:
                    self._lib.tts_cleanup()  # releases whatever the failed load acquired
                    raise TtsError(
                        f"cannot load voice {os.fsdecode(os.fspath(model))!r}; "
                        "the library's diagnostics on standard error say why")
            self._closed = False
            _open_voice = self

    def _load_handle(self):
        lib = self._lib
        params = _native_api.VoiceParams()
        lib.kelvomar_voice_params_default(ctypes.byref(params))
        params.config_path, params.espeak_data_path = self._args[1], self._args[2]
        params.intra_op_threads = self._threads
        handle = ctypes.c_void_p()
        status = lib.kelvomar_voice_load(self._args[0], ctypes.byref(params), ctypes.byref(handle))
        if status != 0:
            raise _native_api.failure(lib, f"cannot load voice {os.fsdecode(self._args[0])!r}",
                                  status)
        return handle

    def _enter(self):
        """The handle for one native call, counted until _leave()."""
        with self._use:
            if self._closed:
                raise TtsError("this voice is closed")
            if self._handle is None:
                self._handle = self._load_handle()
            self._running += 1
            return self._handle

    def _leave(self):
        with self._use:
            self._running -= 1
            self._use.notify_all()

    @contextlib.contextmanager
    def _native_call(self):
        handle = self._enter()
        try:
            yield handle
        finally:
            self._leave()

    @property
    def closed(self):
        return self._closed

    # --- facts -------------------------------------------------------------

    @property
    def sample_rate(self):
        """Samples per second of the voice's audio."""
        with self._native_call() as h:
            return self._lib.kelvomar_voice_sample_rate(h)

    @property
    def speakers(self):
        """The speakers' names by number: a list as long as the speaker count,
        None for a number the configuration names no speaker for."""
        with self._native_call() as h:
            names = [self._lib.kelvomar_voice_speaker_name(h, i)
                     for i in range(self._lib.kelvomar_voice_speaker_count(h))]
        return [None if n is None else n.decode(errors="replace") for n in names]

    @property
    def espeak_voice(self):
        with self._native_call() as h:
            return self._lib.kelvomar_voice_espeak_voice(h).decode()

    @property
    def language(self):
        """The configuration's language code ("en_US"), else the espeak-ng voice."""
        with self._native_call() as h:
            return self._lib.kelvomar_voice_language(h).decode(errors="replace")

    # --- the native interface's synthesis ------------------------------------

    def _synth_params(self, speaker, rate, noise_scale, noise_w, sentence_silence, volume):
        p = _native_api.SynthParams()
        self._lib.kelvomar_synth_params_default(ctypes.byref(p))
        if isinstance(speaker, str):
            name = speaker.encode("utf-8")
            if b"\0" in name:
                raise ValueError("speaker contains a NUL character")
            p.speaker_name = name
        elif speaker is not None:
            speaker = int(speaker)
            if not -1 <= speaker <= _INT_MAX:
                raise ValueError(f"speaker {speaker} is not -1 or a speaker number")
            p.speaker = speaker
        p.rate = float(rate)
        p.noise_scale = -1.0 if noise_scale is None else float(noise_scale)
        p.noise_w = -1.0 if noise_w is None else float(noise_w)
        p.sentence_silence = float(sentence_silence)
        p.volume = float(volume)
        return p

    def synthesize(self, text, *, speaker=None, rate=1.0, noise_scale=None, noise_w=None,
                   sentence_silence=0.2, volume=1.0):
        """Speaks text (str, or UTF-8 bytes) sentence by sentence and returns
        (samples, sample_rate): all of it, with a pause of sentence_silence
        seconds between sentences.

        speaker:     a speaker number or name; None for the voice's default.
        rate:        speaking rate, larger is faster (the voice's length scale
                     divided by it), 0.2 to 10.
        noise_scale, noise_w: the model's noise, at most 10; None for the
                     voice's own.
        volume:      a factor on the loudness, 0 to 10.
        samples is a numpy int16 array when numpy can be imported, else bytes
        of 16-bit samples in the machine's byte order. Raises NativeError."""
        raw = _text_arg(text)
        params = self._synth_params(speaker, rate, noise_scale, noise_w, sentence_silence, volume)
        out = ctypes.POINTER(_native_api.AudioStruct)()
        with self._native_call() as h:
            status = self._lib.kelvomar_synthesize(h, raw, ctypes.byref(params), ctypes.byref(out))
            if status != 0:
                raise _native_api.failure(self._lib, "synthesis failed", status)
        try:
            audio = out.contents
            return _samples(audio.samples, audio.sample_count), audio.sample_rate
        finally:
            self._lib.kelvomar_audio_free(out)

    def stream(self, text, *, speaker=None, rate=1.0, noise_scale=None, noise_w=None,
               sentence_silence=0.2, volume=1.0):
        """Speaks text as synthesize() does and yields one Chunk per sentence
        as soon as it is made, so playback can start with the first. The next
        sentence is made while the caller handles a chunk; stopping early
        (break, or close() on the generator) stops the synthesis. A failure
        raises NativeError after the chunks made before it."""
        raw = _text_arg(text)
        params = self._synth_params(speaker, rate, noise_scale, noise_w, sentence_silence, volume)
        return self._stream(raw, params)

    def _stream(self, raw, params):
        lib = self._lib
        chunks = queue.Queue(maxsize=1)  # one sentence made ahead, no more
        stop = threading.Event()  # set by the consumer's end, or by close()
        outcome = {}

        def hand_over(item):
            while not stop.is_set():
                try:
                    chunks.put(item, timeout=0.05)
                    return True
                except queue.Full:
                    pass
            return False

        def on_chunk(pointer, _user):
            try:
                c = pointer.contents
                text = raw[c.text_offset:c.text_offset + c.text_length].decode(errors="replace")
                item = Chunk(_samples(c.samples, c.sample_count), c.sample_rate,
                             c.sentence_index, c.sentence_count, text, bool(c.is_last),
                             c.split_parts)
                return 0 if hand_over(item) else 1
            except BaseException as e:  # never across the C frames
                outcome["exception"] = e
                return 1

        callback = _native_api.CHUNK_FN(on_chunk)

        def produce(handle):
            try:
                status = lib.kelvomar_synthesize_stream(handle, raw, ctypes.byref(params),
                                                        callback, None)
                if status != 0 and not stop.is_set():
                    outcome["error"] = _native_api.failure(lib, "synthesis failed", status)
            finally:
                self._leave()
                hand_over(_END)

        # The producer holds the handle, not this generator: close() can end
        # a stream whose consumer stopped asking.
        handle = self._enter()
        with self._use:
            self._streams.add(stop)
        producer = threading.Thread(target=produce, args=(handle,), daemon=True,
                                    name="kelvomar-tts stream")
        try:
            producer.start()
        except BaseException:
            self._leave()
            raise
        try:
            while True:
                try:
                    item = chunks.get(timeout=0.1)
                except queue.Empty:
                    if producer.is_alive() or not chunks.empty():
                        continue
                    raise TtsError("this voice was closed during the stream") from None
                if item is _END:
                    break
                yield item
        finally:
            stop.set()
            producer.join()
            with self._use:
                self._streams.discard(stop)
        if "exception" in outcome:
            raise outcome["exception"]
        if "error" in outcome:
            raise outcome["error"]

    # --- files ---------------------------------------------------------------

    def speak(self, text, path, speed=1.0, speaker=-1):
        """Speaks text (str, or UTF-8 bytes) into a WAV file at path and returns path.

        speed:   the model's length scale for this call when greater than 0
                 and not 1.0 (larger is slower); otherwise the voice's own.
        speaker: speaker number for multi-speaker voices; -1 for none.
        With engine=True this is tts_to_file, the seven functions' synthesis
        of the whole text at once; with engine=False the native interface
        speaks it sentence by sentence (speed then divides the voice's own
        length scale rather than replacing it).
        Raises TtsError when no file was written (an existing file at path is
        then left as it was)."""
        if self._closed:
            raise TtsError("this voice is closed")
        speaker = int(speaker)
        if not _INT_MIN <= speaker <= _INT_MAX:
            raise ValueError(f"speaker {speaker} does not fit a C int")
        raw_text, raw_path = _text_arg(text), _path_arg(path, "path")
        if not self._engine:
            rate = 1.0 / float(speed) if float(speed) > 0 else 1.0
            samples, sample_rate = self.synthesize(raw_text, speaker=speaker, rate=rate)
            data = samples if isinstance(samples, bytes) else samples.tobytes()
            buffer = (ctypes.c_int16 * (len(data) // 2)).from_buffer_copy(data)
            status = self._lib.kelvomar_wav_write(raw_path, buffer, len(data) // 2, sample_rate)
            if status != 0:
                raise _native_api.failure(self._lib, f"cannot write {os.fsdecode(raw_path)!r}",
                                          status)
            return path
        with _EngineCall():
            status = self._lib.tts_to_file(raw_text, raw_path, float(speed), speaker)
        if status != 0:
            raise TtsError(
                f"cannot speak into {os.fsdecode(os.fspath(path))!r}; "
                "the library's diagnostics on standard error say why")
        return path

    def _release_handle(self):
        with self._use:
            self._closed = True  # no new native call starts
            for stop in self._streams:
                stop.set()
            while self._running:
                self._use.wait()
            handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.kelvomar_voice_free(handle)

    def close(self):
        """Releases the voice: ends its streams, waits for its running native
        calls, frees the handle, and releases the engine's voice
        (tts_cleanup). Safe to call more than once."""
        global _open_voice
        with _state:
            if self._closed:
                return
            if not self._engine:
                self._release_handle()
                return
            with _EngineCall():  # refused while the engine is busy: stays open
                self._release_handle()
                self._lib.tts_cleanup()
            _open_voice = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<kelvomar_tts.Voice {self.model!r} {state}>"


def set_log_handler(handler):
    """Sends the library's diagnostic lines to handler(level, line) instead
    of standard error: level 0 error, 1 warning, 2 info; line without its
    newline. None restores standard error. The handler may be called from any
    thread that calls into the library."""
    global _log_callback
    lib = load_library()
    if handler is None:
        lib.kelvomar_set_log_callback(_native_api.LOG_FN(), None)
        _log_callback = None
        return

    def deliver(level, line, _user):
        try:
            handler(level, line.decode(errors="replace"))
        except BaseException:  # never across the C frames
            pass

    callback = _native_api.LOG_FN(deliver)
    lib.kelvomar_set_log_callback(callback, None)
    _log_callback = callback  # kept alive while the library holds it


_log_callback = None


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
