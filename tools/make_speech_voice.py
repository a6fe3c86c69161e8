#!/usr/bin/python3
"""Generates the speaking demo voice of kelvomar-tts: a diphone voice.

    /usr/bin/python3 tools/make_speech_voice.py [--out-dir DIR]

Writes DIR/demo.onnx and DIR/demo.onnx.json (default DIR: voices/demo).

How the voice speaks. Every pair of phones (and phone next to silence) is
recorded once from espeak-ng's own synthesiser, through its phoneme input, in
a short carrier word; the recording is cut from the middle of the first phone
to the middle of the second (espeak-ng's phoneme events give the boundaries).
Each cut is stored as pitch-synchronous grains: the positions of its pitch
periods (one every period in unvoiced stretches) in one waveform of 8-bit
mu-law samples. The ONNX graph turns the engine's phoneme IDs into phones,
picks the diphone of every neighbouring pair, repeats or drops grains to
follow the length scale and overlap-adds Hann-windowed grains at a constant
hop of one period. Time stretches without changing pitch; the voice is
monotone, as recorded. Each phone is shortened to the length espeak-ng gives
it in running text, measured on the English corpus of the map test.

Needs Debian's python3-onnx, python3-numpy and libespeak-ng1 (loaded with
ctypes). The model is committed: espeak-ng's audio may differ between its
versions, so regenerating on another machine may change bytes. On one machine
the output is the same on every run.
"""

import argparse
import ctypes
import ctypes.util
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_voices import (SAMPLE_RATE, config_text, const, contract_inputs,  # noqa: E402
                         model_bytes, phoneme_id_map, write)

OPSET = 17  # ScatterElements adds duplicates from opset 16 on

# espeak-ng settings for the recordings: monotone (pitch range 0) at a pitch
# whose period is about 197 samples (112 Hz), default rate.
ESPEAK_VOICE = b"en-us"
ESPEAK_PITCH = 70
ESPEAK_RANGE = 0

# ---------------------------------------------------------------------------
# Phones: the IPA that espeak-ng prints for en-us (one or two codepoints),
# the espeak-ng phoneme mnemonic that synthesises it, and its class.
# "V": full vowel (stressed in recordings), "R": reduced vowel (never
# stressed), "C": consonant. Index 0 is silence.

PHONES = [
    ("\u00e6", "a", "V"), ("\u025b", "E", "V"), ("\u026a", "I", "V"), ("\u028a", "U", "V"),
    ("\u028c", "V", "V"), ("i\u02d0", "i:", "V"), ("\u0251\u02d0", "A:", "V"),
    ("u\u02d0", "u:", "V"), ("\u025c\u02d0", "3:", "V"), ("\u0254\u02d0", "O:", "V"),
    ("e\u026a", "eI", "V"), ("a\u026a", "aI", "V"), ("o\u028a", "oU", "V"),
    ("a\u028a", "aU", "V"), ("\u0254\u026a", "OI", "V"),
    ("\u0259", "@", "R"), ("\u025a", "3", "R"), ("\u0250", "a#", "R"), ("i", "i", "R"),
    ("\u1d7b", "I2", "R"),
    ("p", "p", "C"), ("b", "b", "C"), ("t", "t", "C"), ("d", "d", "C"), ("k", "k", "C"),
    ("\u0261", "g", "C"), ("f", "f", "C"), ("v", "v", "C"), ("\u03b8", "T", "C"),
    ("\u00f0", "D", "C"), ("s", "s", "C"), ("z", "z", "C"), ("\u0283", "S", "C"),
    ("\u0292", "Z", "C"), ("h", "h", "C"), ("m", "m", "C"), ("n", "n", "C"),
    ("\u014b", "N", "C"), ("l", "l", "C"), ("\u0279", "r", "C"), ("j", "j", "C"),
    ("w", "w", "C"), ("\u027e", "t#", "C"), ("\u0294", "?", "C"), ("t\u0283", "tS", "C"),
    ("d\u0292", "dZ", "C"), ("n\u0329", "n-", "C"),
]

