"""What a text becomes for a voice's model (kelvomar_phonemize), sentence by
sentence, for a voice's author checking its phoneme map."""

import collections
import ctypes

from . import _native_api, _synthesis, _threads

Sentence = collections.namedtuple("Sentence", "index text ipa ids missing offset length")
Sentence.__doc__ = """One sentence as the model receives it: its index from 0, its text,
its IPA as the voice's map is asked for it, the model IDs (a list of int),
the IPA symbols the map lacks (a list of str, each once), and its place in
the text given (offset and length in characters of a str, bytes of bytes)."""


def phonemize(lib, handle, raw, params, as_str):
    """The Sentences of the text raw on the voice handle; raises NativeError."""
    places = _synthesis.TextPlaces(raw, as_str)
    out, failed = [], []

    def on_sentence(pointer, _user):
        try:
            s = pointer.contents
            offset, length = places.span(s.text_offset, s.text_length)
            text = raw[s.text_offset:s.text_offset + s.text_length].decode(errors="replace")
            missing = (s.missing or b"").decode(errors="replace").split()
            out.append(Sentence(s.sentence_index, text, (s.ipa or b"").decode(errors="replace"),
                                s.ids[:s.id_count] if s.id_count else [], missing, offset, length))
            return 0
        except BaseException as e:  # never across the C frames
            failed.append(e)
            return 1

    callback = _native_api.PHONEMES_FN(on_sentence)

    def body():
        status = lib.kelvomar_phonemize(handle, raw, ctypes.byref(params), callback, None)
        if failed:
            raise failed[0]
        if status != 0:
            raise _native_api.failure(lib, "cannot phonemize the text", status)  # its thread's detail
        return out

    return _threads.call(body)
