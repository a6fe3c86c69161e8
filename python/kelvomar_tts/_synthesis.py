"""One synthesis of the native interface (kelvomar_synthesize_stream) on a
thread of its own, chunk by chunk to a consumer, stoppable at the next
sentence; and the samples and chunks it hands to Python."""

import collections
import ctypes

from . import _native_api, _threads

# What the synthesis calls hand back. samples: a numpy int16 array when numpy
# can be imported, else bytes of 16-bit samples in the machine's byte order.
Chunk = collections.namedtuple(
    "Chunk", "samples sample_rate sentence_index sentence_count text is_last split_parts")
Chunk.__doc__ = """One sentence of a stream: its samples (and the pause after it, but
for the last), its index from 0, the text's sentence count, the sentence's
text, whether it is the last, and into how many model runs it was split (0:
one)."""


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


def chunk_of(chunk, raw_text):
    """The Chunk of a kelvomar_chunk of the text raw_text."""
    text = raw_text[chunk.text_offset:chunk.text_offset + chunk.text_length]
    return Chunk(samples_of(bytearray(chunk_bytes(chunk))), chunk.sample_rate,
                 chunk.sentence_index, chunk.sentence_count, text.decode(errors="replace"),
                 bool(chunk.is_last), chunk.split_parts)


class Run:
    """kelvomar_synthesize_stream(handle, raw, params) running on a thread of
    its own. consume(chunk) is called there for each kelvomar_chunk and
    returns whether to go on; stop (a threading.Event) set by anyone stops the
    synthesis at the next chunk. finish() is called on the thread at its end."""

    def __init__(self, lib, handle, raw, params, consume, stop, finish):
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
                status = lib.kelvomar_synthesize_stream(handle, raw, ctypes.byref(params),
                                                        self._callback, None)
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