# Codepoints with no phone of their own, spoken as the nearest phone (accents
# and loan words, en-gb vowels). Anything else unlisted is silent: stress and
# length marks, spaces, punctuation, letters.
NEAREST = {
    "\u0252": "\u0251\u02d0", "\u0251": "\u0251\u02d0", "\u0254": "\u0254\u02d0",
    "o": "o\u028a", "e": "e\u026a", "a": "\u00e6", "\u025c": "\u025c\u02d0",
    "\u025d": "\u025a", "u": "u\u02d0", "\u0289": "u\u02d0", "x": "k", "\u0263": "\u0261",
    "g": "\u0261", "r": "\u0279", "\u027b": "\u0279", "\u026b": "l",
    "\u0268": "\u1d7b", "\u0275": "\u0259", "\u0258": "\u0259", "\u0264": "\u028c",
    "y": "j", "c": "k", "q": "k", "\u00e7": "h", "\u03c7": "h", "\u0266": "h",
}
# Two codepoints read as one of these phones.
DIGRAPH_ALIASES = {"o\u02d0": "\u0254\u02d0", "e\u02d0": "e\u026a", "a\u02d0": "\u0251\u02d0",
                   "\u0251\u0303": "\u0251\u02d0", "l\u0329": "l"}
STRESS_MARKS = ["\u02c8", "\u02cc"]

# Unstressed full vowels are shorter and softer than the stressed ones
# recorded.
UNSTRESSED_LENGTH = 0.75
# Phone lengths follow espeak-ng's in running text, within these bounds of the
# recorded ones: below 0.7 too little of a phone is left for a listener (or a
# recogniser) to tell it.
RUNNING_FACTOR_RANGE = (0.7, 1.1)
# Stops and affricates are never shortened: shortening drops grains evenly
# through a half, and with them the closure or the burst that tells p from t
# from k.
UNSHORTENED = {"p", "b", "t", "d", "k", "g", "tS", "dZ"}
UNSTRESSED_GAIN = 0.8
SILENCE_GRAINS = 3  # silence at each end of an utterance, in periods
LOWPASS_HZ = 400.0  # epoch picking looks at the fundamental only
VOICED_CORRELATION = 0.5
RECORDED_WITH = "recorded_with"  # model metadata: the espeak-ng that spoke the units
MU = 255.0  # mu-law companding of the stored samples
LENGTH_SCALE_MIN, LENGTH_SCALE_MAX = 0.1, 10.0


# ---------------------------------------------------------------------------
# Recording through libespeak-ng

class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                             ctypes.POINTER(_Event))
EVENT_LIST_TERMINATED, EVENT_PHONEME = 0, 7
PARAM_PITCH, PARAM_RANGE = 3, 4
SYNCHRONOUS, INIT_PHONEME_EVENTS, PHONEME_INPUT = 2, 0x0001, 0x0100


class Recorder:
    def __init__(self):
        name = ctypes.util.find_library("espeak-ng") or "libespeak-ng.so.1"
        self.lib = ctypes.CDLL(name)
        # espeak-ng probes the sound server while it initialises; as in the
        # library, one that cannot answer (unless the user named a server)
        # keeps the probe from leaving files or starting a sound daemon.
        quiet = "PULSE_SERVER" not in os.environ
        if quiet:
            os.environ["PULSE_SERVER"] = "unix:/dev/null"
        rate = self.lib.espeak_Initialize(SYNCHRONOUS, 0, None, INIT_PHONEME_EVENTS)
        if quiet:
            del os.environ["PULSE_SERVER"]
        if rate != SAMPLE_RATE:
            raise SystemExit("espeak-ng runs at %d Hz, not %d" % (rate, SAMPLE_RATE))
        self.chunks, self.events = [], []
        self.callback = _CALLBACK(self._collect)  # kept alive as long as the library
        self.lib.espeak_SetSynthCallback(self.callback)
        if self.lib.espeak_SetVoiceByName(ESPEAK_VOICE) != 0:
            raise SystemExit("espeak-ng has no voice %s" % ESPEAK_VOICE.decode())
        self.lib.espeak_SetParameter(PARAM_PITCH, ESPEAK_PITCH, 0)
        self.lib.espeak_SetParameter(PARAM_RANGE, ESPEAK_RANGE, 0)

    def version(self):
        self.lib.espeak_Info.restype = ctypes.c_char_p
        return "espeak-ng %s" % self.lib.espeak_Info(None).decode()

    def _collect(self, wav, count, events):
        if count > 0:
            self.chunks.append(np.ctypeslib.as_array(wav, shape=(count,)).copy())
        i = 0
        while events[i].type != EVENT_LIST_TERMINATED:
            if events[i].type == EVENT_PHONEME:
                self.events.append((events[i].sample, events[i].id.split(b"\0")[0].decode()))
            i += 1
        return 0

    def say(self, mnemonics):
        """Samples (int16) and [(start sample, phoneme)] of one phoneme string."""
        return self._synth(("[[" + mnemonics + "]]").encode(), PHONEME_INPUT)

    def say_text(self, text):
        """The same for plain text."""
        return self._synth(text.encode(), 0)

    def _synth(self, text, flags):
        self.chunks, self.events = [], []
        self.lib.espeak_Synth(text, len(text) + 1, 0, 1, 0, flags, None, None)
        wave = np.concatenate(self.chunks) if self.chunks else np.zeros(0, np.int16)
        return wave, self.events


