"""Voice: one voice of the native interface, held as one handle, and its
synthesis in memory, as a stream, and into files."""

import contextlib
import ctypes
import os
import queue
import threading
import weakref

from . import _native_api, _phonemes, _synthesis, _threads
from ._arguments import INT_MAX, int_arg, name_arg, path_arg, ssml_arg, text_arg
from ._library import TtsError, load_library

_END = object()  # a stream's producer is done


def _timings_flags(timings):
    """The synth parameters' timings flags for stream(timings=...)."""
    if timings is False or timings is None:
        return 0
    if timings is True:
        return _native_api.TIMINGS_WORDS | _native_api.TIMINGS_PHONEMES
    if timings == "words":
        return _native_api.TIMINGS_WORDS
    raise ValueError(f"timings must be False, \"words\" or True, not {timings!r}")


def _free(lib, handle):
    lib.kelvomar_voice_free(handle)


def _format_code(lib, name, raw_path):
    """The kelvomar_format of a name, else of the path's extension, else WAV."""
    if name is not None:
        code = lib.kelvomar_format_from_name(name_arg(name, "format"))
        if code < 0:
            raise ValueError(f"format {name!r} is not wav, pcm, flac, opus (ogg) or mp3")
        return code
    extension = os.path.splitext(raw_path)[1][1:]
    code = lib.kelvomar_format_from_name(extension) if extension else -1
    return lib.kelvomar_format_from_name(b"wav") if code < 0 else code


