#!/usr/bin/python3
"""Generates the test fixture models of kelvomar-tts, the tone voice among
them, and the phoneme ID map that every voice of ours shares.

    /usr/bin/python3 tools/make_voices.py [--out-root DIR]

Writes, under DIR (default: the repository root):
    tests/fixtures/models/NAME.onnx, tests/fixtures/models/NAME.onnx.json

(The speaking demo voice in voices/demo is made by make_speech_voice.py.)

Every model has the voice contract the engine feeds: inputs "input" (int64
[1, n] phoneme IDs), "input_lengths" (int64 [1]), "scales" (float [3]:
noise_scale, length_scale, noise_w) and optionally "sid" (int64 [1]); output
"output" (float [1, 1, samples]), apart from the fixtures that break that
contract on purpose.

The output is deterministic: the same bytes on every run, so a test can
regenerate into a temporary directory and compare with the committed files.
Needs only Debian's python3-onnx and python3-numpy.
"""

import argparse
import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 8  # onnx 1.10+; well within what ONNX Runtime 1.29 accepts
PRODUCER = "kelvomar-tts make_voices.py"

SAMPLE_RATE = 22050
VOICE = "en-us"
INFERENCE = {"noise_scale": 0.667, "length_scale": 1.0, "noise_w": 0.8}

# Tone voice: one tone per phoneme ID.
TONE_SECONDS = 0.06  # per ID at length_scale 1.0
TONE_BASE_HZ = 120.0
TONE_STEP_HZ = 10.0  # per ID; the highest ID stays far below Nyquist
TONE_AMPLITUDE = 0.5
TONE_FADE_SAMPLES = 110  # about 5 ms in and out, so tones do not click
TONE_MAX_SAMPLES = 4 * SAMPLE_RATE  # cap per ID against absurd length scales

# ---------------------------------------------------------------------------
# Phoneme inventory. Our own symbol order: the framing symbols first, then
# word and clause punctuation, ASCII letters, and the IPA that espeak-ng emits
# for English (plus its close neighbours, so accents and loan words that slip
# through still map). One symbol per entry, one ID per symbol.

PAD, BOS, EOS = "_", "^", "$"

PUNCTUATION = [" ", ".", ",", "!", "?", ";", ":", "-", "'", '"', "(", ")",
               "\u2026", "\u2013", "\u2014", "\u00a1", "\u00bf", "\u00ab",
               "\u00bb", "\u201c", "\u201d", "\u2018", "\u2019", "/", "&", "*"]

ASCII_LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
                [chr(c) for c in range(ord("A"), ord("Z") + 1)]

IPA_VOWELS = [
    "\u00e6",  # æ
    "\u0250",  # ɐ
    "\u0251",  # ɑ
    "\u0252",  # ɒ
    "\u0254",  # ɔ
    "\u0258",  # ɘ
    "\u0259",  # ə
    "\u025a",  # ɚ
    "\u025b",  # ɛ
    "\u025c",  # ɜ
    "\u025d",  # ɝ
    "\u025e",  # ɞ
    "\u0264",  # ɤ
    "\u0268",  # ɨ
    "\u026a",  # ɪ
    "\u026f",  # ɯ
    "\u0275",  # ɵ
    "\u00f8",  # ø
    "\u0153",  # œ
    "\u0276",  # ɶ
    "\u0289",  # ʉ
    "\u028a",  # ʊ
    "\u028c",  # ʌ
    "\u028f",  # ʏ
    "\u1d7b",  # ᵻ
    "\u1d7f",  # ᵿ
]

IPA_CONSONANTS = [
    "\u03b2",  # β
    "\u00e7",  # ç
    "\u00f0",  # ð
    "\u014b",  # ŋ
    "\u0127",  # ħ
    "\u0253",  # ɓ
    "\u0255",  # ɕ
    "\u0256",  # ɖ
    "\u0257",  # ɗ
    "\u025f",  # ɟ
    "\u0260",  # ɠ
    "\u0261",  # ɡ
    "\u0262",  # ɢ
    "\u0263",  # ɣ
    "\u0265",  # ɥ
    "\u0266",  # ɦ
    "\u0267",  # ɧ
    "\u026b",  # ɫ
    "\u026c",  # ɬ
    "\u026d",  # ɭ
    "\u026e",  # ɮ
    "\u0270",  # ɰ
    "\u0271",  # ɱ
    "\u0272",  # ɲ
    "\u0273",  # ɳ
    "\u0274",  # ɴ
    "\u0278",  # ɸ
    "\u0279",  # ɹ
    "\u027a",  # ɺ
    "\u027b",  # ɻ
    "\u027d",  # ɽ
    "\u027e",  # ɾ
    "\u0280",  # ʀ
    "\u0281",  # ʁ
    "\u0282",  # ʂ
    "\u0283",  # ʃ
    "\u0284",  # ʄ
    "\u0288",  # ʈ
    "\u028b",  # ʋ
    "\u028d",  # ʍ
    "\u028e",  # ʎ
    "\u0290",  # ʐ
    "\u0291",  # ʑ
    "\u0292",  # ʒ
    "\u0294",  # ʔ
    "\u0295",  # ʕ
    "\u0299",  # ʙ
    "\u029b",  # ʛ
    "\u029c",  # ʜ
    "\u029d",  # ʝ
    "\u029f",  # ʟ
    "\u02a1",  # ʡ
    "\u02a2",  # ʢ
    "\u03b8",  # θ
    "\u03c7",  # χ
]

