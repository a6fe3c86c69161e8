"""The native interface of include/kelvomar.h: its structures and functions
as ctypes declares them, and errors that carry the library's status code."""

import ctypes

from ._library import TtsError

_c_char_p = ctypes.c_char_p
_c_void_p = ctypes.c_void_p
_c_int = ctypes.c_int
_c_float = ctypes.c_float
_c_size_t = ctypes.c_size_t


class VoiceParams(ctypes.Structure):
    """kelvomar_voice_params."""
    _fields_ = [
        ("struct_size", _c_size_t),
        ("config_path", _c_char_p),
        ("espeak_data_path", _c_char_p),
        ("intra_op_threads", _c_int),
        ("cpu_mem_arena", _c_int),
        ("mem_pattern", _c_int),
    ]


class SynthParams(ctypes.Structure):
    """kelvomar_synth_params."""
    _fields_ = [
        ("struct_size", _c_size_t),
        ("speaker", _c_int),
        ("speaker_name", _c_char_p),
        ("rate", _c_float),
        ("noise_scale", _c_float),
        ("noise_w", _c_float),
        ("sentence_silence", _c_float),
        ("volume", _c_float),
        # Since 1.1 (ctypes aligns the pointer past 1.0's tail padding, as C does).
        ("lexicon_path", _c_char_p),
        ("ssml", _c_int),
        ("timings", _c_int),
    ]


TIMINGS_WORDS = 1
TIMINGS_PHONEMES = 2
EVENT_MARK = 0
EVENT_WORD = 1
EVENT_PHONEME = 2


class EventStruct(ctypes.Structure):
    """kelvomar_event."""
    _fields_ = [
        ("kind", _c_int),
        ("name", _c_char_p),
        ("text_offset", _c_size_t),
        ("text_length", _c_size_t),
        ("start_sample", ctypes.c_uint64),
        ("end_sample", ctypes.c_uint64),
    ]


class ChunkStruct(ctypes.Structure):
    """kelvomar_chunk."""
    _fields_ = [
        ("samples", ctypes.POINTER(ctypes.c_int16)),
        ("sample_count", _c_size_t),
        ("sample_rate", _c_int),
        ("sentence_index", _c_int),
        ("sentence_count", _c_int),
        ("text_offset", _c_size_t),
        ("text_length", _c_size_t),
        ("split_parts", _c_int),
        ("is_last", _c_int),
        ("stream_sample", ctypes.c_uint64),
        ("events", ctypes.POINTER(EventStruct)),
        ("event_count", _c_size_t),
    ]


class AudioStruct(ctypes.Structure):
    """kelvomar_audio."""
    _fields_ = [
        ("samples", ctypes.POINTER(ctypes.c_int16)),
        ("sample_count", _c_size_t),
        ("sample_rate", _c_int),
        ("sentence_count", _c_int),
        ("split_sentences", _c_int),
    ]


class SentencePhonemes(ctypes.Structure):
    """kelvomar_sentence_phonemes."""
    _fields_ = [
        ("sentence_index", _c_int),
        ("text_offset", _c_size_t),
        ("text_length", _c_size_t),
        ("ipa", _c_char_p),
        ("ids", ctypes.POINTER(ctypes.c_int64)),
        ("id_count", _c_size_t),
        ("missing", _c_char_p),
    ]


CHUNK_FN = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(ChunkStruct), _c_void_p)
PHONEMES_FN = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(SentencePhonemes), _c_void_p)
LOG_FN = ctypes.CFUNCTYPE(None, _c_int, _c_char_p, _c_void_p)
WRITE_FN = ctypes.CFUNCTYPE(_c_int, _c_void_p, _c_size_t, _c_void_p)
LISTENING_FN = ctypes.CFUNCTYPE(None, _c_int, _c_void_p)


class ServerParams(ctypes.Structure):
    """kelvomar_server_params."""
    _fields_ = [
        ("struct_size", _c_size_t),
        ("address", _c_char_p),
        ("port", _c_int),
        ("allowed_hosts", ctypes.POINTER(_c_char_p)),
        ("allowed_host_count", _c_int),
        ("voices", ctypes.POINTER(_c_void_p)),
        ("voice_count", _c_int),
        ("on_listening", LISTENING_FN),
        ("user", _c_void_p),
        ("workers", _c_int),
        ("queue_length", _c_int),
        ("max_audio_seconds", ctypes.c_double),
        ("max_body_bytes", _c_size_t),
        ("write_stall_ms", _c_int),
        ("connection_ms", _c_int),
        ("log_texts", _c_int),
        ("drain_ms", _c_int),
    ]