class Voice:
    """One loaded voice: an ONNX model and its JSON configuration.

    Voice(model, config=None, espeak_data=None, library=None, *, engine=True,
          threads=0)

    model:       path of the .onnx file (str or os.PathLike).
    config:      path of the JSON configuration; None for model + ".json".
    espeak_data: espeak-ng's data directory; None for espeak-ng's default.
    library:     path of libkelvomar-tts, if it must be named explicitly.
    engine:      accepted for callers of earlier versions and ignored: every
                 voice is one handle of the native interface, which speak()
                 and a Server use too. Any number may be open at once.
    threads:     ONNX Runtime threads per model run; 0 for one per core.

    Every call may come from several threads at once, also while a Server
    serves the voice. Failures of the library raise NativeError, a TtsError
    with its status code. Ctrl-C during a call stops it at the next sentence
    and raises KeyboardInterrupt.

    The voice is loaded when the object is made, and released by close(), at
    the end of a with block, or when the object is collected.
    """

    def __init__(self, model, config=None, espeak_data=None, library=None, *, engine=True,
                 threads=0):
        lib = self._lib = load_library(library)
        self._closed = True
        self.model = model
        threads = int_arg(threads, "threads", 0, INT_MAX)
        model_raw = path_arg(model, "model")
        params = _native_api.defaults(lib, lib.kelvomar_voice_params_default,
                                      _native_api.VoiceParams)
        params.config_path = path_arg(config, "config", optional=True)
        params.espeak_data_path = path_arg(espeak_data, "espeak_data", optional=True)
        params.intra_op_threads = threads

        def load():
            handle = ctypes.c_void_p()
            status = lib.kelvomar_voice_load(model_raw, ctypes.byref(params), ctypes.byref(handle))
            if status != 0:
                raise _native_api.failure(lib, f"cannot load voice {os.fsdecode(model_raw)!r}",
                                          status)
            return handle

        # A load interrupted by Ctrl-C ends first, then its voice is freed.
        handle = _threads.call(load,
                               after_interrupt=lambda h: _free(lib, h))
        self._handle = handle
        # Frees the handle once: at close(), or when a dropped voice is
        # collected. Not at exit, where a daemon thread may still use it.
        self._finalizer = weakref.finalize(self, _free, lib, handle)
        self._finalizer.atexit = False
        # Calls running on the handle (a serving Server counts as one);
        # close() waits for them.
        self._use = threading.Condition()
        self._running = 0
        self._stops = set()  # the stop events of running syntheses
        self._servers = set()  # Servers serving this voice
        self._closed = False

    def _enter(self):
        """The handle for one call, counted until _leave()."""
        with self._use:
            if self._closed:
                raise TtsError("this voice is closed")
            self._running += 1
            return self._handle

    def _leave(self):
        with self._use:
            self._running -= 1
            self._use.notify_all()

    @contextlib.contextmanager
    def _call(self):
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
    def id(self):
        """The voice's id: its model file's name without ".onnx"."""
        with self._call() as h:
            return self._lib.kelvomar_voice_id(h).decode(errors="replace")

    @property
    def sample_rate(self):
        """Samples per second of the voice's audio."""
        with self._call() as h:
            return self._lib.kelvomar_voice_sample_rate(h)

    @property
    def speakers(self):
        """The speakers' names by number: a list as long as the speaker count,
        None for a number the configuration names no speaker for."""
        with self._call() as h:
            names = [self._lib.kelvomar_voice_speaker_name(h, i)
                     for i in range(self._lib.kelvomar_voice_speaker_count(h))]
        return [None if n is None else n.decode(errors="replace") for n in names]

    @property
    def espeak_voice(self):
        with self._call() as h:
            return self._lib.kelvomar_voice_espeak_voice(h).decode()

    @property
    def language(self):
        """The configuration's language code ("en_US"), else the espeak-ng voice."""
        with self._call() as h:
            return self._lib.kelvomar_voice_language(h).decode(errors="replace")

    # --- synthesis -----------------------------------------------------------

    def _synth_params(self, speaker, rate, noise_scale, noise_w, sentence_silence, volume,
                      ssml=None, lexicon=None):
        # _default fills 1.0's fields only; _init fills all this binding has.
        size = ctypes.sizeof(_native_api.SynthParams)
        p = _native_api.defaults(self._lib,
                                 lambda ptr: self._lib.kelvomar_synth_params_init(ptr, size),
                                 _native_api.SynthParams)
        if isinstance(speaker, str):
            p.speaker_name = name_arg(speaker, "speaker")
        elif speaker is not None:
            p.speaker = int_arg(speaker, "speaker", -1, INT_MAX)
        p.rate = float(rate)
        p.noise_scale = -1.0 if noise_scale is None else float(noise_scale)
        p.noise_w = -1.0 if noise_w is None else float(noise_w)
        p.sentence_silence = float(sentence_silence)
        p.volume = float(volume)
        p.ssml = ssml_arg(ssml)
        p.lexicon_path = path_arg(lexicon, "lexicon", optional=True)
        return p

    def _start(self, raw, params, consume, finish=None, stop=None, phonemes=False):
        """A Run of the text raw (IPA when phonemes) on this voice, holding the
        handle until it ends; close() sets its stop event."""
        handle = self._enter()
        stop = stop or threading.Event()
        with self._use:
            self._stops.add(stop)

        def end():
            with self._use:
                self._stops.discard(stop)
            self._leave()
            if finish is not None:
                finish()

        try:
            native = (self._lib.kelvomar_synthesize_phonemes if phonemes
                      else self._lib.kelvomar_synthesize_stream)
            return _synthesis.Run(self._lib, native, handle, raw, params, consume, stop, end)
        except BaseException:
            end()
            raise

    def _synthesize_into(self, raw, params, consume, phonemes=False):
        """Runs the synthesis of the text raw to its end, each chunk to
        consume(chunk), and raises its failure."""
        run = self._start(raw, params, consume, phonemes=phonemes)
        run.wait()
        run.raise_failure()
        if run.stop.is_set():
            raise TtsError("this voice was closed during the synthesis")

    def synthesize(self, text, *, speaker=None, rate=1.0, noise_scale=None, noise_w=None,
                   sentence_silence=0.2, volume=1.0, ssml=None, lexicon=None):
        """Speaks text (str, or UTF-8 bytes) sentence by sentence and returns
        (samples, sample_rate): all of it, with a pause of sentence_silence
        seconds between sentences.

        speaker:     a speaker number or name; None for the voice's default.
        rate:        speaking rate, larger is faster (the voice's length scale
                     divided by it), 0.2 to 10.
        noise_scale, noise_w: the model's noise, at most 10; None for the
                     voice's own.
        volume:      a factor on the loudness, 0 to 10.
        ssml:        True: text is speech markup (docs/markup.md); False: plain
                     text always; None: markup when it begins with "<speak".
                     A document that is not well-formed raises NativeError
                     (status 13) with the parser's line and column.
        lexicon:     path of a lexicon file (docs/markup.md) whose entries win
                     over the voice's own; None for the voice's only.
        samples is a numpy int16 array when numpy can be imported, else bytes
        of 16-bit samples in the machine's byte order. Raises NativeError."""
        params = self._synth_params(speaker, rate, noise_scale, noise_w, sentence_silence, volume,
                                    ssml, lexicon)
        return self._synthesize_whole(text_arg(text), params)

    def _synthesize_whole(self, raw, params, phonemes=False):
        data = bytearray()

        def consume(chunk):
            data.extend(_synthesis.chunk_bytes(chunk))
            return True

        self._synthesize_into(raw, params, consume, phonemes)
        return _synthesis.samples_of(data), self.sample_rate

    def synthesize_phonemes(self, ipa, *, speaker=None, rate=1.0, noise_scale=None,
                            noise_w=None, sentence_silence=0.2, volume=1.0):
        """Speaks ipa (str, or UTF-8 bytes), a whole text in IPA phonemes, as
        synthesize() speaks text, without espeak-ng: sentences end at . ! ?,
        white space separates words, symbols the voice's map lacks are left
        out (phonemize() lists them). Returns (samples, sample_rate)."""
        params = self._synth_params(speaker, rate, noise_scale, noise_w, sentence_silence, volume)
        return self._synthesize_whole(text_arg(ipa), params, phonemes=True)

    def phonemize(self, text, *, ssml=None, lexicon=None):
        """What the voice's model would receive for text (str, or UTF-8
        bytes), sentence by sentence, after markup, [[...]] spans and
        lexicons: a list of Sentence (index, text, ipa, ids, missing, offset,
        length). ssml and lexicon as synthesize()'s. Raises NativeError."""
        _native_api.require(self._lib, "kelvomar_phonemize", "phonemize()")
        raw = text_arg(text)
        params = self._synth_params(None, 1.0, None, None, 0.2, 1.0, ssml, lexicon)
        with self._call() as h:
            return _phonemes.phonemize(self._lib, h, raw, params, isinstance(text, str))

    def stream(self, text, *, speaker=None, rate=1.0, noise_scale=None, noise_w=None,
               sentence_silence=0.2, volume=1.0, timings=False, ssml=None, lexicon=None):
        """Speaks text as synthesize() does and yields one Chunk per sentence
        as soon as it is made, so playback can start with the first. The next
        sentence is made while the caller handles a chunk; stopping early
        (break, or close() on the generator) stops the synthesis. A failure
        raises NativeError after the chunks made before it.

        timings:     False: chunks carry no words (nothing is computed);
                     "words": each chunk's words (those that begin in it);
                     True: its words and phonemes. A voice without durations
                     (has_timings False) gives empty lists.
        Each chunk's marks are the <mark> elements of a markup text that fall
        in it (always reported: they cost nothing)."""
        raw = text_arg(text)
        params = self._synth_params(speaker, rate, noise_scale, noise_w, sentence_silence, volume,
                                    ssml, lexicon)
        params.timings = _timings_flags(timings)
        return self._stream(raw, params, _synthesis.TextPlaces(raw, isinstance(text, str)))

    @property
    def has_timings(self):
        """Whether the voice's model gives durations, so that streams can
        carry words and phonemes."""
        with self._call() as h:
            return bool(self._lib.kelvomar_voice_has_timings(h))

    def _stream(self, raw, params, places):
        chunks = queue.Queue(maxsize=1)  # one sentence made ahead, no more
        stop = threading.Event()

        def hand_over(item):
            while not stop.is_set():
                try:
                    chunks.put(item, timeout=0.05)
                    return True
                except queue.Full:
                    pass
            return False

        # The run holds the handle, not this generator: close() can end a
        # stream whose consumer stopped asking.
        timed = bool(params.timings)
        run = self._start(raw, params,
                          lambda c: hand_over(_synthesis.chunk_of(c, raw, places, timed)),
                          finish=lambda: hand_over(_END), stop=stop)
        try:
            while True:
                try:
                    item = chunks.get(timeout=0.1)
                except queue.Empty:
                    if run.alive() or not chunks.empty():
                        continue
                    raise TtsError("this voice was closed during the stream") from None
                if item is _END:
                    break
                yield item
        finally:
            stop.set()
            run.join()
        run.raise_failure()

    # --- files ---------------------------------------------------------------

    def speak(self, text, path, speed=1.0, speaker=-1, *, format=None, noise_scale=None,
              noise_w=None, sentence_silence=0.2, volume=1.0, ssml=None, lexicon=None):
        """Speaks the whole text (str, or UTF-8 bytes) sentence by sentence, as
        synthesize() does, into a file at path, and returns path. Each
        sentence is encoded as soon as it is made.

        speed:   larger is slower: the voice's length scale times speed (rate
                 1/speed), 0.1 to 5; 0 or less for the voice's own.
        speaker: a speaker number or name; -1 (or None) for the voice's default.
        format:  "wav", "flac", "opus" ("ogg"), "mp3" or "pcm"; None for the
                 one path's extension names, else WAV.
        The other options are synthesize()'s. Raises NativeError when no file
        was written (status 12 for a format this build cannot encode); a file
        at path is replaced only once the new one is complete."""
        lib = self._lib
        _native_api.require(lib, "kelvomar_encoder_open_file", "speak()")
        raw_text, raw_path = text_arg(text), path_arg(path, "path")
        code = _format_code(lib, format, raw_path)
        speed = float(speed)
        params = self._synth_params(speaker, 1.0 / speed if speed > 0 else 1.0, noise_scale,
                                    noise_w, sentence_silence, volume, ssml, lexicon)
        what = f"cannot write {os.fsdecode(raw_path)!r}"
        with self._call() as h:
            encoder = ctypes.c_void_p()
            status = lib.kelvomar_encoder_open_file(code, lib.kelvomar_voice_sample_rate(h),
                                                    raw_path, ctypes.byref(encoder))
            if status != 0:
                raise _native_api.failure(lib, what, status)
            try:
                def consume(chunk):
                    status = lib.kelvomar_encoder_write(encoder, chunk.samples, chunk.sample_count)
                    if status != 0:
                        raise _native_api.failure(lib, what, status)  # on this thread: its detail
                    return True

                self._synthesize_into(raw_text, params, consume)
                status = lib.kelvomar_encoder_finish(encoder)
                if status != 0:
                    raise _native_api.failure(lib, what, status)
            finally:
                lib.kelvomar_encoder_free(encoder)  # before finish: leaves no file
        return path

    # --- release -------------------------------------------------------------

    def close(self):
        """Releases the voice: stops the Servers serving it, ends its streams,
        waits for its running calls and frees the handle. Safe to call more
        than once."""
        with self._use:
            if self._closed:
                return
            self._closed = True  # no new call starts
            servers = list(self._servers)
            for stop in self._stops:
                stop.set()
        for server in servers:
            server.stop()
        with self._use:
            while self._running:
                self._use.wait()
        self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<kelvomar_tts.Voice {self.model!r} {state}>"