IPA_MODIFIERS = [
    "\u02c8",  # ˈ primary stress
    "\u02cc",  # ˌ secondary stress
    "\u02d0",  # ː long
    "\u02d1",  # ˑ half long
    "\u02b0",  # ʰ aspirated
    "\u02b2",  # ʲ palatalised
    "\u02b7",  # ʷ labialised
    "\u02e0",  # ˠ velarised
    "\u02e4",  # ˤ pharyngealised
    "\u02de",  # ˞ rhotic hook
    "\u2191",  # ↑ upstep
    "\u2193",  # ↓ downstep
    "\u2197",  # ↗ global rise
    "\u2198",  # ↘ global fall
    "\u0303",  # combining tilde: nasalised
    "\u0329",  # combining vertical line below: syllabic
    "\u032a",  # combining bridge below: dental
    "\u032f",  # combining inverted breve below: non-syllabic
    "\u0325",  # combining ring below: voiceless
    "\u032c",  # combining caron below: voiced
    "\u0361",  # combining double inverted breve: tie
    "\u0306",  # combining breve: extra short
    "\u0308",  # combining diaeresis: centralised
    "\u031d",  # combining up tack below: raised
    "\u031e",  # combining down tack below: lowered
    "\u0320",  # combining minus sign below: retracted
]


def phoneme_symbols():
    symbols = [PAD, BOS, EOS] + PUNCTUATION + ASCII_LETTERS + \
              IPA_VOWELS + IPA_CONSONANTS + IPA_MODIFIERS
    if len(set(symbols)) != len(symbols):
        raise SystemExit("make_voices.py: a phoneme symbol is listed twice")
    return symbols


def phoneme_id_map():
    return {sym: i for i, sym in enumerate(phoneme_symbols())}


# ---------------------------------------------------------------------------
# Configuration files


def config_text(length_scale=1.0):
    inference = dict(INFERENCE)
    inference["length_scale"] = length_scale

    def dump(value):
        return json.dumps(value, ensure_ascii=False)

    lines = ["{",
             '  "audio": ' + dump({"sample_rate": SAMPLE_RATE}) + ",",
             '  "espeak": ' + dump({"voice": VOICE}) + ",",
             '  "inference": ' + dump(inference) + ",",
             '  "phoneme_id_map": {']
    entries = ["    %s: [%d]" % (dump(sym), i)
               for sym, i in phoneme_id_map().items()]
    lines.append(",\n".join(entries))
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Graph helpers


def contract_inputs(with_sid=False):
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
    ]
    if with_sid:
        inputs.append(helper.make_tensor_value_info("sid", TensorProto.INT64, [1]))
    return inputs


def const(name, value, dtype):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def model_bytes(name, nodes, inputs, outputs, initializers=(), opset=OPSET, metadata=None):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, producer_name=PRODUCER,
                              opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = IR_VERSION
    if metadata:
        helper.set_model_props(model, metadata)
    onnx.checker.check_model(model)
    return model.SerializeToString()


# ---------------------------------------------------------------------------
# Models


