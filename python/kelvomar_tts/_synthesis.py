"""One synthesis of the native interface (kelvomar_synthesize_stream) on a
thread of its own, chunk by chunk to a consumer, stoppable at the next
sentence; and the samples and chunks it hands to Python."""

import bisect
import collections
import ctypes

from . import _native_api, _threads

# What the synthesis calls hand back. samples: a numpy int16 array when numpy
# can be imported, else bytes of 16-bit samples in the machine's byte order.
Chunk = collections.namedtuple(
    "Chunk", "samples sample_rate sentence_index sentence_count text is_last split_parts"
    " words phonemes marks", defaults=(None, None, ()))
Chunk.__doc__ = """One sentence of a stream: its samples (and the pause after it, but
for the last), its index from 0, the text's sentence count, the sentence's
text, whether it is the last, and into how many model runs it was split (0:
one). words and phonemes: lists of Word and Phoneme when the stream was
asked for timings (empty for a voice without them), else None. marks: the
Marks of a markup text's <mark> elements that fall in the chunk (a list,
empty when none; one after the last words comes in an empty last chunk)."""

Word = collections.namedtuple("Word", "text start end offset length")
Word.__doc__ = """A word: its text, when it starts and ends (seconds from the start
of the stream), and where it is in the text given (offset and length in
characters of a str, bytes of a bytes text)."""

Phoneme = collections.namedtuple("Phoneme", "symbol start end offset length")
Phoneme.__doc__ = """A phoneme: its IPA symbol, when it starts and ends (seconds), and
its word's place in the text (as Word's)."""


Mark = collections.namedtuple("Mark", "name start offset length")
Mark.__doc__ = """A <mark name="..."/> of a markup text: its name, when it falls (seconds
from the start of the stream), and the element's place in the text given (as
Word's)."""


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def chunk_bytes(chunk):
    """A copy of a kelvomar_chunk's samples as bytes."""
    return ctypes.string_at(chunk.samples, 2 * chunk.sample_count) if chunk.sample_count else b""


def samples_of(data):
    """16-bit samples in bytes or a bytearray, as numpy when it is there."""
    numpy = _numpy()
    if numpy is None:
        return bytes(data)
    return numpy.frombuffer(data, dtype=numpy.int16)  # no copy of a bytearray


class TextPlaces:
    """Byte offsets of UTF-8 text as the caller counts its text: characters
    of a str, bytes of bytes."""

    def __init__(self, raw, as_str):
        self._raw, self._as_str, self._starts = raw, as_str, None

    def span(self, offset, length):
        if not self._as_str:
            return offset, length
        if self._starts is None:  # on the first event: most chunks have none
            # The byte where each character starts, and the end.
            raw = self._raw
            self._starts = [i for i, b in enumerate(raw) if b & 0xC0 != 0x80] + [len(raw)]
        begin = bisect.bisect_left(self._starts, offset)
        return begin, bisect.bisect_left(self._starts, offset + length) - begin


def _events_of(chunk, raw_text, places):
    """The Word, Phoneme and Mark lists of a kelvomar_chunk's events."""
    words, phonemes, marks = [], [], []
    rate = float(chunk.sample_rate) or 1.0
    for i in range(chunk.event_count):
        e = chunk.events[i]
        offset, length = places.span(e.text_offset, e.text_length)
        start, end = e.start_sample / rate, e.end_sample / rate
        if e.kind == _native_api.EVENT_WORD:
            said = raw_text[e.text_offset:e.text_offset + e.text_length]
            words.append(Word(said.decode(errors="replace"), start, end, offset, length))
        elif e.kind == _native_api.EVENT_PHONEME and e.name is not None:
            phonemes.append(Phoneme(e.name.decode(errors="replace"), start, end, offset, length))
        elif e.kind == _native_api.EVENT_MARK and e.name is not None:
            marks.append(Mark(e.name.decode(errors="replace"), start, offset, length))
    return words, phonemes, marks


def chunk_of(chunk, raw_text, places, timed):
    """The Chunk of a kelvomar_chunk of the text raw_text (places: its
    TextPlaces); with its words and phonemes when the stream asked (timed)."""
    text = raw_text[chunk.text_offset:chunk.text_offset + chunk.text_length]
    words, phonemes, marks = _events_of(chunk, raw_text, places)
    if not timed:
        words = phonemes = None
    return Chunk(samples_of(bytearray(chunk_bytes(chunk))), chunk.sample_rate,
                 chunk.sentence_index, chunk.sentence_count, text.decode(errors="replace"),
                 bool(chunk.is_last), chunk.split_parts, words, phonemes, marks)


class Run:
    """native(handle, raw, params, ...), kelvomar_synthesize_stream or
    kelvomar_synthesize_phonemes, running on a thread of its own.
    consume(chunk) is called there for each kelvomar_chunk and returns
    whether to go on; stop (a threading.Event) set by anyone stops the
    synthesis at the next chunk. finish() is called on the thread at its end."""

    def __init__(self, lib, native, handle, raw, params, consume, stop, finish):
        self.stop = stop
        self._lib = lib
        self._outcome = None

        def on_chunk(pointer, _user):
            if stop.is_set():
                return 1
            try:
                return 0 if consume(pointer.contents) else 1
            except BaseException as e:  # never across the C frames
                self._outcome = self._outcome or e
                return 1

        self._callback = _native_api.CHUNK_FN(on_chunk)  # alive as long as the run

        def body():
            try:
                status = native(handle, raw, ctypes.byref(params), self._callback, None)
                if status != 0 and self._outcome is None and not stop.is_set():
                    # The detail is this thread's: read here.
                    self._outcome = _native_api.failure(lib, "synthesis failed", status)
            finally:
                finish()

        self._call = _threads.Call(body)

    def alive(self):
        return self._call.alive()

    def join(self):
        self._call.join()

    def wait(self):
        """Waits for the end; Ctrl-C (or any exception here) stops the
        synthesis at the next sentence and is raised once it has stopped."""
        self._call.wait(on_interrupt=self.stop.set)

    def raise_failure(self):
        """Raises what made the synthesis fail: the consumer's exception, or
        the library's failure as a NativeError."""
        if self._outcome is not None:
            raise self._outcome