# ---------------------------------------------------------------------------
# Carriers and cutting

def carrier(a, b):
    """(phoneme string, index of the first of a, b among the spoken phonemes)
    for the diphone a-b; None stands for silence. Consonants are followed by a
    stressed vowel, so that en-us never turns a t or d into a flap; of two
    vowels in a row only the first is stressed, as in English words. "|"
    keeps neighbouring mnemonics apart ("a" "a#" is not "aa" "#")."""
    def spoken(p, stress):
        mnem, kind = PHONES[p][1], PHONES[p][2]
        return ("'" + mnem) if stress and kind == "V" else mnem

    def vowel(p):
        return p is not None and PHONES[p][2] != "C"

    parts = []
    if a is not None:
        # A consonant before a vowel starts the word: after a vowel, en-us
        # would turn t or d into a flap before an unstressed one.
        if vowel(a) or not vowel(b):
            parts.append("d" if vowel(a) else "'A:")
        parts.append(spoken(a, True))
    if b is not None:
        parts += [spoken(b, not vowel(a)), "d" if vowel(b) else "'A:"]
    return "|".join(parts), (1 if a is not None and (vowel(a) or not vowel(b)) else 0)


def spoken_events(events):
    # Pauses ("_", "_:", ...) and the link ";" between vowels are not
    # phonemes of the carrier.
    return [(s, n) for s, n in events if not n.startswith("_") and n != ";"]


def fundamental(wave):
    spectrum = np.fft.rfft(wave)
    freqs = np.fft.rfftfreq(len(wave), 1.0 / SAMPLE_RATE)
    spectrum[freqs > LOWPASS_HZ] = 0
    return np.fft.irfft(spectrum, len(wave))


def voiced(wave, centre, period):
    lo, hi = centre - period, centre + period
    if lo < 0 or hi + period > len(wave):
        return False
    x = wave[lo:hi]
    y = wave[lo + period:hi + period]
    energy = np.sqrt(np.dot(x, x) * np.dot(y, y))
    return energy > 1e3 * len(x) and np.dot(x, y) / energy > VOICED_CORRELATION