def echo_model(with_sid):
    """Carries its inputs back as the waveform:
    [32767, n, ID_1 .. ID_n, scales * 1000 (, sid)]. The leading 32767 makes
    the engine's peak normalisation a gain of exactly 1."""
    nodes = [
        helper.make_node("Reshape", ["input", "flat_shape"], ["ids_flat"]),
        helper.make_node("Cast", ["ids_flat"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["input_lengths"], ["len_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["scales", "thousand"], ["scales_k"]),
    ]
    parts = ["full_scale", "len_f", "ids_f", "scales_k"]
    initializers = [
        const("flat_shape", [-1], np.int64),
        const("thousand", [1000.0], np.float32),
        const("full_scale", [32767.0], np.float32),
        const("out_shape", [1, 1, -1], np.int64),
    ]
    if with_sid:
        nodes.append(helper.make_node("Cast", ["sid"], ["sid_f"], to=TensorProto.FLOAT))
        parts.append("sid_f")
        # An initializer of the same name makes "sid" optional: the runtime
        # uses -7 when the caller leaves it out.
        initializers.append(const("sid", [-7], np.int64))
    nodes += [
        helper.make_node("Concat", parts, ["samples"], axis=0),
        helper.make_node("Reshape", ["samples", "out_shape"], ["output"]),
    ]
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"])
    return model_bytes("echo_sid" if with_sid else "echo", nodes,
                       contract_inputs(with_sid), [out], initializers)


def fixed_output_model(name, values, dtype=np.float32, shape=None):
    """Takes the three contract inputs without using them and outputs a fixed
    tensor."""
    array = np.array(values, dtype=dtype)
    if shape is not None:
        array = array.reshape(shape)
    elem = TensorProto.INT64 if dtype == np.int64 else TensorProto.FLOAT
    nodes = [helper.make_node("Constant", [], ["output"],
                              value=numpy_helper.from_array(array, "wave"))]
    out = helper.make_tensor_value_info("output", elem, list(array.shape))
    return model_bytes(name, nodes, contract_inputs(), [out])


def tone_model():
    """One tone per phoneme ID: 120 Hz + 10 Hz * ID, round(0.06 s * rate *
    length_scale) samples long (at least 1), amplitude 0.5 with a short fade
    in and out, silent for the pad ID 0."""
    tone = TONE_SECONDS * SAMPLE_RATE
    nodes = [
        # IDs, as many as input_lengths says (never more than given).
        helper.make_node("Reshape", ["input", "flat_shape"], ["ids_all"]),
        helper.make_node("Slice", ["ids_all", "zero_i", "input_lengths"], ["ids"]),
        # Samples per tone: round(tone * length_scale), clamped.
        helper.make_node("Gather", ["scales", "one_i"], ["length_scale"], axis=0),
        helper.make_node("Mul", ["length_scale", "tone_samples"], ["dur_raw"]),
        helper.make_node("Round", ["dur_raw"], ["dur_round"]),
        helper.make_node("Max", ["dur_round", "one_f"], ["dur_min"]),
        helper.make_node("Min", ["dur_min", "max_samples"], ["dur"]),
        helper.make_node("Range", ["zero_f", "dur", "one_f"], ["pos"]),
        # Fade in and out: min(1, (pos + 1) / fade, (dur - pos) / fade).
        helper.make_node("Mul", ["dur", "half_f"], ["dur_half"]),
        helper.make_node("Min", ["dur_half", "fade_samples"], ["fade_lim"]),
        helper.make_node("Max", ["fade_lim", "one_f"], ["fade"]),
        helper.make_node("Add", ["pos", "one_f"], ["pos1"]),
        helper.make_node("Div", ["pos1", "fade"], ["ramp_in"]),
        helper.make_node("Sub", ["dur", "pos"], ["left"]),
        helper.make_node("Div", ["left", "fade"], ["ramp_out"]),
        helper.make_node("Min", ["ramp_in", "ramp_out", "one_f"], ["env"]),
        # Pitch and gain per ID, as a column against the sample row.
        helper.make_node("Cast", ["ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids_f", "step_hz"], ["hz_step"]),
        helper.make_node("Add", ["hz_step", "base_hz"], ["hz"]),
        helper.make_node("Mul", ["hz", "rad_per_sample"], ["omega"]),
        helper.make_node("Unsqueeze", ["omega", "axis_one"], ["omega_col"]),
        helper.make_node("Equal", ["ids", "pad_id"], ["is_pad"]),
        helper.make_node("Not", ["is_pad"], ["voiced"]),
        helper.make_node("Cast", ["voiced"], ["voiced_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["voiced_f", "amplitude"], ["gain"]),
        helper.make_node("Unsqueeze", ["gain", "axis_one"], ["gain_col"]),
        helper.make_node("Mul", ["omega_col", "pos"], ["phase"]),
        helper.make_node("Sin", ["phase"], ["sine"]),
        helper.make_node("Mul", ["sine", "env"], ["shaped"]),
        helper.make_node("Mul", ["shaped", "gain_col"], ["tones"]),
        helper.make_node("Reshape", ["tones", "out_shape"], ["output"]),
    ]
    initializers = [
        const("flat_shape", [-1], np.int64),
        const("zero_i", [0], np.int64),
        const("one_i", 1, np.int64),
        const("axis_one", [1], np.int64),
        const("pad_id", 0, np.int64),
        const("zero_f", 0.0, np.float32),
        const("one_f", 1.0, np.float32),
        const("half_f", 0.5, np.float32),
        const("tone_samples", tone, np.float32),
        const("max_samples", float(TONE_MAX_SAMPLES), np.float32),
        const("fade_samples", float(TONE_FADE_SAMPLES), np.float32),
        const("step_hz", TONE_STEP_HZ, np.float32),
        const("base_hz", TONE_BASE_HZ, np.float32),
        const("rad_per_sample", 2.0 * math.pi / SAMPLE_RATE, np.float32),
        const("amplitude", TONE_AMPLITUDE, np.float32),
        const("out_shape", [1, 1, -1], np.int64),
    ]
    # A single-speaker voice, so no "sid". (An optional "sid" would need an
    # initializer that is also a graph input, and ONNX Runtime warns about
    # that on standard error at every load.)
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"])
    return model_bytes("tones", nodes, contract_inputs(), [out], initializers)


def sine_model():
    """One second of a 440 Hz sine at amplitude 0.25, computed in the graph
    so the file stays small: [1, 1, 22050]."""
    nodes = [
        helper.make_node("Range", ["zero_f", "count", "one_f"], ["t"]),
        helper.make_node("Mul", ["t", "rad_per_sample"], ["phase"]),
        helper.make_node("Sin", ["phase"], ["sine"]),
        helper.make_node("Mul", ["sine", "amplitude"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "out_shape"], ["output"]),
    ]
    initializers = [
        const("zero_f", 0.0, np.float32),
        const("one_f", 1.0, np.float32),
        const("count", float(SAMPLE_RATE), np.float32),
        const("rad_per_sample", 2.0 * math.pi * 440.0 / SAMPLE_RATE, np.float32),
        const("amplitude", 0.25, np.float32),
        const("out_shape", [1, 1, SAMPLE_RATE], np.int64),
    ]
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, SAMPLE_RATE])
    return model_bytes("wave_second", nodes, contract_inputs(), [out], initializers)


def fixtures():
    """(file name, bytes, config length_scale or None) for every fixture."""
    echo = echo_model(with_sid=False)
    nan, inf = float("nan"), float("inf")
    waves = [
        ("wave_basic", [1.0, -1.0, 0.5], np.float32, (1, 1, 3)),
        ("wave_half", [0.5, -0.25, 0.0], np.float32, (1, 1, 3)),
        ("wave_small", [0.005, -0.005], np.float32, (1, 1, 2)),
        ("wave_zero", [0.0] * 8, np.float32, (1, 1, 8)),
        ("wave_nan", [nan, 0.5, -0.25], np.float32, (1, 1, 3)),
        ("wave_inf", [inf, 0.5, -0.25], np.float32, (1, 1, 3)),
        ("wave_empty", [], np.float32, (1, 1, 0)),
        # No data although the last dimension is 3: the sample count is 0.
        ("wave_zero_rows", [], np.float32, (1, 0, 3)),
        ("wave_scalar", 0.5, np.float32, ()),
        ("wave_int", [1, 2, 3], np.int64, (1, 1, 3)),
        ("wave_rank1", [0.25, -0.5, 1.0], np.float32, (3,)),
    ]
    items = [("echo", echo, 1.2), ("echo_sid", echo_model(with_sid=True), 1.0)]
    for name, values, dtype, shape in waves:
        items.append((name, fixed_output_model(name, values, dtype, shape), 1.0))
    items.append(("wave_second", sine_model(), 1.0))
    items.append(("tones", tone_model(), 1.0))
    items.append(("corrupt", b"this is not an ONNX model\n", 1.0))
    items.append(("truncated", echo[: len(echo) // 2], 1.0))
    return items


# ---------------------------------------------------------------------------


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out-root", default=repo,
                        help="directory that receives voices/ and tests/ (default: the repository)")
    args = parser.parse_args(argv)

    fixture_dir = os.path.join(args.out_root, "tests", "fixtures", "models")
    for name, data, length_scale in fixtures():
        write(os.path.join(fixture_dir, name + ".onnx"), data)
        write(os.path.join(fixture_dir, name + ".onnx.json"), config_text(length_scale))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