# (name, restype, argtypes) as include/kelvomar.h declares them.
NATIVE_DECLARATIONS = (
    ("kelvomar_status_message", _c_char_p, (_c_int,)),
    ("kelvomar_last_error", _c_char_p, ()),
    ("kelvomar_version", _c_char_p, ()),
    ("kelvomar_set_log_callback", None, (LOG_FN, _c_void_p)),
    ("kelvomar_voice_params_default", None, (ctypes.POINTER(VoiceParams),)),
    ("kelvomar_voice_load", _c_int,
     (_c_char_p, ctypes.POINTER(VoiceParams), ctypes.POINTER(_c_void_p))),
    ("kelvomar_voice_free", None, (_c_void_p,)),
    ("kelvomar_voice_sample_rate", _c_int, (_c_void_p,)),
    ("kelvomar_voice_has_timings", _c_int, (_c_void_p,)),
    ("kelvomar_voice_speaker_count", _c_int, (_c_void_p,)),
    ("kelvomar_voice_speaker_name", _c_char_p, (_c_void_p, _c_int)),
    ("kelvomar_voice_speaker_id", _c_int, (_c_void_p, _c_char_p)),
    ("kelvomar_voice_id", _c_char_p, (_c_void_p,)),
    ("kelvomar_voice_espeak_voice", _c_char_p, (_c_void_p,)),
    ("kelvomar_voice_language", _c_char_p, (_c_void_p,)),
    ("kelvomar_synth_params_default", None, (ctypes.POINTER(SynthParams),)),
    ("kelvomar_synth_params_init", None, (ctypes.POINTER(SynthParams), _c_size_t)),
    ("kelvomar_synthesize_stream", _c_int,
     (_c_void_p, _c_char_p, ctypes.POINTER(SynthParams), CHUNK_FN, _c_void_p)),
    ("kelvomar_synthesize_phonemes", _c_int,
     (_c_void_p, _c_char_p, ctypes.POINTER(SynthParams), CHUNK_FN, _c_void_p)),
    ("kelvomar_phonemize", _c_int,
     (_c_void_p, _c_char_p, ctypes.POINTER(SynthParams), PHONEMES_FN, _c_void_p)),
    ("kelvomar_synthesize", _c_int,
     (_c_void_p, _c_char_p, ctypes.POINTER(SynthParams),
      ctypes.POINTER(ctypes.POINTER(AudioStruct)))),
    ("kelvomar_audio_free", None, (ctypes.POINTER(AudioStruct),)),
    ("kelvomar_wav_write", _c_int,
     (_c_char_p, ctypes.POINTER(ctypes.c_int16), _c_size_t, _c_int)),
    ("kelvomar_format_from_name", _c_int, (_c_char_p,)),
    ("kelvomar_format_name", _c_char_p, (_c_int,)),
    ("kelvomar_format_mime_type", _c_char_p, (_c_int,)),
    ("kelvomar_format_available", _c_int, (_c_int,)),
    ("kelvomar_encoder_new", _c_int,
     (_c_int, _c_int, WRITE_FN, _c_void_p, ctypes.POINTER(_c_void_p))),
    ("kelvomar_encoder_open_file", _c_int,
     (_c_int, _c_int, _c_char_p, ctypes.POINTER(_c_void_p))),
    ("kelvomar_encoder_write", _c_int, (_c_void_p, ctypes.POINTER(ctypes.c_int16), _c_size_t)),
    ("kelvomar_encoder_finish", _c_int, (_c_void_p,)),
    ("kelvomar_encoder_free", None, (_c_void_p,)),
    ("kelvomar_server_params_default", None, (ctypes.POINTER(ServerParams),)),
    ("kelvomar_server_params_bounds", None,
     (ctypes.POINTER(ServerParams), ctypes.POINTER(ServerParams))),
    ("kelvomar_server_start", _c_int,
     (ctypes.POINTER(ServerParams), ctypes.POINTER(_c_void_p))),
    ("kelvomar_server_port", _c_int, (_c_void_p,)),
    ("kelvomar_server_turns", ctypes.c_ulong, (_c_void_p,)),
    ("kelvomar_server_run", _c_int, (_c_void_p,)),
    ("kelvomar_server_stop", None, (_c_void_p,)),
    ("kelvomar_server_drain", None, (_c_void_p,)),
    ("kelvomar_server_free", None, (_c_void_p,)),
    ("kelvomar_heap_map_large_blocks", _c_int, ()),
)

_SCRATCH_BYTES = 1024  # more than any of the library's parameter structs

STATUS_CANCELLED = 11


class NativeError(TtsError):
    """A call of the native interface failed: status is the library's code
    (kelvomar_status), message its name for it, detail what went wrong
    (kelvomar_last_error)."""

    def __init__(self, what, status, message, detail):
        self.status, self.message, self.detail = status, message, detail
        super().__init__(f"{what}: {detail or message} ({message}, status {status})")


def declare(lib):
    """Declares the functions the library has. One older than this binding
    lacks some; the parts that need them say so when used (require())."""
    for name, restype, argtypes in NATIVE_DECLARATIONS:
        try:
            fn = getattr(lib, name)
        except AttributeError:
            continue
        fn.restype = restype
        fn.argtypes = list(argtypes)


def require(lib, name, what):
    """Raises TtsError when the loaded library lacks the function `name`."""
    if not hasattr(lib, name):
        raise TtsError(f"{what} needs a newer kelvomar-tts library (it has no {name})")


def defaults(lib, fill, struct):
    """A `struct` holding the library's defaults, with struct_size this
    binding's. fill writes the library's own struct, which a newer library may
    have made longer; it writes into scratch space, and the binding sends the
    size it knows, which the library accepts."""
    scratch = ctypes.create_string_buffer(_SCRATCH_BYTES)
    fill(ctypes.cast(scratch, ctypes.POINTER(struct)))
    out = struct.from_buffer_copy(scratch.raw[:ctypes.sizeof(struct)])
    out.struct_size = ctypes.sizeof(struct)
    return out


def failure(lib, what, status):
    """The NativeError of a failed call, read on the thread that made it."""
    message = lib.kelvomar_status_message(status).decode()
    detail = lib.kelvomar_last_error().decode(errors="replace")
    return NativeError(what, status, message, detail)