def epochs(wave, start, end, period):
    """Grain centres from start to end: the peak of the fundamental in each
    pitch period where voiced, one period apart elsewhere."""
    wave = wave.astype(np.float64)
    low = fundamental(wave)
    marks, pos = [], start
    while pos < end:
        if voiced(wave, pos, period):
            lo = pos - period // 3
            pos = lo + int(np.argmax(low[lo:pos + period // 3]))
        if pos >= end:
            break
        if not marks or pos > marks[-1]:
            marks.append(pos)
        pos += period
    return marks


def measure_period(recorder):
    wave, _ = recorder.say("d'A:")
    x = wave[len(wave) // 3: len(wave) // 3 + 2048].astype(np.float64)
    corr = np.correlate(x, x, "full")[len(x) - 1:]
    return 100 + int(np.argmax(corr[100:400]))


# ---------------------------------------------------------------------------
# Unit inventory


def record_units(recorder, period):
    """The flat int16 waveform, the grain centres in it, and for each half of
    each diphone (diphone index a * count + b, phone 0 being silence; half 0
    is the end of a, half 1 the start of b) its first grain and grain count."""
    count = len(PHONES) + 1
    # Silent halves read silent grains from a block of zeros.
    pieces = [np.zeros((SILENCE_GRAINS + 1) * period, np.int16)]
    grains = [period * (i + 1) for i in range(SILENCE_GRAINS)]
    offset = len(pieces[0])
    seg_first = np.zeros(2 * count * count, np.int64)
    seg_count = np.full(2 * count * count, SILENCE_GRAINS, np.int64)
    failures = []
    for ua in range(count):
        for ub in range(count):
            if ua == 0 and ub == 0:
                continue
            u = ua * count + ub
            a = None if ua == 0 else ua - 1
            b = None if ub == 0 else ub - 1
            text, index = carrier(a, b)
            wave, events = recorder.say(text)
            spoken = spoken_events(events)
            # espeak-ng applies its own rules to what it is given: a phoneme
            # may come out as another (n before k as ng, a final flap as t),
            # which is taken as it is, or a linking r may be added after a
            # vowel, which then belongs to the first half.
            names = [n for _, n in spoken]
            first = index if a is not None else None
            second = (index + 1 if a is not None else index) if b is not None else None
            if len(names) != len(text.split("|")) and second is not None:
                second = next((i for i in range(second, len(names))
                               if names[i] == PHONES[b][1]), None)
                if second is None:
                    failures.append("%s: %s" % (text, " ".join(names)))
                    continue
            # Where each spoken phoneme ends: the next event or the end.
            starts = [s for s, _ in events] + [len(wave)]

            def bounds(i):
                s = spoken[i][0]
                return s, min(t for t in starts if t > s)

            if first is not None:
                s, e = bounds(first)
                lo, boundary = (s + e) // 2, e
            if second is not None:
                s, e = bounds(second)
                boundary, hi = s, (s + e) // 2
                if first is None:
                    lo = s
            else:
                hi = boundary
            margin = 2 * period
            take = np.zeros(hi - lo + 2 * margin, np.int16)
            src_lo, src_hi = max(0, lo - margin), min(len(wave), hi + margin)
            take[src_lo - (lo - margin):src_hi - (lo - margin)] = wave[src_lo:src_hi]
            marks = epochs(take, margin, margin + hi - lo, period)
            split = sum(1 for m in marks if m < margin + boundary - lo)
            halves = ((0, marks[:split]), (1, marks[split:]))
            # Keep only what the grains read: one period either side.
            keep_lo = marks[0] - period if marks else 0
            keep_hi = marks[-1] + period if marks else 0
            for h, ms in halves:
                if (h == 0 and a is None) or (h == 1 and b is None):
                    continue
                seg_first[2 * u + h] = len(grains)
                seg_count[2 * u + h] = len(ms)
                grains.extend(offset + m - keep_lo for m in ms)
            take = take[keep_lo:keep_hi]
            pieces.append(take)
            offset += len(take)
    if failures:
        raise SystemExit("make_speech_voice.py: carriers spoke other phonemes: %s"
                         % "; ".join(failures))
    return np.concatenate(pieces), np.array(grains, np.int64), seg_first, seg_count



def mulaw_encode(wave):
    """int16 samples as 8-bit mu-law codes: G.711's curve over 255 levels,
    code 127 being exact silence."""
    x = np.clip(wave.astype(np.float64) / 32768.0, -1.0, 1.0)
    y = np.sign(x) * np.log1p(MU * np.abs(x)) / np.log1p(MU)
    return (np.round(y * 127.0) + 127.0).astype(np.uint8)


def mulaw_table():
    y = (np.arange(256, dtype=np.float64) - 127.0) / 127.0
    return (np.sign(y) * np.expm1(np.abs(y) * np.log1p(MU)) / MU).astype(np.float32)


def running_lengths(recorder, seg_count, period, corpus):
    """Length factor of each phone (index 0: silence, 1.0): its median length
    in espeak-ng's reading of running text over its mean length in the
    diphones, recorded in slower, stressed carrier words; at least 1.0 for
    stops and affricates."""
    with open(corpus, encoding="utf-8") as f:
        text = f.read()
    _, events = recorder.say_text(text)
    of_mnemonic = {mnem: i + 1 for i, (_, mnem, _) in enumerate(PHONES)}
    lengths = {}
    for (start, name), (end, _) in zip(events, events[1:]):
        if name in of_mnemonic:
            lengths.setdefault(of_mnemonic[name], []).append(end - start)
    count = len(PHONES) + 1
    halves = seg_count.reshape(count, count, 2)
    factors = np.ones(count, np.float32)
    for p in range(1, count):
        recorded = (halves[1:, p, 1].mean() + halves[p, 1:, 0].mean()) * period
        if p in lengths:
            factors[p] = np.clip(np.median(lengths[p]) / recorded, *RUNNING_FACTOR_RANGE)
            if PHONES[p - 1][1] in UNSHORTENED:
                factors[p] = max(factors[p], 1.0)
    return factors


# ---------------------------------------------------------------------------
# Tables that turn the engine's IDs into phones


def id_tables():
    """(single, pair, stress, size): phone (1-based, 0 = none) of each ID, of
    each ID pair (first * size + second) read as one phone, and 1.0 for the
    stress marks."""
    id_map = phoneme_id_map()
    size = max(id_map.values()) + 1
    phone_of = {ipa: i + 1 for i, (ipa, _, _) in enumerate(PHONES)}
    single = np.zeros(size, np.int64)
    pair = np.zeros(size * size, np.int64)
    stress = np.zeros(size, np.float32)
    for ipa, number in phone_of.items():
        if len(ipa) == 1:
            single[id_map[ipa]] = number
        else:
            pair[id_map[ipa[0]] * size + id_map[ipa[1]]] = number
    for sym, target in NEAREST.items():
        if sym in id_map and single[id_map[sym]] == 0:
            single[id_map[sym]] = phone_of[target]
    for pair_text, target in DIGRAPH_ALIASES.items():
        pair[id_map[pair_text[0]] * size + id_map[pair_text[1]]] = phone_of[target]
    for sym in STRESS_MARKS:
        stress[id_map[sym]] = 1.0
    return single, pair, stress, size


# ---------------------------------------------------------------------------
# The graph


def interleave(nodes, a, b, out, axis_name="axis_one"):
    nodes += [
        helper.make_node("Unsqueeze", [a, axis_name], [out + "_a"]),
        helper.make_node("Unsqueeze", [b, axis_name], [out + "_b"]),
        helper.make_node("Concat", [out + "_a", out + "_b"], [out + "_ab"], axis=1),
        helper.make_node("Reshape", [out + "_ab", "flat_shape"], [out]),
    ]


def durations(nodes):
    """The "durations" output: the grains (frames of one period) each input
    ID is given. A phone's are the second half of the diphone before it and
    the first half of the one after it, at its first ID; the silence before
    the first phone goes to the first ID, the silence after the last and the
    overlap-add's closing period to the last given ID. They add up to the
    output's length in periods."""
    n = helper.make_node
    nodes += [
        n("Reshape", ["mo", "pair_shape"], ["mo_pairs"]),
        n("Gather", ["mo_pairs", "zero_s"], ["mo_left"], axis=1),
        n("Gather", ["mo_pairs", "one_s"], ["mo_right"], axis=1),
        n("Slice", ["mo_right", "zero_i", "minus_one"], ["into_phone"]),
        n("Slice", ["mo_left", "one_v", "end_i"], ["out_of_phone"]),
        n("Add", ["into_phone", "out_of_phone"], ["phone_frames"]),
        n("Gather", ["mo_left", "zero_i"], ["lead_frames"], axis=0),
        n("Gather", ["mo_right", "minus_one"], ["trail_part"], axis=0),
        n("Add", ["trail_part", "one_s"], ["trail_frames"]),
        # Where each phone's first ID stands in the input.
        n("Shape", ["ids_given"], ["given_shape"]),
        n("Gather", ["given_shape", "zero_s"], ["given_count"], axis=0),
        n("Range", ["zero_s", "given_count", "one_s"], ["given_pos"]),
        n("Compress", ["given_pos", "not_pad"], ["c_pos"], axis=0),
        n("Shape", ["c"], ["c_shape"]),
        n("Gather", ["c_shape", "zero_s"], ["c_count"], axis=0),
        n("Range", ["zero_s", "c_count", "one_s"], ["c_index"]),
        n("Compress", ["c_index", "is_phone"], ["phone_c"], axis=0),
        n("Gather", ["c_pos", "phone_c"], ["phone_pos"], axis=0),
        n("Sub", ["given_count", "one_s"], ["last_pos"]),
        n("Unsqueeze", ["last_pos", "zero_i"], ["last_pos_v"]),
        n("Concat", ["phone_pos", "zero_i", "last_pos_v"], ["frame_pos"], axis=0),
        n("Concat", ["phone_frames", "lead_frames", "trail_frames"], ["frame_counts"], axis=0),
        n("Shape", ["ids_all"], ["all_shape"]),
        n("ConstantOfShape", ["all_shape"], ["no_frames"],
          value=helper.make_tensor("zf", TensorProto.INT64, [1], [0])),
        n("ScatterElements", ["no_frames", "frame_pos", "frame_counts"], ["frames_per_id"],
          axis=0, reduction="add"),
        n("Unsqueeze", ["frames_per_id", "zero_i"], ["durations"]),
    ]


def speech_model(flat, grains, seg_first, seg_count, period, phone_length, recorded_with):
    single, pair, stress, size = id_tables()
    count = len(PHONES) + 1
    full_vowel = np.array([0.0] + [1.0 if k == "V" else 0.0 for _, _, k in PHONES], np.float32)
    n = helper.make_node
    nodes = [
        # IDs, as many as input_lengths says, within the map; pads dropped.
        n("Reshape", ["input", "flat_shape"], ["ids_all"]),
        n("Slice", ["ids_all", "zero_i", "input_lengths"], ["ids_given"]),
        n("Max", ["ids_given", "zero_s"], ["ids_low"]),
        n("Min", ["ids_low", "id_last"], ["ids"]),
        n("Equal", ["ids", "zero_s"], ["is_pad"]),
        n("Not", ["is_pad"], ["not_pad"]),
        n("Compress", ["ids", "not_pad"], ["c"], axis=0),
        # Each ID with its neighbours (0 beyond either end).
        n("Concat", ["zero_i", "c", "zero_i"], ["c_ext"], axis=0),
        n("Slice", ["c_ext", "zero_i", "minus_two"], ["c_prev"]),
        n("Slice", ["c_ext", "two_i", "end_i"], ["c_next"]),
        # Two IDs that make one phone (a diphthong, long vowel, affricate)
        # give it at the first; the second then gives nothing.
        n("Mul", ["c", "map_size"], ["c_row"]),
        n("Add", ["c_row", "c_next"], ["pair_here"]),
        n("Gather", ["pair_table", "pair_here"], ["pair_tok"], axis=0),
        n("Mul", ["c_prev", "map_size"], ["prev_row"]),
        n("Add", ["prev_row", "c"], ["pair_prev"]),
        n("Gather", ["pair_table", "pair_prev"], ["prev_tok"], axis=0),
        n("Gather", ["single_table", "c"], ["single_tok"], axis=0),
        n("Greater", ["pair_tok", "zero_s"], ["starts_pair"]),
        n("Where", ["starts_pair", "pair_tok", "single_tok"], ["tok_own"]),
        n("Greater", ["prev_tok", "zero_s"], ["ends_pair"]),
        n("Where", ["ends_pair", "zero_s", "tok_own"], ["tok"]),
        n("Gather", ["stress_table", "c_prev"], ["tok_stress"], axis=0),
        n("Greater", ["tok", "zero_s"], ["is_phone"]),
        n("Compress", ["tok", "is_phone"], ["phones"], axis=0),
        n("Compress", ["tok_stress", "is_phone"], ["phone_stress"], axis=0),
        # Silence at both ends; one diphone per neighbouring pair, two
        # segments (end of the first phone, start of the second) per diphone.
        n("Concat", ["zero_i", "phones", "zero_i"], ["seq"], axis=0),
        n("Slice", ["seq", "zero_i", "minus_one"], ["seq_a"]),
        n("Slice", ["seq", "one_v", "end_i"], ["seq_b"]),
        n("Mul", ["seq_a", "phone_count"], ["unit_row"]),
        n("Add", ["unit_row", "seq_b"], ["unit"]),
        n("Mul", ["unit", "two_s"], ["seg_left"]),
        n("Add", ["seg_left", "one_s"], ["seg_right"]),
        n("Concat", ["zero_f", "phone_stress", "zero_f"], ["seq_stress"], axis=0),
        n("Slice", ["seq_stress", "zero_i", "minus_one"], ["stress_a"]),
        n("Slice", ["seq_stress", "one_v", "end_i"], ["stress_b"]),
    ]
    interleave(nodes, "seg_left", "seg_right", "segs")
    interleave(nodes, "seq_a", "seq_b", "seg_phone")
    interleave(nodes, "stress_a", "stress_b", "seg_stress")
    nodes += [
        # Unstressed full vowels: shorter and softer.
        n("Gather", ["full_vowel_table", "seg_phone"], ["seg_full"], axis=0),
        n("Sub", ["one_f", "seg_stress"], ["seg_unstressed"]),
        n("Mul", ["seg_full", "seg_unstressed"], ["weak"]),
        n("Mul", ["weak", "length_cut"], ["length_drop"]),
        n("Sub", ["one_f", "length_drop"], ["seg_length"]),
        n("Mul", ["weak", "gain_cut"], ["gain_drop"]),
        n("Sub", ["one_f", "gain_drop"], ["seg_gain"]),
        # Grains per segment: recorded count times the length scale, at
        # least one where there was one.
        n("Gather", ["scales", "one_s"], ["length_raw"], axis=0),
        n("Max", ["length_raw", "length_min"], ["length_lo"]),
        n("Min", ["length_lo", "length_max"], ["length_scale"]),
        n("Gather", ["seg_count_table", "segs"], ["m"], axis=0),
        n("Cast", ["m"], ["m_f"], to=TensorProto.FLOAT),
        n("Gather", ["phone_length_table", "seg_phone"], ["seg_running"], axis=0),
        n("Mul", ["m_f", "seg_length"], ["m_stressed"]),
        n("Mul", ["m_stressed", "seg_running"], ["m_len"]),
        n("Mul", ["m_len", "length_scale"], ["m_want"]),
        n("Round", ["m_want"], ["m_round"]),
        n("Min", ["m_f", "one_f"], ["m_floor"]),
        n("Max", ["m_round", "m_floor"], ["mo_f"]),
        n("Cast", ["mo_f"], ["mo"], to=TensorProto.INT64),
        # Segment of every output grain: count the segment ends up to it.
        n("CumSum", ["mo", "zero_s"], ["ends"]),
        n("Sub", ["ends", "mo"], ["starts"]),
        n("Gather", ["ends", "minus_one_s"], ["total"], axis=0),
        n("Add", ["total", "one_s"], ["total1"]),
        n("Unsqueeze", ["total1", "zero_i"], ["marks_shape"]),
        n("ConstantOfShape", ["marks_shape"], ["marks_zero"],
          value=helper.make_tensor("z", TensorProto.FLOAT, [1], [0.0])),
        n("Shape", ["ends"], ["ends_shape"]),
        n("ConstantOfShape", ["ends_shape"], ["ends_one"],
          value=helper.make_tensor("o", TensorProto.FLOAT, [1], [1.0])),
        n("ScatterElements", ["marks_zero", "ends", "ends_one"], ["marks"], axis=0,
          reduction="add"),
        n("CumSum", ["marks", "zero_s"], ["seg_of_all"]),
        n("Unsqueeze", ["total", "zero_i"], ["total_v"]),
        n("Slice", ["seg_of_all", "zero_i", "total_v"], ["seg_of_f"]),
        n("Cast", ["seg_of_f"], ["q"], to=TensorProto.INT64),
        # Its recorded grain: spread evenly over the segment's grains.
        n("Range", ["zero_s", "total", "one_s"], ["j"]),
        n("Gather", ["starts", "q"], ["q_start"], axis=0),
        n("Sub", ["j", "q_start"], ["r"]),
        n("Gather", ["m", "q"], ["q_m"], axis=0),
        n("Gather", ["mo", "q"], ["q_mo"], axis=0),
        n("Mul", ["r", "q_m"], ["r_m"]),
        n("Div", ["r_m", "q_mo"], ["within"]),
        n("Gather", ["segs", "q"], ["q_seg"], axis=0),
        n("Gather", ["seg_first_table", "q_seg"], ["q_first"], axis=0),
        n("Add", ["q_first", "within"], ["src"]),
        n("Gather", ["grain_table", "src"], ["centre32"], axis=0),
        n("Cast", ["centre32"], ["centre"], to=TensorProto.INT64),
        # Hann-windowed grains of two periods, overlap-added one period apart.
        n("Unsqueeze", ["centre", "axis_one"], ["centre_col"]),
        n("Add", ["centre_col", "grain_offsets"], ["sample_idx"]),
        n("Gather", ["samples_table", "sample_idx"], ["codes"], axis=0),
        n("Cast", ["codes"], ["codes_i"], to=TensorProto.INT32),
        n("Gather", ["mulaw_table", "codes_i"], ["grain_raw"], axis=0),
        n("Gather", ["seg_gain", "q"], ["q_gain"], axis=0),
        n("Unsqueeze", ["q_gain", "axis_one"], ["gain_col"]),
        n("Mul", ["grain_raw", "window"], ["grain_win"]),
        n("Mul", ["grain_win", "gain_col"], ["grain"]),
        n("Slice", ["grain", "slice_zero2", "slice_half2"], ["grain_head"]),
        n("Slice", ["grain", "slice_half_start2", "slice_full2"], ["grain_tail"]),
        n("Concat", ["grain_head", "hop_zeros"], ["heads"], axis=0),
        n("Concat", ["hop_zeros", "grain_tail"], ["tails"], axis=0),
        n("Add", ["heads", "tails"], ["frames"]),
        n("Reshape", ["frames", "out_shape"], ["output"]),
    ]
    durations(nodes)
    width = 2 * period
    window = (0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(width) / width)).astype(np.float32)
    big = np.iinfo(np.int64).max
    initializers = [
        const("flat_shape", [-1], np.int64),
        const("zero_i", [0], np.int64),
        const("one_v", [1], np.int64),
        const("two_i", [2], np.int64),
        const("minus_one", [-1], np.int64),
        const("minus_two", [-2], np.int64),
        const("end_i", [big], np.int64),
        const("axis_one", [1], np.int64),
        const("zero_s", 0, np.int64),
        const("one_s", 1, np.int64),
        const("two_s", 2, np.int64),
        const("minus_one_s", -1, np.int64),
        const("id_last", size - 1, np.int64),
        const("map_size", size, np.int64),
        const("phone_count", count, np.int64),
        const("zero_f", [0.0], np.float32),
        const("one_f", 1.0, np.float32),
        const("length_cut", 1.0 - UNSTRESSED_LENGTH, np.float32),
        const("phone_length_table", phone_length, np.float32),
        const("gain_cut", 1.0 - UNSTRESSED_GAIN, np.float32),
        const("length_min", LENGTH_SCALE_MIN, np.float32),
        const("length_max", LENGTH_SCALE_MAX, np.float32),
        const("single_table", single, np.int64),
        const("pair_table", pair, np.int64),
        const("stress_table", stress, np.float32),
        const("full_vowel_table", full_vowel, np.float32),
        const("seg_first_table", seg_first, np.int64),
        const("seg_count_table", seg_count, np.int64),
        const("grain_table", grains, np.int32),
        const("grain_offsets", np.arange(-period, period), np.int64),
        const("samples_table", mulaw_encode(flat), np.uint8),
        const("mulaw_table", mulaw_table(), np.float32),
        const("window", window, np.float32),
        const("slice_zero2", [0, 0], np.int64),
        const("slice_half2", [big, period], np.int64),
        const("slice_half_start2", [0, period], np.int64),
        const("slice_full2", [big, width], np.int64),
        const("hop_zeros", np.zeros((1, period)), np.float32),
        const("out_shape", [1, 1, -1], np.int64),
        const("pair_shape", [-1, 2], np.int64),
    ]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"]),
               helper.make_tensor_value_info("durations", TensorProto.INT64, [1, "n"])]
    return model_bytes("demo_speech", nodes, contract_inputs(), outputs, initializers, opset=OPSET,
                       metadata={RECORDED_WITH: recorded_with})


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out-dir", default=os.path.join(repo, "voices", "demo"),
                        help="directory that receives demo.onnx and demo.onnx.json")
    parser.add_argument("--espeak-version", action="store_true",
                        help="print the version of espeak-ng that would record, and stop")
    args = parser.parse_args(argv)
    recorder = Recorder()
    if args.espeak_version:
        print(recorder.version())
        return 0
    period = measure_period(recorder)
    flat, grains, seg_first, seg_count = record_units(recorder, period)
    corpus = os.path.join(repo, "tests", "models", "english_corpus.txt")
    phone_length = running_lengths(recorder, seg_count, period, corpus)
    model = speech_model(flat, grains, seg_first, seg_count, period, phone_length,
                         recorder.version())
    write(os.path.join(args.out_dir, "demo.onnx"), model)
    write(os.path.join(args.out_dir, "demo.onnx.json"), config_text())
    print("make_speech_voice.py: period %d samples, %d grains, %.1f s of units, %d bytes"
          % (period, len(grains), len(flat) / SAMPLE_RATE, len(model)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
